#pragma once

#include "processeur/processeur.h"

namespace rendu
{
// `vantelor-rendu --aide`: the options from their table, the parameters from the processor's own.
juce::String aide (GateProcessor&);
} // namespace rendu
