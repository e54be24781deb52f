#pragma once

#include "controleurs/autoreglage.h"

namespace quilmar::autoreglage
{
// The listen the hub asks for: its instrument imposed when the table knows it, and at most
// 15 dB of depth (20 with the button).
gate::Options optionsChef (juce::String const& instrument);

// The record the hub receives: the failure form when the result has an error, else the
// success form with the settings and the summary.
juce::var enregistrement (gate::AnalyseAuto const&, Resultat const&);

// Answers the hub's "ecoute-chef": a listen and an analysis like the Auto button's, on an
// Auto of its own, that leave the plug-in's settings alone; the outcome is kept for the
// measurement messages.
class EcouteChef : public juce::Timer
{
public:
    EcouteChef();
    ~EcouteChef() override;

    // The processor's analysis of a capture for the hub; returns the record.
    std::function<juce::var (juce::AudioBuffer<float> const&, double, juce::var const&)> mesure;

    // The hub-message handler's part: acts on "ecoute-chef", ignores anything else. Message thread.
    void recevoir (juce::var const& message, juce::AudioProcessorValueTreeState&);

    // The state record, void when nothing is to be reported. Any thread.
    juce::var etat();
    // demandeMs, under the lock.
    double dateDemande();

    void timerCallback() override;

    std::mutex verrou;
    juce::var demande, reponse;
    int numero = 0, numeroFini = 0;
    double demandeMs = 0.0;
    std::atomic<bool> enAttente { false };
    juce::AudioProcessorValueTreeState* parametres = nullptr;

private:
    // Counts requests under verrou: a hub may send the same "n" twice, and the record of a
    // replaced request must still be dropped.
    juce::uint32 generation = 0;
    // The request the running listen answers, fixed when it starts: a request that arrives
    // while the worker is still starting must not be answered with the older capture.
    juce::var demandeEcoutee;
    int numeroEcoute = 0;
    juce::uint32 generationEcoute = 0;

public:
    // Last: its destruction waits for a running analysis, which reads the members above.
    Auto autoInterne;

private:
    Resultat calculer (juce::AudioBuffer<float> const&, double frequence);
    void relancer();

    JUCE_DECLARE_NON_COPYABLE (EcouteChef)
};

} // namespace quilmar::autoreglage
