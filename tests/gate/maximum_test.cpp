// The sliding maximum against the plain maximum of the last W values.
#include <gtest/gtest.h>

#include "gate/etages/maximum.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
using gate::etages::MaximumGlissant;

double maximumNaif (std::vector<double> const& x, int i, int largeur)
{
    double m = 0;
    for (int k = std::max (0, i - largeur + 1); k <= i; ++k)
        m = std::max (m, x[(size_t) k]);
    return m;
}

// Random peaks, long ramps both ways (the worst orders for a window), runs of equal values
// and zeros.
std::vector<double> donnees (int n, unsigned graine)
{
    std::mt19937 gen (graine);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n;)
    {
        const int longueur = 1 + (int) (gen() % 200);
        const int forme = (int) (gen() % 5);
        const double v = u (gen);
        for (int k = 0; k < longueur && i < n; ++k, ++i)
        {
            switch (forme)
            {
                case 0: x[(size_t) i] = u (gen); break;
                case 1: x[(size_t) i] = 1.0 + k; break;
                case 2: x[(size_t) i] = 1000.0 - k; break;
                case 3: x[(size_t) i] = v; break;
                default: x[(size_t) i] = 0.0; break;
            }
        }
    }
    return x;
}
} // namespace

TEST (MaximumGlissant, EgalAuMaximumDesDerniersW)
{
    // Widths around the engine's (480 at 48 kHz, 441 at 44.1 kHz), tiny ones, and chunk
    // sizes that cut blocks anywhere: the cursor is handed back between them as a loop
    // does between audio blocks.
    struct Cas
    {
        int largeur, morceau;
    };
    const Cas cas[] = { { 1, 1 }, { 2, 3 }, { 3, 1 }, { 7, 5 }, { 64, 64 }, { 64, 100 }, { 441, 256 }, { 480, 512 }, { 480, 17 }, { 960, 1000 } };
    for (auto const& c : cas)
    {
        SCOPED_TRACE ("largeur " + std::to_string (c.largeur) + ", morceaux de " + std::to_string (c.morceau));
        const int n = 4 * c.largeur + 333;
        const auto x = donnees (n, (unsigned) c.largeur);
        MaximumGlissant m;
        m.preparer (c.largeur);
        ASSERT_EQ (m.largeur(), c.largeur);
        int fautes = 0;
        for (int debut = 0; debut < n; debut += c.morceau)
        {
            auto curseur = m.curseur();
            for (int i = debut; i < std::min (n, debut + c.morceau); ++i)
                if (curseur.pousser (x[(size_t) i]) != maximumNaif (x, i, c.largeur) && fautes++ < 3)
                    ADD_FAILURE() << "échantillon " << i;
            m.garder (curseur);
        }
        EXPECT_EQ (fautes, 0);
    }
}

TEST (MaximumGlissant, UnePreparationRepartDeZero)
{
    MaximumGlissant m;
    m.preparer (10);
    auto c = m.curseur();
    for (int i = 0; i < 25; ++i)
        c.pousser (5.0);
    m.garder (c);

    m.preparer (4);
    c = m.curseur();
    EXPECT_EQ (c.pousser (1.0), 1.0);
    EXPECT_EQ (c.pousser (0.0), 1.0);
    EXPECT_EQ (c.pousser (0.0), 1.0);
    EXPECT_EQ (c.pousser (0.0), 1.0);
    EXPECT_EQ (c.pousser (0.0), 0.0);

    // A width below one is taken as one: the value itself.
    m.preparer (0);
    c = m.curseur();
    EXPECT_EQ (c.pousser (3.0), 3.0);
    EXPECT_EQ (c.pousser (2.0), 2.0);
}
