/*
 * Turns processed audio into display data: 5 ms columns in a ring, plus running totals.
 * ajouterBloc delays the input by the latency so that it lines up with the output and folds each
 * run of samples into the open column; fermerColonne stores a finished column and adds its
 * reduction to the block's pending totals. publier, called after the block's last ajouterBloc,
 * moves those totals into atomics that another thread can read. preparer comes first, as it sizes
 * both the delay and the column.
 */
#include "plugin/flux.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
template <typename T>
void ajouterAtomique (std::atomic<T>& a, T v) noexcept
{
    // A failed exchange reloads `ancien`, so a value stored by another thread in between is added
    // to, not overwritten.
    T ancien = a.load (std::memory_order_relaxed);
    while (! a.compare_exchange_weak (ancien, ancien + v, std::memory_order_relaxed))
    {
    }
}

void monterAtomique (std::atomic<float>& a, float v) noexcept
{
    float ancien = a.load (std::memory_order_relaxed);
    while (v > ancien && ! a.compare_exchange_weak (ancien, v, std::memory_order_relaxed))
    {
    }
}

typedef float Huit __attribute__ ((vector_size (32)));
typedef std::int32_t Masque8 __attribute__ ((vector_size (32)));

// The running maximum (plus = true) or minimum the per-sample fold gives: eight lanes, then
// the first value of the run (acc first) that reaches the extreme, which only differs from
// the extreme itself in the sign of a zero.
template <bool plus>
float extreme (float acc, float const* x, int n) noexcept
{
    Huit voies = { acc, acc, acc, acc, acc, acc, acc, acc };
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Huit v;
        std::memcpy (&v, x + i, sizeof v);
        const Masque8 prendre = plus ? (voies < v) : (v < voies);
        voies = (Huit) (((Masque8) v & prendre) | ((Masque8) voies & ~prendre));
    }
    float m = acc;
    for (int k = 0; k < 8; ++k)
        m = (plus ? m < voies[k] : voies[k] < m) ? voies[k] : m;
    for (; i < n; ++i)
        m = (plus ? m < x[i] : x[i] < m) ? x[i] : m;
    // Since -0.0 == 0.0, the lanes may end on either zero. With acc = -1 and x = { -0.0, 0.0 },
    // the scan below returns x[0], which is -0.0, as a sample-by-sample fold would.
    if (m != 0.0f || acc == m)
        return acc == m ? acc : m;
    for (i = 0; i < n; ++i)
        if (x[i] == m)
            return x[i];
    return m;
}

// Reduction in dB of a linear gain, capped at 100 dB for a fully closed gate.
double reductionDb (double gain) noexcept
{
    // The floor keeps log10 away from zero: a gain of 0.5 gives about 6 dB, 0 gives 100. NaN
    // passes through, and publier relies on that to reject the block.
    return std::min (-20.0 * std::log10 (std::max (gain, 0.00001)), 100.0);
}
} // namespace

FluxAffichage::FluxAffichage()
{
    for (int i = 0; i < tailleAnneau; ++i)
    {
        entreeMax[(size_t) i].store (0.0f, std::memory_order_relaxed);
        sortieMax[(size_t) i].store (0.0f, std::memory_order_relaxed);
        detecteurMax[(size_t) i].store (0.0f, std::memory_order_relaxed);
        gainMin[(size_t) i].store (1.0f, std::memory_order_relaxed);
        partOuverte[(size_t) i].store (0.0f, std::memory_order_relaxed);
    }
}

void FluxAffichage::preparer (double frequence, int latence)
{
    retardEntree.assign ((size_t) std::max (latence, 0), 0.0f);
    positionRetard = 0;
    // At least one sample, whatever the rate (0, negative, NaN), and never past int32.
    const double c = std::nearbyint (0.005 * frequence);
    // 48 kHz gives 240 samples; 44.1 kHz gives 220, because 220.5 rounds to even.
    longueurColonne = c >= 1.0 ? (std::int32_t) std::min (c, 2147483647.0) : 1;
    colonneEnCours = {};
}

