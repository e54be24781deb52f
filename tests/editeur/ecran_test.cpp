/*
 * Checks the editor's display: its layout, the two threshold lines and their dragging, the
 * reduction meter and the scrolling plot. Audio played through the processor, or gains written
 * straight into affichage, arrive as columns counted by colonnesEcrites. rafraichir then takes
 * them in and tells whether a repaint is due, and a snapshot makes the component paint. Meter
 * times are counted in calls of rafraichir, so no real timer is involved.
 */
#include "aides_editeur.h"

namespace
{
struct Ecran : EditeurOuvert, ::testing::Test
{
    // The fixture shares its name with the editor's class, hence the qualified type.
    GateEditor::Ecran& ecran() { return *editeur->ecran; }
    // The lowest level sits on the centre line and 0 dB at the top and bottom edges, so positions
    // in these tests are distances from here.
    float centre() { return ecran().zoneOnde.getCentreY(); }
    float demi() { return ecran().zoneOnde.getHeight() / 2.0f; }
};
} // namespace

TEST_F (Ecran, PlotIs880By134InTheWindow)
{
    EXPECT_EQ (ecran().getBounds(), juce::Rectangle<int> (16, 56, 1008, 236));
    // These zones are relative to the component, not to the window. The wave and gain plots share
    // their left edge and width, and the meter ends level with the gain plot: 36 + 186 = 192 + 30.
    EXPECT_EQ (ecran().zoneOnde, juce::Rectangle<float> (46, 36, 880, 134));
    EXPECT_EQ (ecran().zoneGain, juce::Rectangle<float> (46, 192, 880, 30));
    EXPECT_EQ (ecran().zoneReduction, juce::Rectangle<float> (958, 36, 14, 186));
}

TEST_F (Ecran, ThresholdLinesSitOnTheLevelScale)
{
    // ecart is (seuil + 80) / 80. At -20 dB it is 0.75, so the lines lie 50.25 pixels either side
    // of the centre, half the height being 67.
    struct Cas { float seuil, ecart; };
    for (auto [s, ecart] : { Cas { -40.0f, 0.5f }, Cas { -80.0f, 0.0f }, Cas { 0.0f, 1.0f }, Cas { -20.0f, 0.75f } })
    {
        regler ("seuil", s);
        const auto [haut, bas] = ecran().lignesSeuil();
        EXPECT_NEAR (haut, centre() - ecart * demi(), 1e-3) << s;
        EXPECT_NEAR (bas, centre() + ecart * demi(), 1e-3) << s;
    }
}

