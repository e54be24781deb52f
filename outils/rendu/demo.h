#pragma once

#include "outils/rendu/source.h"

namespace rendu
{
// Deterministic voice-like phrases over hiss, 48 kHz stereo: what the tool renders with no input.
Son clipDemo();
} // namespace rendu
