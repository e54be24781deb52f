// The gain's ramps alone: how long a step takes with the attack and release times, which
// time each direction uses, and where the ramps land.
#include <gtest/gtest.h>

#include "gate/etages/lissage.h"

#include <cmath>
#include <string>

namespace
{
using gate::etages::coefTemps;
using gate::etages::LissageGain;

// Samples until the ramp has covered 90 % of a step from depart to arrivee.
int echantillonsA90 (LissageGain l, double depart, double arrivee)
{
    l.e1 = l.e2 = depart;
    const double seuil = depart + 0.9 * (arrivee - depart);
    for (int i = 1; i < 10000000; ++i)
        if ((arrivee - l.avancer (arrivee)) * (arrivee - depart) <= (arrivee - seuil) * (arrivee - depart))
            return i;
    return -1;
}
} // namespace

TEST (LissageGain, UnPasEnAttaqueOuEnRelache)
{
    // The ramp covers 90 % of a step in the time set, rising with the attack, falling with
    // the release (the other time is far off, so a mix-up shows).
    struct Cas
    {
        float attaque, relache;
        double fs;
        bool monte;
    };
    const Cas cas[] = { { 1.0f, 2000.0f, 48000, true }, { 10.0f, 5.0f, 44100, true }, { 50.0f, 5.0f, 96000, true },
                        { 0.1f, 150.0f, 48000, false }, { 50.0f, 5.0f, 44100, false }, { 0.1f, 2000.0f, 48000, false } };
    for (auto const& c : cas)
    {
        SCOPED_TRACE ("attaque " + std::to_string (c.attaque) + " ms, relâche " + std::to_string (c.relache) + " ms, "
                      + std::to_string (c.fs) + (c.monte ? ", montée" : ", descente"));
        LissageGain l;
        l.attaque = coefTemps (c.attaque, c.fs);
        l.relache = coefTemps (c.relache, c.fs);
        const double attendu = (c.monte ? c.attaque : c.relache) / 1000.0 * c.fs;
        const int n = c.monte ? echantillonsA90 (l, 0.01, 1.0) : echantillonsA90 (l, 1.0, 0.01);
        EXPECT_NEAR (n, attendu, 1.0 + 0.001 * attendu);
    }
}

TEST (LissageGain, OuLesRampesSArretent)
{
    // A zero time jumps at once.
    EXPECT_EQ (coefTemps (0.0f, 48000), 1.0);
    LissageGain l;
    l.attaque = l.relache = coefTemps (0.0f, 48000);
    EXPECT_EQ (l.avancer (0.5), 0.5);

    // The ramps land exactly on their target, up or down, in a bounded time.
    l.attaque = coefTemps (5.0f, 48000);
    l.relache = coefTemps (20.0f, 48000);
    for (double cible : { 1.0, 0.25, 0.001 })
    {
        int i = 0;
        while (l.avancer (cible) != cible && i < 48000)
            ++i;
        EXPECT_LT (i, 48000) << cible;
        EXPECT_EQ (l.e1, cible);
    }

    // Closing to silence lands on zero once both stages are below 1e-6 (no endless
    // tail of tiny values); a floor above zero is approached, not cut.
    l.e1 = l.e2 = 1.0;
    int i = 0;
    while (l.avancer (0.0) != 0.0 && i < 480000)
        ++i;
    EXPECT_EQ (l.e1, 0.0);
    EXPECT_LT (i, 480000);
    l.e1 = l.e2 = 1e-6;
    EXPECT_GT (l.avancer (1e-7), 1e-7);
}
