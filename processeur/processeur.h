#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "controleurs/ecoutechef.h"
#include "gate/Moteur.h"
#include "gate/Releve.h"
#include "processeur/affichage.h"
#include "processeur/parametres.h"
#include "processeur/suivi.h"
#include "processeur/vue.h"
#include "reseau/Membre.h"
#include "reseau/mesures.h"

#include <atomic>
#include <memory>
#include <vector>

class GateProcessor : public juce::AudioProcessor
{
public:
    // Offline tools stay off the studio network: a hub must not see, or steer, a file render.
    explicit GateProcessor (bool rejoindreLeReseau = true);
    ~GateProcessor() override;

    const juce::String getName() const override { return "Vantelor"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, juce::String const&) override {}

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    bool isBusesLayoutSupported (BusesLayout const&) const override;

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (void const*, int) override;

    void updateTrackProperties (TrackProperties const&) override;

    // The sidechain's channels in the host's buffer, both or none.
    void lateral (juce::AudioBuffer<float>&, float const* (&pointeurs)[2], int& nombre);

    // The settings as the audio thread reads them, quantised to each parameter's step.
    gate::Reglages reglagesDuMoment() const noexcept;

    juce::AudioProcessorValueTreeState parametres;

    // Set by a format's entry point when the host leaves the sidechain's channels unconnected:
    // the detector then hears the track, as with no sidechain at all.
    std::atomic<bool> lateralDebranche { false };
    // Off for offline renders: nobody watches, and the feed is a sixth of the audio thread's work.
    std::atomic<bool> alimenterAffichage { true };

    // What the editor reads and asks; valid as long as the processor. While one lives (or a
    // hub is linked) the display feed runs; otherwise it rests.
    Vue vue();

    // The parts themselves, for tests and benches that watch one at work.
    struct Parties
    {
        gate::Moteur& moteur;
        quilmar::reseau::Membre& membre;
        Affichage& affichage;
        quilmar::autoreglage::Auto& automatique;
        quilmar::autoreglage::EcouteChef& chef;
    };
    Parties pourEssais() noexcept { return { moteur, membre, affichage, automatique, chef }; }

private:
    static constexpr int tailleTranche = 1024;

    // The analyses behind the Auto button and the hub's listens.
    quilmar::autoreglage::Resultat analyserPourAuto (juce::AudioBuffer<float> const&, double frequence);
    juce::var analyserPourChef (juce::AudioBuffer<float> const&, double frequence, juce::var const& demande);

    bool ecouteAuto() const noexcept { return automatique.ecoute(); }
    bool ecouteChef() const noexcept { return chef.autoInterne.ecoute(); }

    bool vueDuBus (juce::AudioBuffer<float>& tampon, float* (&canaux)[2], int& nbCanaux, int& n);
    // Returns the input's peak over the block, before the gate.
    float traiterMoteur (juce::AudioBuffer<float>&, int nbCanaux, gate::Reglages const&,
                         float const* const* lateraux, int nbLateraux);

    gate::Moteur moteur;
    quilmar::reseau::Membre membre;
    // Display history and meter values for other threads.
    Affichage affichage;
    // Quiet-level surveys of the Auto button and of the hub's listens.
    gate::ReleveCalmes releveAuto, releveChef;

    // The engine's settings, worked out again only when a parameter moved.
    SuiviReglages suivi { parametres };

    // Views alive: someone may be looking at the display.
    std::atomic<int> regards { 0 };

    float scratchEntree[tailleTranche] {};
    float scratchSortie[tailleTranche] {};
    float scratchGain[tailleTranche] {};
    float scratchDetecteur[tailleTranche] {};
    float scratchOuvert[tailleTranche] {};

    std::unique_ptr<quilmar::reseau::FilMesures> filMesures;
    quilmar::autoreglage::Auto automatique;   // the Auto button
    quilmar::autoreglage::EcouteChef chef;    // the hub's listens

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GateProcessor)
};
