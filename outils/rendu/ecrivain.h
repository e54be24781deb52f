#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The render's outputs: WAV through the framework's writer, FLAC through libsndfile's, both
// over one checked file.
namespace rendu
{
enum class FormatSortie { flottant32, pcm16, pcm24, flac16, flac24 };
juce::String extension (FormatSortie);

// Written beside the target and moved into place only when complete: every write, the final
// flush, the sync and the close checked; on failure nothing is left and the target is untouched.
class Ecrivain
{
public:
    Ecrivain();
    ~Ecrivain();
    juce::Result ouvrir (juce::File const& cible, FormatSortie, int canaux, double frequence);
    bool ecrire (float const* const* canaux, int n);
    juce::Result terminer();
    // After a failed ecrire: what the system said ("écriture interrompue (disque plein) : …"), or empty.
    juce::String raisonEchec() const;
    // Tests: the disk is full past this many bytes.
    void limiterEssai (juce::int64 octets);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace rendu
