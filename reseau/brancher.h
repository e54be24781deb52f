#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "reseau/Membre.h"

namespace quilmar::reseau
{
// Gives the member the description of every parameter and the two ways the hub sets one,
// each hub change being one whole gesture as the host records it.
void brancher (Membre&, juce::AudioProcessorValueTreeState&);

juce::var decrireParametres (juce::AudioProcessorValueTreeState&);
void reglerNormalise (juce::AudioProcessorValueTreeState&, juce::String const& id, float valeur);
void reglerBrut (juce::AudioProcessorValueTreeState&, juce::String const& id, float valeur);
} // namespace quilmar::reseau
