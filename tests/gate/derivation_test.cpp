/*
 * Checks how a noise floor and a useful level become gate settings, then a summary and a list of
 * values. The first test runs deriver whole on silence, where the starting threshold stands; the
 * next ones take smaller functions alone: ratio, drum release, noise windows, the threshold search
 * and a single trial through the engine. A trial needs the level curve first, then the noise marks
 * made from it. The last tests read resultatDe, which turns a record into settings and text, or
 * into an error alone.
 */
#include <gtest/gtest.h>

#include "controleurs/resultat.h"
#include "gate/Derivation.h"
#include "gate/courbes.h"

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
constexpr double fe = 48000.0;

std::string utf8 (juce::String const& s) { return s.toStdString(); }

const std::string moins = "\xe2\x88\x92";
const std::string fleche = "\xe2\x86\x92";

gate::AnalyseAuto enregistrement (int type, double bruit, double utile)
{
    gate::AnalyseAuto a;
    a.instrument = type;
    a.instrumentConnu = true;
    a.bruit = bruit;
    a.utile = utile;
    a.reglages.hpf = gate::typeSon (type).hpf;
    a.reglages.lpf = gate::typeSon (type).lpf;
    // Leftovers that the derivation must put back to their fixed values.
    a.reglages.ecoute = true;
    a.reglages.externe = true;
    a.reglages.mix = 50.0f;
    a.reglages.sortie = 3.0f;
    a.reglages.detection = 1;
    return a;
}

// One second of silence: the gate stays shut, nothing is useful, so the first threshold stands.
void deriverSurDuSilence (gate::AnalyseAuto& a, double profondeurMin = 12.0, double profondeurMax = 20.0)
{
    juce::AudioBuffer<float> silence (1, 48000);
    silence.clear();
    gate::deriver (a, profondeurMin, profondeurMax, std::vector<double> (100, -200.0), silence, fe);
}

// Hits rising out of -60 dB at the given windows, each holding above the closing level for `declin`
// windows (negative: until the end of the curve).
std::vector<double> coupsQuiDeclinent (size_t n, std::vector<std::tuple<size_t, int, double>> const& coups)
{
    std::vector<double> c (n, -60.0);
    for (auto [i, declin, niveau] : coups)
    {
        // Nothing clips i + declin to n, so callers keep their hits inside the curve. The fall of
        // 0.1 dB per window makes the first window the loudest, hence the one taken as the hit,
        // yet 40 windows lose only 3.9 dB.
        const size_t fin = declin < 0 ? n : i + (size_t) declin;
        for (size_t k = i; k < fin; ++k)
            c[k] = niveau - 0.1 * (double) (k - i);
    }
    return c;
}
} // namespace

