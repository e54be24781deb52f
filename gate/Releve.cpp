#include "gate/Releve.h"

#include <algorithm>
#include <cmath>

namespace gate
{

static_assert (std::atomic<std::int64_t>::is_always_lock_free, "the audio thread must never wait on a counter");

namespace
{
// The survey's one library call, made once while the library loads: the first quiet block of
// the first listen would otherwise run its code for the first time on the audio thread, and
// fault on its page.
[[maybe_unused]] float volatile niveauPrealable = 1e-4f;
[[maybe_unused]] float volatile dbPrealable = std::log10 (static_cast<float> (niveauPrealable));
} // namespace

ReleveCalmes::ReleveCalmes() noexcept
{
    for (auto& c : compteurs)
        c.store (0, std::memory_order_relaxed);
}

void ReleveCalmes::noter (juce::AudioBuffer<float> const& bloc, int nbCanaux, bool ecoute, bool transportArrete) noexcept
{
    if (! ecoute)
    {
        actif = false;
        return;
    }

    if (! actif)
    {
        // The controller cannot start a worker on this listen before this block has gone by.
        for (auto& c : compteurs)
            c.store (0, std::memory_order_relaxed);
        actif = true;
    }

    if (transportArrete)
        return;

    const int n = bloc.getNumSamples();
    if (bloc.getNumChannels() <= 0 || bloc.hasBeenCleared())
    {
        compteurs[0].fetch_add (n, std::memory_order_relaxed);
        return;
    }

    // NaN must survive the scan so that a corrupt block is left out rather than misfiled.
    const int canaux = std::min (nbCanaux, bloc.getNumChannels());
    float crete = 0.0f;
    bool nonFini = false;
    for (int ch = 0; ch < canaux; ++ch)
    {
        const float* x = bloc.getReadPointer (ch);
        float bas = 0.0f, haut = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            bas = std::min (bas, v);
            haut = std::max (haut, v);
            nonFini |= (v != v);
        }
        crete = std::max (crete, std::max (-bas, haut));
    }

    if (nonFini || ! std::isfinite (crete) || ! (crete < 0.001))
        return;

    if (crete < 1e-7f)
    {
        compteurs[0].fetch_add (n, std::memory_order_relaxed);
        return;
    }

    const double g = std::floor (20.0 * (double) std::log10 (crete) + 140.0);
    const int indice = g < 0 ? 1 : (int) std::min (g, 79.0) + 1;
    compteurs[indice].fetch_add (n, std::memory_order_relaxed);
}

std::array<double, ReleveCalmes::nbTranches> ReleveCalmes::enTranches (double frequence) const noexcept
{
    const double tranche = std::max (frequence * 0.01, 1.0);
    std::array<double, nbTranches> d {};
    for (int k = 0; k < nbTranches; ++k)
        d[(size_t) k] = (double) compteurs[k].load (std::memory_order_relaxed) / tranche;
    return d;
}

} // namespace gate
