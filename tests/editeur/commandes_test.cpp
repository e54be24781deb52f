/*
 * Checks the editor's knobs, switches, selector and Auto button by calling their mouse handlers
 * with made-up events. Control is followed both ways: a click or drag must reach the parameter as
 * a balanced gesture, and a parameter or engine state must reach the displayed text or colour.
 * Where the display depends on the timer, the test calls timerCallback or majEtat itself, so the
 * result does not depend on real time.
 */
#include "aides_editeur.h"

namespace
{
struct Commandes : EditeurOuvert, ::testing::Test
{
};

// Compares channel by channel and ignores alpha: 200 against 224 passes, 200 against 225 does not.
// The slack leaves room for blending at the edges of a drawn shape.
bool proche (juce::Colour a, juce::Colour b, int tolerance = 24)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace

TEST_F (Commandes, KnobsWriteTheirValuesInFrench)
{
    struct Cas { GateEditor::Bouton* bouton; char const* id; float valeur; char const* texte; };
    auto& e = *editeur;
    // The ends of some ranges read as words or symbols instead of numbers: -80 on plage, 30 on
    // ratio, 20000 on lpf. Precision also changes with size, as in 0,50 ms against 2,0 ms.
    const Cas cas[] {
        { e.seuil.get(), "seuil", -80.0f, u8"−80,0 dB" },   { e.seuil.get(), "seuil", -40.0f, u8"−40,0 dB" },
        { e.sortie.get(), "sortie", 12.0f, "+12,0 dB" },     { e.sortie.get(), "sortie", 0.0f, "0,0 dB" },
        { e.plage.get(), "plage", -80.0f, u8"−∞" },          { e.plage.get(), "plage", -6.0f, u8"−6,0 dB" },
        { e.ratio.get(), "ratio", 30.0f, u8"∞ · GATE" },     { e.ratio.get(), "ratio", 4.0f, "1:4,0" },
        { e.ratio.get(), "ratio", 12.0f, "1:12" },           { e.relache.get(), "relache", 150.0f, "150 ms" },
        { e.relache.get(), "relache", 2000.0f, "2000 ms" },  { e.attaque.get(), "attaque", 0.5f, "0,50 ms" },
        { e.attaque.get(), "attaque", 2.0f, "2,0 ms" },      { e.hpf.get(), "hpf", 20.0f, "20 Hz" },
        { e.hpf.get(), "hpf", 1500.0f, "1,5 kHz" },          { e.lpf.get(), "lpf", 20000.0f, "Off" },
        { e.lpf.get(), "lpf", 12000.0f, "12 kHz" },          { e.mix.get(), "mix", 100.0f, "100 %" },
        { e.hysteresis.get(), "hysteresis", 4.0f, "4,0 dB" }, { e.anticipation.get(), "anticipation", 2.0f, "2,0 ms" },
    };
    for (auto const& c : cas)
    {
        regler (c.id, c.valeur);
        // The value is read back from the slider, so this covers the path from parameter to knob
        // as well as the format.
        EXPECT_EQ (c.bouton->format (c.bouton->curseur.getValue()), fr (c.texte)) << c.id << " " << c.valeur;
    }
    // The sign is chosen after rounding: 0.04 becomes 0,0 without a plus, while -0.05 rounds away
    // from zero and keeps its minus.
    EXPECT_EQ (signe (0.04), "0,0");
    EXPECT_EQ (signe (-0.05), fr (u8"−0,1"));
}

TEST_F (Commandes, KnobDoubleClickAndOptionClickReturnTheDefaultAsOneGesture)
{
    struct Cas { GateEditor::Bouton* bouton; char const* id; float ailleurs, defaut; };
    for (auto const& c : { Cas { editeur->seuil.get(), "seuil", -12.0f, -40.0f },
                           Cas { editeur->relache.get(), "relache", 900.0f, 150.0f },
                           Cas { editeur->sortie.get(), "sortie", 6.0f, 0.0f } })
    {
        auto& curseur = c.bouton->curseur;
        const juce::Point<float> milieu ((float) curseur.getWidth() / 2.0f, (float) curseur.getHeight() / 2.0f);

        regler (c.id, c.ailleurs);
        // Created after the move away from the default, so that change is not counted.
        Gestes double_ (*processeur.parametres.getParameter (c.id));
        curseur.mouseDoubleClick (souris (curseur, milieu, {}, 2));
        EXPECT_FLOAT_EQ (valeur (c.id), c.defaut) << c.id;
        EXPECT_EQ (double_.debuts, 1);
        EXPECT_EQ (double_.fins, 1);

        regler (c.id, c.ailleurs);
        Gestes option (*processeur.parametres.getParameter (c.id));
        const juce::ModifierKeys alt (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
        curseur.mouseDown (souris (curseur, milieu, alt));
        // The left button is no longer down on release, so only alt remains in the modifiers.
        curseur.mouseUp (souris (curseur, milieu, juce::ModifierKeys::altModifier));
        EXPECT_FLOAT_EQ (valeur (c.id), c.defaut) << c.id;
        EXPECT_EQ (option.debuts, 1);
        EXPECT_EQ (option.fins, 1);
    }
}

TEST_F (Commandes, KnobDragCoversTheRangeOverItsTravel)
{
    // course is the vertical distance in pixels that spans the whole range: on seuil, 160 of 320
    // pixels must give 0.5.
    struct Cas { GateEditor::Bouton* bouton; char const* id; int course; };
    for (auto const& c : { Cas { editeur->seuil.get(), "seuil", 320 }, Cas { editeur->plage.get(), "plage", 220 } })
    {
        auto& curseur = c.bouton->curseur;
        auto* p = processeur.parametres.getParameter (c.id);
        p->setValueNotifyingHost (0.0f);
        const juce::Point<float> depart (30.0f, 40.0f);
        const juce::ModifierKeys gauche (juce::ModifierKeys::leftButtonModifier);
        curseur.mouseDown (souris (curseur, depart, gauche));
        // Upwards is negative y and raises the value.
        curseur.mouseDrag (souris (curseur, depart.translated (0.0f, (float) -c.course / 2.0f), gauche));
        EXPECT_NEAR (p->getValue(), 0.5f, 0.01f) << c.id;
        curseur.mouseDrag (souris (curseur, depart.translated (0.0f, (float) -c.course), gauche));
        curseur.mouseUp (souris (curseur, depart.translated (0.0f, (float) -c.course)));
        EXPECT_NEAR (p->getValue(), 1.0f, 1e-4f) << c.id;
    }
}

TEST_F (Commandes, SwitchTogglesOnlyInsideItsBody)
{
    auto& s = *editeur->ecoute;
    Gestes gestes (*processeur.parametres.getParameter ("ecoute"));
    // These points lie above, below, left and right of the body, and the last just under it. None
    // may toggle the switch or open a gesture.
    for (auto p : { juce::Point<float> (50, 6), juce::Point<float> (50, 50), juce::Point<float> (2, 30),
                    juce::Point<float> (102, 30), juce::Point<float> (50, 42) })
        s.mouseUp (souris (s, p));
    EXPECT_FALSE (s.allume);
    EXPECT_EQ (gestes.debuts, 0);

    // The release alone toggles; no press is sent.
    s.mouseUp (souris (s, { 50, 30 }));
    EXPECT_TRUE (s.allume);
    EXPECT_EQ (valeur ("ecoute"), 1.0f);
    EXPECT_EQ (s.etatTexte (s.allume), fr (u8"tu entends la clé"));
    // Close to the top left corner, yet still inside the body.
    s.mouseUp (souris (s, { 4, 16 }));
    EXPECT_FALSE (s.allume);
    EXPECT_EQ (s.etatTexte (s.allume), fr (u8"écouter la clé"));
    EXPECT_EQ (gestes.debuts, 2);
    EXPECT_EQ (gestes.fins, 2);
}

TEST_F (Commandes, SelectorSegmentsPickPeakOrRms)
{
    auto& s = *editeur->detection;
    // The coordinates below depend on this width: with 6 pixels of margin on each side, a segment
    // is (190 - 12) / 2 = 89 wide.
    ASSERT_EQ (s.getWidth(), 190);
    s.mouseDown (souris (s, { 140, 30 }));
    EXPECT_EQ (s.choix, 1);
    EXPECT_EQ (valeur ("detection"), 1.0f);
    s.mouseDown (souris (s, { 50, 30 }));   // the hover changes nothing by itself
    EXPECT_EQ (s.choix, 0);
    // The choice is 0 at this point, so a wrongly accepted press at x = 140 or 187 would show as
    // 1.
    for (auto p : { juce::Point<float> (140, 10), juce::Point<float> (140, 55), juce::Point<float> (3, 30),
                    juce::Point<float> (187, 30) })
        s.mouseDown (souris (s, p));
    EXPECT_EQ (s.choix, 0);

    s.mouseMove (souris (s, { 50, 30 }));
    EXPECT_EQ (s.survol, 0);
    s.mouseMove (souris (s, { 95, 30 }));   // 6 + 89: the second segment starts here
    EXPECT_EQ (s.survol, 1);
    s.mouseExit (souris (s, { 0, 0 }));
    // -1 stands for no segment under the pointer.
    EXPECT_EQ (s.survol, -1);
}

TEST_F (Commandes, ScExtLedFollowsTheSidechainWithinOneTick)
{
    auto& s = *editeur->externe;
    regler ("externe", 1.0f);
    // Takes a new snapshot on each call, so the colour reflects the state at that moment.
    auto diode = [&] { return s.createComponentSnapshot (s.getLocalBounds()).getPixelAt (18, 29); };
    EXPECT_TRUE (proche (diode(), CLAIR.diodeAttente)) << diode().toString();
    EXPECT_EQ (s.etatTexte (true), fr (u8"aucune entrée"));

    // Sets the engine's flag directly instead of sending sidechain audio; the single tick that
    // follows must carry it to lateralVu.
    processeur.pourEssais().moteur.lateralBranche.store (true);
    editeur->timerCallback();
    EXPECT_TRUE (editeur->lateralVu);
    EXPECT_TRUE (proche (diode(), CLAIR.signal)) << diode().toString();
    EXPECT_EQ (s.etatTexte (true), fr (u8"entrée branchée"));
    EXPECT_EQ (s.etatTexte (false), fr (u8"la piste elle-même"));

    // The sidechain flag is still set, so the dark LED comes from the switch alone.
    regler ("externe", 0.0f);
    EXPECT_TRUE (proche (diode(), CLAIR.diodeEteinte)) << diode().toString();
}

TEST_F (Commandes, AutoButtonLabelFollowsTheController)
{
    using namespace quilmar::autoreglage;
    auto& b = *editeur->boutonAuto;
    auto& a = processeur.pourEssais().automatique;
    const int lon = a.longueurCapture();
    ASSERT_EQ (lon, 6 * 48000);

    struct Cas { int etat; int position; char const* libelle; };
    // The seconds left are rounded up: at 3/10 of the capture, 86400 of 288000 samples are in and
    // 4.2 s remain, shown as 5 s. Position 0 asks for playback, and a full capture already reads
    // as computing while the state is still enEcoute.
    const Cas cas[] {
        { repos, 0, "AUTO" },
        { enEcoute, 0, u8"LANCE LA LECTURE…" },
        { enEcoute, 1, u8"ÉCOUTE… 6 s" },
        { enEcoute, lon * 3 / 10, u8"ÉCOUTE… 5 s" },
        { enEcoute, lon - 48000, u8"ÉCOUTE… 1 s" },
        { enEcoute, lon, u8"CALCUL…" },
        { enCalcul, lon, u8"CALCUL…" },
        { pose, 0, u8"ANNULER L'AUTO" },
        { echec, 0, "AUTO" },
    };
    for (auto const& c : cas)
    {
        // State and position are written directly, with no audio running that could change them
        // between the store and majEtat.
        a.etat.store (c.etat);
        a.position.store (c.position);
        b.majEtat();
        EXPECT_EQ (b.libelle, fr (c.libelle)) << c.etat << " " << c.position;
        EXPECT_EQ (b.etat, c.etat);
    }
    // Puts the invented state back to rest before the fixture is torn down.
    a.etat.store (repos);
    a.position.store (0);
}

TEST_F (Commandes, AutoButtonStartsAndStopsAListen)
{
    auto& b = *editeur->boutonAuto;
    b.mouseUp (souris (b, { 196, 10 }));   // just outside
    EXPECT_EQ (b.libelle, "AUTO");

    b.mouseUp (souris (b, { 100, 16 }));
    // The label changes within the click, before any tick.
    EXPECT_EQ (b.libelle, fr (u8"LANCE LA LECTURE…"));
    jouer (0.2f, 100);   // one second that sounds
    editeur->timerCallback();
    EXPECT_EQ (b.libelle, fr (u8"ÉCOUTE… 5 s"));
    // 100 blocks of 480 are 48000 samples, one of the six seconds.
    EXPECT_NEAR (b.progression, 1.0f / 6.0f, 0.01f);
    EXPECT_TRUE (b.majEtat()) << "a listen keeps pulsing";

    b.mouseUp (souris (b, { 100, 16 }));
    EXPECT_EQ (b.libelle, "AUTO");
    // The click has already refreshed the label, so nothing is left to report.
    EXPECT_FALSE (b.majEtat()) << "at rest, nothing to repaint";
}
