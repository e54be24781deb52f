#pragma once

// The level the gate hears: per sample the peak and mean energy over the detector's
// channels, then either the lookahead window's peak or the RMS of a 10 ms mean of the energy.

#include <algorithm>
#include <cmath>

namespace gate::etages
{
// A filtered detector sample as the history keeps it: a float, with dust below 1e-30 made zero.
inline __attribute__ ((always_inline)) float pourHistorique (double y) noexcept
{
    const float f = (float) y;
    return std::fabs (f) < 1e-30f ? 0.0f : f;
}

// Peak and mean energy of one sample of N channels (1 or 2).
template <int N>
inline __attribute__ ((always_inline)) void creteEtEnergie (double v0, double v1, double& crete, double& energie) noexcept
{
    static_assert (N == 1 || N == 2);
    constexpr double invN = 1.0 / N;
    crete = std::max (0.0, std::fabs (v0));
    double somme = 0.0 + v0 * v0;
    if (N == 2)
    {
        crete = std::max (crete, std::fabs (v1));
        somme += v1 * v1;
    }
    energie = somme * invN;
}

// The mean energy's one-pole smoothing, carried from sample to sample.
struct Niveau
{
    double moyenneCarres = 0;
    double coef = 0;
    bool rms = false;

    // Time constant of 10 ms.
    static double coefficient (double fs) noexcept { return 1.0 - std::exp (-1.0 / (0.01 * fs)); }

    // The level of one sample from its window peak and its mean energy.
    inline __attribute__ ((always_inline)) double suivre (double pic, double energie) noexcept
    {
        moyenneCarres += (energie - moyenneCarres) * coef;
        if (moyenneCarres < 1e-30)
            moyenneCarres = 0.0;
        return rms ? std::sqrt (moyenneCarres) : pic;
    }
};

} // namespace gate::etages
