/*
 * Drives an open editor window and reads back what it shows: size, palette, status line, tooltips,
 * layout, cached layers, and its life beside a running audio thread. Most cases write processor
 * state through pourEssais(), call timerCallback() by hand, then read the editor's members or the
 * pixels of a snapshot. Cases that need a processor in some other state build their own, always
 * before its editor. The editors share paletteActuelle, so a case that moves it must end with it
 * back on CLAIR.
 */
#include "aides_editeur.h"

#include "editeur/logo.h"

#include <thread>

namespace
{
struct Fenetre : EditeurOuvert, ::testing::Test
{
    // Stands in for the automatic setting: text first, state second, then one tick so that the
    // editor picks up both.
    void message (juce::String const& texte, int etat)
    {
        {
            // The lock ends with this block, before the tick: std::mutex is not recursive, so a
            // tick that took it on this thread would deadlock.
            std::lock_guard<std::mutex> garde (processeur.pourEssais().automatique.verrou);
            processeur.pourEssais().automatique.message = texte;
        }
        processeur.pourEssais().automatique.etat.store (etat);
        editeur->timerCallback();
    }

    // Pixels of the status line that are close to a colour, in its first `largeur` pixels.
    int pixels (juce::Colour c, int largeur = 1040)
    {
        // From x = 22 the default width runs past the window's 1040 pixels; the snapshot is
        // clipped to the component, so the loops go by the image's own size.
        const auto im = editeur->createComponentSnapshot ({ 22, 608, largeur, 18 });
        int n = 0;
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
            {
                const auto p = im.getPixelAt (x, y);
                // Every channel must be within 29 steps of the wanted colour, which lets in some
                // of the softened edges of the text.
                n += std::abs (p.getRed() - c.getRed()) < 30 && std::abs (p.getGreen() - c.getGreen()) < 30
                     && std::abs (p.getBlue() - c.getBlue()) < 30;
            }
        return n;
    }
};
} // namespace

TEST_F (Fenetre, WindowIsLightWhateverTheSystemSays)
{
    EXPECT_EQ (editeur->getWidth(), 1040);
    EXPECT_EQ (editeur->getHeight(), 680);
    EXPECT_FALSE (editeur->isResizable());
    EXPECT_EQ (paletteActuelle, &CLAIR);

    // Dark, then light again: the window and its tooltips stay light.
    editeur->suivi->verifier (! editeur->suivi->sombre);
    // Each call passes the opposite of what is held at that moment, so the pair goes both ways
    // whichever theme the machine starts in.
    editeur->suivi->verifier (! editeur->suivi->sombre);
    EXPECT_EQ (paletteActuelle, &CLAIR);
    auto& look = editeur->lookInfobulles;
    EXPECT_EQ (look.findColour (juce::TooltipWindow::backgroundColourId), juce::Colour (0xFFFFFFFF));
    EXPECT_EQ (look.findColour (juce::TooltipWindow::textColourId), CLAIR.texte);
    EXPECT_EQ (look.findColour (juce::TooltipWindow::outlineColourId), CLAIR.bordControle);

    // A second editor changes nothing for the first; closing it neither.
    paletteActuelle = &SUR_DECOR;
    {
        // The palette was moved to SUR_DECOR just before, so finding CLAIR proves that the
        // constructor sets it.
        GateEditor autre (processeur);
        EXPECT_EQ (paletteActuelle, &CLAIR);
    }
    // Closing must not put back the SUR_DECOR that the second editor found on opening.
    EXPECT_EQ (paletteActuelle, &CLAIR);
}

