/*
 * Lays out and paints the gate's window and turns parameter values into the French text shown on
 * the knobs. The constructor creates the child components first, then sizes the window, which runs
 * the layout. Painting has two layers: background, panel, logo and captions are rendered once into
 * the image `fixe`, and paint() copies the part it needs before drawing the status line live on
 * top. A timer compares the processor's state with the last values seen and repaints the status
 * line or the external switch when they differ.
 */
#include "editeur/editeur.h"

#include "editeur/logo.h"
#include "processeur/processeur.h"

#include <cmath>

namespace
{
// Logical units, not physical pixels. The fixed offsets in resized() are laid out for this size:
// the panel ends at 302 + 300 = 602 and the status line at 626, inside the 680 of height.
constexpr int largeurFenetre = 1040, hauteurFenetre = 680;

using quilmar::francais::moins;
using quilmar::francais::nombre;

// The knobs' numbers: fixed places, or the framework's shortest form, or half to even.
juce::String decimales (double v, int n) { return nombre (v, n); }
// A count of 0 does not ask JUCE for an integer: it then writes the digits the value needs, so
// 12.5 keeps its decimal here.
juce::String general (double v) { return quilmar::francais::ecrit (juce::String (v, 0)); }
juce::String entierPair (double v) { return nombre (std::nearbyint (v), 0); }
} // namespace

// The knob's sign rule, shared with the display's threshold tag.
juce::String signe (double v)
{
    // Rounding comes before the choice of sign, so a value that displays as zero gets no sign:
    // −0.04 rounds to zero and has no prefix, while −0.06 becomes −0.1 and takes the minus. The
    // digits are then written from the absolute value, which also drops a negative zero.
    const double x = std::round (v * 10.0) / 10.0;
    const juce::String prefixe = x > 0 ? juce::String ("+") : x < 0 ? moins() : juce::String();
    return prefixe + decimales (std::abs (x), 1);
}

namespace format
{
juce::String decibels (double v) { return signe (v) + " dB"; }
// The small tolerance lets a value a hair above −80 still read as −∞; −79.9 is written as a
// number.
juce::String plage (double v) { return v <= -79.999999 ? moins() + fr ("∞") : decibels (v); }
juce::String ratio (double v)
{
    // Same idea as in plage: the top of the travel is recognised with a tolerance, not by exact
    // equality.
    if (v >= 29.999999)
        return fr ("∞ · GATE");
    // Above this limit one fixed decimal would round up to 10.0, so the form changes just before:
    // 9.94 still gives 9.9.
    return "1:" + (v < 9.95 ? decimales (v, 1) : general (v));
}
juce::String duree (double v)
{
    // Each limit sits where the finer precision would round over to the next power of ten: 0.994
    // is written with two decimals as 0.99, 0.996 with one as 1.0, 9.94 as 9.9, and 9.96 as the
    // integer 10.
    if (v < 0.995)
        return decimales (v, 2) + " ms";
    if (v < 9.95)
        return decimales (v, 1) + " ms";
    return entierPair (v) + " ms";
}
juce::String decibelsSimples (double v) { return decimales (v, 1) + " dB"; }
juce::String hertz (double v)
{
    // Same switch as for the ratio, but in kilohertz: 4200 Hz is divided to 4.2 and keeps one
    // decimal, and from 9950 Hz up the shortest form takes over.
    if (v >= 1000.0)
        return (v < 9950.0 ? decimales (v / 1000.0, 1) : general (v / 1000.0)) + " kHz";
    return entierPair (v) + " Hz";
}
// Half a hertz below 20000 already counts as the end of the travel, so a value that is not exactly
// 20000 after conversion still reads Off.
juce::String passeBas (double v) { return v >= 19999.5 ? juce::String ("Off") : hertz (v); }
juce::String millisecondes (double v) { return decimales (v, 1) + " ms"; }
juce::String pourcent (double v) { return entierPair (v) + " %"; }
} // namespace format

