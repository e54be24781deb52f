/*
 * Compares a sound with its processed version: peak of each, count of unreadable input samples,
 * and mean gain reduction over windows of w frames. ajouter() takes blocks of any length. cretes()
 * scans each block at once, fenetres() sums whole windows straight from the caller's buffers, and
 * a window cut by the end of a block waits in the object's own buffers for the next call.
 * conclure() turns each window's energies into decibels, in time order. bilan() comes last,
 * closing a partial window before giving the figures.
 */
#include "outils/rendu/mesure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
 #include <immintrin.h>
#endif

// The figures must come out exactly as a plain pass over the whole sound gives them: the
// peaks are order-free and taken several at a time, but each window's sums are added in
// their own order, so several windows go side by side (one per lane) rather than one split
// in parts.
namespace rendu
{
namespace
{
// One window's energies, channel after channel, in the order of a pass over the whole buffer.
void energies (float const* const* x, float const* const* y, int canaux, int debut, int m, double& ei, double& eo)
{
    ei = 0.0;
    eo = 0.0;
    // All channels add to the same two sums, so a window gets one figure for the channels
    // together.
    for (int c = 0; c < canaux; ++c)
    {
        auto const* a = x[c] + debut;
        auto const* b = y[c] + debut;
        for (int i = 0; i < m; ++i)
        {
            const double xi = std::abs (a[i]) < 1e6f ? (double) a[i] : 0.0;   // as the gate hears it
            ei += xi * xi;
            eo += (double) b[i] * b[i];
        }
    }
}

#if defined(__x86_64__)
// Four consecutive windows of w frames from `debut`, lane j holding window j: every lane
// adds its window's squares in the same order as energies() does.
void quatreFenetres (float const* const* x, float const* const* y, int canaux, int debut, int w, double ei[4], double eo[4])
{
    // -0.0f has only its sign bit set, so andnot with it gives the absolute value.
    const __m128 signe = _mm_set1_ps (-0.0f), plafond = _mm_set1_ps (1e6f);
    // A register holds two doubles, so windows 0 and 1 share one sum and windows 2 and 3 another.
    __m128d ei01 = _mm_setzero_pd(), ei23 = _mm_setzero_pd(), eo01 = _mm_setzero_pd(), eo23 = _mm_setzero_pd();
    auto entree = [&] (__m128 v) {
        // The comparison gives a mask of all ones or all zeros, which keeps the sample or turns it
        // into 0.0.
        v = _mm_and_ps (v, _mm_cmplt_ps (_mm_andnot_ps (signe, v), plafond));   // NaN fails the test too
        // The conversion reads only the two low floats; movehl brings the two high ones down for
        // the second half.
        const __m128d bas = _mm_cvtps_pd (v), haut = _mm_cvtps_pd (_mm_movehl_ps (v, v));
        ei01 = _mm_add_pd (ei01, _mm_mul_pd (bas, bas));
        ei23 = _mm_add_pd (ei23, _mm_mul_pd (haut, haut));
    };
    auto sortie = [&] (__m128 v) {
        const __m128d bas = _mm_cvtps_pd (v), haut = _mm_cvtps_pd (_mm_movehl_ps (v, v));
        eo01 = _mm_add_pd (eo01, _mm_mul_pd (bas, bas));
        eo23 = _mm_add_pd (eo23, _mm_mul_pd (haut, haut));
    };
    for (int c = 0; c < canaux; ++c)
    {
        auto const* a = x[c] + debut;
        auto const* b = y[c] + debut;
        int i = 0;
        for (; i + 4 <= w; i += 4)
        {
            // The four loads are w frames apart: each register holds four successive frames of one
            // window.
            __m128 a0 = _mm_loadu_ps (a + i), a1 = _mm_loadu_ps (a + w + i), a2 = _mm_loadu_ps (a + 2 * w + i),
                   a3 = _mm_loadu_ps (a + 3 * w + i);
            __m128 b0 = _mm_loadu_ps (b + i), b1 = _mm_loadu_ps (b + w + i), b2 = _mm_loadu_ps (b + 2 * w + i),
                   b3 = _mm_loadu_ps (b + 3 * w + i);
            // Transposing turns that round: a0 now holds frame i of the four windows, a1 frame i +
            // 1, and so on. They must be added in this order, as floating-point sums depend on it.
            _MM_TRANSPOSE4_PS (a0, a1, a2, a3);
            _MM_TRANSPOSE4_PS (b0, b1, b2, b3);
            entree (a0);
            entree (a1);
            entree (a2);
            entree (a3);
            sortie (b0);
            sortie (b1);
            sortie (b2);
            sortie (b3);
        }
        // Handles a w that is not a multiple of 4: with w at 441, the loop above takes 440 frames
        // and this one gathers the last, lane by lane.
        for (; i < w; ++i)
        {
            entree (_mm_setr_ps (a[i], a[w + i], a[2 * w + i], a[3 * w + i]));
            sortie (_mm_setr_ps (b[i], b[w + i], b[2 * w + i], b[3 * w + i]));
        }
    }
    _mm_storeu_pd (ei, ei01);
    _mm_storeu_pd (ei + 2, ei23);
    _mm_storeu_pd (eo, eo01);
    _mm_storeu_pd (eo + 2, eo23);
}

// The same with the four lanes widened to doubles in one register.
__attribute__ ((target ("avx2"))) void quatreFenetresAvx2 (float const* const* x, float const* const* y, int canaux, int debut,
                                                              int w, double ei[4], double eo[4])
{
    const __m128 signe = _mm_set1_ps (-0.0f), plafond = _mm_set1_ps (1e6f);
    // One register holds four doubles, so a single sum per side is enough. Multiplying and adding
    // stay separate steps, because a fused one would round differently from energies().
    __m256d e = _mm256_setzero_pd(), s = _mm256_setzero_pd();
// A macro's text stays inside this function and under its avx2 target; a lambda would be a
// function of its own, which may not take on that attribute.
#define VANTELOR_ENTREE(v)                                                                 \
    {                                                                                      \
        const __m256d d = _mm256_cvtps_pd (_mm_and_ps (v, _mm_cmplt_ps (_mm_andnot_ps (signe, v), plafond))); \
        e = _mm256_add_pd (e, _mm256_mul_pd (d, d));                                       \
    }
#define VANTELOR_SORTIE(v)                        \
    {                                             \
        const __m256d d = _mm256_cvtps_pd (v);    \
        s = _mm256_add_pd (s, _mm256_mul_pd (d, d)); \
    }
    for (int c = 0; c < canaux; ++c)
    {
        auto const* a = x[c] + debut;
        auto const* b = y[c] + debut;
        int i = 0;
        for (; i + 4 <= w; i += 4)
        {
            __m128 a0 = _mm_loadu_ps (a + i), a1 = _mm_loadu_ps (a + w + i), a2 = _mm_loadu_ps (a + 2 * w + i),
                   a3 = _mm_loadu_ps (a + 3 * w + i);
            __m128 b0 = _mm_loadu_ps (b + i), b1 = _mm_loadu_ps (b + w + i), b2 = _mm_loadu_ps (b + 2 * w + i),
                   b3 = _mm_loadu_ps (b + 3 * w + i);
            _MM_TRANSPOSE4_PS (a0, a1, a2, a3);
            _MM_TRANSPOSE4_PS (b0, b1, b2, b3);
            VANTELOR_ENTREE (a0)
            VANTELOR_ENTREE (a1)
            VANTELOR_ENTREE (a2)
            VANTELOR_ENTREE (a3)
            VANTELOR_SORTIE (b0)
            VANTELOR_SORTIE (b1)
            VANTELOR_SORTIE (b2)
            VANTELOR_SORTIE (b3)
        }
        // The same leftover frames as in quatreFenetres(), at most three.
        for (; i < w; ++i)
        {
            const __m128 u = _mm_setr_ps (a[i], a[w + i], a[2 * w + i], a[3 * w + i]);
            const __m128 v = _mm_setr_ps (b[i], b[w + i], b[2 * w + i], b[3 * w + i]);
            VANTELOR_ENTREE (u)
            VANTELOR_SORTIE (v)
        }
    }
#undef VANTELOR_ENTREE
#undef VANTELOR_SORTIE
    _mm256_storeu_pd (ei, e);
    _mm256_storeu_pd (eo, s);
}

// Peaks eight samples at a time; returns how many it took.
__attribute__ ((target ("avx2"))) int cretesAvx2 (float const* x, float const* y, int n, float& creteEntree, float& creteSortie,
                                                     juce::int64& illisibles)
{
    const __m256 signe = _mm256_set1_ps (-0.0f), plafond = _mm256_set1_ps (1e6f);
    // Every lane starts from the peak so far, so the maximum carries over from earlier channels
    // and calls.
    __m256 ce = _mm256_set1_ps (creteEntree), cs = _mm256_set1_ps (creteSortie);
    __m256i mauvais = _mm256_setzero_si256();   // per lane, at most n / 8
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 a = _mm256_andnot_ps (signe, _mm256_loadu_ps (x + i));
        const __m256 lisible = _mm256_cmp_ps (a, plafond, _CMP_LT_OQ);
        // An unreadable sample is masked to zero and cannot raise the peak.
        ce = _mm256_max_ps (_mm256_and_ps (a, lisible), ce);
        // The test is true for NaN and for 1e6 or more. A true lane is all ones, which is -1 as an
        // integer, so subtracting it adds one to the count.
        mauvais = _mm256_sub_epi32 (mauvais, _mm256_castps_si256 (_mm256_cmp_ps (a, plafond, _CMP_NLT_UQ)));
        cs = _mm256_max_ps (_mm256_andnot_ps (signe, _mm256_loadu_ps (y + i)), cs);
    }
    alignas (32) float e[8], s[8];
    alignas (32) int m[8];
    _mm256_store_ps (e, ce);
    _mm256_store_ps (s, cs);
    _mm256_store_si256 (reinterpret_cast<__m256i*> (m), mauvais);
    for (int j = 0; j < 8; ++j)
    {
        creteEntree = std::max (creteEntree, e[j]);
        creteSortie = std::max (creteSortie, s[j]);
        illisibles += m[j];
    }
    // A multiple of 8; the caller goes on from this index.
    return i;
}
#endif
} // namespace

