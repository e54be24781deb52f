#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "controleurs/resultat.h"
#include "gate/Derivation.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quilmar::autoreglage
{
using Paires = std::vector<std::pair<juce::String, float>>;

enum Etat : int
{
    repos = 0,
    enEcoute = 1,
    enCalcul = 2,
    pose = 3,
    echec = 4
};

// The steps the Auto button, the hub's listens and `vantelor-rendu --auto` share.

// Audio thread: copies a block that sounds (peak at or above -60 dBFS) into the capture from
// `position` on, a mono block into every capture channel. Returns the samples copied: 0 for a
// quiet block, which is the survey's. No allocation, no lock.
int capturer (juce::AudioBuffer<float> const& bloc, juce::AudioBuffer<float>& capture, int position) noexcept;

// Whether a capture of k samples is enough to analyse (2 seconds that sound).
bool assezEntendu (int k, double frequence) noexcept;

// Analysis and derivation of a capture; no options: the Auto button's.
Resultat analyserCapture (juce::AudioBuffer<float> const& capture, double frequence, juce::String const& piste,
                          std::array<double, 81> const& releve, gate::Options const* options);

// Each value clamped to its parameter's range and set as one host gesture, in list order;
// identifiers that name no parameter are skipped.
void appliquer (juce::AudioProcessorValueTreeState&, Paires const&);

// What a click on Auto does: listen to 6 s of the track that sound, analyse them on a worker,
// apply the settings and keep the replaced values for a second click.
class Auto : public juce::Timer
{
public:
    Auto();
    ~Auto() override;

    // Set once by the owner, before any click.
    std::function<Resultat (juce::AudioBuffer<float> const&, double)> calcul;

    void preparer (double frequence, int nbCanaux);
    void ecouter (juce::AudioBuffer<float> const& bloc) noexcept;   // audio thread
    void cliquer (juce::AudioProcessorValueTreeState&);              // message thread
    void timerCallback() override;

    juce::String texte();   // the status line, under verrou
    int longueurCapture() const noexcept { return longueur.load (std::memory_order_relaxed); }
    bool ecoute() const noexcept { return etat.load (std::memory_order_relaxed) == enEcoute; }

    std::mutex verrou;
    juce::AudioBuffer<float> capture;
    juce::AudioBuffer<float> copieCalcul;
    double frequence = 0.0;
    double debutMs = 0.0;
    std::atomic<int> position { 0 };
    std::atomic<bool> enCapture { false };
    std::atomic<bool> calculFini { false };
    std::atomic<int> etat { repos };
    juce::AudioProcessorValueTreeState* parametres = nullptr;
    Resultat resultat;
    Paires avant;
    juce::String message;

private:
    class Fil;

    void echouer (juce::String const& raison);
    void ecrireCapture();
    void poser (Paires const&);
    void lancerCalcul (int k);
    void annoncer (juce::String const& texte);

    std::unique_ptr<Fil> fil;
    std::atomic<int> longueur { 0 };   // the capture's length, for readers without the lock
    bool captureEcrite = false;        // every page of the capture written since its sizing; under verrou

    JUCE_DECLARE_NON_COPYABLE (Auto)
};

} // namespace quilmar::autoreglage