TEST (Derivation, ReglagesParFamille)
{
    using namespace gate::type;
    struct Cas
    {
        const char* nom;
        int type;
        double bruit, utile, profondeurMin, profondeurMax;
        float seuil, plage, ratio, attaque, maintien, relache, hysteresis, anticipation;
    };
    // In the voice example the gap is 35 dB and the threshold sits 10.5 above the floor, 30 % of
    // it. With a gap of 15 it sits 12 under the useful level, at -57. The depth limits show on the
    // voice: a gap of 50 gives the minimum of 12, a gap of 15 the maximum, 20 or 15. Drums go
    // beyond them, with a range of -30 or -40 and a ratio of 30.
    const std::vector<Cas> cas = {
        { "voix, ecart 40", voix, -60, -20, 12, 20, -48, -14, 2.4f, 2, 40, 180, 4, 3 },
        { "voix, ecart 15", voix, -60, -45, 12, 20, -57, -20, 4, 2, 40, 250, 4, 3 },
        { "voix, ecart 15, mix auto", voix, -60, -45, 12, 15, -57, -15, 4, 2, 40, 250, 4, 3 },
        { "voix, ecart 50", voix, -70, -20, 12, 20, -55, -12, 2, 2, 40, 150, 4, 3 },
        { "voix, exemple", voix, -62, -27, 12, 20, -51.5f, -16, 2.8f, 2, 40, 200, 4, 3 },
        { "basse", basse, -60, -30, 12, 20, -50, -20, 3.3f, 2, 40, 230, 4, 3 },   // 22.5 rounds up
        { "instrument", instrument, -60, -30, 12, 20, -50, -20, 3.3f, 2, 40, 230, 4, 3 },
        { "charley", charley, -50, -20, 12, 20, -39.5f, -30, 30, 0.5f, 15, 50, 6, 2 },
        { "kick", kick, -50, -20, 12, 20, -39.5f, -40, 30, 0.5f, 15, 50, 6, 2 },
        { "toms", toms, -50, -20, 12, 20, -39.5f, -40, 30, 0.5f, 15, 50, 6, 2 },
        { "batterie", batterie, -38, -12, 12, 20, -28, -40, 30, 0.5f, 15, 50, 6, 2 },
        { "caisse claire, coups proches", caisseClaire, -40, -25, 12, 20, -31, -40, 30, 0.5f, 15, 50, 6, 2 },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        auto a = enregistrement (c.type, c.bruit, c.utile);
        deriverSurDuSilence (a, c.profondeurMin, c.profondeurMax);
        const auto& r = a.reglages;
        // Thresholds here are multiples of 0.5, exact in float and double alike, so strict
        // equality holds; a ratio such as 2.4 is not.
        EXPECT_EQ (a.seuil, (double) c.seuil);
        EXPECT_EQ (r.seuil, c.seuil);
        EXPECT_EQ (r.plage, c.plage);
        EXPECT_FLOAT_EQ (r.ratio, c.ratio);
        EXPECT_EQ (r.attaque, c.attaque);
        EXPECT_EQ (r.maintien, c.maintien);
        EXPECT_EQ (r.relache, c.relache);
        EXPECT_EQ (r.hysteresis, c.hysteresis);
        EXPECT_EQ (r.anticipation, c.anticipation);
        // enregistrement filled these fields with other values, so a setting the derivation
        // forgets to reset would show here.
        EXPECT_EQ (r.detection, 0);
        EXPECT_FALSE (r.ecoute);
        EXPECT_FALSE (r.externe);
        EXPECT_EQ (r.mix, 100.0f);
        EXPECT_EQ (r.sortie, 0.0f);
        EXPECT_EQ (r.hpf, gate::typeSon (c.type).hpf);
        EXPECT_EQ (r.lpf, gate::typeSon (c.type).lpf);
        EXPECT_EQ (a.ouvertBruit, 0.0);
        EXPECT_EQ (a.coupeUtile, 0.0);
    }
}

TEST (Derivation, RatioSelonLaPlaceDuSeuil)
{
    struct Cas { double plage, seuil, bruit, ratio; };
    // These ratios fit 1 + (depth + 3) / height over the floor, the height being at least 3,
    // rounded to a tenth and held between 2 and 4. Second row: 1 + 19 / 10.5 = 2.81, so 2.8.
    // Third: 1 + 17 / 12 = 2.42, so 2.4.
    for (auto c : { Cas { -20, -58, -60, 4.0 },     // 2 dB above the floor counts as 3: 8.67, capped
                    Cas { -16, -51.5, -62, 2.8 },
                    Cas { -14, -48, -60, 2.4 },
                    Cas { -12, -40, -60, 2.0 } })  // 1.75 is raised to 2
    {
        SCOPED_TRACE (c.seuil);
        EXPECT_NEAR (gate::ratioDe (c.plage, c.seuil, c.bruit), c.ratio, 1e-12);
    }
}

TEST (Derivation, RelacheDesPercussionsSelonLeDeclinDesCoups)
{
    // utile -10, threshold -42.5, hysteresis 6: the gate would close under -48.5 dB.
    struct Cas
    {
        const char* nom;
        size_t n;
        std::vector<std::tuple<size_t, int, double>> coups;
        double relache;
    };
    // The release is half the middle hold time, kept between 40 and 150 ms, or 50 without hits. Of
    // 20, 40, 60 and 300 ms the upper middle one is 60; its half, 30, is raised to 40. Beside a
    // useful level of -10, a hit at -10.5 still counts and one at -10.6 does not. The hit held to
    // the end is measured from window 60 to window 79: 190 ms, hence 95.
    const std::vector<Cas> cas = {
        { "aucun coup", 300, {}, 50 },
        { "20, 40, 60, 300 ms", 300, { { 10, 2, -10 }, { 60, 4, -10 }, { 110, 6, -10 }, { 160, 30, -10 } }, 40 },
        { "100, 150, 150, 200 ms", 300, { { 10, 10, -10 }, { 60, 15, -10 }, { 110, 15, -10 }, { 160, 20, -10 } }, 75 },
        { "plafond", 300, { { 10, 40, -10 }, { 60, 40, -10 }, { 110, 40, -10 } }, 150 },
        { "un coup de 90 ms", 300, { { 10, 9, -10 } }, 45 },
        { "element du milieu, pris par le haut", 300, { { 10, 17, -10 }, { 60, 9, -10 } }, 85 },
        { "coup trop faible ignore", 300, { { 10, 9, -10 }, { 60, 30, -10.6 } }, 45 },
        { "coup juste assez fort", 300, { { 10, 9, -10 }, { 60, 30, -10.5 } }, 150 },
        { "tenu jusqu'a la derniere fenetre", 80, { { 10, 10, -10 }, { 60, -1, -10 } }, 95 },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        EXPECT_EQ (gate::relachePercussive (coupsQuiDeclinent (c.n, c.coups), -10.0, -42.5, 6.0), c.relache);
    }
}

