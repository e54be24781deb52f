#pragma once

#include "commun/cpu.h"

#include <juce_core/juce_core.h>

#include <vector>

// The figures of a render's summary, taken as the sound goes through.
namespace rendu
{
struct Bilan
{
    double creteEntree = 0.0;   // dBFS, -inf for silence
    double creteSortie = 0.0;   // dBFS
    double reduction = 0.0;     // dB, see fenetreReduction
    juce::int64 illisibles = 0; // input samples the gate takes as silence: NaN, infinite, 1e6 or more
};

inline constexpr double fenetreReduction = 0.010;   // seconds
inline constexpr double reductionMaximum = 80.0;    // dB counted for a muted window

// The summary's figures, taken a block at a time in the same order as over a whole buffer.
class Mesureur
{
public:
    // avx2: the same figures either way; tests take both paths.
    Mesureur (int canaux, double frequence, bool avx2 = quilmar::cpu::avx2());
    void ajouter (float const* const* entree, float const* const* sortie, int n);
    Bilan bilan();

private:
    void cretes (float const* const* entree, float const* const* sortie, int n);
    // Whole windows straight from the caller's buffers, from `debut` on.
    void fenetres (float const* const* entree, float const* const* sortie, int debut, int nombre);
    void conclure (double ei, double eo);
    void fermerFenetre();

    int canaux;
    bool avx2;
    int w;
    std::vector<std::vector<float>> fenetreEntree, fenetreSortie;   // a window that straddles two calls
    std::vector<float const*> debutsEntree, debutsSortie;
    int remplie = 0;
    float creteEntree = 0.0f, creteSortie = 0.0f;
    juce::int64 illisibles = 0;
    double somme = 0.0;
    int nombreFenetres = 0;
};
} // namespace rendu