// w is at least 1, because ajouter() divides by it. The two buffers are sized from the member w,
// so w must be declared before them in the class.
Mesureur::Mesureur (int c, double frequence, bool avecAvx2)
    : canaux (c), avx2 (avecAvx2), w (std::max (1, (int) std::lround (fenetreReduction * frequence))),
      fenetreEntree ((size_t) c, std::vector<float> ((size_t) w)), fenetreSortie ((size_t) c, std::vector<float> ((size_t) w))
{
    // These pointers let energies() read the waiting window like any other sound. They hold only
    // as long as the inner vectors are never resized.
    for (int k = 0; k < c; ++k)
    {
        debutsEntree.push_back (fenetreEntree[(size_t) k].data());
        debutsSortie.push_back (fenetreSortie[(size_t) k].data());
    }
}

void Mesureur::cretes (float const* const* entree, float const* const* sortie, int n)
{
    for (int c = 0; c < canaux; ++c)
    {
        auto const* x = entree[c];
        auto const* y = sortie[c];
        int i = 0;
#if defined(__x86_64__)
        // `avx2` must be true only on a processor that has these instructions; elsewhere the call
        // would stop the program.
        if (avx2)
            i = cretesAvx2 (x, y, n, creteEntree, creteSortie, illisibles);
        const __m128 signe = _mm_set1_ps (-0.0f), plafond = _mm_set1_ps (1e6f);
        // Loaded after the AVX2 pass, so its peaks are included. With n at 23, that pass takes 16
        // samples, the loop below 4 and the last loop 3.
        __m128 ce = _mm_set1_ps (creteEntree), cs = _mm_set1_ps (creteSortie);
        __m128i mauvais = _mm_setzero_si128();   // per lane, at most n / 4
        for (; i + 4 <= n; i += 4)
        {
            const __m128 a = _mm_andnot_ps (signe, _mm_loadu_ps (x + i));
            const __m128 lisible = _mm_cmplt_ps (a, plafond);
            ce = _mm_max_ps (_mm_and_ps (a, lisible), ce);
            mauvais = _mm_sub_epi32 (mauvais, _mm_castps_si128 (_mm_cmpnlt_ps (a, plafond)));
            // with a NaN, maxps gives its second operand: a NaN output is passed over, as std::max does
            cs = _mm_max_ps (_mm_andnot_ps (signe, _mm_loadu_ps (y + i)), cs);
        }
        alignas (16) float e[4], s[4];
        alignas (16) int m[4];
        _mm_store_ps (e, ce);
        _mm_store_ps (s, cs);
        _mm_store_si128 (reinterpret_cast<__m128i*> (m), mauvais);
        // Folds the lanes back into the running figures, which the last loop then updates
        // directly.
        for (int j = 0; j < 4; ++j)
        {
            creteEntree = std::max (creteEntree, e[j]);
            creteSortie = std::max (creteSortie, s[j]);
            illisibles += m[j];
        }
#endif
        for (; i < n; ++i)
        {
            const float a = std::abs (x[i]);
            if (a < 1e6f)
                creteEntree = std::max (creteEntree, a);
            else
                ++illisibles;   // NaN fails the test too
            creteSortie = std::max (creteSortie, std::abs (y[i]));
        }
    }
}

