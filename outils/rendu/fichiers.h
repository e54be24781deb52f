#pragma once

#include <juce_core/juce_core.h>

// Which files a render reads and writes: paths as typed, the audio files of a folder, two
// spellings of one file.
namespace rendu
{
// A path as typed, from the current folder.
juce::File resoudre (juce::String const& chemin);

// Audio files of a folder, by name; the tool's own outputs ("-gate.") and temporary files left out.
juce::Array<juce::File> fichiersAudio (juce::File const& dossier);

// The audio files of a folder whose names are not UTF-8, each byte past ASCII shown as \xNN.
juce::StringArray nomsIllisibles (juce::File const& dossier);

// Two names of one file, whatever the spelling: links, "..", symbolic folders.
bool memeFichier (juce::File const& a, juce::File const& b);

// Two outputs land on one file: the same existing file, or the same name in the same folder
// reached through different spellings (links, "..").
bool memeSortie (juce::File const& a, juce::File const& b);
} // namespace rendu
