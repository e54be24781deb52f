#pragma once

// The gain's ramps: two one-pole stages in a row, each rising with the attack's coefficient
// and falling with the release's.

#include <cmath>

namespace gate::etages
{
// Two stages in a row with this coefficient cover 90 % of a step in ms milliseconds
// (x time constants, where e^x = 10 (1 + x)); 0 ms jumps at once.
inline double coefTemps (float ms, double fs) noexcept
{
    constexpr double baseTemps = 3.8897201698674291;
    const double tau = (double) ms / 1000.0 / baseTemps;
    return tau > 0 ? 1.0 - std::exp (-1.0 / (tau * fs)) : 1.0;
}

struct LissageGain
{
    double attaque = 1, relache = 1;
    double e1 = 0, e2 = 0;

    // One stage: a step toward its target, which it takes once within 1e-9. The tests are
    // branches, not selects: in a steady state they always go the same way and cut the
    // stage's chain, which selects would lengthen by half (the empty asm keeps the compiler
    // from turning them into selects).
    static inline __attribute__ ((always_inline)) void suivre (double vers, double& e, double cA, double cR) noexcept
    {
        const double d = vers - e;
        if (vers > e)
        {
            e += d * cA;
            asm volatile ("");
        }
        else
            e += d * cR;
        if (std::fabs (vers - e) < 1e-9)
        {
            e = vers;
            asm volatile ("");
        }
    }

    // The gain heard for the one the gate asks; a closed gate with no floor lands on zero.
    inline __attribute__ ((always_inline)) double avancer (double G) noexcept
    {
        suivre (G, e1, attaque, relache);
        suivre (e1, e2, attaque, relache);
        if (G <= 0 && e1 < 1e-6 && e2 < 1e-6)
            e1 = e2 = 0.0;
        return e2;
    }
};

} // namespace gate::etages