TEST (Derivation, FenetresDeBruit)
{
    // Floor -60: a window is noise at -57 or under, with nothing above -54 from 40 windows before to 1 after.
    std::vector<double> n (160, -60.0);
    n[10] = -53.9;
    n[60] = -50.0;
    n[120] = -54.0;
    n[130] = -57.0;
    n[140] = -56.9;

    std::vector<bool> attendu (160, true);
    // Window 10 is above -54, so it spoils window 9, which looks one ahead, through window 50,
    // which looks 40 back. Window 60 does the same from 59 to 100.
    for (size_t k = 9; k <= 50; ++k)
        attendu[k] = false;
    for (size_t k = 59; k <= 100; ++k)
        attendu[k] = false;
    // At exactly -54, window 120 is too loud to be noise itself but does not spoil its neighbours;
    // 130, at exactly -57, still counts as noise.
    attendu[120] = false;
    attendu[140] = false;

    EXPECT_EQ (gate::marquerBruit (n, -60.0), attendu);
}

TEST (Derivation, EssaisDuSeuil)
{
    struct Cas
    {
        const char* nom;
        double T, utile, bruit, h;
        std::vector<gate::Essai> issues;   // the last one repeats
        std::vector<double> essayes;
        double final;
    };
    const gate::Essai bon { 0.0, 0.0 }, bruit { 0.2, 0.0 }, coupe { 0.0, 0.1 }, lesDeux { 0.2, 0.1 };
    // The search moves by 2 dB: up when noise opens the gate, else down when useful sound is cut.
    // It stops at a good trial, at a limit, after eight trials, or when a cut follows a rise, so
    // it cannot swing back and forth. The step after the eighth trial is taken without being
    // tried, so the final threshold can lie one step past the last entry of essayes. The lower
    // limit is noise + h + 2: -60 + 4 + 2 = -54.
    const std::vector<Cas> cas = {
        { "premier seuil retenu", -41.874, -20, -60, 4, { bon }, { -42 }, -42 },
        { "demi-decibel arrondi loin de zero", -30.25, -20, -60, 4, { bon }, { -30.5 }, -30.5 },
        { "huit hausses, la derniere non essayee", -50, -20, -60, 4, { bruit },
          { -50, -48, -46, -44, -42, -40, -38, -36 }, -34 },
        { "hausse jusqu'au plafond utile - 6", -30, -20, -60, 4, { bruit }, { -30, -28, -26 }, -26 },
        { "jamais de baisse apres une hausse", -44, -20, -60, 4, { bruit, coupe }, { -44, -42 }, -42 },
        { "une baisse peut etre suivie d'une hausse", -44, -20, -60, 4, { coupe, coupe, bruit, bon },
          { -44, -46, -48, -46 }, -46 },
        { "baisse jusqu'au plancher bruit + h + 2", -50, -20, -60, 4, { coupe }, { -50, -52, -54 }, -54 },
        { "huit baisses", -40, -20, -100, 6, { coupe }, { -40, -42, -44, -46, -48, -50, -52, -54 }, -56 },
        { "le bruit passe avant la coupure", -44, -20, -60, 4, { lesDeux },
          { -44, -42, -40, -38, -36, -34, -32, -30 }, -28 },
        { "au plafond, la coupure ne fait plus baisser", -28, -20, -60, 4, { lesDeux }, { -28, -26 }, -26 },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        std::vector<double> essayes;
        gate::Essai dernier;
        const double T = gate::chercherSeuil (c.T, c.utile, c.bruit, c.h, [&] (double t)
        {
            // Past the end of issues the last outcome is served again, so one entry can describe a
            // gate that keeps failing the same way.
            const auto rang = std::min (essayes.size(), c.issues.size() - 1);
            essayes.push_back (t);
            auto e = c.issues[rang];
            // Over eight trials this adds 0.008 at most, too little to pass for open noise, yet
            // enough to prove that dernier holds the last trial.
            e.ouvertBruit += 1e-3 * (double) essayes.size();   // tells the trials apart
            return e;
        }, dernier);
        EXPECT_EQ (essayes, c.essayes);
        EXPECT_EQ (T, c.final);
        EXPECT_DOUBLE_EQ (dernier.ouvertBruit,
                          c.issues[std::min (essayes.size() - 1, c.issues.size() - 1)].ouvertBruit
                              + 1e-3 * (double) essayes.size());
    }
}

