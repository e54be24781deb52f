#pragma once

// Controls that glide to a new setting rather than jump: mix, output gain, key listen and
// both detector corners, each a one-pole toward its target with a 5 ms time constant.

#include <cmath>

namespace gate::etages
{
struct Commandes
{
    // mix fraction, output dB, key-listen weight, log2 (f / 1000 Hz) of both corners
    enum { mix, sortie, ecoute, hpf, lpf, nombre };

    double coef = 1;
    double courant[nombre] {}, cible[nombre] {};
    bool glisse = false;   // some control is still on its way

    static double coefficient (double fs) noexcept
    {
        const double tau = fs * 0.005;
        return (std::isfinite (tau) && tau > 0) ? 1.0 - std::exp (-1.0 / tau) : 1.0;
    }

    // The first settings, taken at once.
    void poser (double const (&valeurs)[nombre]) noexcept
    {
        for (int k = 0; k < nombre; ++k)
            cible[k] = courant[k] = valeurs[k];
        glisse = false;
    }

    // Later settings: a change of any starts a glide toward all of them.
    void viser (double const (&valeurs)[nombre]) noexcept
    {
        for (int k = 0; k < nombre; ++k)
        {
            if (valeurs[k] != cible[k])
            {
                for (int j = 0; j < nombre; ++j)
                    cible[j] = valeurs[j];
                glisse = true;
                return;
            }
        }
    }

    struct Bouges
    {
        bool sortie = false, coins = false;
    };

    // One sample's step. A control lands on its target once within 1e-5 dB (output) or 1e-7.
    Bouges avancer() noexcept
    {
        Bouges b;
        bool reste = false;
        for (int k = 0; k < nombre; ++k)
        {
            const double t = cible[k];
            double v = courant[k];
            if (v == t)
                continue;
            v += (t - v) * coef;
            if (std::fabs (t - v) < (k == sortie ? 1e-5 : 1e-7))
                v = t;
            else
                reste = true;
            if (v != courant[k])
            {
                courant[k] = v;
                if (k == sortie)
                    b.sortie = true;
                else if (k >= hpf)
                    b.coins = true;
            }
        }
        glisse = reste;
        return b;
    }
};

} // namespace gate::etages
