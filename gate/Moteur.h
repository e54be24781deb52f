#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace gate
{

// One block's worth of settings; defaults are the plug-in's parameter defaults.
struct Reglages
{
    float seuil = -40.0f;
    float plage = -40.0f;
    float ratio = 30.0f;
    float attaque = 1.0f;
    float maintien = 30.0f;
    float relache = 150.0f;
    float hysteresis = 4.0f;
    float anticipation = 2.0f;
    int detection = 0;          // 1 = RMS, anything else = peak
    float hpf = 20.0f;
    float lpf = 20000.0f;
    bool ecoute = false;
    bool externe = false;
    float mix = 100.0f;
    float sortie = 0.0f;
};

// Optional per-sample outputs; a null pointer is simply not written.
struct Traces
{
    float* gain = nullptr;
    float* detecteur = nullptr;
    float* ouvert = nullptr;
    float* niveau = nullptr;
};

class Moteur
{
public:
    Moteur() = default;

    void preparer (double frequence, int, int);

    void traiter (float* const* canaux, int nbCanaux, int nbEchantillons,
                  Reglages const& reglages,
                  float const* const* lateraux, int nbLateraux,
                  Traces const* traces);

    int latence() const noexcept { return L; }

    // The AVX2 build of the loop is taken after preparation when the processor has it;
    // this turns it off (tests compare the two builds).
    void sansAvx2() noexcept { avx2 = false; }
    // Tests lower the bound at which a filter section restarts from rest, to make it happen.
    void essaiBorneEmballement (double borne) noexcept { borneEmballement = borne; }
    double frequence() const noexcept { return fs; }

    // Written once per block, read by other threads without a lock.
    std::atomic<bool> lateralBranche { false };
    std::atomic<bool> porteOuverte { false };

private:
    struct Section
    {
        double k = 0, a1 = 0, a2 = 0, a3 = 0;
    };

    struct Etats
    {
        double p = 0, q = 0;
    };

    void calculerFiltres() noexcept;

    template <int N>
    void boucle (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept;
    template <int N>
    void boucleBase (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept;
    template <int N>
#if defined(__x86_64__) || defined(__i386__)
    __attribute__ ((target ("avx2")))
#endif
    void boucleAvx2 (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept;

    bool avx2 = false;
    double borneEmballement = 1e15;

    double fs = 48000.0;
    int L = 0, W = 0;

public:
    // Room after the delay line and the detector history for the samples still to come.
    static constexpr int margeLignes = 2048;

private:
    // Linear: from debutLignes, the last L (delay) and L + 1 (detector) samples, then room.
    std::vector<float> retard[2];
    std::vector<float> historique[2];
    int debutLignes = 0;

    // [0],[1] high-pass sections, [2],[3] low-pass sections; states per section, then per channel
    Section sections[4];
    Etats etats[4][2];

    // Sliding maximum over W samples in blocks of W (van Herk / Gil-Werman): the window
    // is the current block's running maximum joined with the previous block's suffix
    // maximum. Constant work per sample, no data-dependent branches.
    std::vector<double> blocPics, suffixes;
    int posBloc = 0;
    double prefixe = 0;

    double moyenneCarres = 0, coefRms = 0;

    double seuilOuverture = 1, seuilFermeture = 1, plancher = 0, exposant = 0;
    bool ratioInfini = true, modeRms = false, detecteurExterne = false;
    double coefAttaque = 1, coefRelache = 1;
    std::int64_t longueurMaintien = 0;
    int decalageAnticipation = 0;
    float dernAttaque = -1, dernRelache = -1, dernMaintien = -1, dernAnticipation = -1;
    // Settings the thresholds and corner targets were last derived from (NaN: none yet).
    float dernSeuil = 0, dernHysteresis = 0, dernPlage = 0, dernHpf = 0, dernLpf = 0;
    double cibleHpf = 0, cibleLpf = 0;

    // smoothed controls: mix fraction, output dB, key-listen weight, log2(f/1000) of both corners
    enum { cMix, cSortie, cEcoute, cHpf, cLpf, nbLisses };
    double courant[nbLisses] {}, cible[nbLisses] {};
    double facteurSortie = 1, coefLissage = 1;
    bool lissage = false, premierBloc = true, prepare = false;

    bool ouvert = false;
    std::int64_t maintienRestant = 0;
    double s1 = 0, s2 = 0;
};

} // namespace gate