void Mesureur::ajouter (float const* const* entree, float const* const* sortie, int n)
{
    // Each sample is scanned here once, on arrival; samples copied into a waiting window are not
    // scanned again.
    cretes (entree, sortie, n);

    // Between calls `remplie` stays below w. For example, with w at 480, 300 frames waiting and n
    // at 1000: 180 frames complete the waiting window, one whole window of 480 follows, and the
    // last 340 wait.
    int i = 0;
    if (remplie > 0)
    {
        // a window begun in an earlier call
        i = std::min (w - remplie, n);
        for (int c = 0; c < canaux; ++c)
        {
            std::memcpy (fenetreEntree[(size_t) c].data() + remplie, entree[c], sizeof (float) * (size_t) i);
            std::memcpy (fenetreSortie[(size_t) c].data() + remplie, sortie[c], sizeof (float) * (size_t) i);
        }
        remplie += i;
        // If the block is too short to fill the window, i equals n and nothing below has any work
        // left.
        if (remplie == w)
            fermerFenetre();
    }

    const int entieres = (n - i) / w;
    fenetres (entree, sortie, i, entieres);
    i += entieres * w;

    if (i < n)
    {
        // No window is waiting at this point, so the remainder is copied to the front of the
        // buffers.
        remplie = n - i;
        for (int c = 0; c < canaux; ++c)
        {
            std::memcpy (fenetreEntree[(size_t) c].data(), entree[c] + i, sizeof (float) * (size_t) remplie);
            std::memcpy (fenetreSortie[(size_t) c].data(), sortie[c] + i, sizeof (float) * (size_t) remplie);
        }
    }
}

