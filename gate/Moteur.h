#pragma once

#include "gate/etages/commandes.h"
#include "gate/etages/filtres.h"
#include "gate/etages/lissage.h"
#include "gate/etages/maximum.h"
#include "gate/etages/niveau.h"
#include "gate/etages/porte.h"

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

    // Allocates: not on the audio thread.
    void preparer (double frequence);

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

    // Written once per block, read by other threads without a lock.
    std::atomic<bool> lateralBranche { false };
    std::atomic<bool> porteOuverte { false };

private:
    void calculerFiltres() noexcept;
    // Derives the thresholds, times, targets and gliding controls from a block's settings.
    void appliquer (Reglages const&) noexcept;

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
    int L = 0;

public:
    // Room after the delay line and the detector history for the samples still to come.
    static constexpr int margeLignes = 2048;

private:
    // Linear: from debutLignes, the last L (delay) and L + 1 (detector) samples, then room.
    std::vector<float> retard[2];
    std::vector<float> historique[2];
    int debutLignes = 0;

    // The detector's sections, then their states per channel.
    etages::Section sections[etages::nbSections];
    etages::EtatSection etats[etages::nbSections][2];

    etages::MaximumGlissant maximum;
    etages::Niveau niveau;
    etages::Porte porte;
    etages::LissageGain lissageGain;

    bool detecteurExterne = false;
    int decalageAnticipation = 0;
    float dernAttaque = -1, dernRelache = -1, dernMaintien = -1, dernAnticipation = -1;
    // Settings the thresholds and corner targets were last derived from (NaN: none yet).
    float dernSeuil = 0, dernHysteresis = 0, dernPlage = 0, dernHpf = 0, dernLpf = 0;
    double cibleHpf = 0, cibleLpf = 0;

    Reglages appliques;   // the settings last derived from

    etages::Commandes commandes;
    double facteurSortie = 1;   // the output gain's current dB, linear
    bool premierBloc = true, prepare = false;
};

} // namespace gate
