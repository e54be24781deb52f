#include "processeur/affichage.h"

#include "commun/cpu.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
template <typename T>
void ajouterAtomique (std::atomic<T>& a, T v) noexcept
{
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

// The running maximum (plus = true) or minimum the per-sample fold gives, over x cleaned
// first when fini (a non-finite value counts as 0): lanes of four, or eight when large
// (AVX2, for runs long enough to repay it), then the first value of the run (acc first)
// that reaches the extreme, which only differs from the extreme itself in the sign of a
// zero. Lane maxima and minima skip NaN as the fold does, so neither the lane count nor the
// order in which lanes are joined changes anything.
template <bool plus, bool fini, bool large>
inline __attribute__ ((always_inline)) float extreme (float acc, float const* x, int n) noexcept
{
    const auto propre = [] (float v) { return ! fini || std::isfinite (v) ? v : 0.0f; };
    // m < v ? v : m, and v < m ? v : m, lane by lane: the same choices as the fold
    const auto choisir = [] (float m, float v) { return (plus ? m < v : v < m) ? v : m; };
    float m = acc;
    int i = 0;
#if defined(__SSE2__)
    if (large && n >= 64)
    {
        // Written with the compiler's vector types: the AVX2 build that inlines this turns
        // them into eight-lane instructions.
        typedef float Huit __attribute__ ((vector_size (32)));
        typedef int Masque __attribute__ ((vector_size (32)));
        {
            const float lim = std::numeric_limits<float>::max();
            const Huit limite = { lim, lim, lim, lim, lim, lim, lim, lim };
            const Masque sansSigne = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                                       0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
            Huit a = { acc, acc, acc, acc, acc, acc, acc, acc }, b = a;
            for (; i + 16 <= n; i += 16)
            {
                Huit u, v;
                std::memcpy (&u, x + i, sizeof u);
                std::memcpy (&v, x + i + 8, sizeof v);
                if (fini)
                {
                    u = (Huit) ((Masque) u & ((Huit) ((Masque) u & sansSigne) <= limite));
                    v = (Huit) ((Masque) v & ((Huit) ((Masque) v & sansSigne) <= limite));
                }
                // v > m ? v : m and v < m ? v : m, as maxps/minps (v, m) give them
                a = plus ? (u > a ? u : a) : (u < a ? u : a);
                b = plus ? (v > b ? v : b) : (v < b ? v : b);
            }
            a = plus ? (b > a ? b : a) : (b < a ? b : a);
            for (int k = 0; k < 8; ++k)
                m = choisir (m, a[k]);
        }
    }
    else if (n >= 8)
    {
        const __m128 limite = _mm_set1_ps (std::numeric_limits<float>::max());
        const __m128 sansSigne = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 a = _mm_set1_ps (acc), b = a;
        for (; i + 8 <= n; i += 8)
        {
            __m128 u = _mm_loadu_ps (x + i), v = _mm_loadu_ps (x + i + 4);
            if (fini)
            {
                u = _mm_and_ps (u, _mm_cmple_ps (_mm_and_ps (u, sansSigne), limite));
                v = _mm_and_ps (v, _mm_cmple_ps (_mm_and_ps (v, sansSigne), limite));
            }
            a = plus ? _mm_max_ps (u, a) : _mm_min_ps (u, a);
            b = plus ? _mm_max_ps (v, b) : _mm_min_ps (v, b);
        }
        alignas (16) float voies[8];
        _mm_store_ps (voies, a);
        _mm_store_ps (voies + 4, b);
        for (float v : voies)
            m = choisir (m, v);
    }
#endif
    for (; i < n; ++i)
        m = choisir (m, propre (x[i]));
    if (m != 0.0f || acc == m)
        return acc == m ? acc : m;
    for (i = 0; i < n; ++i)
        if (propre (x[i]) == m)
            return propre (x[i]);
    return m;
}

// Reduction in dB of a linear gain, capped at 100 dB for a fully closed gate.
double reductionDb (double gain) noexcept
{
    return std::min (-20.0 * std::log10 (std::max (gain, 0.00001)), 100.0);
}
} // namespace

Affichage::Affichage()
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

void Affichage::preparer (double frequence, int latence)
{
    retardEntree.assign ((size_t) std::max (latence, 0), 0.0f);
#if defined(__x86_64__) || defined(__i386__)
    avx2 = quilmar::cpu::avx2();
#endif
    positionRetard = 0;
    // At least one sample, whatever the rate (0, negative, NaN), and never past int32.
    const double c = std::nearbyint (0.005 * frequence);
    longueurColonne = c >= 1.0 ? (std::int32_t) std::min (c, 2147483647.0) : 1;
    colonneEnCours = {};
    repos = 0;
}

