#pragma once

#include <juce_core/juce_core.h>

// An output written under a hidden name beside its target and moved onto it only once every
// write, the sync and the close have succeeded. Whatever goes wrong, the temporary file is
// removed and the target stays as it was.
namespace rendu
{
inline constexpr char const* prefixeTemporaire = ".vantelor-";

// The names of our temporary files: a killed run may leave one, which no listing takes as input.
bool estTemporaire (juce::String const& nomFichier);

class FichierSortie
{
public:
    FichierSortie() = default;
    ~FichierSortie();   // removes the temporary file unless it was put in place
    FichierSortie (FichierSortie const&) = delete;
    FichierSortie& operator= (FichierSortie const&) = delete;

    juce::Result ouvrir (juce::File const& cible);

    // At the current position; every byte or false, and the failure is kept.
    bool ecrire (void const* octets, size_t n);
    bool positionner (juce::int64 position);
    juce::int64 position() const { return pos; }
    juce::int64 longueur() const { return taille; }
    juce::int64 lire (void* dest, juce::int64 n);   // libsndfile reads back what it wrote

    // Syncs, closes and renames onto the target; on any failure the temporary file goes.
    juce::Result mettreEnPlace();
    void abandonner();

    bool enEchec() const { return erreur != 0; }
    // "écriture interrompue (disque plein) : <cible>"
    juce::String messageEchec() const;

    // Tests: the disk is full past this many bytes.
    juce::int64 limiteEssai = -1;

private:
    bool echouer (int numero);

    int fd = -1;
    juce::File cible, temporaire;
    juce::int64 pos = 0, taille = 0;
    juce::int64 lance = 0;   // written up to here, the disk told to start on it
    static constexpr juce::int64 trancheDisque = 8 << 20;
    int erreur = 0;
    bool enPlace = false;
};

// The reason of an errno, in French.
juce::String raisonSysteme (int numero);
} // namespace rendu