namespace bulles
{
// Raw UTF-8 bytes, turned into juce::String by fr() when the tooltips are set. They fit char
// const* as long as u8 literals have type char, so a build with C++20's char8_t would reject them.
// The figures quoted in these texts are plain words: nothing updates them when the behaviour they
// describe changes.
char const* const ecran = u8"L'onde qui défile (en dB : on voit le souffle). En gris ce qui arrive, en ROUGE ce qui passe ; les moments où la porte est ouverte sont surlignés. La ligne blanche est le Threshold : GLISSE-LA à la souris (double-clic : −40 dB). La ligne fine en dessous : là où la porte se referme (Threshold − Hysteresis). En bas, le gain ; à droite, la réduction en ce moment.";
char const* const seuil = u8"Threshold : le seuil. Quand la piste le dépasse, la porte s'ouvre et le son passe tel quel ; en dessous, il est baissé (de Range au plus). Place-le entre le souffle et ta voix — tu peux aussi glisser la ligne blanche sur l'onde.";
char const* const plage = u8"Range : de combien la porte fermée baisse le son. −6 dB : en douceur (le souffle reste, plus discret) ; tout en bas, −∞ : le silence complet.";
char const* const ratio = u8"Ratio : la pente sous le seuil. 1:2 = expandeur doux (chaque dB sous le seuil en retire un de plus : très naturel sur une voix) ; plus haut, plus franc ; tout en haut, ∞ = le gate franc (Range d'un coup).";
char const* const attaque = u8"Attack : la vitesse d'ouverture (le temps pour s'ouvrir à 90 %). Court pour une batterie, quelques ms pour une voix. Avec Lookahead, la porte s'ouvre AVANT le son : rien n'est coupé.";
char const* const maintien = u8"Hold : une fois le son retombé sous le seuil, la porte reste encore ouverte ce temps-là avant de se fermer (elle ne se ferme pas entre deux syllabes).";
char const* const relache = u8"Release : la vitesse de fermeture (le temps pour se fermer à 90 % : −20 dB). Court : la batterie est resserrée ; 150 à 250 ms sur une voix : le souffle s'efface en douceur.";
char const* const hysteresis = u8"Hysteresis : la porte s'ouvre au Threshold, mais ne se referme que plus bas (Threshold − Hysteresis) : pas de « mitraillette » quand le son hésite autour du seuil.";
char const* const hpf = u8"SC HPF : le détecteur n'écoute pas le grave sous cette fréquence (un grondement, la clim, le kick dans le micro de la caisse claire). Le son, lui, n'est pas filtré.";
char const* const lpf = u8"SC LPF : le détecteur n'écoute pas l'aigu au-dessus de cette fréquence (isoler le kick : 150 Hz ; pas de déclenchement sur le charley). Off : tout est écouté. Le son, lui, n'est pas filtré.";
// The 5 ms quoted here is also the value latence() falls back on; keep the two in step.
char const* const anticipation = u8"Lookahead : le détecteur entend chaque son jusqu'à 5 ms avant qu'il n'arrive : la porte est déjà ouverte, le début des mots et des coups n'est jamais coupé. (Le plugin a toujours 5 ms de latence, compensées par le logiciel.)";
char const* const mix = u8"Mix : le mélange avec le son d'origine. DRY = la piste sans le gate, WET = tout traité (en dessous de 100 %, le bruit est baissé moins fort).";
char const* const sortie = u8"Output : le volume de sortie.";
char const* const detection = u8"Detection : PEAK réagit aux crêtes (rapide et sûr : rien n'est coupé ; conseillé), RMS au niveau moyen (plus doux, ignore les petits clics).";
char const* const ecoute = u8"Key Listen : pour régler SC HPF et SC LPF. Tu entends ce que le détecteur entend (la clé filtrée). Pense à l'éteindre ensuite !";
char const* const externe = u8"SC Ext : la porte écoute l'entrée sidechain externe (une autre piste, branchée dans ton logiciel) au lieu de la piste elle-même — par exemple, ouvrir une basse au rythme du kick. La diode s'allume quand une entrée est branchée.";
char const* const autoDebut = u8"Auto : lance la lecture et clique. Il écoute ta piste 6 secondes, puis règle les boutons d'après le son. Clique encore pour revenir aux réglages d'avant.";
// The leading space separates this from autoDebut: the constructor joins the two into a single
// tooltip.
char const* const autoFin = u8" Il mesure le bruit de fond et le niveau de ta piste, place le Threshold entre les deux et choisit le reste d'après l'instrument.";
} // namespace bulles

