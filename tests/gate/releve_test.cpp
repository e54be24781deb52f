/*
 * Feeds constant blocks to the counter of quiet audio and checks which level band they land in,
 * when the counts are cleared and how they convert to durations. noter adds a block's length in
 * samples to the band of its peak, provided a listen is on and the transport runs. compteur reads
 * one band's raw count and enTranches turns the counts into 10 ms slices. The counts persist from
 * one call to the next, so the order of the noter calls matters.
 */
#include <gtest/gtest.h>

#include "gate/Releve.h"
#include "gate/fixtures.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double fe = 48000.0;

using essais::constant;

// Gathers every band, so that a comparison also catches samples counted in a wrong one.
std::vector<std::int64_t> compteurs (gate::ReleveCalmes const& r)
{
    std::vector<std::int64_t> v;
    for (int k = 0; k < gate::ReleveCalmes::nbTranches; ++k)
        v.push_back (r.compteur (k));
    return v;
}
} // namespace

TEST (Releve, BandesDesBlocsCalmes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Cas
    {
        const char* nom;
        std::function<juce::AudioBuffer<float>()> bloc;
        // This is the number of channels asked for, which may differ from what the buffer holds: a
        // buffer with no channels counts as silence, and channels beyond the request are ignored.
        int nbCanaux;
        int tranche;   // -1: not counted
    };
    // The expected bands are 1 dB wide and match 141 plus the peak in dB, rounded down: 0.0005 is
    // -66.02 dB, giving 74.98 and so band 74. Anything under 1e-7 goes to band 0, and a peak of
    // 0.001 or more, or one invalid sample, excludes the whole block.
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
        // Counts are in samples, so the 256 of the block go to one band together.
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

    // The change from not listening to listening clears; the second block of the same listen adds
    // up to 960.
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
    // Starting the transport within a listen does not clear again, it only lets the counting
    // begin.
    r.noter (calme, 1, true, false);
    EXPECT_EQ (r.compteur (74), 480);
}

TEST (Releve, DureesEnTranchesDeDixMs)
{
    gate::ReleveCalmes r;
    r.noter (constant (1, 480, { 0.0f }), 1, true, false);
    r.noter (constant (1, 240, { 0.0005f }), 1, true, false);

    // At 48 kHz a slice is 480 samples, so 240 samples make half a slice.
    const auto a48 = r.enTranches (48000.0);
    EXPECT_DOUBLE_EQ (a48[0], 1.0);
    EXPECT_DOUBLE_EQ (a48[74], 0.5);

    // Ten milliseconds would be half a sample here; without the minimum of one, the results would
    // be 960 and 480.
    const auto a50 = r.enTranches (50.0);   // below 100 Hz a slice is one sample
    EXPECT_DOUBLE_EQ (a50[0], 480.0);
    EXPECT_DOUBLE_EQ (a50[74], 240.0);
}