void FluxAffichage::fermerColonne() noexcept
{
    auto& c = colonneEnCours;
    const std::int32_t ecrites = colonnesEcrites.load (std::memory_order_relaxed);
    // The mask works as a modulo only while the ring length is a power of two.
    const auto i = (size_t) (ecrites & (tailleAnneau - 1));
    // The five values are stored before the release store of the count, so a reader that acquires
    // the new count sees the whole column.
    entreeMax[i].store (c.entreeMax, std::memory_order_relaxed);
    sortieMax[i].store (c.sortieMax, std::memory_order_relaxed);
    detecteurMax[i].store (c.detecteurMax, std::memory_order_relaxed);
    gainMin[i].store (c.gainMin, std::memory_order_relaxed);
    partOuverte[i].store ((float) (c.sommeOuvert / (double) longueurColonne), std::memory_order_relaxed);
    // Wrapping to 2048, not 0, keeps a full ring valid for readers.
    colonnesEcrites.store (ecrites == std::numeric_limits<std::int32_t>::max() ? tailleAnneau : ecrites + 1,
                           std::memory_order_release);

    // Gains are averaged before the conversion: a column half open and half closed counts about 6
    // dB, where averaging 0 and 100 dB would give 50.
    reductionBloc += reductionDb (c.sommeGain / (double) longueurColonne);
    creteReductionBloc = std::max (creteReductionBloc, (float) reductionDb ((double) c.gainMin));
    ++colonnesBloc;

    c = {};
}

void FluxAffichage::ajouterBloc (float const* e, float const* s, float const* g, float const* d, float const* o,
                                 int n) noexcept
{
    constexpr int morceau = 256;
    float entrees[morceau], sorties[morceau];
    for (int debut = 0; debut < n;)
    {
        auto& c = colonneEnCours;
        // A run stops at the column boundary, so a column closes on exactly longueurColonne
        // samples, the divisor fermerColonne uses. With 240-sample columns, 512 samples starting
        // on a fresh column go as 240, 240 and 32.
        const int r = std::min ({ n - debut, morceau, (int) std::max<std::int32_t> (1, longueurColonne - c.echantillons) });
        for (int i = 0; i < r; ++i)
            entrees[i] = e[debut + i];
        if (! retardEntree.empty())
        {
            const int taille = (int) retardEntree.size();
            for (int i = 0; i < r; ++i)
            {
                // Read before write on the same slot: what comes out went in `taille` samples
                // earlier. The position carries over from one call to the next.
                const float lu = retardEntree[(size_t) positionRetard];
                retardEntree[(size_t) positionRetard] = entrees[i];
                if (++positionRetard == taille)
                    positionRetard = 0;
                entrees[i] = lu;
            }
        }
        for (int i = 0; i < r; ++i)
        {
            entrees[i] = std::isfinite (entrees[i]) ? entrees[i] : 0.0f;
            sorties[i] = std::isfinite (s[debut + i]) ? s[debut + i] : 0.0f;
        }

        c.entreeMax = extreme<true> (c.entreeMax, entrees, r);
        c.sortieMax = extreme<true> (c.sortieMax, sorties, r);
        c.detecteurMax = extreme<true> (c.detecteurMax, d + debut, r);
        c.gainMin = extreme<false> (c.gainMin, g + debut, r);
        // sums stay serial: their order is part of the result
        double so = c.sommeOuvert, sg = c.sommeGain, ob = ouvertBloc;
        for (int i = debut; i < debut + r; ++i)
        {
            so += (double) o[i];
            sg += (double) g[i];
            ob += (double) o[i];
        }
        c.sommeOuvert = so;
        c.sommeGain = sg;
        ouvertBloc = ob;

        c.echantillons += r;
        if (c.echantillons >= longueurColonne)
            fermerColonne();
        debut += r;
    }
}

void FluxAffichage::noterEntree (float crete, double maintenantMs) noexcept
{
    if (crete > 0.001f)
        dernierSignalMs.exchange (maintenantMs);
    // An infinite peak would stick, since monterAtomique only ever raises the value.
    if (std::isfinite (crete))
        monterAtomique (creteEntree, crete);
}

void FluxAffichage::publier (int nbEchantillonsBloc) noexcept
{
    // One NaN gain in a closed column makes reductionBloc NaN. The whole block is then left out,
    // its column and sample counts included, so the sums still match their divisors.
    if (std::isfinite (reductionBloc))
    {
        ajouterAtomique (cumulReduction, reductionBloc);
        ajouterAtomique (cumulOuvert, ouvertBloc);
        monterAtomique (creteReduction, creteReductionBloc);
        nbColonnes.fetch_add (colonnesBloc, std::memory_order_relaxed);
        nbEchantillons.fetch_add (nbEchantillonsBloc, std::memory_order_relaxed);
    }
    reductionBloc = ouvertBloc = 0;
    creteReductionBloc = 0;
    colonnesBloc = 0;
}
