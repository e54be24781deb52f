#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "gate/Moteur.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace gate
{

// Durations of the quiet blocks heard during a listen, in 1 dB bands below -60 dBFS.
// Fed by the audio thread, read by a worker once the capture is complete.
class ReleveCalmes
{
public:
    static constexpr int nbTranches = 81;

    ReleveCalmes() noexcept;

    // Audio thread: no allocation, no lock.
    void noter (juce::AudioBuffer<float> const& bloc, int nbCanaux, bool ecoute, bool transportArrete) noexcept;

    // Each band as a number of 10 ms slices at the given rate.
    std::array<double, nbTranches> enTranches (double frequence) const noexcept;

    std::int64_t compteur (int tranche) const noexcept { return compteurs[tranche].load (std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> compteurs[nbTranches];
    bool actif = false;
};

// What a private engine sends out for one stretch of input samples, already lined up
// with the input: sorties[c][k] and gain[k] belong to input sample debut + k.
struct PassageAligne
{
    int debut = 0;
    int nombre = 0;
    int nbCanaux = 1;
    float const* sorties[2] = { nullptr, nullptr };
    float const* gain = nullptr;
};

// Runs a fresh engine over the whole buffer (channel 0, or channels 0 and 1) in 4096-sample
// chunks, lets the lookahead drain into silence, and hands over the output lined up with
// the input. The level curve and the threshold trials both go through here so that their
// sample positions agree.
void parcourirMoteur (juce::AudioBuffer<float> const& tampon, double frequence, Reglages const& reglages,
                      std::function<void (PassageAligne const&)> const& recevoir);

// Peak level in dBFS of every 10 ms window, as the detector hears it through the given filters.
std::vector<double> niveaux10ms (juce::AudioBuffer<float> const& tampon, double frequence, double hpf, double lpf);

// Window length of the level curve (at least one sample).
int longueurFenetre (double frequence) noexcept;

// Windows where a note, word or stroke starts: loud local peaks that rose by at least montee dB.
std::vector<std::size_t> coups (std::vector<double> const& niveaux, double montee);

// "−42,5 dB": nearest half decibel, comma, true minus sign.
juce::String enDb (double db);

} // namespace gate
