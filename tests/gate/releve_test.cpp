#include <gtest/gtest.h>

#include "gate/Releve.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double fe = 48000.0;

juce::AudioBuffer<float> constant (int canaux, int n, std::vector<float> const& valeurs)
{
    juce::AudioBuffer<float> b (canaux, n);
    for (int c = 0; c < canaux; ++c)
        b.clear (c, 0, n);   // leaves the buffer not marked clear
    for (int c = 0; c < canaux; ++c)
        b.setSample (c, n / 2, valeurs[(size_t) c]);
    return b;
}

std::vector<std::int64_t> compteurs (gate::ReleveCalmes const& r)
{
    std::vector<std::int64_t> v;
    for (int k = 0; k < gate::ReleveCalmes::nbTranches; ++k)
        v.push_back (r.compteur (k));
    return v;
}

std::string utf8 (juce::String const& s) { return s.toStdString(); }
} // namespace

TEST (Releve, BandesDesBlocsCalmes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Cas
    {
        const char* nom;
        std::function<juce::AudioBuffer<float>()> bloc;
        int nbCanaux;
        int tranche;   // -1: not counted
    };
    const std::vector<Cas> cas = {
        { "crete exactement 0,001", [] { return constant (1, 256, { 0.001f }); }, 1, -1 },
        { "juste sous 0,001", [] { return constant (1, 256, { std::nextafter (0.001f, 0.0f) }); }, 1, 80 },
        { "-66 dB", [] { return constant (1, 256, { 0.0005f }); }, 1, 74 },
        { "crete negative", [] { return constant (1, 256, { -0.0005f }); }, 1, 74 },
        // The logarithm is taken in single precision: in double these two would land one band lower.
        { "1e-4 en simple precision", [] { return constant (1, 256, { 0.0001f }); }, 1, 61 },
        { "1e-6 en simple precision", [] { return constant (1, 256, { 1e-6f }); }, 1, 21 },
        { "1e-7 en simple precision", [] { return constant (1, 256, { 1e-7f }); }, 1, 1 },
        { "juste sous 1e-7", [] { return constant (1, 256, { std::nextafter (1e-7f, 0.0f) }); }, 1, 0 },
        { "zeros", [] { return constant (2, 256, { 0.0f, 0.0f }); }, 2, 0 },
        { "marque vide", [] { juce::AudioBuffer<float> b (2, 256); b.clear(); return b; }, 2, 0 },
        { "sans canal", [] { return juce::AudioBuffer<float> (0, 256); }, 2, 0 },
        { "NaN", [=] { return constant (1, 256, { nan }); }, 1, -1 },
        { "NaN parmi du calme", [=] { auto b = constant (1, 256, { 0.0005f }); b.setSample (0, 3, nan); return b; }, 1, -1 },
        { "infini", [=] { return constant (1, 256, { -inf }); }, 1, -1 },
        { "second canal fort", [] { return constant (2, 256, { 0.0005f, 0.5f }); }, 2, -1 },
        { "seul le premier canal est demande", [] { return constant (2, 256, { 0.0005f, 0.5f }); }, 1, 74 },
        { "au plus deux canaux", [] { return constant (3, 256, { 0.0005f, 0.0005f, 0.5f }); }, 2, 74 },
    };

    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        gate::ReleveCalmes r;
        r.noter (c.bloc(), c.nbCanaux, true, false);
        std::vector<std::int64_t> attendu ((size_t) gate::ReleveCalmes::nbTranches, 0);
        if (c.tranche >= 0)
            attendu[(size_t) c.tranche] = 256;
        EXPECT_EQ (compteurs (r), attendu);
    }
}