TEST_F (Ecran, DraggingALineSetsTheThresholdAsOneGesture)
{
    Gestes gestes (*processeur.parametres.getParameter ("seuil"));
    const auto [haut, bas] = ecran().lignesSeuil();

    ecran().mouseDown (souris (ecran(), { 300.0f, haut + 3.0f }));
    EXPECT_TRUE (ecran().glisse);
    // The pointer keeps its 3-pixel offset from the line it grabbed.
    ecran().mouseDrag (souris (ecran(), { 300.0f, centre() - 20.0f + 3.0f }));
    // 20 of 67 pixels is 0.2985 of the 80 dB scale, or about -56.1 dB, which the parameter holds
    // as exactly -56.
    EXPECT_FLOAT_EQ (valeur ("seuil"), -56.0f);
    ecran().mouseDrag (souris (ecran(), { 300.0f, ecran().zoneOnde.getY() - 30.0f }));
    // 30 pixels above the plot would exceed the range; the value stops at 0 dB.
    EXPECT_FLOAT_EQ (valeur ("seuil"), 0.0f);
    // Across the centre, the distance is what counts: the lower line comes out.
    ecran().mouseDrag (souris (ecran(), { 300.0f, centre() + 20.0f + 3.0f }));
    EXPECT_FLOAT_EQ (valeur ("seuil"), -56.0f);
    ecran().mouseDrag (souris (ecran(), { 300.0f, centre() + 3.0f }));
    // Less the 3-pixel offset, the pointer is on the centre itself: distance zero, the bottom of
    // the scale.
    EXPECT_FLOAT_EQ (valeur ("seuil"), -80.0f);
    ecran().mouseUp (souris (ecran(), { 300.0f, centre() }));
    EXPECT_FALSE (ecran().glisse);
    // Five events of moving and releasing, crossing the centre included, still make one gesture
    // for the host.
    EXPECT_EQ (gestes.debuts, 1);
    EXPECT_EQ (gestes.fins, 1);

    // The lower line is grabbed the same way.
    regler ("seuil", -40.0f);
    // bas was read at -40 dB, so it is valid here only because the threshold has just been put
    // back there.
    ecran().mouseDown (souris (ecran(), { 500.0f, bas - 2.0f }));
    ecran().mouseDrag (souris (ecran(), { 500.0f, centre() + 20.0f - 2.0f }));
    // Released far from the line, yet the value stays where the last drag left it.
    ecran().mouseUp (souris (ecran(), { 500.0f, 0.0f }));
    EXPECT_FLOAT_EQ (valeur ("seuil"), -56.0f);
    EXPECT_EQ (gestes.debuts, 2);
    EXPECT_EQ (gestes.fins, 2);
}

TEST_F (Ecran, PressingAwayFromTheLinesDragsNothing)
{
    Gestes gestes (*processeur.parametres.getParameter ("seuil"));
    const auto [haut, bas] = ecran().lignesSeuil();
    juce::ignoreUnused (bas);
    // One pixel too far below the line, then left of the plot, then right of it. The 30-pixel drag
    // that follows would clearly move the threshold if the press had caught.
    for (auto p : { juce::Point<float> (300.0f, haut + 9.0f), juce::Point<float> (20.0f, haut),
                    juce::Point<float> (ecran().zoneOnde.getRight() + 2.0f, haut) })
    {
        ecran().mouseDown (souris (ecran(), p));
        ecran().mouseDrag (souris (ecran(), p.translated (0.0f, -30.0f)));
        ecran().mouseUp (souris (ecran(), p));
    }
    EXPECT_FLOAT_EQ (valeur ("seuil"), -40.0f);
    EXPECT_EQ (gestes.debuts, 0);
    EXPECT_EQ (gestes.changements, 0);
}

TEST_F (Ecran, DoubleClickOnALineResetsTheThreshold)
{
    regler ("seuil", -20.0f);
    Gestes gestes (*processeur.parametres.getParameter ("seuil"));
    // Elsewhere in the plot: nothing.
    ecran().mouseDoubleClick (souris (ecran(), { 300.0f, centre() }, {}, 2));
    // At -20 dB the lines are about 50 pixels from the centre, well out of reach of that click.
    EXPECT_FLOAT_EQ (valeur ("seuil"), -20.0f);
    EXPECT_EQ (gestes.debuts, 0);

    // Read after the change to -20 dB, because the lines move with the threshold.
    const auto [haut, bas] = ecran().lignesSeuil();
    juce::ignoreUnused (haut);
    ecran().mouseDoubleClick (souris (ecran(), { 300.0f, bas + 5.0f }, {}, 2));
    EXPECT_FLOAT_EQ (valeur ("seuil"), -40.0f);
    EXPECT_EQ (gestes.debuts, 1);
    EXPECT_EQ (gestes.fins, 1);
}

