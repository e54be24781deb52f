// Verbatim copy of the engine's processing before the speed work; see moteur_reference.h.
#include "gate/moteur_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
 #define REFERENCE_AVX2_POSSIBLE 1
#else
 #define REFERENCE_AVX2_POSSIBLE 0
#endif

namespace reference
{
namespace
{
// exp (db * ln(10) / 20) equals 10^(db / 20), so lin() gives 0.1 for -20 dB.
constexpr double lnDixSurVingt = 0.11512925464970229;
// Two equal one-pole stages in cascade still have (1 + x) e^-x of a step to cover after x time
// constants, which is 0.1 at x = 3.8897. Dividing a time by this makes it the time to cover 90 %
// of the step.
constexpr double baseTemps = 3.8897201698674291;
constexpr double pi = 3.14159265358979323846;

// Two channels in one vector register (GCC and Clang vector extensions).
typedef double Paire __attribute__ ((vector_size (16)));
// Comparing two Paire gives lanes of all ones or all zeros; casting between the two types keeps
// the bits, so a mask can be ANDed onto doubles.
typedef long long Masque __attribute__ ((vector_size (16)));

inline double lin (double db) noexcept { return std::exp (db * lnDixSurVingt); }

// Magnitudes below 1e-30 or from 1e6 up, infinities included, become zero, so they enter neither
// the recursive filters nor the delay line.
inline float assainir (float x) noexcept
{
    const double a = std::fabs ((double) x);
    return ((a >= 1e-30) & (a < 1e6)) ? x : 0.0f;   // NaN fails both tests
}

// NaN has to be tested first: std::max and std::min would both hand it through. Infinities simply
// land on one end of the range.
inline float borner (float v, float bas, float haut, float siNaN) noexcept
{
    return std::isnan (v) ? siNaN : std::min (std::max (v, bas), haut);
}

// For 1 ms at 48 kHz, tau * fs is 48 / 3.89 = 12.34 samples and the coefficient about 0.078. A
// zero time gives 1, a jump in one sample.
inline double coefTemps (float ms, double fs) noexcept
{
    const double tau = (double) ms / 1000.0 / baseTemps;
    return tau > 0 ? 1.0 - std::exp (-1.0 / (tau * fs)) : 1.0;
}
} // namespace

// Sizes every buffer and puts all state at rest. It must run before traiter, which does nothing
// until `prepare` is set, and again whenever the rate changes, since lengths and coefficients
// derive from it.
void MoteurReference::preparer (double frequence, int, int)
{
    fs = (std::isfinite (frequence) && frequence > 0) ? frequence : 48000.0;
    // 5 ms of audio delay and a 10 ms peak window: 240 and 480 samples at 48 kHz. Both stay at one
    // or more because the ring indices need at least one slot.
    L = std::max (1L, std::lround (0.005 * fs));
    W = std::max (1L, std::lround (0.01 * fs));

    for (int c = 0; c < 2; ++c)
    {
        retard[c].assign ((size_t) L, 0.0f);
        // One slot more than the audio delay, so that the sample just written and the one L
        // samples older are both present.
        historique[c].assign ((size_t) L + 1, 0.0f);
    }
    for (auto& section : etats)
        for (auto& e : section)
            e = {};
    posAudio = posDetecteur = 0;

    // All peaks are magnitudes, so a zero-filled previous block is the same as an
    // empty window.
    blocPics.assign ((size_t) W, 0.0);
    // The extra last element stays zero: it starts the backward pass and is what the last position
    // of a block reads at pb + 1.
    suffixes.assign ((size_t) W + 1, 0.0);
    posBloc = 0;
    prefixe = 0;

    coefRms = 1.0 - std::exp (-1.0 / (0.01 * fs));
    const double tauLissage = fs * 0.005;
    coefLissage = (std::isfinite (tauLissage) && tauLissage > 0) ? 1.0 - std::exp (-1.0 / tauLissage) : 1.0;

    // Dampings of the two second-order sections of a fourth-order Butterworth slope, about 1.848
    // and 0.765. Sections 0 and 1 form the high-pass, 2 and 3 the low-pass.
    const double k1 = 2.0 * std::cos (pi / 8.0), k2 = 2.0 * std::cos (3.0 * pi / 8.0);
    sections[0].k = sections[2].k = k1;
    sections[1].k = sections[3].k = k2;

    // Values no clamped setting can equal, so the first block computes everything derived. -1 is
    // outside the ranges of the times; NaN, which differs from everything, serves the others, some
    // of which may legitimately be -1.
    dernAttaque = dernRelache = dernMaintien = dernAnticipation = -1.0f;
    dernSeuil = dernHysteresis = dernPlage = dernHpf = dernLpf = std::numeric_limits<float>::quiet_NaN();
    moyenneCarres = 0;
    ouvert = false;
    maintienRestant = 0;
    s1 = s2 = 0;
    porteOuverte.store (false, std::memory_order_relaxed);

#if REFERENCE_AVX2_POSSIBLE
    avx2 = __builtin_cpu_supports ("avx2");
#endif

    premierBloc = true;
    lissage = false;
    prepare = true;
}

// Turns the smoothed corners into coefficients for the four sections. The dampings must already be
// set by preparer and `courant` filled by traiter.
void MoteurReference::calculerFiltres() noexcept
{
    // Keeps the tangent's argument well below pi / 2, where it would blow up. At 44.1 kHz the
    // ceiling is 19845 Hz, so a 20 kHz corner is held there.
    const double plafond = 0.45 * fs;
    // Corners are kept as octaves from 1 kHz (0 is 1000 Hz, 1 is 2000 Hz), so that a moving corner
    // glides evenly in pitch.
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

// Works in place on one block: picks the detector source, clamps the settings, refreshes what
// derives from them, then runs the sample loop. A call refused by the first checks leaves the
// audio as it was.
void MoteurReference::traiter (float* const* canaux, int nbCanaux, int n,
                      Reglages const& r,
                      float const* const* lateraux, int nbLateraux,
                      Traces const* traces)
{
    if (n <= 0 || ! prepare || canaux == nullptr || canaux[0] == nullptr || nbCanaux < 1)
        return;
    if (nbCanaux != 1 && canaux[1] == nullptr)
        return;

    // Channels past the second are left untouched.
    const int c = nbCanaux == 1 ? 1 : 2;

    // Sidechain
    const int m = std::min (nbLateraux, 2);
    // One null pointer among the first two side channels rules out the whole sidechain; the
    // detector then listens to the track even if the external key is asked for.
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
        // The closing threshold sits below the opening one by the hysteresis: -40 dB with 4 dB
        // opens at 0.01 and closes under about 0.0063.
        seuilFermeture = lin ((double) seuil - (double) hysteresis);
    }
    if (plage != dernPlage)
    {
        dernPlage = plage;
        // The bottom of the range means full silence, so the floor is exactly zero rather than
        // 0.0001.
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
    // Below the threshold the gain is (level / threshold)^(ratio - 1). At a ratio of 2, a level 6
    // dB under is turned down by 6 dB more.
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
        // The detector reads this far back while the audio is L samples late, so the gain leads by
        // the difference. With 2 ms at 48 kHz: 240 - 96 = 144, a lead of 96 samples.
        decalageAnticipation = (int) std::clamp (L - std::lround ((double) anticipation / 1000.0 * fs), 0L, (long) L);
    }

    // The order must match the indices cMix, cSortie, cEcoute, cHpf and cLpf used on `courant`.
    const double cibles[nbLisses] = { (double) mix / 100.0, (double) sortie, r.ecoute ? 1.0 : 0.0, cibleHpf, cibleLpf };
    if (premierBloc)
    {
        // The first block starts on its settings instead of gliding from stale values, and the
        // gain starts at the floor. The filters can be computed only once `courant` is filled.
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
void MoteurReference::boucleBase (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept
{
    boucle<N> (canaux, c, n, det, traces);
}

template <int N>
void MoteurReference::boucleAvx2 (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept
{
    boucle<N> (canaux, c, n, det, traces);
}

// State is copied to locals here and stored back after the last sample. N is the number of
// detector channels and c that of audio channels; they differ when a mono key drives a stereo
// track.
template <int N>
inline __attribute__ ((always_inline)) void MoteurReference::boucle (float* const* canaux, int c, int n, float const* const* det,
                                                            Traces const* traces) noexcept
{
    const int tailleHist = L + 1;
    float* const ret[2] = { retard[0].data(), retard[1].data() };
    float* const hist[2] = { historique[0].data(), historique[1].data() };
    double* const pics = blocPics.data();
    double* const suff = suffixes.data();
    int pa = posAudio, pd = posDetecteur, pb = posBloc;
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

    for (int i = 0; i < n; ++i)
    {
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
                // An exponential approach may never arrive, so a control close enough is put on
                // its target; once all have arrived, smoothing switches off. The output gain is in
                // dB and takes a coarser tolerance.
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
            // Done after all controls have moved, so two moving corners cost one recalculation per
            // sample.
            if (coinsBouges)
                calculerFiltres();
            lissage = reste;
        }

        // 2. detector: both channels side by side, one lane each
        // The track's own samples are cleaned once, for the detector and the delay line alike.
        float entrees[2] = { assainir (canaux[0][i]), c == 2 ? assainir (canaux[1][i]) : 0.0f };
        Paire v;
        if (detecteurExterne)
            v = Paire { (double) assainir (det[0][i]), N == 2 ? (double) assainir (det[N - 1][i]) : 0.0 };
        else
            v = Paire { (double) entrees[0], N == 2 ? (double) entrees[1] : 0.0 };
        for (int s = 0; s < 4; ++s)
        {
            const Section& sec = sections[s];
            const Paire a1 = { sec.a1, sec.a1 }, a2 = { sec.a2, sec.a2 }, a3 = { sec.a3, sec.a3 };
            // Trapezoidal state-variable step: m1 is the band-pass and m2 the low-pass output, and
            // each new state is twice the output minus the old state. The high-pass is what
            // remains of the input after k * m1 and m2.
            const Paire m3 = v - eq[s];
            const Paire m1 = a1 * ep[s] + a2 * m3;
            const Paire m2 = eq[s] + a2 * ep[s] + a3 * m3;
            Paire p = 2.0 * m1 - ep[s];
            Paire q = 2.0 * m2 - eq[s];
            // a runaway section restarts from rest; tiny states are flushed
            const Paire ap = (Paire) ((Masque) p & sansSigne), aq = (Paire) ((Masque) q & sansSigne);
            const Masque sain = (ap < grand) & (aq < grand);   // false for NaN too
            // `sain` covers both states, so a runaway in either one clears the pair in that lane;
            // the tiny-value test acts on each state separately.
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

        // The shift is at most L, less than the ring's size, so one correction is enough: with L =
        // 240, pd = 100 and a shift of 144, -44 becomes 197.
        int iAvance = pd - decalage;
        if (iAvance < 0)
            iAvance += tailleHist;
        // The slot after the write position holds the oldest sample, L back, in step with the
        // delayed audio.
        int iAligne = pd + 1;
        if (iAligne >= tailleHist)
            iAligne -= tailleHist;

        double crete = 0, aligne = 0, energie = 0;
        float cle[2] {};
        const double sorties[2] = { v[0], v[1] };
        for (int j = 0; j < N; ++j)
        {
            float ecrit = (float) sorties[j];
            ecrit = std::fabs (ecrit) < 1e-30f ? 0.0f : ecrit;
            float* h = hist[j];
            // Must come before the read at iAvance, which is this same slot when the look-ahead is
            // the full delay.
            h[pd] = ecrit;
            const double av = (double) h[iAvance];
            cle[j] = h[iAligne];
            crete = std::max (crete, std::fabs (av));
            aligne = std::max (aligne, std::fabs ((double) cle[j]));
            energie += av * av;
        }

        // 3. sliding maximum
        pics[pb] = crete;
        // The window is split at a block boundary: `pref` covers the current block so far, suff[pb
        // + 1] the end of the previous one. With W = 4 and pb = 1 that is two values from each,
        // four in all.
        pref = pb == 0 ? crete : std::max (pref, crete);
        const double pic = std::max (suff[pb + 1], pref);
        if (++pb == W)
        {
            // Once per W samples, the finished block becomes the previous one: suff[k] is the
            // maximum from k to its end.
            for (int k = W - 1; k >= 0; --k)
                suff[k] = std::max (pics[k], suff[k + 1]);
            pb = 0;
        }

        // 4-5. level
        ms += (energie * invN - ms) * coefRms;
        if (ms < 1e-30)
            ms = 0.0;
        const double U = rms ? std::sqrt (ms) : pic;

        // 6. gate state
        double G = 1.0;
        float etat = 1.0f;
        // At or above To the gate opens; an open gate stays so down to Tc, rearming the hold each
        // time. Below Tc the hold counts down, and G remains 1 until it runs out.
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
                // Here U is below To, so q is under 1: half the threshold at a ratio of 2 gives
                // 0.5, never less than the floor.
                const double q = U / To;
                G = q > 0 ? std::max (std::pow (q, ex), F) : F;
            }
        }

        // 7. gain smoothing
        e1 += (G - e1) * (G > e1 ? cA : cR);
        if (std::fabs (G - e1) < 1e-9)
            e1 = G;
        // The second stage picks attack or release from its own direction, so it may still be
        // rising just after the first has turned down.
        e2 += (e1 - e2) * (e1 > e2 ? cA : cR);
        if (std::fabs (e1 - e2) < 1e-9)
            e2 = e1;
        // With a zero target, the relative steps would leave a long tail of tiny gains; a floor
        // above zero is not affected.
        if (G <= 0 && e1 < 1e-6 && e2 < 1e-6)
            e1 = e2 = 0.0;
        const double h = e2;

        // 8. output
        const double gainMix = (h - 1.0) * courant[cMix] + 1.0;
        const double w = courant[cEcoute];
        for (int ch = 0; ch < c; ++ch)
        {
            float* x = canaux[ch];
            // Reading the slot before refilling it is what makes the delay exactly L samples.
            const float retarde = ret[ch][pa];
            ret[ch][pa] = entrees[ch];
            double y = (double) retarde * gainMix * facteurSortie;
            if (w > 0)
            {
                // A mono key is heard on both outputs. Between 0 and 1, w crossfades so that
                // switching the listen mode does not click.
                const double cl = (double) cle[ch < N ? ch : N - 1];
                y = w >= 1 ? cl : y + (cl - y) * w;
            }
            x[i] = (float) y;
        }

        // 9. positions and traces
        if (++pa >= L)
            pa = 0;
        if (++pd >= tailleHist)
            pd = 0;
        if (trGain) trGain[i] = (float) h;
        // This trace is in step with the output sample, whereas the level trace is the one the
        // gate decided on, ahead by the look-ahead.
        if (trDet) trDet[i] = (float) aligne;
        if (trOuv) trOuv[i] = etat;
        if (trNiv) trNiv[i] = (float) U;
    }

    // a mono detector leaves the second channel's filters as they were
    for (int s = 0; s < 4; ++s)
    {
        etats[s][0] = { ep[s][0], eq[s][0] };
        if (N == 2)
            etats[s][1] = { ep[s][1], eq[s][1] };
    }

    // The ring positions, hold and gain carry over, so cutting the audio into different block
    // sizes does not disturb them.
    posAudio = pa;
    posDetecteur = pd;
    posBloc = pb;
    prefixe = pref;
    moyenneCarres = ms;
    ouvert = ouv;
    maintienRestant = maint;
    s1 = e1;
    s2 = e2;
}

} // namespace reference
