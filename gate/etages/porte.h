#pragma once

// The gate's state from sample to sample: it opens at the threshold, stays open down to the
// threshold less the hysteresis and for the hold after that, then closes; closed, the gain
// follows the level down by the ratio, never below the range's floor.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace gate::etages
{
struct Porte
{
    // Settings, as linear levels and samples.
    double ouverture = 1, fermeture = 1, plancher = 0, exposant = 0;
    bool ratioInfini = true;
    std::int64_t longueurMaintien = 0;

    bool ouvert = false;
    std::int64_t maintienRestant = 0;

    // The gain one sample of level U asks for; etat is 1 while open or held, 0 when closed.
    inline __attribute__ ((always_inline)) double gain (double U, float& etat) noexcept
    {
        double G = 1.0;
        etat = 1.0f;
        if (U >= ouverture)
        {
            ouvert = true;
            maintienRestant = longueurMaintien;
        }
        else if (ouvert && U >= fermeture)
            maintienRestant = longueurMaintien;
        else if (ouvert && maintienRestant >= 1)
            --maintienRestant;
        else
        {
            ouvert = false;
            etat = 0.0f;
            if (ratioInfini)
                G = plancher;
            else
            {
                const double q = U / ouverture;
                G = q > 0 ? std::max (std::pow (q, exposant), plancher) : plancher;
            }
        }
        return G;
    }
};

} // namespace gate::etages
