#pragma once

#include <juce_core/juce_core.h>

// vantelor-rendu: offline render of audio files through a real GateProcessor, driven the way
// a host drives it. Everything is usable from tests without a process.
namespace rendu
{
// The whole command: returns the exit code, fills what goes to stdout and stderr. After a
// signal (interruption.h) the renders under way are dropped, nothing of them is left, and the
// code is 128 + the signal.
int executer (juce::StringArray const& arguments, juce::String& sortie, juce::String& erreurs);
} // namespace rendu