TEST_F (Fenetre, StatusLineShowsLatencyHubLinkAndAutoMessages)
{
    auto l = editeur->ligneEtat();
    EXPECT_FALSE (l.message);
    EXPECT_EQ (l.texte, fr (u8"Détection liée en stéréo, anticipée de Lookahead : le début des mots n'est jamais coupé · latence 5,0 ms (compensée par le logiciel)"));

    processeur.pourEssais().membre.connecte.store (true);
    // The counter is compared with its value before the tick, since opening the editor may already
    // have painted the line.
    const int avant = editeur->repeintsEtat;
    editeur->timerCallback();
    EXPECT_EQ (editeur->repeintsEtat, avant + 1);
    EXPECT_TRUE (editeur->ligneEtat().texte.endsWith (fr (u8"(compensée par le logiciel) · relié à Orvalune")));
    editeur->timerCallback();
    EXPECT_EQ (editeur->repeintsEtat, avant + 1) << "a tick that changed nothing repaints nothing";
    processeur.pourEssais().membre.connecte.store (false);
    editeur->timerCallback();
    EXPECT_TRUE (editeur->ligneEtat().texte.endsWith (fr (u8"(compensée par le logiciel)")));

    // Counted before any message: the backdrop may hold reddish pixels of its own, so the later
    // checks allow for this base.
    const int rouges = pixels (SUR_DECOR.prefixeAuto, 60);
    message (fr (u8"Voix : Threshold −38 dB"), quilmar::autoreglage::pose);
    l = editeur->ligneEtat();
    EXPECT_TRUE (l.message);
    EXPECT_FALSE (l.echec);
    // The latency stays filled in while a message is up.
    EXPECT_EQ (l.latence, "5,0");
    EXPECT_GT (pixels (SUR_DECOR.prefixeAuto, 60), rouges + 20) << "the red AUTO prefix";

    message (fr (u8"Auto : je n'ai rien entendu."), quilmar::autoreglage::echec);
    EXPECT_TRUE (editeur->ligneEtat().echec);
    EXPECT_LT (pixels (SUR_DECOR.prefixeAuto, 60), rouges + 5) << "no prefix on a failure";
    EXPECT_GT (pixels (SUR_DECOR.alerte), 20) << "the failure is amber";
    message ({}, quilmar::autoreglage::repos);
}

TEST (FenetreSansAudio, LatencyIsWhatTheProcessorReports)
{
    // An unknown rate reads 5,0; a rate set on a processor never prepared (the Standalone with
    // no audio device) has reported nothing yet; once prepared, L samples at that rate.
    struct Cas { double frequence; bool prepare; char const* attendu; };
    // The expected text has one decimal. At 44100 Hz, 5 ms is 220.5 samples; rounded to 220 (4.989
    // ms) or 221 (5.011 ms), it still reads 5,0. At 8000 Hz it is exactly 40 samples.
    for (auto c : { Cas { 0.0, false, "5,0" }, Cas { 44100.0, false, "0,0" }, Cas { 48000.0, true, "5,0" },
                    Cas { 44100.0, true, "5,0" }, Cas { 8000.0, true, "5,0" } })
    {
        GateProcessor processeur { false };
        if (c.frequence > 0.0)
            processeur.setRateAndBufferSizeDetails (c.frequence, 512);
        // prepareToPlay does not itself record the rate in JUCE's base class, hence the call
        // before it, in a host's usual order.
        if (c.prepare)
            processeur.prepareToPlay (c.frequence, 512);
        // Declared after the processor it refers to, so it is destroyed first.
        GateEditor editeur (processeur);
        EXPECT_EQ (editeur.ligneEtat().latence, c.attendu) << c.frequence << (c.prepare ? " prepared" : "");
    }
}

TEST_F (Fenetre, TooltipsComeFromWhatThePointerRestsOn)
{
    // A knob's name, end labels and value carry its tooltip; its dial, the inner slider, none.
    editeur->setVisible (true);   // as the host shows it
    // The editor had to be made visible first: getComponentAt finds nothing in a hidden component.
    struct Cas { juce::Point<int> point; juce::Component* attendu; bool bulle; };
    auto& b = *editeur->seuil;
    auto& petit = *editeur->attaque;
    // Points are a control's position plus an offset inside it. The large knob is 226 x 222 with
    // its dial at (50, 41), 126 x 126: (113, 104) is the dial's centre, while y = 10 lies above it
    // and y = 190 below its end at 167.
    for (auto const& c : { Cas { b.getPosition() + juce::Point<int> (113, 10), &b, true },
                           Cas { b.getPosition() + juce::Point<int> (113, 190), &b, true },
                           Cas { b.getPosition() + juce::Point<int> (113, 104), &b.curseur, false },
                           Cas { petit.getPosition() + juce::Point<int> (58, 6), &petit, true },
                           Cas { petit.getPosition() + juce::Point<int> (58, 51), &petit.curseur, false },
                           Cas { editeur->ecran->getPosition() + juce::Point<int> (400, 100), editeur->ecran.get(), true },
                           Cas { editeur->externe->getPosition() + juce::Point<int> (50, 5), editeur->externe.get(), true } })
    {
        auto* sous = editeur->getComponentAt (c.point);
        ASSERT_EQ (sous, c.attendu) << c.point.toString();
        // What the tooltip window asks the component under the pointer (it answers only in
        // a foreground process, so the question is asked here directly).
        auto* client = dynamic_cast<juce::TooltipClient*> (sous);
        ASSERT_NE (client, nullptr);
        EXPECT_EQ (client->getTooltip().isNotEmpty(), c.bulle) << c.point.toString();
    }
    EXPECT_EQ (editeur->infobulles->getParentComponent(), editeur.get()) << "the tooltip window lives in the editor";
}