void Mesureur::fenetres (float const* const* entree, float const* const* sortie, int debut, int nombre)
{
    int k = 0;
#if defined(__x86_64__)
    for (; k + 4 <= nombre; k += 4)
    {
        double ei[4], eo[4];
        if (avx2)
            quatreFenetresAvx2 (entree, sortie, canaux, debut + k * w, w, ei, eo);
        else
            quatreFenetres (entree, sortie, canaux, debut + k * w, w, ei, eo);
        // Lanes are concluded in time order, so that `somme` adds up exactly as in the one-by-one
        // loop below.
        for (int j = 0; j < 4; ++j)
            conclure (ei[j], eo[j]);
    }
#endif
    // Takes the last one to three windows, or all of them where the SSE code is not built.
    for (; k < nombre; ++k)
    {
        double ei, eo;
        energies (entree, sortie, canaux, debut + k * w, w, ei, eo);
        conclure (ei, eo);
    }
}

void Mesureur::fermerFenetre()
{
    double ei, eo;
    // Only the first `remplie` frames count; what lies beyond them is left from an earlier window.
    energies (debutsEntree.data(), debutsSortie.data(), canaux, 0, remplie, ei, eo);
    remplie = 0;
    conclure (ei, eo);
}

void Mesureur::conclure (double ei, double eo)
{
    // A silent window is left out of nombreFenetres too, so pauses do not pull the mean towards
    // zero.
    if (! (ei > 0.0))
        return;   // digital silence: no gain to speak of
    // Energies call for 10 log10: an input of 1.0 against an output of 0.01 is 20 dB before the
    // cap. An output louder than the input gives a negative figure, kept as such. A silent output
    // has no finite ratio and takes the maximum.
    somme += eo > 0.0 ? std::min (reductionMaximum, 10.0 * std::log10 (ei / eo)) : reductionMaximum;
    ++nombreFenetres;
}

Bilan Mesureur::bilan()
{
    // The last, shorter window weighs as much as a full one in the mean. Closing it changes the
    // state: frames added afterwards would begin a new window.
    if (remplie > 0)
        fermerFenetre();
    // Peaks are amplitudes, hence 20 log10: 0.5 gives about -6.02 dBFS, and a peak of zero gives
    // minus infinity.
    auto enDbfs = [] (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -std::numeric_limits<double>::infinity(); };
    Bilan b;
    b.creteEntree = enDbfs (creteEntree);
    b.creteSortie = enDbfs (creteSortie);
    // The mean is taken over decibels, not energies; a wholly silent input gives 0 instead of a
    // division by zero.
    b.reduction = nombreFenetres > 0 ? somme / nombreFenetres : 0.0;
    b.illisibles = illisibles;
    return b;
}
} // namespace rendu