// Columns written past ecrites, k of them: wrapping to 2048, not 0, keeps a full ring valid
// for readers, and 2^31 - 2048 columns are whole rings, so each column keeps its slot.
std::int32_t Affichage::apres (std::int32_t ecrites, std::int64_t k) noexcept
{
    const std::int64_t v = (std::int64_t) ecrites + k;
    constexpr std::int64_t plafond = std::numeric_limits<std::int32_t>::max();
    return (std::int32_t) (v <= plafond ? v : tailleAnneau + (v - tailleAnneau) % (plafond + 1 - tailleAnneau));
}

void Affichage::ecrire (std::int32_t numero, Colonne const& c) noexcept
{
    const auto i = (size_t) (numero & (tailleAnneau - 1));
    entreeMax[i].store (c.entreeMax, std::memory_order_relaxed);
    sortieMax[i].store (c.sortieMax, std::memory_order_relaxed);
    detecteurMax[i].store (c.detecteurMax, std::memory_order_relaxed);
    gainMin[i].store (c.gainMin, std::memory_order_relaxed);
    partOuverte[i].store (c.vus > 0 ? (float) (c.sommeOuvert / (double) c.vus) : 0.0f, std::memory_order_relaxed);
}

void Affichage::fermerColonne() noexcept
{
    auto& c = colonneEnCours;
    const std::int32_t ecrites = colonnesEcrites.load (std::memory_order_relaxed);
    ecrire (ecrites, c);
    colonnesEcrites.store (apres (ecrites, 1), std::memory_order_release);

    // a column that lost samples to a rest would tell the hub of a reduction nobody heard
    if (c.vus == longueurColonne)
    {
        reductionBloc += reductionDb (c.sommeGain / (double) longueurColonne);
        creteReductionBloc = std::max (creteReductionBloc, (float) reductionDb ((double) c.gainMin));
        ++colonnesBloc;
    }

    c = {};
}

void Affichage::reposer (float const* crete, int m, int n) noexcept
{
    if (n <= 0)
        return;
    repos += n;
    const int taille = (int) retardEntree.size();
    m = std::min (m, n);
    if (taille == 0 || m <= 0)
        return;
    // the ring ends where n samples would have left it, holding the last m of them (of
    // which only the last ring's worth stays); what it gives back nobody reads
    const int r = std::min (m, taille);
    positionRetard = (int) (((std::int64_t) positionRetard + n - r) % taille);
    crete += m - r;
    const int premier = std::min (r, taille - positionRetard);
    std::memcpy (retardEntree.data() + positionRetard, crete, (size_t) premier * sizeof (float));
    std::memcpy (retardEntree.data(), crete + premier, (size_t) (r - premier) * sizeof (float));
    positionRetard = (positionRetard + r) % taille;
}

void Affichage::reprendre() noexcept
{
    if (repos <= 0)
        return;
    auto& c = colonneEnCours;
    const std::int64_t total = (std::int64_t) c.echantillons + repos;
    repos = 0;
    if (total < longueurColonne)
    {
        c.echantillons = (std::int32_t) total;
        return;
    }
    const std::int64_t fermees = total / longueurColonne;
    const std::int32_t ecrites = colonnesEcrites.load (std::memory_order_relaxed);
    // only the last ring's worth can still be read
    for (std::int64_t k = std::max<std::int64_t> (0, fermees - tailleAnneau); k < fermees; ++k)
        ecrire (apres (ecrites, k), k == 0 ? c : Colonne {});
    colonnesEcrites.store (apres (ecrites, fermees), std::memory_order_release);
    c = {};
    c.echantillons = (std::int32_t) (total % longueurColonne);
}

void Affichage::ajouterBloc (float const* e, float const* s, float const* g, float const* d, float const* o,
                                 int n) noexcept
{
    if (avx2)
        ajouterBlocAvx2 (e, s, g, d, o, n);
    else
        ajouterBlocBase (e, s, g, d, o, n);
}