TEST (Releve, RemiseAZeroAuDebutDeLEcoute)
{
    const auto calme = constant (1, 480, { 0.0005f });
    gate::ReleveCalmes r;

    r.noter (calme, 1, false, false);   // nobody listens yet
    EXPECT_EQ (r.compteur (74), 0);

    r.noter (calme, 1, true, false);
    r.noter (calme, 1, true, false);
    EXPECT_EQ (r.compteur (74), 960);

    r.noter (calme, 1, false, false);   // listen over: the counts stay readable
    EXPECT_EQ (r.compteur (74), 960);
    EXPECT_DOUBLE_EQ (r.enTranches (fe)[74], 2.0);

    // A new listen clears, even while the transport is stopped, and counts nothing until it runs.
    r.noter (calme, 1, true, true);
    EXPECT_EQ (r.compteur (74), 0);
    r.noter (calme, 1, true, true);
    EXPECT_EQ (r.compteur (74), 0);
    r.noter (calme, 1, true, false);
    EXPECT_EQ (r.compteur (74), 480);
}

TEST (Releve, DureesEnTranchesDeDixMs)
{
    gate::ReleveCalmes r;
    r.noter (constant (1, 480, { 0.0f }), 1, true, false);
    r.noter (constant (1, 240, { 0.0005f }), 1, true, false);

    const auto a48 = r.enTranches (48000.0);
    EXPECT_DOUBLE_EQ (a48[0], 1.0);
    EXPECT_DOUBLE_EQ (a48[74], 0.5);

    const auto a50 = r.enTranches (50.0);   // below 100 Hz a slice is one sample
    EXPECT_DOUBLE_EQ (a50[0], 480.0);
    EXPECT_DOUBLE_EQ (a50[74], 240.0);
}

TEST (NiveauxDixMs, FenetresEtCasVides)
{
    EXPECT_TRUE (gate::niveaux10ms (juce::AudioBuffer<float> (2, 0), fe, 20, 20000).empty());
    EXPECT_TRUE (gate::niveaux10ms (constant (1, 1000, { 0.5f }), 0.0, 20, 20000).empty());

    // 480 + 480 + 40 samples; silence reads -200, wherever it comes from.
    EXPECT_EQ (gate::niveaux10ms (constant (2, 1000, { 0.0f, 0.0f }), fe, 20, 20000),
               std::vector<double> (3, -200.0));
    juce::AudioBuffer<float> vide (2, 1000);
    vide.clear();
    EXPECT_EQ (gate::niveaux10ms (vide, fe, 20, 20000), std::vector<double> (3, -200.0));
    EXPECT_EQ (gate::niveaux10ms (juce::AudioBuffer<float> (0, 1000), fe, 20, 20000), std::vector<double> (3, -200.0));

    // Only channels 0 and 1 are heard.
    EXPECT_EQ (gate::niveaux10ms (constant (3, 1000, { 0.0f, 0.0f, 0.5f }), fe, 20, 20000),
               std::vector<double> (3, -200.0));
    const auto droite = gate::niveaux10ms (constant (2, 1000, { 0.0f, 0.5f }), fe, 20, 20000);
    ASSERT_EQ (droite.size(), 3u);
    EXPECT_GT (droite[1], -20.0);

    // 44.1 kHz: windows of 441 samples.
    EXPECT_EQ (gate::niveaux10ms (constant (1, 883, { 0.0f }), 44100.0, 20, 20000).size(), 3u);
}

TEST (NiveauxDixMs, LImpulsionTombeDansSaFenetreMalgreLaLatence)
{
    // A 240-sample misalignment either way would move these impulses to window 1 or 3;
    // the last one only shows if the lookahead is flushed at the end.
    struct Cas { int longueur, position; size_t fenetre; };
    for (auto c : { Cas { 2000, 1000, 2 }, Cas { 2000, 1400, 2 }, Cas { 1000, 995, 2 }, Cas { 2000, 30, 0 } })
    {
        SCOPED_TRACE (c.position);
        auto b = constant (1, c.longueur, { 0.0f });
        b.setSample (0, c.position, 0.5f);
        const auto n = gate::niveaux10ms (b, fe, 20, 20000);
        ASSERT_EQ (n.size(), (size_t) (c.longueur + 479) / 480);
        size_t plusFort = 0;
        for (size_t i = 0; i < n.size(); ++i)
            if (n[i] > n[plusFort])
                plusFort = i;
        EXPECT_EQ (plusFort, c.fenetre);
        EXPECT_GT (n[c.fenetre], -12.0);
        for (size_t i = 0; i < c.fenetre; ++i)
            EXPECT_EQ (n[i], -200.0);
        for (size_t i = c.fenetre + 1; i < n.size(); ++i)
            EXPECT_LT (n[i], n[c.fenetre] - 20.0);
    }
}

