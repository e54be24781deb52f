/*
 * Checks the path from a track's name and sound to gate settings and the French sentence that
 * reports them. The first tests take the steps one at a time on hand-made data: name, type heard
 * in the level curve, weighted percentiles, levels reread on the hits, refusals. The later ones
 * run gate::analyser on synthetic tracks and pass most of its answers to resultatDe, whose text is
 * compared byte for byte in UTF-8. A level curve holds one value in dB per window, and a survey is
 * an array of 81 bands that adds to the floor what the capture leaves out.
 */
#include <gtest/gtest.h>

#include "controleurs/resultat.h"
#include "gate/Analyse.h"
#include "gate/Derivation.h"

#include "fixtures.h"

#include <string>
#include <vector>

namespace
{
std::string utf8 (juce::String const& s) { return s.toStdString(); }

const std::string muets = "pas de bruit \xc3\xa0 couper sur cette piste : ses silences sont d\xc3\xa9j\xc3\xa0 parfaitement muets";
// Stops at the open parenthesis: each expected text adds its own level and closes it.
const std::string inaudible = "pas de bruit \xc3\xa0 couper sur cette piste : son fond est d\xc3\xa9j\xc3\xa0 presque inaudible (";
// The literal is cut after \xa9 because a hex escape swallows every hex digit that follows, and
// the "ca" of "cart" would be taken into it. The summaries below are cut before their digits for
// the same reason.
const std::string pasDEcart = "pas de bruit \xc3\xa0 couper sur cette piste : pas d'\xc3\xa9" "cart net entre le fond (";
const std::string tropCourt = "je n'ai pas assez entendu : relance la lecture";
// The typographic minus sign, three bytes in UTF-8, not the ASCII hyphen.
const std::string moins = "\xe2\x88\x92";

// Level curve with single-window hits standing out of a low bed.
std::vector<double> courbe (size_t n, double fond, std::vector<std::pair<size_t, double>> const& pics)
{
    // Peak indexes must be below n; if one is repeated, the last level stays.
    std::vector<double> c (n, fond);
    for (auto [i, v] : pics)
        c[i] = v;
    return c;
}
} // namespace

TEST (NomDePiste, Regles)
{
    using namespace gate::type;
    struct Cas { const char* nom; int type; };
    // Several names fit more than one type and pin down which wins: "Bass Drum" is drums, not
    // bass, and "Drum Bus" is nothing at all. "Output L" is not recognised while "Outro Gtr" is,
    // so "out" at the start does not settle it. "Toms" gives charley here; the toms type is
    // reached below by imposing it.
    const std::vector<Cas> cas = {
        { "", gate::nonReconnu },
        { "Master", gate::nonReconnu },
        { "Drum Bus", gate::nonReconnu },        // sums come first
        { "Summer Pad", gate::nonReconnu },      // "sum"
        { "Aux 2", gate::nonReconnu },
        { "Vox/Gtr", gate::nonReconnu },
        { "Out 1", gate::nonReconnu },
        { "Output L", gate::nonReconnu },
        { "Trim", gate::nonReconnu },            // "rim" after a letter
        { "CH\xc5\x92UR", gate::nonReconnu },    // capitals outside ASCII stay as they are
        { "Ch\xc5\x93ur", voix },
        { "Choeur", voix },
        { "Kick In", kick },
        { "BD 1", kick },
        { "Rimshot", caisseClaire },
        { "Snare Rim", caisseClaire },
        { "Trim Rim", caisseClaire },            // the search goes on after a skipped "rim"
        { "\xc3\x89Rim", caisseClaire },         // non-ASCII bytes are not letters
        { "Sn Top", caisseClaire },
        { "Bass Drum", batterie },
        { "Kit Room", batterie },
        { "Toms", charley },
        { "Hi Hat", charley },
        { "Percussions", charley },
        { "Sub Bass", basse },
        { "808", basse },
        { "BVox", voix },
        { "Lead Vox", voix },
        { "Fx Verb", instrument },
        { "Strings", instrument },
        { "Piano", instrument },
        { "Outro Gtr", instrument },
        { "Bruitage", gate::nonReconnu },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        EXPECT_EQ (gate::typeDuNom (juce::String::fromUTF8 (c.nom)), c.type);
    }
}

