#pragma once

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>

// The framework's message-side singletons, alive for the fuzzer's whole run.
inline void initialiserCadre()
{
    static juce::ScopedJuceInitialiser_GUI cadre;
}