TEST_F (Ecran, HoverNearALineLightsItAndLeavingClearsIt)
{
    const auto [haut, bas] = ecran().lignesSeuil();
    juce::ignoreUnused (bas);
    // The reach is 8 pixels inclusive: 8 lights the line, 9 does not.
    ecran().mouseMove (souris (ecran(), { 300.0f, haut - 8.0f }));
    EXPECT_TRUE (ecran().survol);
    ecran().mouseMove (souris (ecran(), { 300.0f, haut - 9.0f }));
    EXPECT_FALSE (ecran().survol);
    // Lit again first, so that the exit has something to clear.
    ecran().mouseMove (souris (ecran(), { 300.0f, haut }));
    ecran().mouseExit (souris (ecran(), { 0.0f, 0.0f }));
    EXPECT_FALSE (ecran().survol);
}

TEST_F (Ecran, RefreshRepaintsOnlyWhenSomethingChanged)
{
    // Takes in whatever the opening left pending; its answer does not matter.
    ecran().rafraichir();
    EXPECT_FALSE (ecran().rafraichir()) << "nothing new: no repaint";
    jouer (0.1f, 5);
    EXPECT_TRUE (ecran().rafraichir()) << "new columns scroll the display";
    EXPECT_FALSE (ecran().rafraichir());
    // No audio is played here, so the repaint comes from the parameter alone.
    regler ("hysteresis", 6.0f);
    EXPECT_TRUE (ecran().rafraichir());
    regler ("ecoute", 1.0f);
    EXPECT_TRUE (ecran().rafraichir());
    EXPECT_FALSE (ecran().rafraichir());
}

TEST_F (Ecran, MeterFallsOneDecibelPerTickAndThePeakHolds)
{
    auto& affichage = processeur.pourEssais().affichage;
    auto colonnes = [&] (float gain, int n) {
        const int w = affichage.colonnesEcrites.load();
        // The gains go into a ring of 2048 slots, the mask wrapping the running index. The count
        // is raised last, so the new columns are filled before they are announced.
        for (int k = w; k < w + n; ++k)
            affichage.gainMin[(size_t) (k & 2047)].store (gain);
        affichage.colonnesEcrites.store (w + n);
    };
    colonnes (0.1f, 6);   // 20 dB of reduction
    ecran().rafraichir();
    EXPECT_NEAR (ecran().reductionAffichee, 20.0f, 1e-3);
    EXPECT_NEAR (ecran().creteAffichee, 20.0f, 1e-3);

    // The tick that raised the marker counts as the first of its 45.
    colonnes (1.0f, 6);
    // With a gain of 1 the meter loses 1 dB per tick: 19 after the first, 0 from the twentieth on.
    // The marker stays at 20 for these 44 ticks, and starts to fall on the next.
    for (int tic = 1; tic <= 44; ++tic)
    {
        ecran().rafraichir();
        EXPECT_NEAR (ecran().reductionAffichee, std::max (0.0f, 20.0f - (float) tic), 1e-3);
        EXPECT_NEAR (ecran().creteAffichee, 20.0f, 1e-3) << tic;
    }
    ecran().rafraichir();
    EXPECT_NEAR (ecran().creteAffichee, 19.0f, 1e-3);
    // 30 ticks are more than the 19 the marker needs to come down to the meter at zero.
    for (int tic = 0; tic < 30; ++tic)
        ecran().rafraichir();
    EXPECT_EQ (ecran().creteAffichee, ecran().reductionAffichee);
}

TEST_F (Ecran, AFullyClosedGateReadsMinusInfinity)
{
    regler ("plage", -80.0f);
    regler ("ratio", 30.0f);
    // 0.0001 is -80 dB, far below the default threshold of -40.
    jouer (0.0001f, 20);
    ecran().rafraichir();
    // The reading goes beyond 80 dB, so the lowest range setting acts as full closure and not as
    // an 80 dB cut.
    EXPECT_GE (ecran().reductionAffichee, 99.0f);
}

