#pragma once

#include <juce_core/juce_core.h>

namespace quilmar::autoreglage
{
// The sound type the hub imposes with its instrument name, or -1 when the name
// imposes none and the analysis decides.
int typeInstrumentChef (juce::String const& instrument);
} // namespace quilmar::autoreglage
