/*
 * Pins what a host sees of GateProcessor's parameters: order, names, units, defaults, curve,
 * displayed text and the reading of typed text. texte and lire go through the parameter's 0 to 1
 * scale as a host does, so range, snapping and clamping are tested along with the text functions;
 * a few direct calls to textes reach values that snapping would hide. Tests use a fresh processor
 * and do not depend on each other.
 */
#include <gtest/gtest.h>

#include "processeur/processeur.h"

namespace
{
// Dereferences the lookup directly, so id must name an existing parameter.
juce::RangedAudioParameter& param (GateProcessor& p, char const* id)
{
    return *p.parametres.getParameter (id);
}

// What the host shows for a value, and what a typed text sets.
juce::String texte (GateProcessor& p, char const* id, float valeur)
{
    auto& prm = param (p, id);
    // 100 is the longest text allowed, well above what the parameters produce, so nothing is cut
    // short.
    return prm.getText (prm.convertTo0to1 (valeur), 100);
}

float lire (GateProcessor& p, char const* id, juce::String const& t)
{
    auto& prm = param (p, id);
    // getValueForText gives a 0 to 1 value; converting it back yields own units, already snapped
    // and clamped. That is why "-12.34 dB" typed for plage is read as -12.3.
    return prm.convertFrom0to1 (prm.getValueForText (t));
}
} // namespace

// The order matters as much as the content: the host's list, IDS and the table below must agree
// index by index.
TEST (Parametres, QuinzeDansLOrdreAvecLeursDefauts)
{
    GateProcessor p;
    auto const& liste = p.getParameters();
    // Stops here on a wrong count, since the loop indexes the list up to 14.
    ASSERT_EQ (liste.size(), 15);

    struct Attendu { char const* id; char const* nom; float defaut; char const* unite; };
    const Attendu attendus[] = {
        { "seuil", "Threshold", -40, "dB" }, { "plage", "Range", -40, "dB" }, { "ratio", "Ratio", 30, "" },
        { "attaque", "Attack", 1, "ms" }, { "maintien", "Hold", 30, "ms" }, { "relache", "Release", 150, "ms" },
        { "hysteresis", "Hysteresis", 4, "dB" }, { "anticipation", "Lookahead", 2, "ms" },
        { "detection", "Detection", 0, "" }, { "hpf", "SC HPF", 20, "Hz" }, { "lpf", "SC LPF", 20000, "Hz" },
        { "ecoute", "Key Listen", 0, "" }, { "externe", "SC Ext", 0, "" }, { "mix", "Mix", 100, "%" },
        { "sortie", "Output", 0, "dB" },
    };
    for (int i = 0; i < 15; ++i)
    {
        auto* prm = dynamic_cast<juce::RangedAudioParameter*> (liste[i]);
        ASSERT_NE (prm, nullptr);
        EXPECT_EQ (prm->getParameterID(), attendus[i].id);
        EXPECT_EQ (juce::String (IDS[(size_t) i]), attendus[i].id);
        EXPECT_EQ (prm->getName (100), attendus[i].nom);
        EXPECT_EQ (prm->getLabel(), attendus[i].unite);
        // Nothing has been set on this processor, so its current value is its default.
        EXPECT_FLOAT_EQ (prm->convertFrom0to1 (prm->getValue()), attendus[i].defaut) << attendus[i].id;
        EXPECT_TRUE (prm->isAutomatable());
        EXPECT_FALSE (prm->isMetaParameter());
        EXPECT_EQ (prm->getVersionHint(), 1);
    }
}

// Halfway along the control must give the stated value. With a skewed range that fixes the
// exponent: ln 0.5 / ln ((centre - start) / (end - start)). For ratio, from 1.5 to 30 with centre
// 4, this is ln 0.5 / ln (2.5 / 28.5) = 0.28482.
TEST (Parametres, MilieuDeCourse)
{
    GateProcessor p;
    struct Cas { char const* id; float milieu; };
    for (auto c : { Cas { "ratio", 4 }, Cas { "attaque", 2 }, Cas { "maintien", 50 }, Cas { "relache", 150 },
                    Cas { "hpf", 200 }, Cas { "lpf", 1414 }, Cas { "seuil", -40 }, Cas { "mix", 50 } })
        EXPECT_NEAR (param (p, c.id).convertFrom0to1 (0.5f), c.milieu, 0.011f) << c.id;
    EXPECT_NEAR (param (p, "ratio").getNormalisableRange().skew, 0.28482f, 1e-5f);
    EXPECT_NEAR (param (p, "hpf").getNormalisableRange().skew, 0.28906f, 1e-5f);
}

