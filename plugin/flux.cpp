#include "plugin/flux.h"

#include <algorithm>
#include <limits>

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

// Reduction in dB of a linear gain, capped at 100 dB for a fully closed gate.
double reductionDb (double gain) noexcept
{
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
    longueurColonne = (std::int32_t) std::max (1.0, std::nearbyint (0.005 * frequence));
    colonneEnCours = {};
}

void FluxAffichage::fermerColonne() noexcept
{
    auto& c = colonneEnCours;
    const std::int32_t ecrites = colonnesEcrites.load (std::memory_order_relaxed);
    const auto i = (size_t) (ecrites & (tailleAnneau - 1));
    entreeMax[i].store (c.entreeMax, std::memory_order_relaxed);
    sortieMax[i].store (c.sortieMax, std::memory_order_relaxed);
    detecteurMax[i].store (c.detecteurMax, std::memory_order_relaxed);
    gainMin[i].store (c.gainMin, std::memory_order_relaxed);
    partOuverte[i].store ((float) (c.sommeOuvert / (double) longueurColonne), std::memory_order_relaxed);
    // Wrapping to 2048, not 0, keeps a full ring valid for readers.
    colonnesEcrites.store (ecrites == std::numeric_limits<std::int32_t>::max() ? tailleAnneau : ecrites + 1,
                           std::memory_order_release);

    reductionBloc += reductionDb (c.sommeGain / (double) longueurColonne);
    creteReductionBloc = std::max (creteReductionBloc, (float) reductionDb ((double) c.gainMin));
    ++colonnesBloc;

    c = {};
}

void FluxAffichage::noterEntree (float crete, double maintenantMs) noexcept
{
    if (crete > 0.001f)
        dernierSignalMs.exchange (maintenantMs);
    if (std::isfinite (crete))
        monterAtomique (creteEntree, crete);
}

void FluxAffichage::publier (int nbEchantillonsBloc) noexcept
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
