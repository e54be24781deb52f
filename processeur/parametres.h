#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The fifteen parameter identifiers, in the order the host sees them.
inline constexpr std::array<char const*, 15> IDS {
    "seuil", "plage", "ratio", "attaque", "maintien", "relache", "hysteresis", "anticipation",
    "detection", "hpf", "lpf", "ecoute", "externe", "mix", "sortie"
};

juce::AudioProcessorValueTreeState::ParameterLayout reglages();

// Value texts and parsers, exposed so the editor and the tests share the host's wording.
namespace textes
{
juce::String uneDecimale (float v);
juce::String plage (float v);
juce::String ratio (float v);
juce::String temps (float v);
juce::String entier (float v);
juce::String passeBas (float v);
juce::String signe (float v);

// The leading decimal number, as the framework reads it, but never NaN: no number gives 0
// and a number too large for a float gives the float's end, which the range then clamps.
float lireNombre (juce::String const& t);
float lirePlage (juce::String const& t);
float lireRatio (juce::String const& t);
float lirePasseBas (juce::String const& t);
} // namespace textes