GateEditor::GateEditor (GateProcessor& p) : juce::AudioProcessorEditor (p), processeur (p), vue (p.vue())
{
    // Created before anything that may call appliquerTheme(), which dereferences it. The tooltip
    // appears after 500 ms of hovering.
    infobulles = std::make_unique<juce::TooltipWindow> (this, 500);
    suivi = std::make_unique<quilmar::theme::Suivi> ([this] (bool s) { appliquerTheme (s); });

    // The painting code dereferences this pointer, so it is set before the window can be drawn.
    paletteActuelle = &CLAIR;
    decor = std::make_unique<quilmar::decor::Fond> (quilmar::decor::photographie(),
                                                     quilmar::decor::taillePhotographie());

    ecran = std::make_unique<Ecran> (vue);
    ecran->setTooltip (fr (bulles::ecran));
    addAndMakeVisible (*ecran);

    auto& etat = vue.parametres;
    // Creates one knob, gives it its tooltip and adds it to the window. The identifier must name
    // an existing parameter, because the result of parametreDe is dereferenced without a test. `f`
    // is a plain function pointer, so a formatter cannot capture anything; `aide` may be null.
    // Returning the unique_ptr moves ownership but not the component, so the window's link to it
    // stays valid.
    auto bouton = [&] (char const* id, bool grand, Bouton::Couleur c, juce::String (*f) (double), char const* aide,
                       char const* bulle) {
        auto b = std::make_unique<Bouton> (etat, *parametreDe (id), grand, c, f, aide);
        b->setTooltip (fr (bulle));
        addAndMakeVisible (*b);
        return b;
    };
    using B = Bouton;
    seuil = bouton ("seuil", true, B::Rouge, format::decibels, u8"en dessous, c'est baissé", bulles::seuil);
    plage = bouton ("plage", false, B::Rouge, format::plage, nullptr, bulles::plage);
    ratio = bouton ("ratio", false, B::Rouge, format::ratio, nullptr, bulles::ratio);
    attaque = bouton ("attaque", false, B::Rouge, format::duree, nullptr, bulles::attaque);
    maintien = bouton ("maintien", false, B::Rouge, format::duree, nullptr, bulles::maintien);
    relache = bouton ("relache", false, B::Rouge, format::duree, nullptr, bulles::relache);
    hysteresis = bouton ("hysteresis", false, B::Rouge, format::decibelsSimples, nullptr, bulles::hysteresis);
    hpf = bouton ("hpf", false, B::Rouge, format::hertz, nullptr, bulles::hpf);
    lpf = bouton ("lpf", false, B::Rouge, format::passeBas, nullptr, bulles::lpf);
    anticipation = bouton ("anticipation", false, B::Rouge, format::millisecondes, nullptr, bulles::anticipation);
    mix = bouton ("mix", false, B::Neutre, format::pourcent, nullptr, bulles::mix);
    sortie = bouton ("sortie", false, B::Neutre, format::decibels, nullptr, bulles::sortie);

    // getParameter returns null for an unknown identifier, and it is dereferenced at once: the
    // name must match the declared parameter exactly.
    detection = std::make_unique<Selecteur> (*etat.getParameter ("detection"));
    detection->setTooltip (fr (bulles::detection));
    addAndMakeVisible (*detection);

    ecoute = std::make_unique<Interrupteur> (etat, *parametreDe ("ecoute"));
    ecoute->etatTexte = [] (bool on) { return on ? fr (u8"tu entends la clé") : fr (u8"écouter la clé"); };
    ecoute->setTooltip (fr (bulles::ecoute));
    addAndMakeVisible (*ecoute);

    externe = std::make_unique<Interrupteur> (etat, *parametreDe ("externe"));
    // The callable itself is copied, not its result, so the condition and the text below both ask
    // for the current connection each time they run.
    auto branche = vue.lateralBranche;
    externe->condition = branche;
    // Three texts for two inputs: switched off, the connection does not matter; switched on, the
    // text says whether an input is plugged in.
    externe->etatTexte = [branche] (bool on) {
        if (! on)
            return fr (u8"la piste elle-même");
        return branche() ? fr (u8"entrée branchée") : fr (u8"aucune entrée");
    };
    externe->setTooltip (fr (bulles::externe));
    addAndMakeVisible (*externe);

    boutonAuto = std::make_unique<BoutonAuto> (vue);
    boutonAuto->setTooltip (fr (bulles::autoDebut) + fr (bulles::autoFin));
    boutonAuto->majEtat();
    // ligneEtat() reads the auto state live for its failure colour, so the status line is redrawn
    // after a click without waiting for its text to change.
    boutonAuto->apresClic = [this] { repaint (zoneEtat.getIntersection (getLocalBounds())); };
    addAndMakeVisible (*boutonAuto);

    // Starting from the current values keeps the first tick from seeing a change that did not
    // happen.
    relie = vue.relie();
    lateralVu = vue.lateralBranche();

    // Calls resized() immediately, which places every child through its pointer; all of them must
    // exist by now.
    setSize (largeurFenetre, hauteurFenetre);
    setResizable (false, false);

    // The tooltip window keeps a pointer to this look, which belongs to the editor; the destructor
    // takes it back.
    infobulles->setLookAndFeel (&lookInfobulles);
    appliquerTheme (false);

    repaint();
    // About 30 ticks a second. Started last, since the callback uses the children and the
    // last-seen values.
    startTimer (33);
}

