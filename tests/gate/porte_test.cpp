// The gate's state machine alone: thresholds, hysteresis, hold, and the gain it asks for.
#include <gtest/gtest.h>

#include "gate/etages/porte.h"

#include <string>
#include <vector>

namespace
{
struct Pas
{
    double niveau;
    float etat;   // 1 open or held, 0 closed
    double gain;
};

void derouler (gate::etages::Porte p, std::vector<Pas> const& pas)
{
    for (size_t i = 0; i < pas.size(); ++i)
    {
        SCOPED_TRACE ("pas " + std::to_string (i) + ", niveau " + std::to_string (pas[i].niveau));
        float etat = -1;
        const double g = p.gain (pas[i].niveau, etat);
        EXPECT_EQ (etat, pas[i].etat);
        EXPECT_DOUBLE_EQ (g, pas[i].gain);
        EXPECT_EQ (p.ouvert, pas[i].etat == 1.0f);
    }
}

gate::etages::Porte porte (std::int64_t maintien, double ratio = 30.0)
{
    gate::etages::Porte p;
    p.ouverture = 1.0;
    p.fermeture = 0.5;
    p.plancher = 0.1;
    p.longueurMaintien = maintien;
    p.ratioInfini = ratio >= 29.999999;
    p.exposant = ratio - 1.0;
    return p;
}
} // namespace

TEST (Porte, HysteresisEtMaintien)
{
    // Closed, a level between the two thresholds does not open; at the opening threshold it
    // does; open, that same level keeps it open and rearms the hold; below the closing
    // threshold the hold counts down, then it closes.
    derouler (porte (3), {
                             { 0.2, 0, 0.1 },
                             { 0.7, 0, 0.1 },
                             { 1.0, 1, 1.0 },
                             { 0.7, 1, 1.0 },
                             { 0.4, 1, 1.0 },
                             { 0.4, 1, 1.0 },
                             { 0.7, 1, 1.0 },   // back above the closing threshold: the hold starts again
                             { 0.4, 1, 1.0 },
                             { 0.4, 1, 1.0 },
                             { 0.4, 1, 1.0 },
                             { 0.4, 0, 0.1 },
                             { 0.99, 0, 0.1 },
                             { 1.5, 1, 1.0 },
                         });
    // No hold: the first sample below the closing threshold closes.
    derouler (porte (0), { { 1.0, 1, 1.0 }, { 0.5, 1, 1.0 }, { 0.49, 0, 0.1 }, { 0.5, 0, 0.1 } });
}

TEST (Porte, GainFermeSelonLeRatio)
{
    // Ratio 2: closed, the gain is the level under the threshold to the first power, never
    // below the floor; silence gets the floor. Ratio 3: squared.
    derouler (porte (0, 2.0), { { 0.25, 0, 0.25 }, { 0.05, 0, 0.1 }, { 0.0, 0, 0.1 } });
    derouler (porte (0, 3.0), { { 0.5, 0, 0.25 }, { 0.4, 0, 0.16 }, { 0.3, 0, 0.1 } });
    // An infinite ratio is the floor outright.
    derouler (porte (0, 30.0), { { 0.99, 0, 0.1 } });
}