TEST (Parametres, TextesDesValeurs)
{
    GateProcessor p;
    struct Cas { char const* id; float valeur; char const* texte; };
    // Some range ends show a word: plage at -80, ratio at 30, lpf at 20000. The neighbours -79.9,
    // 29.99 and 19999 check that the word doesn't spread to nearby values. Times lose decimals as
    // they grow: two below 1, one below 10, then none.
    const Cas cas[] = {
        { "seuil", -40, "-40.0" }, { "seuil", -12.3f, "-12.3" }, { "seuil", 0, "0.0" },
        { "plage", -80, "-inf" }, { "plage", -79.9f, "-79.9" }, { "plage", -6, "-6.0" },
        { "ratio", 30, "1:inf" }, { "ratio", 4, "1:4.0" }, { "ratio", 9.9f, "1:9.9" }, { "ratio", 10, "1:10" },
        { "ratio", 12.5f, "1:12.5" }, { "ratio", 12, "1:12" }, { "ratio", 1.5f, "1:1.5" }, { "ratio", 29.99f, "1:29.99" },
        { "attaque", 0.1f, "0.10" }, { "attaque", 0.99f, "0.99" }, { "attaque", 1, "1.0" }, { "attaque", 9.9f, "9.9" },
        { "maintien", 30, "30" }, { "relache", 150, "150" }, { "maintien", 0, "0.00" }, { "maintien", 12.5f, "12" },
        { "maintien", 13.5f, "14" }, { "anticipation", 2, "2.0" }, { "hysteresis", 4, "4.0" },
        { "hpf", 20, "20" }, { "hpf", 2000, "2000" }, { "lpf", 20000, "Off" }, { "lpf", 19999, "19999" },
        { "lpf", 100, "100" }, { "mix", 100, "100" }, { "mix", 0, "0" },
        { "sortie", 0, "0.0" }, { "sortie", 3, "+3.0" }, { "sortie", -3, "-3.0" }, { "sortie", 0.1f, "+0.1" },
        { "detection", 0, "Peak" }, { "detection", 1, "RMS" }, { "ecoute", 1, "On" }, { "externe", 0, "Off" },
    };
    for (auto const& c : cas)
        EXPECT_EQ (texte (p, c.id, c.valeur), c.texte) << c.id << " " << c.valeur;

    // Direct calls cover values the range's snapping would never produce.
    EXPECT_EQ (textes::signe (0.04f), "0.0");
    EXPECT_EQ (textes::temps (0.994f), "0.99");
    // The number of decimals follows the rounded value, so 0.995 moves to the next format and
    // shows "1.0" rather than "1.00". In the same way 9.96 gives "10", not "10.0".
    EXPECT_EQ (textes::temps (0.995f), "1.0");
    EXPECT_EQ (textes::temps (9.95f), "9.9");   // 9.95f lies just under 9.95
    EXPECT_EQ (textes::temps (9.96f), "10");
    // ratio keeps its second decimal when there is one, where temps would round the same number to
    // 10.
    EXPECT_EQ (textes::ratio (9.96f), "1:9.96");
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The maintien rows 12.5 and
    // 13.5 above rely on the same rule.
    EXPECT_EQ (textes::entier (2.5f), "2");
    EXPECT_EQ (textes::entier (3.5f), "4");
}