GateEditor::~GateEditor()
{
    // No tick may arrive while the children are being destroyed.
    stopTimer();
    // Detaches the look before the members go, so the tooltip window does not point to a destroyed
    // look, whatever the order of destruction.
    infobulles->setLookAndFeel (nullptr);
}

void GateEditor::appliquerTheme (bool)
{
    // The window is always light: it lies on its own photograph, not on the system's colours.
    paletteActuelle = &CLAIR;
    lookInfobulles.setColour (juce::TooltipWindow::backgroundColourId, CLAIR.fondInfobulle);
    lookInfobulles.setColour (juce::TooltipWindow::textColourId, CLAIR.texte);
    lookInfobulles.setColour (juce::TooltipWindow::outlineColourId, CLAIR.bordControle);
    // Setting colours on a look notifies no component; this call makes the tooltip window take
    // them up.
    infobulles->sendLookAndFeelChange();
}

void GateEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    juce::ignoreUnused (H);
    zoneEntete = { 16, 12, W - 32, 36 };
    zoneEcran = { 16, 56, W - 32, 236 };
    zonePanneau = { 16, 302, W - 32, 300 };
    zoneEtat = { 22, 608, W - 44, 18 };
    // The zones above can be computed without children. `ecran` stands for all of them: the
    // constructor calls setSize after the last one is made.
    if (ecran == nullptr)
        return;

    const int px = zonePanneau.getX(), py = zonePanneau.getY();
    ecran->setBounds (zoneEcran);
    seuil->setBounds (px + 22, py + 6, 226, 222);
    // The small knobs share columns 117 wide starting at px + 288: 405, 522, 639, 756 and 873
    // follow. The second row reuses them, so hpf falls under plage and mix under relache; the
    // column at 522 holds the two switches instead.
    plage->setBounds (px + 288, py + 14, 117, 116);
    ratio->setBounds (px + 405, py + 14, 117, 116);
    attaque->setBounds (px + 522, py + 14, 117, 116);
    maintien->setBounds (px + 639, py + 14, 117, 116);
    relache->setBounds (px + 756, py + 14, 117, 116);
    hysteresis->setBounds (px + 873, py + 14, 117, 116);
    hpf->setBounds (px + 288, py + 164, 117, 116);
    lpf->setBounds (px + 405, py + 164, 117, 116);
    anticipation->setBounds (px + 639, py + 164, 117, 116);
    mix->setBounds (px + 756, py + 164, 117, 116);
    sortie->setBounds (px + 873, py + 164, 117, 116);
    detection->setBounds (px + 40, py + 232, 190, 62);
    ecoute->setBounds (px + 528, py + 166, 105, 58);
    externe->setBounds (px + 528, py + 228, 105, 58);
    // Aligned on the header's right edge and centred in its height: 12 + 18 − 16 puts its top at
    // 14.
    boutonAuto->setBounds (zoneEntete.getRight() - 196, zoneEntete.getY() + zoneEntete.getHeight() / 2 - 16, 196, 32);

    // The decor receives the same rectangles and corner radii as the surfaces laid over it; the
    // panel's radius of 10 is repeated in dessinerFixe().
    decor->changerPanneaux ({ { zoneEcran.toFloat(), 10.0f },
                              { zonePanneau.toFloat(), 10.0f },
                              { boutonAuto->getBounds().toFloat(), 7.0f } });
    // Drops the cached layer: paint() compares sizes, palette and format, and would not notice
    // that a child has moved.
    fixe = {};
}

