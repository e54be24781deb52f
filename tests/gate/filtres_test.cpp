// The detector's filter sections: against textbook biquads in long double, the runaway and
// dust guards, and the four-lane pipeline against the per-sample cascade bit for bit.
#include <gtest/gtest.h>

#include "gate/etages/filtres.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace gate::etages;

// A bilinear-transform biquad with prewarping, direct form I, in long double.
struct Biquad
{
    long double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Section of Q = 1 / amortissement at fc; passeHaut: s^2 / (s^2 + s/Q + 1), else 1 / (...).
    Biquad (bool passeHaut, long double fc, long double amortissement, long double fs)
    {
        const long double K = std::tan (3.14159265358979323846264338327950288L * fc / fs);
        const long double d = 1 + amortissement * K + K * K;
        b0 = passeHaut ? 1 / d : K * K / d;
        b1 = passeHaut ? -2 * b0 : 2 * b0;
        b2 = b0;
        a1 = 2 * (K * K - 1) / d;
        a2 = (1 - amortissement * K + K * K) / d;
    }

    long double operator() (long double x)
    {
        const long double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

Paire largeur2 (double x) { return Paire { x, x }; }

bool memesBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

TEST (Filtres, CascadeContreDesBiquadsDeReference)
{
    // Fourth-order Butterworth slopes: poles at 22.5 and 67.5 degrees from the real axis,
    // Q = 1 / (2 cos) of those angles. A corner above 0.45 fs is held there.
    const long double pi = 3.14159265358979323846264338327950288L;
    const long double amort[2] = { 2 * std::cos (pi / 8), 2 * std::cos (3 * pi / 8) };
    struct Cas
    {
        double hpf, lpf, fs;
    };
    const Cas cas[] = { { 20, 20000, 48000 }, { 1000, 2000, 44100 }, { 150, 8000, 96000 }, { 2000, 20000, 22050 }, { 80, 100, 48000 } };
    for (auto const& c : cas)
    {
        SCOPED_TRACE ("passe-haut " + std::to_string (c.hpf) + ", passe-bas " + std::to_string (c.lpf) + ", " + std::to_string (c.fs));
        Section sections[nbSections];
        amortir (sections);
        accorder (sections, std::log2 (c.hpf / 1000.0), std::log2 (c.lpf / 1000.0), c.fs);
        const long double lpf = std::min ((long double) c.lpf, 0.45L * c.fs);
        Biquad ref[4] = { { true, c.hpf, amort[0], c.fs }, { true, c.hpf, amort[1], c.fs },
                          { false, lpf, amort[0], c.fs }, { false, lpf, amort[1], c.fs } };

        Paire p[nbSections] {}, q[nbSections] {};
        const Paire grand = largeur2 (1e15);
        std::mt19937 gen (3);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        double ecart = 0, crete = 0;
        for (int i = 0; i < 20000; ++i)
        {
            const double x = i < 3 ? 1.0 : u (gen);   // an impulse, then noise
            const Paire y = filtrer (Paire { x, -x }, sections, p, q, grand);
            long double r = x;
            for (auto& b : ref)
                r = b (r);
            ecart = std::max (ecart, (double) std::fabs ((long double) y[0] - r));
            ecart = std::max (ecart, (double) std::fabs ((long double) y[1] + r));
            crete = std::max (crete, (double) std::fabs (r));
        }
        EXPECT_GT (crete, 0.01);
        EXPECT_LT (ecart, 1e-9 * crete);
    }
}

TEST (Filtres, GardesDeLEtat)
{
    // One guarded step of a section with coefficients below 1, from a given state.
    struct Cas
    {
        const char* nom;
        double p, q, entree;
        bool remisAZero;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Cas cas[] = {
        { "état ordinaire", 0.3, -0.2, 0.5, false },
        { "état NaN", std::numeric_limits<double>::quiet_NaN(), 0.1, 0.5, true },
        { "état infini", 0.1, -inf, 0.5, true },
        { "état au-delà de la borne", 2e3, 0.0, 0.0, true },
        { "poussière", 1e-27, -1e-27, 0.0, true },
    };
    Section s;
    s.a1 = 0.6, s.a2 = 0.3, s.a3 = 0.1;
    const Paire a1 = largeur2 (s.a1), a2 = largeur2 (s.a2), a3 = largeur2 (s.a3), borne = largeur2 (1e3);
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Paire p = { c.p, 0.25 }, q = { c.q, 0.25 }, m1, m2, pire {};
        avancer<false> (Paire { c.entree, 0.5 }, p, q, a1, a2, a3, m1, m2, borne, pire);
        if (c.remisAZero)
        {
            EXPECT_TRUE (memesBits (p[0], 0.0) && memesBits (q[0], 0.0)) << p[0] << " " << q[0];
        }
        else
        {
            EXPECT_NE (p[0], 0.0);
            EXPECT_NE (q[0], 0.0);
        }
        // the other lane never hears of it
        EXPECT_GT (p[1], 0.0);
        EXPECT_GT (q[1], 0.0);
    }
}

TEST (Filtres, LePipelineDonneLesBitsDeLaCascade)
{
    // Packets of every awkward length, with the free steps checked as the engine does, and
    // a low bound that the free steps must report so they can be run again guarded.
    struct Cas
    {
        int n;
        double borne;
        bool depasse;
    };
    const Cas cas[] = { { 1, 1e15, false }, { 2, 1e15, false }, { 3, 1e15, false }, { 4, 1e15, false }, { 7, 1e15, false },
                        { 64, 1e15, false }, { 256, 1e15, false }, { 256, 0.5, true } };
    for (auto const& c : cas)
    {
        SCOPED_TRACE ("paquet de " + std::to_string (c.n) + ", borne " + std::to_string (c.borne));
        Section sections[nbSections];
        amortir (sections);
        accorder (sections, std::log2 (0.3), std::log2 (5.0), 48000.0);

        std::mt19937 gen ((unsigned) c.n);
        std::uniform_real_distribution<double> u (-2.0, 2.0);
        std::vector<double> e0 ((size_t) c.n + 3, 0.0), e1 ((size_t) c.n + 3, 0.0), s0 ((size_t) c.n), s1 ((size_t) c.n);
        for (int i = 0; i < c.n; ++i)
            e0[(size_t) i] = u (gen), e1[(size_t) i] = u (gen);

        // Some state already there, as after an earlier packet.
        Paire ep[nbSections], eq[nbSections];
        for (int s = 0; s < nbSections; ++s)
            ep[s] = Paire { 0.01 * s, -0.02 }, eq[s] = Paire { 0.03, 0.001 * s };
        Paire rp[nbSections], rq[nbSections];
        std::copy (ep, ep + nbSections, rp);
        std::copy (eq, eq + nbSections, rq);

        Pipeline f (sections, ep, eq, 1e15);
        f.grand = Quad { c.borne, c.borne, c.borne, c.borne };
        for (int t = 0; t < 3; ++t)
            f.pasMasque (t, c.n, e0.data(), e1.data(), s0.data(), s1.data());
        EXPECT_TRUE (f.valide());
        for (int t = 3; t < c.n; ++t)
            f.pas<true> (t, e0.data(), e1.data(), s0.data(), s1.data());
        EXPECT_EQ (f.valide(), ! c.depasse);
        for (int t = std::max (3, c.n); t < c.n + 3; ++t)
            f.pasMasque (t, c.n, e0.data(), e1.data(), s0.data(), s1.data());
        f.rendre (ep, eq);
        if (c.depasse)
            continue;   // free steps past the bound are not results

        const Paire grand = largeur2 (c.borne);
        for (int i = 0; i < c.n; ++i)
        {
            const Paire y = filtrer (Paire { e0[(size_t) i], e1[(size_t) i] }, sections, rp, rq, grand);
            ASSERT_TRUE (memesBits (y[0], s0[(size_t) i]) && memesBits (y[1], s1[(size_t) i])) << "échantillon " << i;
        }
        for (int s = 0; s < nbSections; ++s)
            for (int k = 0; k < 2; ++k)
                EXPECT_TRUE (memesBits (ep[s][k], rp[s][k]) && memesBits (eq[s][k], rq[s][k])) << "section " << s;
    }
}
