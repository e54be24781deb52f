#pragma once

#include <juce_events/juce_events.h>

#include "reseau/messages.h"

#include <cstddef>
#include <cstdint>

// The framework's message-side singletons, alive for the fuzzer's whole run and never torn
// down: libFuzzer leaves through exit(), where static destruction order is not ours.
inline void initialiserCadre()
{
    static auto* cadre = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (cadre);
}

// Hosts and the editor hand over well-formed text; bytes that are not strict UTF-8 never
// become a String (the framework assumes valid UTF-8 inside every String).
inline bool texteValide (std::uint8_t const* donnees, std::size_t taille)
{
    return juce::CharPointer_UTF8::isValidString ((char const*) donnees, (int) taille)
           && quilmar::reseau::utf8Valide (donnees, taille);
}