TEST (Derivation, UnEssaiLitLeGainAligneSurLaCapture)
{
    // Silence with a loud burst from 0.4 s to 0.6 s, starting exactly on window 40.
    juce::AudioBuffer<float> b (1, 48000);
    b.clear();
    std::mt19937 gen (3);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    for (int i = 19200; i < 28800; ++i)
        b.setSample (0, i, u (gen));
    const auto niveaux = gate::niveaux10ms (b, fe, 20, 20000);
    const auto bruitees = gate::marquerBruit (niveaux, -200.0);
    // Window 38 looks one ahead to 39, which must still be silent. With 5 ms of lookahead the gate
    // opens 240 samples before the burst, inside window 39; that one sees the burst coming and is
    // not judged as noise.
    ASSERT_TRUE (bruitees[38]);

    gate::Reglages r;
    r.seuil = -40;
    r.attaque = 0.1f;
    r.maintien = 30;
    r.relache = 20;
    r.anticipation = 5;

    // Full lookahead: open before the burst arrives, so nothing useful is cut and no quiet window opens.
    auto e = gate::essayerSeuil (b, fe, r, niveaux, bruitees, -10.0);
    EXPECT_EQ (e.coupeUtile, 0.0);
    EXPECT_EQ (e.ouvertBruit, 0.0);

    // No lookahead: the first samples of the burst pass while the gain is still rising.
    r.anticipation = 0;
    e = gate::essayerSeuil (b, fe, r, niveaux, bruitees, -10.0);
    EXPECT_GT (e.coupeUtile, 0.0);
    EXPECT_LT (e.coupeUtile, 0.01);

    // A threshold above the burst keeps the gate shut on all of it.
    r.seuil = 0;
    e = gate::essayerSeuil (b, fe, r, niveaux, bruitees, -10.0);
    // The burst peaks at 0.3, about -10.5 dB, well under 0. coupeUtile is a share, so a gate that
    // stays shut gives exactly 1.
    EXPECT_EQ (e.coupeUtile, 1.0);
}

TEST (Derivation, LesPremiersInstantsNeSontPasJuges)
{
    // The gate opens on a burst between 0.05 s and 0.15 s, over windows all marked as noise.
    juce::AudioBuffer<float> b (1, 48000);
    b.clear();
    // A 100 Hz square wave over windows 5 to 14, loud enough to open at -40. With no hold and a 5
    // ms release the gate shuts soon after 0.15 s, so it is open only in the early stretch that
    // the trial leaves out.
    for (int i = 2400; i < 7200; ++i)
        b.setSample (0, i, ((i / 240) % 2) ? 0.3f : -0.3f);
    gate::Reglages r;
    r.seuil = -40;
    r.maintien = 0;
    r.relache = 5;
    const auto niveaux = gate::niveaux10ms (b, fe, 20, 20000);
    // With all windows marked as noise, only the skipped start can keep ouvertBruit at zero. The
    // useful level of 50 is out of reach of the burst, which leaves nothing to cut.
    const auto e = gate::essayerSeuil (b, fe, r, niveaux, std::vector<bool> (niveaux.size(), true), 50.0);
    EXPECT_EQ (e.ouvertBruit, 0.0);
    EXPECT_EQ (e.coupeUtile, 0.0);
}

TEST (Resultat, ExemplesDuResume)
{
    // The voice example, derived from its floor and useful level.
    auto v = enregistrement (gate::type::voix, -62, -27);
    deriverSurDuSilence (v);
    EXPECT_EQ (utf8 (quilmar::autoreglage::resultatDe (v).resume),
               "Voix : fond " + moins + "62 dB, chant " + moins + "27 dB " + fleche + " Threshold " + moins
                   + "51,5 dB, Range " + moins + "16 dB (1:2,8), Release 200 ms");

    // The drum example, from a finished record.
    gate::AnalyseAuto d;
    d.instrument = gate::type::batterie;
    // A false instrumentConnu adds the words in brackets after the name. The ratio of 30 counts as
    // infinite and is left out of the text.
    d.instrumentConnu = false;
    d.bruit = -38;
    d.utile = -12;
    d.seuil = -28;
    d.reglages.seuil = -28;
    d.reglages.plage = -40;
    d.reglages.ratio = 30;
    d.reglages.relache = 60;
    EXPECT_EQ (utf8 (quilmar::autoreglage::resultatDe (d).resume),
               "Batterie (d'apr\xc3\xa8s le son) : repisse " + moins + "38 dB, coups " + moins + "12 dB " + fleche
                   + " Threshold " + moins + "28 dB, Range " + moins + "40 dB, Release 60 ms");
}

