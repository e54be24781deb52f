#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "processeur/processeur.h"

#include <functional>
#include <memory>
#include <vector>

// Rendering in bounded memory: sound comes in, and goes out, a block at a time, whatever
// the file's length.
namespace rendu
{
struct Son;
struct Bilan;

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
    // rendreFlux leaves the real length here.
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

// The summary's figures, taken a block at a time in the same order as over a whole buffer.
class Mesureur
{
public:
    Mesureur (int canaux, double frequence);
    void ajouter (float const* const* entree, float const* const* sortie, int n);
    Bilan bilan();

private:
    void fermerFenetre();

    int canaux, w;
    std::vector<std::vector<float>> fenetreEntree, fenetreSortie;
    int remplie = 0;
    float creteEntree = 0.0f, creteSortie = 0.0f;
    juce::int64 illisibles = 0;
    double somme = 0.0;
    int fenetres = 0;
};

using Puits = std::function<bool (float const* const* canaux, int n)>;

// Sets the bus layout from the channel counts, prepares, runs the blocks as a host does and
// hands the output on with the reported latency removed: aligned with the input and as long.
// The sidechain is padded with silence or cut to the input's length plus the latency.
// A signal (see interruption.h) ends it early with "interrompu".
juce::Result rendreFlux (GateProcessor&, Source& entree, Source* lateral, int bloc, bool contourne, Puits const& sortie,
                         Mesureur*, std::function<void (double)> const& progres = nullptr);
} // namespace rendu
