#pragma once

#include "processeur/processeur.h"

#include <memory>
#include <mutex>

// A gate fed a stream in pieces of any length, driven as the render tool drives it: the same
// bus layout from the channel counts, blocks of at most `bloc` frames, and when aligned the
// latency removed at the start and given back at the end, so that the pieces put end to end
// are the tool's output.
namespace vantelor
{
class Porte
{
public:
    Porte (double frequence, int canaux, bool aligner, int bloc);

    // "id=valeur" with the tool's rules; fails with its French sentence.
    juce::Result regler (juce::String const& reglage);
    float valeur (juce::String const& id);

    double frequence() const { return fs; }
    int canaux() const { return nCanaux; }
    bool aligne() const { return aligner; }
    int latence();
    bool fini() const { return termine; }

    // How many frames traiter returns for n in.
    int64_t sortiesPour (int64_t n) const;
    // How many frames finir returns.
    int64_t sortiesFinales() const;

    // `entree`: n frames of canaux() channels, interleaved; `lateral`: n frames of canauxLateral
    // (0 to 2) interleaved, or nullptr for silence. `sortie` has room for sortiesPour (n) frames.
    // The sidechain's channel count is fixed by the first piece.
    juce::Result traiter (float const* entree, int64_t n, float const* lateral, int canauxLateral, float* sortie);
    // Silence for the latency's length: the end of the stream; the gate takes no more after it.
    juce::Result finir (float* sortie);

    // One thread at a time in a gate; the others wait here.
    std::mutex verrou;

private:
    juce::Result preparer (int canauxLateral);
    void passerBloc (float const* entree, float const* lateral, int m, float* sortie);

    std::unique_ptr<GateProcessor> processeur;
    double fs;
    int nCanaux, bloc;
    bool aligner;
    bool prepare = false, termine = false;
    int canauxLat = 0, premierLateral = 0, canauxHote = 0, lat = 0;
    int64_t entres = 0, aRetirer = 0, rendus = 0;
    juce::AudioBuffer<float> hote;
    juce::MidiBuffer midi;
};
} // namespace vantelor