TEST_F (Fenetre, ControlsSitWhereTheLayoutSays)
{
    EXPECT_EQ (editeur->seuil->getBounds(), juce::Rectangle<int> (38, 308, 226, 222));
    EXPECT_EQ (editeur->sortie->getBounds(), juce::Rectangle<int> (889, 466, 117, 116));
    EXPECT_EQ (editeur->boutonAuto->getBounds(), juce::Rectangle<int> (828, 14, 196, 32));
    // Relative to the knob, not the window: the dial starts at (38 + 50, 308 + 41) = (88, 349) in
    // the editor.
    EXPECT_EQ (editeur->seuil->curseur.getBounds(), juce::Rectangle<int> (50, 41, 126, 126));
    EXPECT_EQ (editeur->boutonAuto->getTooltip().length(),
               fr (u8"Auto : lance la lecture et clique. Il écoute ta piste 6 secondes, puis règle les boutons d'après le son. Clique encore pour revenir aux réglages d'avant. Il mesure le bruit de fond et le niveau de ta piste, place le Threshold entre les deux et choisit le reste d'après l'instrument.").length());
}

TEST_F (Fenetre, LogoEndsBeforeTheTagline)
{
    auto const& t = logo::lesTraces();
    ASSERT_FALSE (t.mot.isEmpty());
    // With h = 15, s is 0.28125 and u is 0.02, so the word should start at 16 + 25.59 + 5.25 =
    // 46.84.
    const float h = 15.0f, s = 1.5f * h / 80.0f, u = h / 750.0f;
    auto mot = t.mot;
    // Scaling comes first, so the offsets are in window pixels. The 37 units taken off, 0.74 pixel
    // here, cancel the blank before the outline's first point.
    mot.applyTransform (juce::AffineTransform::scale (u).translated (16.0f + 91.0f * s + 0.35f * h - 37.0f * u, 30.0f + 0.5f * h));
    const auto b = mot.getBounds();
    EXPECT_NEAR (b.getX(), 16.0f + 91.0f * s + 0.35f * h, 0.01f);
    EXPECT_LT (b.getRight(), 16.0f + 141.0f - 5.0f);
    EXPECT_GT (b.getRight(), 16.0f + 100.0f);
    EXPECT_NEAR (b.getCentreY(), 30.0f, 2.5f);
}

TEST_F (Fenetre, UnchangingLayerIsDrawnOncePerSizeScaleAndPalette)
{
    const juce::Rectangle<int> panneau (40, 560, 4, 4);   // panel body, away from every control
    auto fond = [&] (float echelle) { return editeur->createComponentSnapshot (panneau, true, echelle).getPixelAt (1, 1); };
    const auto clair = fond (1.0f);
    // Read after the first snapshot, which has already drawn the layer for scale 1.
    const int rendus = editeur->rendusFixes;
    for (int k = 0; k < 3; ++k)
        fond (1.0f);
    EXPECT_EQ (editeur->rendusFixes, rendus) << "repaints only copy the layer";

    fond (2.0f);
    EXPECT_EQ (editeur->rendusFixes, rendus + 1) << "a new scale draws it again";

    // Nothing tells the editor about this change: the next paint has to notice the new pointer by
    // itself.
    paletteActuelle = &SUR_DECOR;
    EXPECT_NE (fond (2.0f), clair) << "the palette in force shows at once";
    EXPECT_EQ (editeur->rendusFixes, rendus + 2);
    paletteActuelle = &CLAIR;
    // Also leaves the shared palette as the other cases expect it.
    EXPECT_EQ (fond (1.0f), clair);
}

