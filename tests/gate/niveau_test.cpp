// The level alone: peak and energy across channels, the RMS's mean, the history's dust.
#include <gtest/gtest.h>

#include "gate/etages/niveau.h"

#include <cmath>
#include <string>

TEST (Niveau, CreteEtEnergieDesCanaux)
{
    struct Cas
    {
        double v0, v1;
        double crete1, energie1;   // one channel: v0 only
        double crete2, energie2;   // both
    };
    const Cas cas[] = { { 0.5, -0.25, 0.5, 0.25, 0.5, 0.15625 }, { -0.1, 0.8, 0.1, 0.01, 0.8, 0.325 }, { 0.0, -0.0, 0.0, 0.0, 0.0, 0.0 } };
    for (auto const& c : cas)
    {
        double crete, energie;
        gate::etages::creteEtEnergie<1> (c.v0, 123.0, crete, energie);
        EXPECT_DOUBLE_EQ (crete, c.crete1);
        EXPECT_DOUBLE_EQ (energie, c.energie1);
        gate::etages::creteEtEnergie<2> (c.v0, c.v1, crete, energie);
        EXPECT_DOUBLE_EQ (crete, c.crete2);
        EXPECT_DOUBLE_EQ (energie, c.energie2);
        EXPECT_FALSE (std::signbit (crete));
    }
}

TEST (Niveau, RmsOuPicEtFinDuBruit)
{
    constexpr double fs = 48000;
    gate::etages::Niveau n;
    n.coef = gate::etages::Niveau::coefficient (fs);

    // RMS: a 1 kHz sine of amplitude 0.5 reads 0.5 / sqrt 2 once the 10 ms mean has settled
    // (0.1 s), and about 63 % of its mean energy after 10 ms.
    n.rms = true;
    double u = 0;
    for (int i = 0; i < 4800; ++i)
    {
        const double x = 0.5 * std::sin (2 * M_PI * 1000 * i / fs);
        u = n.suivre (7.0, x * x);
        if (i == 479)
        {
            EXPECT_NEAR (u * u, 0.125 * (1 - std::exp (-1.0)), 0.005);
        }
    }
    EXPECT_NEAR (u, 0.5 / std::sqrt (2.0), 0.005);

    // Peak: the window's peak as given; the mean goes on underneath.
    n.rms = false;
    EXPECT_EQ (n.suivre (0.3, 0.0), 0.3);

    // Silence brings the mean to exactly zero in bounded time, never through denormals.
    int i = 0;
    while (n.moyenneCarres != 0.0 && i < 48000)
    {
        EXPECT_TRUE (std::fpclassify (n.moyenneCarres) == FP_NORMAL);
        n.suivre (0.0, 0.0);
        ++i;
    }
    EXPECT_LT (i, 48000);
}

TEST (Niveau, PoussiereDeLHistorique)
{
    struct Cas
    {
        double y;
        float attendu;
    };
    const Cas cas[] = { { 0.25, 0.25f }, { -1e-29, -1e-29f }, { 1e-30, 1e-30f }, { 9e-31, 0.0f }, { -5e-31, 0.0f }, { 1e-45, 0.0f } };
    for (auto const& c : cas)
    {
        const float h = gate::etages::pourHistorique (c.y);
        EXPECT_EQ (h, c.attendu) << c.y;
        EXPECT_FALSE (std::signbit (h) && h == 0.0f) << c.y;
    }
}
