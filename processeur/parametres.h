#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processeur/table.h"

#include <array>

// The parameter identifiers, in the order the host sees them.
inline constexpr std::array<char const*, TABLE.size()> IDS = [] {
    std::array<char const*, TABLE.size()> ids {};
    for (size_t i = 0; i < TABLE.size(); ++i)
        ids[i] = TABLE[i].id;
    return ids;
}();

// The host's parameters, made from the table.
juce::AudioProcessorValueTreeState::ParameterLayout reglages();