TEST_F (Fenetre, DecorIsRenderedAtThePhysicalScale)
{
    for (float echelle : { 1.0f, 2.0f })
    {
        editeur->createComponentSnapshot (editeur->getLocalBounds(), true, echelle);
        // At scale 2 this gives 2080 x 1360, the size of the source photograph checked below.
        EXPECT_EQ (editeur->decor->rendu().getWidth(), juce::roundToInt (1040 * echelle));
        EXPECT_EQ (editeur->decor->rendu().getHeight(), juce::roundToInt (680 * echelle));
    }
    EXPECT_EQ (editeur->decor->source().getWidth(), 2080);
    EXPECT_EQ (editeur->decor->source().getHeight(), 1360);

    // A photograph that cannot be decoded leaves a flat dark fill.
    char const faux[] = "pas une image";
    quilmar::decor::Fond fond (faux, (int) sizeof (faux));
    // Starts out transparent, so an opaque pixel can only come from the fill.
    juce::Image image (juce::Image::ARGB, 40, 30, true);
    juce::Graphics g (image);
    fond.dessiner (g, 40, 30);
    EXPECT_EQ (image.getPixelAt (20, 15), juce::Colour (0xFF1A1A22));
}

TEST (FenetreSousAudio, EditorsComeAndGoWhileAudioRuns)
{
    GateProcessor processeur;
    processeur.setRateAndBufferSizeDetails (48000.0, 256);
    processeur.prepareToPlay (48000.0, 256);
    std::atomic<bool> fini { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> b (processeur.getTotalNumInputChannels(), 256);
        juce::MidiBuffer m;
        juce::Random hasard (3);
        // processBlock works in place, so the noise, within ±0.15, is written afresh for each
        // block.
        while (! fini.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    b.setSample (c, i, 0.3f * (hasard.nextFloat() - 0.5f));
            processeur.processBlock (b, m);
        }
    });
    for (int k = 0; k < 30; ++k)
    {
        // Owned by this pass and destroyed at its end; otherwise createEditorIfNeeded would hand
        // back the same editor next time.
        std::unique_ptr<juce::AudioProcessorEditor> e (processeur.createEditorIfNeeded());
        auto* editeur = dynamic_cast<GateEditor*> (e.get());
        ASSERT_NE (editeur, nullptr);
        for (int tic = 0; tic < 3; ++tic)
            editeur->timerCallback();
        if (k % 10 == 0)
            editeur->createComponentSnapshot (editeur->getLocalBounds());
    }
    // The flag must be set before the join, or the audio loop would never end; the join must come
    // before the processor goes.
    fini.store (true);
    audio.join();
    EXPECT_EQ (processeur.getActiveEditor(), nullptr);
}

TEST_F (Fenetre, OpaqueLayersCopiedLookAsTheBlendedOnes)
{
    // A playing frame through RGB layers against the same frame through ARGB layers (blended, as
    // before), both onto black as a host's window lies: the same pixels, at both scales.
    jouer (0.3f, 200);
    editeur->timerCallback();
    auto image = [&] (juce::Image::PixelFormat format, float echelle) {
        editeur->formatCouches = format;
        // Emptied so that the screen cannot reuse a layer drawn for the previous format or scale.
        editeur->ecran->couche = {};
        const int l = juce::roundToInt (1040 * echelle), h = juce::roundToInt (680 * echelle);
        juce::Image im (juce::Image::ARGB, l, h, false);
        // Opaque black everywhere: blending over pixels left unset would make the comparison
        // meaningless.
        im.clear (im.getBounds(), juce::Colours::black);
        juce::Graphics g (im);
        g.addTransform (juce::AffineTransform::scale (echelle));
        editeur->paintEntireComponent (g, true);
        return im;
    };
    for (float echelle : { 1.0f, 2.0f })
    {
        // ARGB is drawn first and RGB second, so the layers left in the editor are the RGB ones
        // whose format is checked below.
        const auto ancienne = image (juce::Image::ARGB, echelle), nouvelle = image (juce::Image::RGB, echelle);
        int differents = 0;
        for (int y = 0; y < ancienne.getHeight(); ++y)
            for (int x = 0; x < ancienne.getWidth(); ++x)
                differents += ancienne.getPixelAt (x, y) != nouvelle.getPixelAt (x, y);
        EXPECT_EQ (differents, 0) << echelle;
        EXPECT_EQ (editeur->fixe.getFormat(), juce::Image::RGB);
        EXPECT_EQ (editeur->ecran->couche.getFormat(), juce::Image::RGB);
    }
}