TEST (Parametres, LectureDesTextes)
{
    GateProcessor p;
    struct Cas { char const* id; char const* texte; float valeur; };
    // The number is taken after the last colon, so "2:1:5" reads as 5, and a unit behind it is
    // ignored. Text without a number counts as 0 and is then clamped: "abc" gives 1.5 for ratio,
    // while "rien" gives 0 for seuil, whose range includes it.
    const Cas cas[] = {
        { "plage", "-inf", -80 }, { "plage", "INF", -80 }, { "plage", "1:inf", -80 }, { "plage", "-12.34 dB", -12.3f },
        { "plage", "-79.9", -79.9f }, { "plage", "0", -6 },
        { "ratio", "1:3", 3 }, { "ratio", "inf", 30 }, { "ratio", "1:INF", 30 }, { "ratio", "1:8", 8 },
        { "ratio", "1:2.5", 2.5f }, { "ratio", "6", 6 }, { "ratio", "abc", 1.5f }, { "ratio", "2:1:5", 5 },
        { "lpf", "off", 20000 }, { "lpf", "OFF", 20000 }, { "lpf", "5000 Hz", 5000 }, { "lpf", "1234.6", 1235 }, { "lpf", "12", 100 },
        { "seuil", "  -33.3 dB", -33.3f }, { "seuil", "rien", 0 }, { "seuil", "-100", -80 },
        { "attaque", "0.004", 0.1f }, { "maintien", "45.56", 45.6f }, { "sortie", "+3", 3 }, { "mix", "x", 0 },
        { "detection", "RMS", 1 }, { "detection", "Peak", 0 },
    };
    // Allows for the float error of the trip through the 0 to 1 scale.
    for (auto const& c : cas)
        EXPECT_NEAR (lire (p, c.id, c.texte), c.valeur, 1e-4f) << c.id << " <" << c.texte << ">";
}

// Words the framework's number reader takes for numbers never reach a parameter as NaN;
// its infinities clamp to the range's ends.
TEST (Parametres, TextesNonNumeriquesJamaisNaN)
{
    GateProcessor p;
    struct Cas { char const* id; char const* texte; float attendu; };
    // nan counts as 0 before clamping, hence -6 for plage and 100 for lpf. Numbers too large for a
    // float act like infinities and go to the end matching their sign: "-1e39" gives -80 for
    // seuil. A huge negative exponent gives 0.
    const Cas cas[] = {
        { "seuil", "nan", 0.0f }, { "seuil", "-nan", 0.0f }, { "seuil", "NaN dB", 0.0f }, { "seuil", "inf", 0.0f },
        { "seuil", "1e39", 0.0f }, { "seuil", "-1e39", -80.0f }, { "seuil", "-1e400", -80.0f },
        { "plage", "nan", -6.0f }, { "ratio", "1:nan", 1.5f }, { "ratio", "nan", 1.5f },
        { "lpf", "nan", 100.0f }, { "lpf", "1e39", 20000.0f }, { "mix", "nan", 0.0f }, { "sortie", "-inf", -12.0f },
        { "hpf", "+nan", 20.0f }, { "attaque", "infini", 50.0f }, { "lpf", "inf", 20000.0f }, { "hpf", "inf", 2000.0f },
        { "mix", "+inf", 100.0f }, { "maintien", "-INF", 0.0f }, { "seuil", "-inf dB", -80.0f },
        { "seuil", "1e3111031110", 0.0f }, { "seuil", "-1e+0000000000000000000009", -80.0f },
        { "seuil", "-5e-99999999999", 0.0f }, { "sortie", "1.5e0", 1.5f },
    };
    for (auto const& c : cas)
        EXPECT_FLOAT_EQ (lire (p, c.id, c.texte), c.attendu) << c.id << " " << c.texte;

    // Crosses the identifiers with awkward texts, where the table above covers chosen pairs. Only
    // staying within the range is required here, not a particular value.
    for (auto* id : IDS)
        for (auto* t : { "nan", "NAN", "-nan", "inf", "-inf", "+inf", "1e39", "-1e39", "", ":", "1:", "0x1p3" })
        {
            const float v = lire (p, id, t);
            auto const& r = param (p, id).getNormalisableRange();
            // Comparisons with NaN are false, so this check also fails on NaN and needs no
            // separate test for it.
            EXPECT_TRUE (v >= r.start && v <= r.end) << id << " " << t << " " << v;
        }
}
