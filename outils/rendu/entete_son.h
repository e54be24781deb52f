#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// What a WAV or AIFF file says of itself, read from its chunks before any decoder trusts
// it: a header can claim gigabytes of sound in a file of a hundred bytes, lack its sound
// chunk, or announce an encoding the decoder would silently turn into zeros.
namespace rendu
{
struct Entete
{
    enum class Codage { entier, flottant, autre };

    juce::String conteneur;        // "WAV", "RF64", "AIFF", "AIFC": for messages
    Codage codage = Codage::autre;
    juce::String nomCodage;        // the foreign encoding, for messages
    unsigned int bits = 0;
    unsigned int canaux = 0;
    double frequence = 0.0;
    bool grosBoutiste = false;
    std::uint64_t debutDonnees = 0;     // byte offset of the first frame
    std::uint64_t octetsAnnonces = 0;   // what the header claims
    std::uint64_t octetsPresents = 0;   // what the file holds from debutDonnees on
    bool donnees = false;
    bool format = false;

    std::uint64_t octetsParTrame() const { return (std::uint64_t) canaux * ((bits + 7) / 8); }
};

inline constexpr double frequenceMinimum = 8000.0;
inline constexpr double frequenceMaximum = 768000.0;

// Reads the chunk list of a WAV (RIFF, RF64, BW64) or AIFF/AIFC stream; fails when the
// stream is neither. Bounded: at most a few thousand chunks, each skipped by seeking.
juce::Result lireEntete (juce::InputStream&, Entete&);

// Everything the render tool refuses in a header, as one French sentence naming `nom`.
juce::Result verifierEntete (Entete const&, juce::String const& nom);

// W64, AU, NIST, AVR, CAF and SDS say how much sound they hold, and libsndfile plays what is
// left of a cut one (or pads it with silence) without a word: refused here as truncated.
// Ok for any other stream. Bounded like lireEntete.
juce::Result verifierLongueurDeclaree (juce::InputStream&, juce::String const& nom);

// Two durations in seconds with as many decimals as it takes to tell them apart.
juce::StringArray secondesDistinctes (double a, double b);
} // namespace rendu
