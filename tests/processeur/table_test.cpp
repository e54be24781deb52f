#include <gtest/gtest.h>

#include "processeur/table.h"

// The engine keeps its own defaults; the host's must be the same values.
TEST (Table, DefautsDuMoteur)
{
    const gate::Reglages moteur;
    for (auto const& p : TABLE)
        EXPECT_EQ (p.moteur.lire (moteur), p.defaut) << p.id;
}

// Each parameter feeds its own engine setting, and only that one.
TEST (Table, ChaqueParametreSonChamp)
{
    for (size_t i = 0; i < TABLE.size(); ++i)
    {
        auto const& p = TABLE[i];
        const float valeur = p.defaut == p.max ? p.min : p.max;
        const auto r = reglagesDe ([&] (size_t k) { return k == i ? valeur : TABLE[k].defaut; });
        for (size_t k = 0; k < TABLE.size(); ++k)
        {
            auto const& q = TABLE[k];
            EXPECT_EQ (q.moteur.lire (r), q.quantifier (k == i ? valeur : q.defaut)) << p.id << " -> " << q.id;
        }
    }
}
