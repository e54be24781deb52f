#pragma once

// Level curves of a capture in 10 ms windows, and where its notes, words or strokes start.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <vector>

namespace gate
{

// Peak level in dBFS of every 10 ms window, as the detector hears it through the given filters.
std::vector<double> niveaux10ms (juce::AudioBuffer<float> const& tampon, double frequence, double hpf, double lpf);

// Window length of the level curve (at least one sample).
int longueurFenetre (double frequence) noexcept;

// Windows where a note, word or stroke starts: loud local peaks that rose by at least montee dB.
std::vector<std::size_t> coups (std::vector<double> const& niveaux, double montee);

} // namespace gate