TEST (NomDePiste, LibellesEtFamilles)
{
    // The position in both lists is the type's index, so reordering the types breaks this test.
    const std::vector<std::string> libelles = { "Voix", "Batterie", "Kick", "Caisse claire", "Charley", "Basse",
                                                "Instrument", "Toms" };
    const std::vector<bool> percussifs = { false, true, true, true, true, false, false, true };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (utf8 (gate::libelle (i)), libelles[(size_t) i]);
        EXPECT_EQ (gate::percussif (i), percussifs[(size_t) i]) << i;
    }
    // Past the last index, 7, the label falls back to "Instrument" and the type is not percussive.
    EXPECT_EQ (utf8 (gate::libelle (8)), "Instrument");
    EXPECT_EQ (utf8 (gate::libelle (42)), "Instrument");
    EXPECT_FALSE (gate::percussif (42));

    using quilmar::mixauto::contient;
    EXPECT_TRUE (contient ("snare top", { "kick", "snare" }));
    EXPECT_FALSE (contient ("snare top", { "kick", "hat" }));
    // No words means no match, but an empty word is found in any text, even an empty one.
    EXPECT_FALSE (contient ("snare top", {}));
    EXPECT_TRUE (contient ("", { "" }));
    EXPECT_TRUE (contient ("abc", { "x", "" }));
}

TEST (Analyse, TypeDecideParLeSon)
{
    // Hits every 20 windows; a "sec" one falls to the bed at once, a "tenu" one only loses 5 dB in 100 ms.
    auto batterieOuVoix = [] (std::vector<std::pair<size_t, bool>> const& coups, double niveau = -10.0,
                              double autreNiveau = -10.0, size_t autres = 0)
    {
        // The last index is 129, so a hit at 120 lacks its tenth following window, while one at 90
        // has them all.
        std::vector<double> c (130, -60.0);
        size_t rang = 0;
        for (auto [i, sec] : coups)
        {
            // The first "autres" hits take autreNiveau and the rest take niveau, which lets one
            // loud hit set the reference for the others.
            const double v = rang++ < autres ? autreNiveau : niveau;
            c[i] = v;
            // A held hit writes ten windows past its own, so its index must stay below 120. From
            // -10 dB it ends at -15 dB.
            if (! sec)
                for (size_t k = 1; k <= 10; ++k)
                    c[i + k] = v - 0.5 * (double) k;
        }
        return gate::typeDuSon (c);
    };
    using gate::type::batterie;
    using gate::type::voix;
    // Three dry hits out of five make drums and two out of five do not. Two hits are too few even
    // when both are dry; three are enough.
    EXPECT_EQ (batterieOuVoix ({ { 10, true }, { 30, true }, { 50, true }, { 70, true }, { 90, true } }), batterie);
    EXPECT_EQ (batterieOuVoix ({ { 10, true }, { 30, true }, { 50, true }, { 70, false }, { 90, false } }), batterie);
    EXPECT_EQ (batterieOuVoix ({ { 10, true }, { 30, true }, { 50, false }, { 70, false }, { 90, false } }), voix);
    EXPECT_EQ (batterieOuVoix ({ { 10, true }, { 30, true } }), voix);
    EXPECT_EQ (batterieOuVoix ({ { 10, true }, { 30, true }, { 50, true } }), batterie);
    // A hit without 10 windows after it is not judged.
    EXPECT_EQ (batterieOuVoix ({ { 10, true }, { 30, true }, { 120, true } }), voix);
    // Hits more than 20 dB under the loudest are not judged.
    EXPECT_EQ (batterieOuVoix ({ { 10, false }, { 30, true }, { 50, true }, { 70, true } }, -31.0, -10.0, 1), voix);
    // At -30 dB the three dry hits are exactly 20 dB under the first and still count, so they
    // outnumber the held one. At -31 dB, just above, only the held hit was left to judge.
    EXPECT_EQ (batterieOuVoix ({ { 10, false }, { 30, true }, { 50, true }, { 70, true } }, -30.0, -10.0, 1), batterie);
}

