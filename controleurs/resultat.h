#pragma once

#include "gate/Analyse.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace quilmar::autoreglage
{
// What an Auto listen hands to the plug-in and to the person: the settings to apply, or why not.
struct Resultat
{
    std::vector<std::pair<juce::String, float>> reglages;   // parameter identifier -> value, in parameter order
    juce::String resume;
    juce::String erreur;
};

// The settings of an analysis as every parameter's value, and its one-line French summary.
Resultat resultatDe (gate::AnalyseAuto const& analyse);
} // namespace quilmar::autoreglage