TEST (NiveauxDixMs, LeFiltreDuDetecteurEstApplique)
{
    // A 50 Hz tone through a 2 kHz high-pass loses far more than it does through 20 Hz.
    juce::AudioBuffer<float> b (1, 9600);
    for (int i = 0; i < 9600; ++i)
        b.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 50.0 * i / fe)));
    const auto large = gate::niveaux10ms (b, fe, 20, 20000);
    const auto haut = gate::niveaux10ms (b, fe, 2000, 20000);
    EXPECT_NEAR (large[10], -6.0, 1.0);
    EXPECT_LT (haut[10], -100.0);
}

TEST (Coups, SurDesCourbesFaitesMain)
{
    struct Cas
    {
        const char* nom;
        std::vector<double> niveaux;
        double montee;
        std::vector<size_t> attendus;
    };
    const std::vector<Cas> cas = {
        { "moins de quatre fenetres", { -90, -90, -10 }, 6, {} },
        { "jamais les trois premieres", { -10, -90, -90, -90, -90, -90 }, 6, {} },
        { "montee simple", { -60, -60, -60, -60, -20, -40, -60, -60 }, 6, { 4 } },
        { "des la quatrieme fenetre", { -60, -60, -60, -20, -60 }, 6, { 3 } },
        { "plateau: la premiere fenetre", { -60, -60, -60, -60, -20, -20, -60, -60 }, 6, { 4 } },
        { "montee juste suffisante", { -60, -60, -60, -60, -54, -60 }, 6, { 4 } },
        { "montee insuffisante", { -60, -60, -60, -60, -54.5, -60 }, 6, {} },
        { "la montee ne se mesure que sur les trois fenetres d'avant",
          { -60, -60, -60, -60, -30, -28, -26, -24, -60 }, 10, {} },
        { "trop bas", { -200, -200, -200, -200, -71, -200 }, 6, {} },
        { "-70 suffit", { -200, -200, -200, -200, -70, -200 }, 6, { 4 } },
        { "plus fort cinq fenetres apres", { -60, -60, -60, -60, -20, -60, -60, -60, -60, -10, -60 }, 6, { 9 } },
        { "plus fort six fenetres apres",
          { -60, -60, -60, -60, -20, -60, -60, -60, -60, -60, -10, -60 }, 6, { 4, 10 } },
        { "egal cinq fenetres avant",
          { -60, -60, -60, -20, -60, -60, -60, -60, -20, -60 }, 6, { 3 } },
        { "egal six fenetres avant",
          { -60, -60, -60, -20, -60, -60, -60, -60, -60, -20, -60 }, 6, { 3, 9 } },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        EXPECT_EQ (gate::coups (c.niveaux, c.montee), c.attendus);
    }
}

TEST (EnDb, DemiDecibelVirguleEtVraiMoins)
{
    struct Cas { double db; const char* texte; };
    for (auto c : { Cas { -42.3, "\xe2\x88\x92" "42,5 dB" }, Cas { -42.2, "\xe2\x88\x92" "42 dB" },
                    Cas { 0.2, "0 dB" }, Cas { -0.2, "0 dB" }, Cas { -0.0, "0 dB" },
                    Cas { -0.3, "\xe2\x88\x92" "0,5 dB" }, Cas { 6.0, "6 dB" }, Cas { 6.25, "6,5 dB" },
                    Cas { -6.25, "\xe2\x88\x92" "6,5 dB" }, Cas { -78.3, "\xe2\x88\x92" "78,5 dB" },
                    Cas { -100.0, "\xe2\x88\x92" "100 dB" }, Cas { -200.0, "\xe2\x88\x92" "200 dB" } })
    {
        SCOPED_TRACE (c.db);
        EXPECT_EQ (utf8 (gate::enDb (c.db)), std::string (c.texte));
    }
}