template <bool large>
inline __attribute__ ((always_inline)) void Affichage::ajouterBlocCorps (float const* e, float const* s, float const* g,
                                                                             float const* d, float const* o, int n) noexcept
{
    constexpr int morceau = 256;
    float entrees[morceau];
    for (int debut = 0; debut < n;)
    {
        auto& c = colonneEnCours;
        const int r = std::min ({ n - debut, morceau, (int) std::max<std::int32_t> (1, longueurColonne - c.echantillons) });
        retarder (e + debut, entrees, r);

        c.entreeMax = extreme<true, true, large> (c.entreeMax, entrees, r);
        c.sortieMax = extreme<true, true, large> (c.sortieMax, s + debut, r);
        c.detecteurMax = extreme<true, false, large> (c.detecteurMax, d + debut, r);
        c.gainMin = extreme<false, false, large> (c.gainMin, g + debut, r);

        // sommeGain stays serial: its order is part of the result (unrolled, same order)
        double sg = c.sommeGain;
        int k = debut;
        for (; k + 4 <= debut + r; k += 4)
        {
            sg += (double) g[k];
            sg += (double) g[k + 1];
            sg += (double) g[k + 2];
            sg += (double) g[k + 3];
        }
        for (; k < debut + r; ++k)
            sg += (double) g[k];
        c.sommeGain = sg;

        // Open flags are 0 or 1: while both sums hold whole numbers, adding them one by one
        // is adding their count.
        int uns = 0, autres = 0;
        for (int i = debut; i < debut + r; ++i)
        {
            uns += o[i] == 1.0f;
            autres += (o[i] != 1.0f) & (o[i] != 0.0f);
        }
        const auto entier = [] (double v) { return v >= 0 && v < 1e15 && (double) (std::int64_t) v == v; };
        if (autres == 0 && entier (c.sommeOuvert) && entier (ouvertBloc))
        {
            c.sommeOuvert += (double) uns;
            ouvertBloc += (double) uns;
        }
        else
        {
            double so = c.sommeOuvert, ob = ouvertBloc;
            for (int i = debut; i < debut + r; ++i)
            {
                so += (double) o[i];
                ob += (double) o[i];
            }
            c.sommeOuvert = so;
            ouvertBloc = ob;
        }

        c.echantillons += r;
        c.vus += r;
        if (c.echantillons >= longueurColonne)
            fermerColonne();
        debut += r;
    }
}

// The same body compiled twice, for any x86-64 and with AVX2 where the processor has it;
// both give the same bits.
void Affichage::ajouterBlocBase (float const* e, float const* s, float const* g, float const* d, float const* o,
                                     int n) noexcept
{
    ajouterBlocCorps<false> (e, s, g, d, o, n);
}

void Affichage::ajouterBlocAvx2 (float const* e, float const* s, float const* g, float const* d, float const* o,
                                     int n) noexcept
{
    ajouterBlocCorps<true> (e, s, g, d, o, n);
}

// The input peak delay line, r samples at once: what the ring gives back, then the run
// written over it, each in at most two spans.
void Affichage::retarder (float const* e, float* sortie, int r) noexcept
{
    const int taille = (int) retardEntree.size();
    if (taille == 0)
    {
        std::memcpy (sortie, e, (size_t) r * sizeof (float));
        return;
    }
    float* anneau = retardEntree.data();
    const auto copier = [anneau, taille] (float* vers, int depuis, int nombre, bool lire, float const* source) {
        const int premier = std::min (nombre, taille - depuis);
        if (lire)
        {
            std::memcpy (vers, anneau + depuis, (size_t) premier * sizeof (float));
            std::memcpy (vers + premier, anneau, (size_t) (nombre - premier) * sizeof (float));
        }
        else
        {
            std::memcpy (anneau + depuis, source, (size_t) premier * sizeof (float));
            std::memcpy (anneau, source + premier, (size_t) (nombre - premier) * sizeof (float));
        }
    };
    const int lus = std::min (r, taille);
    copier (sortie, positionRetard, lus, true, nullptr);
    // beyond a whole ring, the output is this run's own input, taille samples back
    std::memcpy (sortie + lus, e, (size_t) (r - lus) * sizeof (float));
    const int debutEcrit = (int) (((std::int64_t) positionRetard + r - lus) % taille);
    copier (nullptr, debutEcrit, lus, false, e + (r - lus));
    positionRetard = (int) (((std::int64_t) positionRetard + r) % taille);
}

void Affichage::noterEntree (float crete, double maintenantMs) noexcept
{
    if (crete > seuilSignal)
        dernierSignalMs.exchange (maintenantMs);
    if (std::isfinite (crete))
        monterAtomique (creteEntree, crete);
}

void Affichage::publier (int nbEchantillonsBloc) noexcept
{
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
