#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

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

} // namespace gate