juce::String GateEditor::latence() const
{
    const double f = processeur.getSampleRate();
    // Written as a negation so that a NaN rate is caught along with zero, the rate before the host
    // has prepared the processor. Otherwise samples become milliseconds: 240 samples at 48000 Hz
    // give 5.0.
    if (! (f > 0.0))
        return decimales (5.0, 1);
    return decimales ((double) processeur.getLatencySamples() * 1000.0 / f, 1);
}

GateEditor::LigneEtat GateEditor::ligneEtat() const
{
    LigneEtat l;
    // Filled in for both cases: the standing sentence includes it, and dessinerEtat() draws it
    // separately beside a message.
    l.latence = latence();
    if (messageEtat.isEmpty())
    {
        l.texte = fr (u8"Détection liée en stéréo, anticipée de Lookahead : le début des mots n'est jamais coupé · latence ")
                  + l.latence + fr (u8" ms (compensée par le logiciel)");
        // The live flag: a repaint between two ticks must not show the previous link state.
        if (vue.relie())
            l.texte << fr (u8" · relié à Orvalune");
        return l;
    }
    l.message = true;
    l.echec = vue.etatAuto().etat == quilmar::autoreglage::echec;
    l.texte = messageEtat;
    return l;
}

void GateEditor::paint (juce::Graphics& g)
{
    float echelle = g.getInternalContext().getPhysicalPixelScaleFactor();
    // A scale below 1, or NaN, is raised to 1, so the layer has at least one pixel per logical
    // unit and is shrunk when drawn.
    if (! (echelle > 1.0f))
        echelle = 1.0f;
    // The display paints its plot and lane opaque: nothing of the window needs to go under them.
    if (ecran != nullptr && ecran->isVisible())
        if (const auto opaque = ecran->zoneOpaque (echelle); ! opaque.isEmpty())
            g.excludeClipRegion (opaque + ecran->getPosition());
    // The layer's size in physical pixels: at a scale of 1.5, 1040 × 680 becomes 1560 × 1020.
    const int lp = juce::roundToInt (echelle * (float) getWidth());
    const int hp = juce::roundToInt (echelle * (float) getHeight());
    if (lp >= 1 && hp >= 1)
    {
        // The layer is rebuilt when it is missing, for instance after resized(), or when its size,
        // palette or pixel format no longer matches. Anything else that changes what
        // dessinerFixe() draws must reset `fixe` itself.
        if (! fixe.isValid() || fixe.getWidth() != lp || fixe.getHeight() != hp || paletteFixe != paletteActuelle
            || fixe.getFormat() != formatCouches)
            rendreFixe (lp, hp, echelle);
        g.setOpacity (1.0f);
        // At a whole scale the layer maps pixel for pixel, so a sub-rectangle can be copied
        // without resampling: at 2, the zone's coordinates are doubled to find its source. At 1.5
        // the cast gives 1, the test fails, and the whole layer goes through a transform.
        const int e = (int) echelle;
        if ((float) e == echelle && lp == e * getWidth() && hp == e * getHeight())
        {
            // Only the part being repainted: given the whole layer, the framework first clips
            // every one of its lines.
            const auto zone = g.getClipBounds().getIntersection (getLocalBounds());
            if (! zone.isEmpty())
                g.drawImage (fixe, zone.getX(), zone.getY(), zone.getWidth(), zone.getHeight(), zone.getX() * e,
                             zone.getY() * e, zone.getWidth() * e, zone.getHeight() * e);
        }
        else
            g.drawImageTransformed (fixe, juce::AffineTransform::scale ((float) getWidth() / (float) lp,
                                                                        (float) getHeight() / (float) hp));
    }

    // Drawn over the layer rather than into it, so a new message does not force the layer to be
    // rendered again.
    if (g.clipRegionIntersects (zoneEtat))
        dessinerEtat (g);
}