TEST (Analyse, CentilesPonderesParLeReleve)
{
    std::vector<double> c;
    for (int i = 0; i < 100; ++i)
        c.push_back (-90.0 + 0.5 * i);

    // Without survey: the 10th of 100 windows; the running sum only has to reach the mark.
    double bruit = 0, utile = 0;
    gate::niveauxFondEtUtile (c, std::array<double, 81> {}.data(), bruit, utile);
    // The curve climbs from -90 by half a decibel: the 10th window is at -90 + 9 x 0.5 = -85.5,
    // and the 90th, which gives the useful level, at -90 + 89 x 0.5 = -45.5.
    EXPECT_EQ (bruit, -85.5);
    EXPECT_EQ (utile, -45.5);

    // Survey bands weigh by their duration and sit half a decibel under their lower edge;
    // the useful level ignores them.
    std::array<double, 81> releve {};
    releve[0] = 5.0;
    releve[30] = 20.0;
    releve[79] = 0.5;
    gate::niveauxFondEtUtile (c, releve.data(), bruit, utile);
    // Band 0, the silence, is too light here to hold a tenth of the weight, so the mark falls in
    // band 30, whose lower edge is -111 dB.
    EXPECT_EQ (bruit, -111.5);
    EXPECT_EQ (utile, -45.5);

    releve[0] = 14.0;   // silence alone now holds a tenth of the weight
    gate::niveauxFondEtUtile (c, releve.data(), bruit, utile);
    EXPECT_EQ (bruit, -200.0);

    // Pairs are level and weight, in no particular order. Sorted by level, the weights add up to
    // 8, 9 and 10: a share of 0.9 asks for 9 and stops at -20, while 0.91 asks for 9.1 and has to
    // go on to -10.
    EXPECT_EQ (gate::centile ({ { -10.0, 1.0 }, { -30.0, 8.0 }, { -20.0, 1.0 } }, 0.9), -20.0);
    EXPECT_EQ (gate::centile ({ { -10.0, 1.0 }, { -30.0, 8.0 }, { -20.0, 1.0 } }, 0.91), -10.0);
}

TEST (Analyse, PercussionsRelitLesNiveauxSurLesCoups)
{
    struct Cas
    {
        const char* nom;
        std::vector<double> niveaux;
        double bruitAvant, utileAvant, bruit, utile;
    };
    // The widest step between sorted hits splits strokes from spill. With hits at -10, -12, -30
    // and -40 it is the 18 dB from -12 to -30, and its two ends become the useful level and the
    // floor. In the last case the step from -20 to -30 equals the one from -30 down to the earlier
    // floor at -40, and the louder pair is kept.
    const std::vector<Cas> cas = {
        { "aucun coup", std::vector<double> (100, -50.0), -50, -20, -50, -20 },
        { "un seul coup", courbe (100, -80, { { 10, -15 } }), -50, -20, -50, -15 },
        { "la repisse fait le fond", courbe (100, -80, { { 10, -10 }, { 20, -30 }, { 30, -12 }, { 40, -40 } }),
          -50, -20, -30, -12 },
        { "coup sous le fond", courbe (100, -80, { { 10, -55 } }), -50, -20, -50, -20 },
        { "au-dela de 24 dB sous le plus fort", courbe (100, -80, { { 10, -10 }, { 20, -40 } }), -50, -20, -40, -10 },
        { "premier des plus grands ecarts", courbe (100, -80, { { 10, -20 }, { 20, -30 } }), -40, -25, -30, -20 },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        // Both levels go in and come out through the same variables, so each case works on copies.
        // The results are levels picked from the curve or left as they were, hence the exact
        // comparisons.
        double bruit = c.bruitAvant, utile = c.utileAvant;
        gate::relireParCoups (c.niveaux, bruit, utile);
        EXPECT_EQ (bruit, c.bruit);
        EXPECT_EQ (utile, c.utile);
    }
}

TEST (Analyse, VerificationsEtLeursTextes)
{
    struct Cas { double bruit, utile; bool percussif; std::string texte; };
    // The cases sit on the limits. A floor at -72 dB passes and one at -72.01 is refused, though
    // it prints as 72 because levels are rounded to the half decibel. A gap of 13 dB is refused
    // for a voice but accepted for percussion, which fails at 11.7 dB.
    const std::vector<Cas> cas = {
        { -150.0, -20.0, false, muets },
        { -140.0, -20.0, false, inaudible + moins + "140 dB)" },
        { -100.0, -20.0, true, inaudible + moins + "100 dB)" },
        { -78.3, -20.0, false, inaudible + moins + "78,5 dB)" },
        { -72.01, -20.0, false, inaudible + moins + "72 dB)" },
        { -72.0, -20.0, false, "" },
        { -60.0, -47.0, false, pasDEcart + moins + "60 dB) et le son (" + moins + "47 dB)" },
        { -60.0, -47.0, true, "" },
        { -60.0, -45.0, false, "" },
        { -60.0, -48.3, true, pasDEcart + moins + "60 dB) et le son (" + moins + "48,5 dB)" },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.bruit);
        SCOPED_TRACE (c.utile);
        EXPECT_EQ (utf8 (gate::verifierNiveaux (c.bruit, c.utile, c.percussif)), c.texte);
    }
}

