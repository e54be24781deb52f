#pragma once

#include <juce_graphics/juce_graphics.h>

namespace logo
{
// The logo's three shapes: the bars that pass, the bars that are gated (in a 100 × 100 box,
// y downwards) and the wordmark in font units (750 = logo height, baseline at 0).
struct TracesLogo
{
    juce::Path passe, coupe, mot;
};

// Built once per process and shared.
TracesLogo const& lesTraces();

// Left edge at origine.x, vertical middle at origine.y.
void dessinerLogo (juce::Graphics&, juce::Point<float> origine, float hauteur, juce::Colour mot,
                   juce::Colour debut, juce::Colour fin);
} // namespace logo