void GateEditor::rendreFixe (int lp, int hp, float echelle)
{
    ++rendusFixes;
    // Remembered so that paint() can tell when the layer was made with another palette.
    paletteFixe = paletteActuelle;
    fixe = juce::Image (formatCouches, lp, hp, true);
    decor->format = formatCouches;
    juce::Graphics g (fixe);
    // From here on the drawing code works in logical units, the same ones as the layout.
    g.addTransform (juce::AffineTransform::scale (echelle));
    dessinerFixe (g);
    if (ecran != nullptr)
    {
        juce::Graphics::ScopedSaveState etat (g);
        // The clip comes before the change of origin because getBounds() is in the window's
        // coordinates; afterwards the display draws its background from its own (0, 0).
        g.reduceClipRegion (ecran->getBounds());
        g.setOrigin (ecran->getPosition());
        ecran->dessinerFond (g);
        ecran->fondParLaFenetre = true;
        ecran->formatCouche = formatCouches;
    }
}

// Paints from back to front: decor, logo and motto, panel, halo, edges, grooves, captions. It
// reads the bounds of several knobs, so they must exist and be placed.
void GateEditor::dessinerFixe (juce::Graphics& g)
{
    auto const& P = *paletteActuelle;
    auto const& S = SUR_DECOR;
    decor->dessiner (g, getWidth(), getHeight());

    logo::dessinerLogo (g, { (float) zoneEntete.getX(), (float) zoneEntete.getY() + (float) zoneEntete.getHeight() / 2.0f },
                        15.0f, S.logoMot, S.logoDebut, S.logoFin);

    g.setColour (S.texteDiscret);
    g.setFont (police (12.0f, false));
    // The motto starts 141 units in, past the logo; the width is held at zero when the header is
    // too narrow.
    const int largeurDevise = zoneEntete.getWidth() < 142 ? 0 : zoneEntete.getWidth() - 141;
    g.drawText (fr (u8"le gate / expandeur : coupe le bruit entre les phrases, resserre la batterie"),
                juce::Rectangle<int> (zoneEntete.getX() + 141, zoneEntete.getY(), largeurDevise, zoneEntete.getHeight()),
                juce::Justification::centredLeft, false);

    auto const panneau = zonePanneau.toFloat();
    g.setGradientFill (juce::ColourGradient::vertical (P.panneauHaut, panneau.getY(), P.panneauBas, panneau.getBottom()));
    g.fillRoundedRectangle (panneau, 10.0f);

    {
        juce::Graphics::ScopedSaveState etat (g);
        // Keeps the halo inside the panel. Its centre is at y = 302 + 6 + 96 = 404 and its radius
        // is 130, so it would otherwise start at 274, above the panel's top.
        g.reduceClipRegion (zonePanneau);
        const juce::Point<float> c ((float) seuil->getX() + (float) seuil->getWidth() / 2.0f, (float) seuil->getY() + 96.0f);
        g.setGradientFill (juce::ColourGradient (P.signal.withAlpha ((juce::uint8) 0x12), c,
                                                 P.signal.withAlpha ((juce::uint8) 0), c.translated (130.0f, 0.0f), true));
        g.fillEllipse (juce::Rectangle<float> (260.0f, 260.0f).withCentre (c));
    }

    g.setColour (P.bordPanneau);
    // The half-unit inset centres the one-unit stroke inside the edge instead of straddling it.
    g.drawRoundedRectangle (panneau.getX() + 0.5f, panneau.getY() + 0.5f, std::max (panneau.getWidth() - 1.0f, 0.0f),
                            std::max (panneau.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);

    if (zonePanneau.getWidth() - 20 > 0)
    {
        // Starts and stops 10 units in, the corner radius, so the highlight stays on the straight
        // part of the edge.
        g.setColour (P.refletPanneau);
        g.fillRect (zonePanneau.getX() + 10, zonePanneau.getY() + 1, zonePanneau.getWidth() - 20, 1);
    }

    // The grooves run in the gaps between controls: X = 288 lies between the threshold knob,
    // ending at 264, and plage, starting at 304; Y = 452 lies between the rows, which end at 432
    // and start at 466.
    const int X = zonePanneau.getX() + 272;
    const int Y = zonePanneau.getY() + 150;
    const int X2 = mix->getX() - 1;
    // A groove is two lines side by side, one in the groove's colour and one in the edging colour.
    // A zero or negative height draws nothing.
    auto vertical = [&] (int x, int haut, int bas) {
        if (bas - haut <= 0)
            return;
        g.setColour (P.sillonVertical);
        g.fillRect (x, haut, 1, bas - haut);
        g.setColour (P.lisere);
        g.fillRect (x + 1, haut, 1, bas - haut);
    };
    vertical (X, zonePanneau.getY() + 20, zonePanneau.getBottom() - 20);
    if (zonePanneau.getRight() - 20 - (X + 20) > 0)
    {
        g.setColour (P.sillonHorizontal);
        g.fillRect (X + 20, Y, zonePanneau.getRight() - 20 - (X + 20), 1);
        g.setColour (P.lisere);
        g.fillRect (X + 20, Y + 1, zonePanneau.getRight() - 20 - (X + 20), 1);
    }
    vertical (X2, Y + 14, zonePanneau.getBottom() - 14);

    g.setFont (espacee (police (8.5f, true)));
    g.setColour (P.discret (P.texteDiscret, 0.55f));
    // The captions take their horizontal position from the first knob of each group, so they
    // follow it if its column moves.
    g.drawText ("LA PORTE", plage->getX() + 8, zonePanneau.getY() + 3, 300, 11, juce::Justification::centredLeft, true);
    g.drawText (fr (u8"LE DÉTECTEUR"), hpf->getX() + 8, Y + 3, 335, 11, juce::Justification::centredLeft, true);
    g.drawText ("LA SORTIE", mix->getX() + 8, Y + 3, 218, 11, juce::Justification::centredLeft, true);
}

void GateEditor::dessinerEtat (juce::Graphics& g)
{
    auto const& S = SUR_DECOR;
    const auto l = ligneEtat();
    auto zone = zoneEtat;
    if (! l.message)
    {
        g.setColour (S.texteDiscret);
        g.setFont (police (11.0f, false));
        // Kept on one line: text that is too long is squeezed to 85 % of its width at most before
        // being shortened.
        g.drawFittedText (l.texte, zone, juce::Justification::centredLeft, 1, 0.85f);
        return;
    }

    const auto court = "latence " + l.latence + " ms";
    const auto fonteCourt = police (11.0f, false);
    // The zone is consumed from the outside in: latency on the right, a gap, the prefix on the
    // left, then the message in what remains. Each width is capped by what is left, and the few
    // extra units keep rounding from cutting the last glyph.
    const int largeurCourt = std::min (zone.getWidth(), juce::roundToInt (fonteCourt.getStringWidthFloat (court)) + 4);
    g.setColour (S.texteDiscret);
    g.setFont (fonteCourt);
    g.drawText (court, zone.removeFromRight (largeurCourt), juce::Justification::centredRight, false);
    zone.removeFromRight (std::min (16, zone.getWidth()));

    // A failure has no prefix and is written in the alert colour without bold; other messages get
    // both the prefix and bold.
    if (! l.echec)
    {
        const auto fontePrefixe = espacee (police (10.5f, true));
        const juce::String prefixe ("AUTO  ");
        const int largeur = std::min (zone.getWidth(), juce::roundToInt (fontePrefixe.getStringWidthFloat (prefixe)) + 2);
        g.setColour (S.prefixeAuto);
        g.setFont (fontePrefixe);
        g.drawText (prefixe, zone.removeFromLeft (largeur), juce::Justification::centredLeft, false);
    }
    g.setColour (l.echec ? S.alerte : S.texte);
    g.setFont (police (11.5f, ! l.echec));
    g.drawFittedText (l.texte, zone, juce::Justification::centredLeft, 1, 0.8f);
}

void GateEditor::timerCallback()
{
    // The counter goes from 0 to 29, so the system theme is checked once in 30 ticks, about once a
    // second.
    if (tics > 28)
    {
        tics = 0;
        suivi->verifier (juce::Desktop::getInstance().isDarkModeActive());
    }
    else
        ++tics;

    const bool lien = vue.relie();
    if (lien != relie)
    {
        relie = lien;
        ++repeintsEtat;
        repaint (zoneEtat);
    }

    const bool lateral = vue.lateralBranche();
    if (lateral != lateralVu)
    {
        lateralVu = lateral;
        // The switch's text asks for the connection when it is drawn, so a repaint is enough to
        // bring it up to date.
        externe->repaint();
    }

    ecran->rafraichir();
    boutonAuto->majEtat();

    const auto texte = vue.texteAuto();
    if (texte != messageEtat)
    {
        // ligneEtat() paints from this copy, so it is updated before the repaint is requested. An
        // empty text brings back the standing sentence.
        messageEtat = texte;
        ++repeintsEtat;
        repaint (zoneEtat.getIntersection (getLocalBounds()));
    }
}