TEST (Resultat, VariantesDuResume)
{
    struct Cas
    {
        int type;
        double bruit, utile, seuil;
        float plage, ratio, relache;
        std::string resume;
    };
    // The words follow the type: repisse and coups for the hats, fond and chant for the voice,
    // fond and son for bass and instrument. A ratio under 30 appears in brackets with one decimal,
    // so 2 reads 2,0. Type 12 reads as Instrument too.
    const std::vector<Cas> cas = {
        { gate::type::charley, -50, -20, -39.5, -30, 30, 40,
          "Charley : repisse " + moins + "50 dB, coups " + moins + "20 dB " + fleche + " Threshold " + moins
              + "39,5 dB, Range " + moins + "30 dB, Release 40 ms" },
        { gate::type::voix, -70, -20, -55, -12, 2, 150,
          "Voix : fond " + moins + "70 dB, chant " + moins + "20 dB " + fleche + " Threshold " + moins
              + "55 dB, Range " + moins + "12 dB (1:2,0), Release 150 ms" },
        { gate::type::basse, -60, -30, -50, -20, 3.3f, 230,
          "Basse : fond " + moins + "60 dB, son " + moins + "30 dB " + fleche + " Threshold " + moins
              + "50 dB, Range " + moins + "20 dB (1:3,3), Release 230 ms" },
        { 12, -60, -30, -50, -20, 29.99f, 182.5f,   // a ratio just under infinite still shows; 182.5 goes to even
          "Instrument : fond " + moins + "60 dB, son " + moins + "30 dB " + fleche + " Threshold " + moins
              + "50 dB, Range " + moins + "20 dB (1:30,0), Release 182 ms" },
        { gate::type::instrument, -60, -30, -50, -20, 4, 183.5f,
          "Instrument : fond " + moins + "60 dB, son " + moins + "30 dB " + fleche + " Threshold " + moins
              + "50 dB, Range " + moins + "20 dB (1:4,0), Release 184 ms" },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.resume);
        gate::AnalyseAuto a;
        a.instrument = c.type;
        a.instrumentConnu = true;
        a.bruit = c.bruit;
        a.utile = c.utile;
        a.seuil = c.seuil;
        a.reglages.seuil = (float) c.seuil;
        a.reglages.plage = c.plage;
        a.reglages.ratio = c.ratio;
        a.reglages.relache = c.relache;
        EXPECT_EQ (utf8 (quilmar::autoreglage::resultatDe (a).resume), c.resume);
    }
}

TEST (Resultat, QuinzeReglagesOuUnEchec)
{
    auto a = enregistrement (gate::type::kick, -50, -20);
    deriverSurDuSilence (a);
    const auto r = quilmar::autoreglage::resultatDe (a);
    EXPECT_EQ (utf8 (r.erreur), "");

    // The whole list is compared, so order matters as much as names and values. Switches and the
    // detection mode travel as floats.
    const std::vector<std::pair<std::string, float>> attendu = {
        { "seuil", -39.5f }, { "plage", -40.0f }, { "ratio", 30.0f }, { "attaque", 0.5f }, { "maintien", 15.0f },
        { "relache", 50.0f }, { "hysteresis", 6.0f }, { "anticipation", 2.0f }, { "detection", 0.0f },
        { "hpf", 30.0f }, { "lpf", 150.0f }, { "ecoute", 0.0f }, { "externe", 0.0f }, { "mix", 100.0f },
        { "sortie", 0.0f },
    };
    std::vector<std::pair<std::string, float>> obtenu;
    for (auto const& p : r.reglages)
        obtenu.emplace_back (utf8 (p.first), p.second);
    EXPECT_EQ (obtenu, attendu);

    // The record still holds a complete derivation; setting erreur alone must be enough to
    // withhold both settings and summary.
    a.erreur = "je n'ai pas assez entendu : relance la lecture";
    const auto echec = quilmar::autoreglage::resultatDe (a);
    EXPECT_TRUE (echec.reglages.empty());
    EXPECT_TRUE (echec.resume.isEmpty());
    EXPECT_EQ (utf8 (echec.erreur), "je n'ai pas assez entendu : relance la lecture");
}
