#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Where the render's sound comes from: a file or memory, read a block at a time whatever
// the file's length, every header checked against the file before a decoder trusts it.
namespace rendu
{
// A whole sound in memory.
struct Son
{
    juce::AudioBuffer<float> audio;
    double frequence = 0.0;
};

// A sound read block by block, from a file or from memory.
class Source
{
public:
    virtual ~Source() = default;
    // Exactly n frames into dest[0 .. canaux), or false.
    virtual bool lire (float* const* dest, int n) = 0;
    // Up to n frames: fewer only at the end of a sound whose length is an estimate; -1 on failure.
    virtual int lireJusqua (float* const* dest, int n) { return lire (dest, n) ? n : -1; }
    // The share of the file the decoder has gone through, for the progress of a sound of
    // unknown length; -1 when the source cannot tell. Any thread.
    virtual double partLue() const { return -1.0; }

    int canaux = 0;
    double frequence = 0.0;
    // Exact, or the decoder's estimate (0: unknown) when longueurEstimee; a render through
    // passer leaves the real length here.
    juce::int64 longueur = 0;
    bool longueurEstimee = false;
    juce::String format;   // for messages: "WAV", "FLAC"...
    juce::String raison;   // why the last read failed, when the source knows better than "lecture interrompue"
};

std::unique_ptr<Source> sourceMemoire (Son const&);

// WAV, RF64 and AIFF through the framework's readers after their header has been checked
// against the file; every other format libsndfile decodes (FLAC, Ogg Vorbis and Opus, MP3,
// W64, CAF...) through it.
juce::Result ouvrirSource (juce::File const&, juce::String const& nom, std::unique_ptr<Source>&);

// Reads the first `maximum` frames (fewer if the sound is shorter) into memory; a sound of
// estimated length is read to its end or to `maximum`.
juce::Result lireDebut (Source&, juce::int64 maximum, Son&);

// A whole file into memory.
juce::Result chargerSon (juce::File const&, juce::String const& nomAffiche, Son&);
} // namespace rendu
