/*
 * Checks two steps of the gate analysis: turning a buffer into one level per 10 ms window, and
 * finding hits on such a curve. The level tests feed synthetic buffers to niveaux10ms, so filter,
 * channel choice and time alignment are judged by where energy lands in the curve. The hit tests
 * skip audio and give coups hand-written curves, which lets a limit be tried on both sides. No
 * state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "gate/courbes.h"
#include "gate/fixtures.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double fe = 48000.0;

using essais::constant;
} // namespace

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
    // A constant 0.5 is -6 dB, but the 20 Hz high-pass drains it with time, hence an early window
    // and a loose bound.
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
    // Window 2 covers samples 960 to 1439. Shifted 240 early, 1000 becomes 760, in window 1;
    // shifted 240 late, 1400 becomes 1640, in window 3.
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
        // Exactly silent before the impulse: nothing may leak backwards. After it the filters may
        // still ring, but 20 dB lower.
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
    // Half a period of 50 Hz lasts 10 ms, so a full window holds a crest of the 0.5 sine: 20
    // log10(0.5) is about -6 dB. Window 10 is past the onset.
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
    // A hit needs three windows before it, a level of -70 or more, a rise of at least montee,
    // nothing as loud in the five windows before and nothing louder in the five after. In the case
    // with montee 10, window 4 rises by 30 but yields to the -24 of window 7, which is itself only
    // 6 above the lowest of its three predecessors, so no hit is left.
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
