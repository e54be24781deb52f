#pragma once

// A private engine run over a whole capture, its output lined up with the input.

#include <juce_audio_basics/juce_audio_basics.h>

#include "gate/Moteur.h"

#include <functional>

namespace gate
{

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

} // namespace gate
