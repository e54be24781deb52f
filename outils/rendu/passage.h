#pragma once

#include "outils/rendu/mesure.h"
#include "outils/rendu/source.h"
#include "processeur/processeur.h"

#include <functional>

// A sound through the processor in bounded memory: it comes in, and goes out, a block at a
// time, whatever its length.
namespace rendu
{
inline constexpr int blocMaximum = 65536;

using Puits = std::function<bool (float const* const* canaux, int n)>;

// Sets the bus layout from the channel counts, prepares, runs the blocks as a host does and
// hands the output on with the reported latency removed: aligned with the input and as long.
// The sidechain is padded with silence or cut to the input's length plus the latency.
// A signal (see interruption.h) ends it early with "interrompu".
juce::Result passer (GateProcessor&, Source& entree, Source* lateral, int bloc, bool contourne, Puits const& sortie,
                     Mesureur*, std::function<void (double)> const& progres = nullptr);
} // namespace rendu
