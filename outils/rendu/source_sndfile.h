#pragma once

#include "outils/rendu/source.h"

// The formats that neither WAV nor AIFF readers take, decoded by libsndfile.
namespace rendu
{
// Frames decoded at a time into the sources' own buffers.
inline constexpr int trancheLecture = 4096;

// Takes the descriptor `fd` of a regular file of `taille` bytes, whatever happens; `chemin`
// serves only the formats that keep part of themselves beside the file.
juce::Result ouvrirSndfile (int fd, juce::int64 taille, juce::File const& chemin, juce::String const& nom,
                            std::unique_ptr<Source>&);
} // namespace rendu