TEST (Analyse, PisteDeVoix)
{
    const std::array<double, 81> rien {};
    const auto a = gate::analyser (essais::voix(), essais::fe, "", &rien);

    ASSERT_EQ (utf8 (a.erreur), "");
    // With no name the type comes from the sound, which the summary admits with "d'après le son".
    EXPECT_EQ (a.instrument, gate::type::voix);
    EXPECT_FALSE (a.instrumentConnu);
    EXPECT_NEAR (a.bruit, -52.0, 3.0);   // hiss peaking at -55 dBFS, a little louder through the filters
    EXPECT_NEAR (a.utile, -25.0, 3.0);
    // The threshold has to keep more than 6 dB clear of the floor and of the voice alike.
    EXPECT_GT (a.seuil, a.bruit + 6.0);
    EXPECT_LT (a.seuil, a.utile - 6.0);
    EXPECT_LE (a.ouvertBruit, 0.05);
    EXPECT_LE (a.coupeUtile, 0.02);

    const auto r = quilmar::autoreglage::resultatDe (a);
    // The whole sentence is compared, so a change to the levels, the rounding or the wording shows
    // up here.
    EXPECT_EQ (utf8 (r.resume),
               "Voix (d'apr\xc3\xa8s le son) : fond \xe2\x88\x92" "52 dB, chant \xe2\x88\x92" "26,5 dB \xe2\x86\x92 "
               "Threshold \xe2\x88\x92" "42 dB, Range \xe2\x88\x92" "20 dB (1:3,3), Release 250 ms");
    EXPECT_EQ (r.reglages.size(), 15u);
}

TEST (Analyse, PisteDeBatterie)
{
    const std::array<double, 81> rien {};
    const auto son = essais::batterie();

    const auto a = gate::analyser (son, essais::fe, "", &rien);
    ASSERT_EQ (utf8 (a.erreur), "");
    EXPECT_EQ (a.instrument, gate::type::batterie);
    EXPECT_FALSE (a.instrumentConnu);
    EXPECT_NEAR (a.bruit, -42.0, 4.0);   // spill peaking at -45 dBFS
    EXPECT_NEAR (a.utile, -10.0, 3.0);   // the softest of the strokes
    EXPECT_GT (a.seuil, a.bruit);
    EXPECT_LT (a.seuil, a.utile);
    EXPECT_EQ (a.ouvertBruit, 0.0);
    EXPECT_EQ (utf8 (quilmar::autoreglage::resultatDe (a).resume),
               "Batterie (d'apr\xc3\xa8s le son) : repisse \xe2\x88\x92" "42 dB, coups \xe2\x88\x92" "10 dB \xe2\x86\x92 "
               "Threshold \xe2\x88\x92" "33 dB, Range \xe2\x88\x92" "40 dB, Release 40 ms");

    // The name wins over the sound, and brings its filters.
    const auto k = gate::analyser (son, essais::fe, "Kick In", &rien);
    EXPECT_EQ (k.instrument, gate::type::kick);
    EXPECT_TRUE (k.instrumentConnu);
    EXPECT_EQ (k.reglages.hpf, 30.0f);
    EXPECT_EQ (k.reglages.lpf, 150.0f);
    // rfind limited to position 0 is a "starts with" test. The label runs straight into the colon:
    // a type known by name carries no mention of the sound.
    EXPECT_EQ (utf8 (quilmar::autoreglage::resultatDe (k).resume).rfind ("Kick : repisse ", 0), 0u);

    // An imposed type wins over the name.
    gate::Options o;
    o.instrumentImpose = true;
    o.instrument = gate::type::toms;
    const auto t = gate::analyser (son, essais::fe, "Kick In", &rien, &o);
    EXPECT_EQ (t.instrument, gate::type::toms);
    EXPECT_EQ (t.reglages.hpf, 70.0f);
    // Toms get the same 40 dB of range as the drums heard in this sound, but their own high-pass.
    EXPECT_EQ (t.reglages.plage, -40.0f);
    EXPECT_EQ (utf8 (quilmar::autoreglage::resultatDe (t).resume).rfind ("Toms : repisse ", 0), 0u);
}