TEST_F (Ecran, ColumnsScrollInFromTheRight)
{
    // A loud burst, then quiet: the burst's bars move left as columns arrive.
    auto rouge = [&] (juce::Image const& im, int x) {
        // 20 pixels from the centre is clear of the threshold line, which lies 33.5 pixels away at
        // -40 dB.
        const auto c = im.getPixelAt (x, (int) centre() - 20);
        return c.getRed() > 180 && c.getGreen() < 110;
    };
    jouer (0.5f, 10);   // 100 ms: 20 columns
    const auto avant = ecran().createComponentSnapshot (ecran().getLocalBounds());
    const int droite = (int) ecran().zoneOnde.getRight();
    // A column is one pixel wide here, so the 20 columns of the burst cover the last 20 pixels and
    // leave 60 from the edge untouched.
    EXPECT_TRUE (rouge (avant, droite - 5));
    EXPECT_FALSE (rouge (avant, droite - 60));

    jouer (0.0f, 20);   // 200 ms of silence: 40 more columns
    const auto apres = ecran().createComponentSnapshot (ecran().getLocalBounds());
    EXPECT_FALSE (rouge (apres, droite - 5));
    // After 40 quiet columns the burst lies between 40 and 60 pixels from the right edge.
    EXPECT_TRUE (rouge (apres, droite - 45));
}

TEST_F (Ecran, ScrollingDrawsOnlyTheNewColumnsAndLooksLikeAWholeFrame)
{
    // Phrases and pauses of noise: open and closed bars, spiky curves, gain steps.
    juce::Random hasard (11);
    auto jouerBruit = [&] (int blocs) {
        juce::AudioBuffer<float> b (processeur.getTotalNumInputChannels(), 480);
        juce::MidiBuffer m;
        for (int k = 0; k < blocs; ++k)
        {
            // About one block in five is quiet, at -54 dB, below the default threshold; the others
            // range from 0.05 to 0.55. The fixed seed makes each run the same.
            const float niveau = hasard.nextInt (5) == 0 ? 0.002f : 0.05f + 0.5f * hasard.nextFloat();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 480; ++i)
                    b.setSample (c, i, niveau * (hasard.nextFloat() * 2.0f - 1.0f));
            processeur.processBlock (b, m);
        }
    };
    // Returns the largest difference found in a colour channel of any pixel. Both images must have
    // the same size.
    auto ecart = [] (juce::Image const& a, juce::Image const& b) {
        int pire = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                pire = std::max ({ pire, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                   std::abs (p.getBlue() - q.getBlue()) });
            }
        return pire;
    };
    const auto zone = ecran().getBounds();
    for (float echelle : { 1.0f, 2.0f })
    {
        // A block makes 2 columns, so 600 blocks give 1200 for a plot 880 pixels wide.
        jouerBruit (600);   // more than a plot's width
        editeur->createComponentSnapshot (zone, true, echelle);
        for (int image = 0; image < 12; ++image)
        {
            const int blocs = 1 + image % 4;   // 2 to 8 new columns, as between two ticks
            jouerBruit (blocs);
            const auto avant = ecran().colonnesTracees;
            const auto defile = editeur->createComponentSnapshot (zone, true, echelle);
            // The cost follows the new columns plus a fixed margin, not the width: 3 blocks allow
            // 6 columns and twice margeTraces.
            EXPECT_EQ (ecran().colonnesTracees - avant, 2 * blocs + 2 * GateEditor::Ecran::margeTraces) << echelle;

            const auto memes = ecran().colonnesTracees;
            editeur->createComponentSnapshot (zone, true, echelle);
            EXPECT_EQ (ecran().colonnesTracees, memes) << "nothing new: no column drawn again";

            if (image % 4 == 3)
            {
                // Dropping the layer forces a full redraw of the same data, as no audio is played
                // in between. With a check on each fourth frame, small scrolling errors have four
                // steps to add up before the comparison.
                ecran().couche = {};
                const auto entiere = editeur->createComponentSnapshot (zone, true, echelle);
                EXPECT_LE (ecart (defile, entiere), 2) << "scale " << echelle << ", frame " << image;
            }
        }
    }
}
