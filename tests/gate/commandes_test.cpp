// The gliding controls alone: how fast, where they land, and what they say moved.
#include <gtest/gtest.h>

#include "gate/etages/commandes.h"

#include <cmath>
#include <string>

namespace
{
using gate::etages::Commandes;
} // namespace

TEST (Commandes, GlissementVersLesNouveauxReglages)
{
    struct Cas
    {
        const char* nom;
        int commande;    // the one that changes
        double vers;
        bool sortie, coins;
    };
    const Cas cas[] = { { "mix", Commandes::mix, 0.0, false, false },
                        { "gain de sortie", Commandes::sortie, -12.0, true, false },
                        { "écoute de la clé", Commandes::ecoute, 1.0, false, false },
                        { "passe-haut", Commandes::hpf, std::log2 (0.02), false, true },
                        { "passe-bas", Commandes::lpf, std::log2 (2.0), false, true } };
    constexpr double fs = 48000;
    const double depart[Commandes::nombre] = { 1.0, 0.0, 0.0, std::log2 (0.5), std::log2 (10.0) };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Commandes m;
        m.coef = Commandes::coefficient (fs);
        m.poser (depart);
        EXPECT_FALSE (m.glisse);
        m.viser (depart);
        EXPECT_FALSE (m.glisse);

        double vers[Commandes::nombre];
        std::copy (depart, depart + Commandes::nombre, vers);
        vers[c.commande] = c.vers;
        m.viser (vers);
        ASSERT_TRUE (m.glisse);

        // 5 ms time constant: 63 % of the way after 240 samples; the others do not move and
        // only what moved is told.
        const double ecart = c.vers - depart[c.commande];
        int n = 0;
        while (m.glisse && n < 48000)
        {
            const auto b = m.avancer();
            ++n;
            EXPECT_EQ (b.sortie, c.sortie);
            EXPECT_EQ (b.coins, c.coins);
            if (n == 240)
            {
                EXPECT_NEAR ((m.courant[c.commande] - depart[c.commande]) / ecart, 1.0 - std::exp (-1.0), 0.005);
            }
        }
        // Lands exactly, in bounded time (the slower the landing the longer the costly
        // per-sample path runs).
        EXPECT_LT (n, 48000);
        for (int k = 0; k < Commandes::nombre; ++k)
            EXPECT_EQ (m.courant[k], k == c.commande ? c.vers : depart[k]) << k;
    }
}

TEST (Commandes, UnNouveauReglageEnCoursDeRoute)
{
    // A change during a glide retargets every control from where it stands.
    Commandes m;
    m.coef = Commandes::coefficient (48000);
    const double a[Commandes::nombre] = { 1, 0, 0, 0, 0 }, b[Commandes::nombre] = { 0, 6, 0, 0, 0 }, c[Commandes::nombre] = { 0.5, 6, 0, 0, 0 };
    m.poser (a);
    m.viser (b);
    for (int i = 0; i < 100; ++i)
        m.avancer();
    const double mixAvant = m.courant[Commandes::mix];
    EXPECT_GT (mixAvant, 0.0);
    m.viser (c);
    m.avancer();
    EXPECT_EQ (m.cible[Commandes::mix], 0.5);
    EXPECT_NEAR (m.courant[Commandes::mix], mixAvant + (0.5 - mixAvant) * m.coef, 1e-15);
    EXPECT_EQ (Commandes::coefficient (0.0), 1.0);
}