TEST (Analyse, OptionsDuMixAuto)
{
    const std::array<double, 81> rien {};
    const auto son = essais::voix();

    // Same voice, at most 15 dB of depth.
    gate::Options o;
    o.profondeurMax = 15.0;
    const auto a = gate::analyser (son, essais::fe, "", &rien, &o);
    EXPECT_EQ (a.instrument, gate::type::voix);
    // The same sound gets -20 dB in PisteDeVoix, where no options are passed.
    EXPECT_EQ (a.reglages.plage, -15.0f);

    // An index beyond the table behaves as "Instrument".
    o.instrumentImpose = true;
    o.instrument = 9;
    const auto i = gate::analyser (son, essais::fe, "", &rien, &o);
    // The index comes back as it was given; only the lookups of label and settings fall back.
    EXPECT_EQ (i.instrument, 9);
    EXPECT_EQ (i.reglages.hpf, 60.0f);
    EXPECT_EQ (i.reglages.plage, -20.0f);
    EXPECT_EQ (utf8 (quilmar::autoreglage::resultatDe (i).resume).rfind ("Instrument : fond ", 0), 0u);
}

TEST (Analyse, LeReleveDesSilencesFaitLeFond)
{
    // Hiss under -60 dBFS never enters the capture: only the survey knows it.
    essais::Voix v;
    v.souffleDb = -65.5;
    const auto c = essais::capturer (essais::voix (v));
    // Guards the premise: had the hiss been captured, the buffer would be longer and the floor
    // could come from it rather than from the survey.
    ASSERT_LT (c.tampon.getNumSamples(), (int) (6.0 * essais::fe));

    const auto a = gate::analyser (c.tampon, essais::fe, "Lead Vox", &c.releve);
    ASSERT_EQ (utf8 (a.erreur), "");
    EXPECT_TRUE (a.instrumentConnu);
    EXPECT_EQ (a.bruit, -66.5);   // band [-66, -65[ read half a decibel under its lower edge
    EXPECT_EQ (utf8 (quilmar::autoreglage::resultatDe (a).resume).rfind ("Voix : fond \xe2\x88\x92" "66,5 dB, chant ", 0), 0u);
}

TEST (Analyse, SilencesNumeriquesEntreLesPhrases)
{
    essais::Voix v;
    v.souffleEntrePhrases = false;
    const auto c = essais::capturer (essais::voix (v));

    const auto a = gate::analyser (c.tampon, essais::fe, "", &c.releve);
    EXPECT_EQ (utf8 (a.erreur), muets);
    // -200 dB is the level read for the survey's silence band, well under the -140 dB at which a
    // floor is still called almost inaudible.
    EXPECT_EQ (a.bruit, -200.0);
    EXPECT_EQ (a.instrument, gate::type::voix);
    EXPECT_EQ (a.reglages.hpf, 100.0f);   // what was found before the failure stays

    const auto r = quilmar::autoreglage::resultatDe (a);
    // The analysis keeps its partial settings, but the result drops them: on an error it carries
    // the message alone, with no settings to apply and no summary.
    EXPECT_TRUE (r.reglages.empty());
    EXPECT_TRUE (r.resume.isEmpty());
    EXPECT_EQ (utf8 (r.erreur), muets);
}

TEST (Analyse, CaptureTropCourte)
{
    const std::array<double, 81> rien {};
    const auto son = essais::voix();
    // 23520 is 49 x 480, and one more sample starts the 50th window, the fewest the analysis
    // accepts.
    for (int n : { 0, 23520, 23521 })   // 0, 49 and 50 windows
    {
        SCOPED_TRACE (n);
        juce::AudioBuffer<float> court (2, n);
        for (int ch = 0; ch < 2 && n > 0; ++ch)
            court.copyFrom (ch, 0, son, ch, 0, n);
        const auto a = gate::analyser (court, essais::fe, "Voix", &rien);
        if (n < 23521)
            EXPECT_EQ (utf8 (a.erreur), tropCourt);
        else
            EXPECT_NE (utf8 (a.erreur), tropCourt);
    }
    // A sample rate of zero gets the same answer as a short capture, even with the whole track
    // supplied.
    EXPECT_EQ (utf8 (gate::analyser (son, 0.0, "Voix", &rien).erreur), tropCourt);
}
