#include "gate/Moteur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
 #define VANTELOR_AVX2_POSSIBLE 1
#else
 #define VANTELOR_AVX2_POSSIBLE 0
#endif

namespace gate
{
namespace
{
constexpr double lnDixSurVingt = 0.11512925464970229;
constexpr double baseTemps = 3.8897201698674291;
constexpr double pi = 3.14159265358979323846;

// Two channels in one vector register (GCC and Clang vector extensions).
typedef double Paire __attribute__ ((vector_size (16)));
typedef long long Masque __attribute__ ((vector_size (16)));

inline double lin (double db) noexcept { return std::exp (db * lnDixSurVingt); }

// The bounds 1e-30 and 1e6 as double, tested on the float itself: 1e-30f is the smallest
// float not below 1e-30, and 1e6 is a float. Same answers, and the tests vectorise.
static_assert ((double) 1e-30f >= 1e-30 && (double) 0x1.4484bep-100f < 1e-30 && 0x1.4484bep-100f < 1e-30f);
static_assert ((double) 1e6f == 1e6);

inline float assainir (float x) noexcept
{
    const float a = std::fabs (x);
    return ((a >= 1e-30f) & (a < 1e6f)) ? x : 0.0f;   // NaN fails both tests
}

inline float borner (float v, float bas, float haut, float siNaN) noexcept
{
    return std::isnan (v) ? siNaN : std::min (std::max (v, bas), haut);
}

inline double coefTemps (float ms, double fs) noexcept
{
    const double tau = (double) ms / 1000.0 / baseTemps;
    return tau > 0 ? 1.0 - std::exp (-1.0 / (tau * fs)) : 1.0;
}

// Samples handled per pass; the passes' buffers live on the stack.
constexpr int taillePaquet = 256;
static_assert (taillePaquet <= Moteur::margeLignes);

// Four lanes: two channels of two filter sections.
typedef double Quad __attribute__ ((vector_size (32)));
typedef long long Masque4 __attribute__ ((vector_size (32)));

// One section's update on every lane, the same operations in the same order as the
// per-sample loop, so each lane gives the same bits. Returns m1 and m2 for the output.
// Guarded (libre = false): a section whose state reaches the runaway bound restarts from
// rest, as per sample. Free: only tiny states are flushed, and the largest state is kept
// in pire; the steps since the last check are valid if pire stayed below the bound, and
// are run again guarded otherwise. A NaN or infinite state needs a finite one at the bound
// first (the input is finite and below 1e6, every coefficient is below 7), so pire sees
// every case.
template <bool libre>
inline __attribute__ ((always_inline)) void avancer (Quad const& v, Quad& p, Quad& q, Quad const& a1, Quad const& a2,
                                                     Quad const& a3, Quad& m1, Quad& m2, Quad const& grand,
                                                     Quad& pire) noexcept
{
    const Masque4 sansSigne = { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    const Quad infime = { 1e-25, 1e-25, 1e-25, 1e-25 };
    const Quad m3 = v - q;
    m1 = a1 * p + a2 * m3;
    m2 = q + a2 * p + a3 * m3;
    const Quad np = 2.0 * m1 - p;
    const Quad nq = 2.0 * m2 - q;
    const Quad ap = (Quad) ((Masque4) np & sansSigne), aq = (Quad) ((Masque4) nq & sansSigne);
    if (libre)
    {
        pire = ap > pire ? ap : pire;
        pire = aq > pire ? aq : pire;
        p = (Quad) ((Masque4) np & (ap >= infime));
        q = (Quad) ((Masque4) nq & (aq >= infime));
    }
    else
    {
        const Masque4 sain = (ap < grand) & (aq < grand);
        p = (Quad) ((Masque4) np & (sain & (ap >= infime)));
        q = (Quad) ((Masque4) nq & (sain & (aq >= infime)));
    }
}

// Inactive lanes keep their state.
inline __attribute__ ((always_inline)) void garder (Masque4 const& actif, Quad const& neuf, Quad& etat) noexcept
{
    etat = (Quad) (((Masque4) neuf & actif) | ((Masque4) etat & ~actif));
}

// Both channels' four sections with fixed coefficients, advanced one step at a time so that
// other work can share the loop. At step t section s works on sample t - s: the eight
// chains are independent within a step and fill two vectors (high-pass sections 0,1 and
// low-pass sections 2,3). Step t reads sample t of e0, e1 and writes sample t - 3 of s0, s1.
// The first and last three steps of a packet leave the sections with no sample untouched.
struct Pipeline
{
    Quad a1h, a1b, a2h, a2b, a3h, a3b, kh, grand;
    Quad ph, qh, pb, qb, sh {}, sb {}, pire {};

    template <typename Section>
    inline __attribute__ ((always_inline)) Pipeline (Section const* sec, Paire const* ep, Paire const* eq, double borne) noexcept
        : a1h { sec[0].a1, sec[0].a1, sec[1].a1, sec[1].a1 }, a1b { sec[2].a1, sec[2].a1, sec[3].a1, sec[3].a1 },
          a2h { sec[0].a2, sec[0].a2, sec[1].a2, sec[1].a2 }, a2b { sec[2].a2, sec[2].a2, sec[3].a2, sec[3].a2 },
          a3h { sec[0].a3, sec[0].a3, sec[1].a3, sec[1].a3 }, a3b { sec[2].a3, sec[2].a3, sec[3].a3, sec[3].a3 },
          kh { sec[0].k, sec[0].k, sec[1].k, sec[1].k }, grand { borne, borne, borne, borne },
          ph { ep[0][0], ep[0][1], ep[1][0], ep[1][1] }, qh { eq[0][0], eq[0][1], eq[1][0], eq[1][1] },
          pb { ep[2][0], ep[2][1], ep[3][0], ep[3][1] }, qb { eq[2][0], eq[2][1], eq[3][0], eq[3][1] }
    {
    }

    inline __attribute__ ((always_inline)) void rendre (Paire* ep, Paire* eq) const noexcept
    {
        ep[0] = Paire { ph[0], ph[1] };
        ep[1] = Paire { ph[2], ph[3] };
        eq[0] = Paire { qh[0], qh[1] };
        eq[1] = Paire { qh[2], qh[3] };
        ep[2] = Paire { pb[0], pb[1] };
        ep[3] = Paire { pb[2], pb[3] };
        eq[2] = Paire { qb[0], qb[1] };
        eq[3] = Paire { qb[2], qb[3] };
    }

    // Every section busy.
    template <bool libre>
    inline __attribute__ ((always_inline)) void pas (int t, double const* e0, double const* e1, double* s0, double* s1) noexcept
    {
        const Quad vh = { e0[t], e1[t], sh[0], sh[1] };
        const Quad vb = { sh[2], sh[3], sb[0], sb[1] };
        Quad m1, m2;
        avancer<libre> (vh, ph, qh, a1h, a2h, a3h, m1, m2, grand, pire);
        sh = vh - kh * m1 - m2;
        avancer<libre> (vb, pb, qb, a1b, a2b, a3b, m1, m2, grand, pire);
        sb = m2;
        s1[t - 3] = sb[3];   // a mono detector passes one array twice: its own lane is written last
        s0[t - 3] = sb[2];
    }

    // The first and last three steps of a packet of n samples, guarded.
    inline __attribute__ ((always_inline)) void pasMasque (int t, int n, double const* e0, double const* e1, double* s0,
                                                           double* s1) noexcept
    {
        const Quad vh = { e0[t], e1[t], sh[0], sh[1] };
        const Quad vb = { sh[2], sh[3], sb[0], sb[1] };
        const Masque4 actifH = { -(long long) (t < n), -(long long) (t < n), -(long long) (t >= 1 && t - 1 < n), -(long long) (t >= 1 && t - 1 < n) };
        const Masque4 actifB = { -(long long) (t >= 2 && t - 2 < n), -(long long) (t >= 2 && t - 2 < n),
                                 -(long long) (t >= 3 && t - 3 < n), -(long long) (t >= 3 && t - 3 < n) };
        Quad m1, m2, p = ph, q = qh;
        avancer<false> (vh, p, q, a1h, a2h, a3h, m1, m2, grand, pire);
        garder (actifH, p, ph);
        garder (actifH, q, qh);
        sh = vh - kh * m1 - m2;
        p = pb;
        q = qb;
        avancer<false> (vb, p, q, a1b, a2b, a3b, m1, m2, grand, pire);
        garder (actifB, p, pb);
        garder (actifB, q, qb);
        sb = m2;
        if (t >= 3)
        {
            s1[t - 3] = sb[3];
            s0[t - 3] = sb[2];
        }
    }

    // Free steps are valid if no state reached the bound since the last call.
    inline __attribute__ ((always_inline)) bool valide() noexcept
    {
        const double borne = grand[0];
        const bool ok = (pire[0] < borne) & (pire[1] < borne) & (pire[2] < borne) & (pire[3] < borne);
        pire = Quad {};
        return ok;
    }
};

// Samples the filters run ahead of the work carried after them: that work runs in the
// same loop on the previous group's samples, so the two sets of chains overlap.
constexpr int tailleGroupe = 64;

} // namespace

void Moteur::preparer (double frequence, int, int)
{
    fs = (std::isfinite (frequence) && frequence > 0) ? frequence : 48000.0;
    L = std::max (1L, std::lround (0.005 * fs));
    W = std::max (1L, std::lround (0.01 * fs));

    for (int c = 0; c < 2; ++c)
    {
        retard[c].assign ((size_t) (L + margeLignes), 0.0f);
        historique[c].assign ((size_t) (L + 1 + margeLignes), 0.0f);
    }
    debutLignes = 0;
    for (auto& section : etats)
        for (auto& e : section)
            e = {};

    // All peaks are magnitudes, so a zero-filled previous block is the same as an
    // empty window.
    blocPics.assign ((size_t) W, 0.0);
    suffixes.assign ((size_t) W + 1, 0.0);
    posBloc = 0;
    prefixe = 0;

    coefRms = 1.0 - std::exp (-1.0 / (0.01 * fs));
    const double tauLissage = fs * 0.005;
    coefLissage = (std::isfinite (tauLissage) && tauLissage > 0) ? 1.0 - std::exp (-1.0 / tauLissage) : 1.0;

    const double k1 = 2.0 * std::cos (pi / 8.0), k2 = 2.0 * std::cos (3.0 * pi / 8.0);
    sections[0].k = sections[2].k = k1;
    sections[1].k = sections[3].k = k2;

    dernAttaque = dernRelache = dernMaintien = dernAnticipation = -1.0f;
    dernSeuil = dernHysteresis = dernPlage = dernHpf = dernLpf = std::numeric_limits<float>::quiet_NaN();
    moyenneCarres = 0;
    ouvert = false;
    maintienRestant = 0;
    s1 = s2 = 0;
    porteOuverte.store (false, std::memory_order_relaxed);

#if VANTELOR_AVX2_POSSIBLE
    avx2 = __builtin_cpu_supports ("avx2");
#endif

    premierBloc = true;
    lissage = false;
    prepare = true;
}

void Moteur::calculerFiltres() noexcept
{
    const double plafond = 0.45 * fs;
    const double coins[2] = { 1000.0 * std::pow (2.0, courant[cHpf]), 1000.0 * std::pow (2.0, courant[cLpf]) };

    for (int s = 0; s < 4; ++s)
    {
        const double g = std::tan (pi * std::min (plafond, coins[s / 2]) / fs);
        auto& sec = sections[s];
        sec.a1 = 1.0 / (1.0 + g * (g + sec.k));
        sec.a2 = g * sec.a1;
        sec.a3 = g * sec.a2;
    }
}

void Moteur::traiter (float* const* canaux, int nbCanaux, int n,
                      Reglages const& r,
                      float const* const* lateraux, int nbLateraux,
                      Traces const* traces)
{
    if (n <= 0 || ! prepare || canaux == nullptr || canaux[0] == nullptr || nbCanaux < 1)
        return;
    if (nbCanaux != 1 && canaux[1] == nullptr)
        return;

    const int c = nbCanaux == 1 ? 1 : 2;

    // Sidechain
    const int m = std::min (nbLateraux, 2);
    bool utilisable = lateraux != nullptr && nbLateraux >= 1;
    for (int j = 0; utilisable && j < m; ++j)
        utilisable = lateraux[j] != nullptr;
    lateralBranche.store (utilisable, std::memory_order_relaxed);

    detecteurExterne = utilisable && r.externe;
    float const* det[2] = { canaux[0], c == 2 ? canaux[1] : nullptr };
    if (detecteurExterne)
    {
        det[0] = lateraux[0];
        det[1] = m == 2 ? lateraux[1] : nullptr;
    }
    const int N = detecteurExterne ? m : c;

    // Settings
    const float seuil = borner (r.seuil, -80.0f, 0.0f, -40.0f);
    const float plage = borner (r.plage, -80.0f, -6.0f, -40.0f);
    const float ratio = borner (r.ratio, 1.5f, 30.0f, 30.0f);
    const float attaque = borner (r.attaque, 0.1f, 50.0f, 1.0f);
    const float maintien = borner (r.maintien, 0.0f, 500.0f, 30.0f);
    const float relache = borner (r.relache, 5.0f, 2000.0f, 150.0f);
    const float hysteresis = borner (r.hysteresis, 0.0f, 12.0f, 4.0f);
    const float anticipation = borner (r.anticipation, 0.0f, 5.0f, 2.0f);
    const float hpf = borner (r.hpf, 20.0f, 2000.0f, 20.0f);
    const float lpf = borner (r.lpf, 100.0f, 20000.0f, 20000.0f);
    const float mix = borner (r.mix, 0.0f, 100.0f, 100.0f);
    const float sortie = borner (r.sortie, -12.0f, 12.0f, 0.0f);

    // Exponentials and logarithms only when their setting moves.
    if (seuil != dernSeuil || hysteresis != dernHysteresis)
    {
        dernSeuil = seuil;
        dernHysteresis = hysteresis;
        seuilOuverture = lin ((double) seuil);
        seuilFermeture = lin ((double) seuil - (double) hysteresis);
    }
    if (plage != dernPlage)
    {
        dernPlage = plage;
        plancher = plage <= -79.999999 ? 0.0 : lin ((double) plage);
    }
    if (hpf != dernHpf)
    {
        dernHpf = hpf;
        cibleHpf = std::log2 ((double) hpf / 1000.0);
    }
    if (lpf != dernLpf)
    {
        dernLpf = lpf;
        cibleLpf = std::log2 ((double) lpf / 1000.0);
    }
    ratioInfini = ratio >= 29.999999;
    exposant = (double) ratio - 1.0;
    modeRms = r.detection == 1;

    if (attaque != dernAttaque)
    {
        dernAttaque = attaque;
        coefAttaque = coefTemps (attaque, fs);
    }
    if (relache != dernRelache)
    {
        dernRelache = relache;
        coefRelache = coefTemps (relache, fs);
    }
    if (maintien != dernMaintien)
    {
        dernMaintien = maintien;
        longueurMaintien = std::llround ((double) maintien / 1000.0 * fs);
    }
    if (anticipation != dernAnticipation)
    {
        dernAnticipation = anticipation;
        decalageAnticipation = (int) std::clamp (L - std::lround ((double) anticipation / 1000.0 * fs), 0L, (long) L);
    }

    const double cibles[nbLisses] = { (double) mix / 100.0, (double) sortie, r.ecoute ? 1.0 : 0.0, cibleHpf, cibleLpf };
    if (premierBloc)
    {
        for (int k = 0; k < nbLisses; ++k)
            cible[k] = courant[k] = cibles[k];
        facteurSortie = lin (courant[cSortie]);
        calculerFiltres();
        s1 = s2 = plancher;
        premierBloc = false;
        lissage = false;
    }
    else
    {
        for (int k = 0; k < nbLisses; ++k)
        {
            if (cibles[k] != cible[k])
            {
                for (int j = 0; j < nbLisses; ++j)
                    cible[j] = cibles[j];
                lissage = true;
                break;
            }
        }
    }

    if (avx2)
    {
        if (N == 1)
            boucleAvx2<1> (canaux, c, n, det, traces);
        else
            boucleAvx2<2> (canaux, c, n, det, traces);
    }
    else
    {
        if (N == 1)
            boucleBase<1> (canaux, c, n, det, traces);
        else
            boucleBase<2> (canaux, c, n, det, traces);
    }

    porteOuverte.store (ouvert, std::memory_order_relaxed);
}

// The same loop compiled twice: for any x86-64, and with AVX2's three-operand instructions
// (fewer register copies and spills) where the processor has them. No fused multiply-adds
// either way, so both give bit-identical results.
template <int N>
void Moteur::boucleBase (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept
{
    boucle<N> (canaux, c, n, det, traces);
}

template <int N>
void Moteur::boucleAvx2 (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept
{
    boucle<N> (canaux, c, n, det, traces);
}

template <int N>
inline __attribute__ ((always_inline)) void Moteur::boucle (float* const* canaux, int c, int n, float const* const* det,
                                                            Traces const* traces) noexcept
{
    // Delay line and detector history are linear: the last L (resp. L + 1) samples, then the
    // packet's. A channel not written in a packet repeats itself one length back, which is
    // what the ring it replaces held at those positions.
    const int Lh = L + 1;
    float* const lignesRetard[2] = { retard[0].data(), retard[1].data() };
    float* const lignesHist[2] = { historique[0].data(), historique[1].data() };
    int base = debutLignes;
    double* const pics = blocPics.data();
    double* const suff = suffixes.data();
    int pb = posBloc;
    double pref = prefixe;
    double ms = moyenneCarres;
    bool ouv = ouvert;
    std::int64_t maint = maintienRestant;
    double e1 = s1, e2 = s2;
    const double To = seuilOuverture, Tc = seuilFermeture, F = plancher, ex = exposant;
    const bool infini = ratioInfini, rms = modeRms;
    const double cA = coefAttaque, cR = coefRelache;
    const std::int64_t lgMaintien = longueurMaintien;
    const int decalage = decalageAnticipation;
    constexpr double invN = 1.0 / N;

    // Sliding maximum and level of one sample, for the packet and the per-sample paths:
    // the detector's peak and mean energy in, the level the gate hears out.
    const double cRms = coefRms;   // a local: the paths' stores may not alias it
    const auto mesurer = [&] (double crete, double moyenne) __attribute__ ((always_inline))
    {
        pics[pb] = crete;
        pref = pb == 0 ? crete : std::max (pref, crete);
        const double pic = std::max (suff[pb + 1], pref);
        if (++pb == W)
        {
            for (int k = W - 1; k >= 0; --k)
                suff[k] = std::max (pics[k], suff[k + 1]);
            pb = 0;
        }
        ms += (moyenne - ms) * cRms;
        if (ms < 1e-30)
            ms = 0.0;
        return rms ? std::sqrt (ms) : pic;
    };

    // One smoothing stage: a step toward its target, which it takes once within 1e-9. The
    // tests are branches, not selects: in a steady state they always go the same way and
    // cut the stage's chain, which selects would lengthen by half (the empty asm keeps the
    // compiler from turning them into selects).
    const auto suivre = [cA, cR] (double vers, double& e) __attribute__ ((always_inline))
    {
        const double d = vers - e;
        if (vers > e)
        {
            e += d * cA;
            asm volatile ("");
        }
        else
            e += d * cR;
        if (std::fabs (vers - e) < 1e-9)
        {
            e = vers;
            asm volatile ("");
        }
    };

    // Gate state and gain smoothing of one sample, for the packet and the per-sample paths.
    auto porteEtLissage = [&] (double U, float& etat) __attribute__ ((always_inline))
    {
        double G = 1.0;
        etat = 1.0f;
        if (U >= To)
        {
            ouv = true;
            maint = lgMaintien;
        }
        else if (ouv && U >= Tc)
            maint = lgMaintien;
        else if (ouv && maint >= 1)
            --maint;
        else
        {
            ouv = false;
            etat = 0.0f;
            if (infini)
                G = F;
            else
            {
                const double q = U / To;
                G = q > 0 ? std::max (std::pow (q, ex), F) : F;
            }
        }

        suivre (G, e1);
        suivre (e1, e2);
        if (G <= 0 && e1 < 1e-6 && e2 < 1e-6)
            e1 = e2 = 0.0;
    };

    float* const trGain = traces ? traces->gain : nullptr;
    float* const trDet = traces ? traces->detecteur : nullptr;
    float* const trOuv = traces ? traces->ouvert : nullptr;
    float* const trNiv = traces ? traces->niveau : nullptr;

    const Masque sansSigne = { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    const Paire grand = { borneEmballement, borneEmballement }, infime = { 1e-25, 1e-25 };
    Paire ep[4], eq[4];
    for (int s = 0; s < 4; ++s)
    {
        ep[s] = Paire { etats[s][0].p, etats[s][1].p };
        eq[s] = Paire { etats[s][0].q, etats[s][1].q };
    }

    alignas (32) double filtres[2][taillePaquet + 3], filtrees[2][taillePaquet];
    alignas (32) double cretes[taillePaquet], energies[taillePaquet], gains[taillePaquet], niveaux[taillePaquet];
    alignas (32) float portes[taillePaquet];
    for (int debut = 0; debut < n; debut += taillePaquet)
    {
        const int nb = std::min (taillePaquet, n - debut);
        // The lines move back to the start of their room only when a packet no longer fits.
        if (base + nb > margeLignes)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                std::memmove (lignesRetard[ch], lignesRetard[ch] + base, (size_t) L * sizeof (float));
                std::memmove (lignesHist[ch], lignesHist[ch] + base, (size_t) Lh * sizeof (float));
            }
            base = 0;
        }
        float* const ret[2] = { lignesRetard[0] + base, lignesRetard[1] + base };
        float* const hist[2] = { lignesHist[0] + base, lignesHist[1] + base };
        // The track's own samples are cleaned once, for the detector and the delay line alike.
        for (int ch = 0; ch < c; ++ch)
        {
            float const* x = canaux[ch] + debut;
            float* r = ret[ch] + L;
            for (int i = 0; i < nb; ++i)
                r[i] = assainir (x[i]);
        }
        for (int ch = c; ch < 2; ++ch)
            for (int i = 0; i < nb; ++i)
                ret[ch][L + i] = ret[ch][i];
        const auto remplir = [&] {
            for (int j = 0; j < N; ++j)
            {
                if (detecteurExterne)
                    for (int i = 0; i < nb; ++i)
                        filtres[j][i] = (double) assainir (det[j][debut + i]);
                else
                    for (int i = 0; i < nb; ++i)
                        filtres[j][i] = (double) ret[j][L + i];
            }
            for (auto& f : filtres)
                std::fill (f + nb, f + nb + 3, 0.0);
        };
        remplir();

        if (! lissage)
        {
            // Nothing moves inside the packet. The filters run a group of samples ahead of the
            // work carried from sample to sample (sliding maximum, level, gate, smoothing),
            // which shares their loop; what is not carried runs as passes between groups.
            // The runaway guard is checked once per group, which runs again guarded if any
            // state reached it: the carried work it shares the loop with is the previous
            // group's, so only the filters go back.
            const auto porter = [&] (int i) __attribute__ ((always_inline)) {
                const double U = mesurer (cretes[i], energies[i]);

                float etat;
                porteEtLissage (U, etat);
                gains[i] = e2;
                niveaux[i] = U;
                portes[i] = etat;
            };
            // History and lookahead peak and mean energy of compte samples from de (a whole
            // group's count is known when compiling, so its passes carry no remainder).
            const auto preparerCretes = [&] (int de, auto compte) __attribute__ ((always_inline)) {
                for (int j = 0; j < N; ++j)
                {
                    float* h = hist[j] + Lh + de;
                    double const* y = filtrees[j] + de;
                    for (int i = 0; i < (int) compte; ++i)
                    {
                        const float ecrit = (float) y[i];
                        h[i] = std::fabs (ecrit) < 1e-30f ? 0.0f : ecrit;
                    }
                }
                float const* a0 = hist[0] + Lh - decalage + de;
                float const* a1 = hist[N - 1] + Lh - decalage + de;
                double* __restrict cr = cretes + de;
                double* __restrict en = energies + de;
                for (int i = 0; i < (int) compte; ++i)
                {
                    const double v0 = (double) a0[i];
                    double crete = std::max (0.0, std::fabs (v0));
                    double energie = 0.0 + v0 * v0;
                    if (N == 2)
                    {
                        const double v1 = (double) a1[i];
                        crete = std::max (crete, std::fabs (v1));
                        energie += v1 * v1;
                    }
                    cr[i] = crete;
                    en[i] = energie * invN;
                }
            };

            double const* const x0 = filtres[0];
            double const* const x1 = filtres[N - 1];
            double* const y0 = filtrees[0];
            double* const y1 = filtrees[N - 1];
            Pipeline f (sections, ep, eq, borneEmballement);
            for (int t = 0; t < 3; ++t)
                f.pasMasque (t, nb, x0, x1, y0, y1);
            // Step j + 3 brings sample j out of the filters.
            int j = 0, faits = 0;
            while (j < nb - 3)
            {
                const int fin = std::min (nb - 3, j + tailleGroupe);
                const Quad avant[6] = { f.ph, f.qh, f.pb, f.qb, f.sh, f.sb };
                const int ensemble = std::min (fin - j, j - faits), ecart = j - faits;
                int k = j;
                for (; k < j + ensemble; ++k)
                {
                    f.pas<true> (k + 3, x0, x1, y0, y1);
                    porter (k - ecart);
                }
                for (; k < fin; ++k)
                    f.pas<true> (k + 3, x0, x1, y0, y1);
                faits += ensemble;
                if (! f.valide())
                {
                    f.ph = avant[0], f.qh = avant[1], f.pb = avant[2], f.qb = avant[3], f.sh = avant[4], f.sb = avant[5];
                    for (k = j; k < fin; ++k)
                        f.pas<false> (k + 3, x0, x1, y0, y1);
                    f.pire = Quad {};
                }
                if (fin - j == tailleGroupe)
                    preparerCretes (j, std::integral_constant<int, tailleGroupe> {});
                else
                    preparerCretes (j, fin - j);
                j = fin;
            }
            for (int t = std::max (3, nb); t < nb + 3; ++t)
                f.pasMasque (t, nb, x0, x1, y0, y1);
            f.rendre (ep, eq);
            preparerCretes (j, nb - j);
            for (int i = faits; i < nb; ++i)
                porter (i);

            // output: delayed input through the gate, mix and output gain, or the key
            const double mix = courant[cMix], facteur = facteurSortie, w = courant[cEcoute];
            for (int ch = 0; ch < c; ++ch)
            {
                float* x = canaux[ch] + debut;
                float const* r = ret[ch];
                if (w > 0)
                {
                    float const* cle = hist[ch < N ? ch : N - 1] + 1;
                    for (int i = 0; i < nb; ++i)
                    {
                        const double gainMix = (gains[i] - 1.0) * mix + 1.0;
                        double y = (double) r[i] * gainMix * facteur;
                        const double cl = (double) cle[i];
                        y = w >= 1 ? cl : y + (cl - y) * w;
                        x[i] = (float) y;
                    }
                }
                else
                    for (int i = 0; i < nb; ++i)
                    {
                        const double gainMix = (gains[i] - 1.0) * mix + 1.0;
                        x[i] = (float) ((double) r[i] * gainMix * facteur);
                    }
            }
            if (trGain)
                for (int i = 0; i < nb; ++i)
                    trGain[debut + i] = (float) gains[i];
            if (trDet)
            {
                // the maximum of exact conversions is the conversion of the float maximum
                float const* __restrict k0 = hist[0] + 1;
                float const* __restrict k1 = hist[N - 1] + 1;
                float* __restrict vers = trDet + debut;
                for (int i = 0; i < nb; ++i)
                {
                    float aligne = std::max (0.0f, std::fabs (k0[i]));
                    if (N == 2)
                        aligne = std::max (aligne, std::fabs (k1[i]));
                    vers[i] = aligne;
                }
            }
            if (trOuv)
                std::copy (portes, portes + nb, trOuv + debut);
            if (trNiv)
                for (int i = 0; i < nb; ++i)
                    trNiv[debut + i] = (float) niveaux[i];
        }
        else
        {
            // Gliding controls: the coefficients, mix and output gain move per sample.
            for (int ip = 0; ip < nb; ++ip)
            {
                const int i = debut + ip;
                // 1. control smoothing
                if (lissage)
                {
                    bool reste = false, coinsBouges = false;
                    for (int k = 0; k < nbLisses; ++k)
                    {
                        const double t = cible[k];
                        double v = courant[k];
                        if (v == t)
                            continue;
                        v += (t - v) * coefLissage;
                        if (std::fabs (t - v) < (k == cSortie ? 1e-5 : 1e-7))
                            v = t;
                        else
                            reste = true;
                        if (v != courant[k])
                        {
                            courant[k] = v;
                            if (k == cSortie)
                                facteurSortie = lin (v);
                            else if (k >= cHpf)
                                coinsBouges = true;
                        }
                    }
                    if (coinsBouges)
                        calculerFiltres();
                    lissage = reste;
                }

                // 2. detector: both channels side by side, one lane each
                Paire v = { filtres[0][ip], N == 2 ? filtres[1][ip] : 0.0 };
                for (int s = 0; s < 4; ++s)
                {
                    const Section& sec = sections[s];
                    const Paire a1 = { sec.a1, sec.a1 }, a2 = { sec.a2, sec.a2 }, a3 = { sec.a3, sec.a3 };
                    const Paire m3 = v - eq[s];
                    const Paire m1 = a1 * ep[s] + a2 * m3;
                    const Paire m2 = eq[s] + a2 * ep[s] + a3 * m3;
                    Paire p = 2.0 * m1 - ep[s];
                    Paire q = 2.0 * m2 - eq[s];
                    // a runaway section restarts from rest; tiny states are flushed
                    const Paire ap = (Paire) ((Masque) p & sansSigne), aq = (Paire) ((Masque) q & sansSigne);
                    const Masque sain = (ap < grand) & (aq < grand);   // false for NaN too
                    const Masque pGarde = sain & (ap >= infime);
                    const Masque qGarde = sain & (aq >= infime);
                    ep[s] = (Paire) ((Masque) p & pGarde);
                    eq[s] = (Paire) ((Masque) q & qGarde);
                    if (s < 2)
                    {
                        const Paire k = { sec.k, sec.k };
                        v = v - k * m1 - m2;
                    }
                    else
                        v = m2;
                }

                const int ecritA = Lh + ip, lueA = Lh + ip - decalage, alignee = ip + 1;
                double crete = 0, aligne = 0, energie = 0;
                float cle[2] {};
                const double sorties[2] = { v[0], v[1] };
                for (int j = 0; j < N; ++j)
                {
                    float ecrit = (float) sorties[j];
                    ecrit = std::fabs (ecrit) < 1e-30f ? 0.0f : ecrit;
                    float* h = hist[j];
                    h[ecritA] = ecrit;
                    const double av = (double) h[lueA];
                    cle[j] = h[alignee];
                    crete = std::max (crete, std::fabs (av));
                    aligne = std::max (aligne, std::fabs ((double) cle[j]));
                    energie += av * av;
                }

                // 3-5. sliding maximum and level
                const double U = mesurer (crete, energie * invN);

                // 6-7. gate state and gain smoothing
                float etat;
                porteEtLissage (U, etat);
                const double h = e2;

                // 8. output
                const double gainMix = (h - 1.0) * courant[cMix] + 1.0;
                const double w = courant[cEcoute];
                for (int ch = 0; ch < c; ++ch)
                {
                    double y = (double) ret[ch][ip] * gainMix * facteurSortie;
                    if (w > 0)
                    {
                        const double cl = (double) cle[ch < N ? ch : N - 1];
                        y = w >= 1 ? cl : y + (cl - y) * w;
                    }
                    canaux[ch][i] = (float) y;
                }

                // 9. traces
                if (trGain) trGain[i] = (float) h;
                if (trDet) trDet[i] = (float) aligne;
                if (trOuv) trOuv[i] = etat;
                if (trNiv) trNiv[i] = (float) U;
            }
        }

        // Channels the detector did not hear this packet, then both lines move on by nb.
        for (int j = N; j < 2; ++j)
            for (int i = 0; i < nb; ++i)
                hist[j][Lh + i] = hist[j][i];
        base += nb;
    }
    debutLignes = base;

    // a mono detector leaves the second channel's filters as they were
    for (int s = 0; s < 4; ++s)
    {
        etats[s][0] = { ep[s][0], eq[s][0] };
        if (N == 2)
            etats[s][1] = { ep[s][1], eq[s][1] };
    }

    posBloc = pb;
    prefixe = pref;
    moyenneCarres = ms;
    ouvert = ouv;
    maintienRestant = maint;
    s1 = e1;
    s2 = e2;
}

} // namespace gate
