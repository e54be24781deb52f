/*
 * Draws three controls and handles their mouse input: an on/off switch, a two-segment selector and
 * the Auto button. In the first two, a click only sends a value through the parameter attachment;
 * the attachment's callback then sets the displayed state and repaints, so host automation and
 * clicks take the same path. The Auto button has no parameter: majEtat copies the controller's
 * state into its fields, and paint reads only those fields, so it has to run before a new state
 * can show.
 */
#include "editeur/editeur.h"

#include "controleurs/autoreglage.h"

#include <cmath>

//==============================================================================
GateEditor::Interrupteur::Interrupteur (juce::AudioProcessorValueTreeState& etat, Parametre const& p)
    : nom (libelle (p)), attachement (*etat.getParameter (p.id), [this] (float v) { allume = v > 0.5f; repaint(); }, nullptr)
{
    // The callback otherwise runs only on a change, so a parameter already on would be drawn as
    // off. It is called from the body because allume is initialised after attachement and would
    // overwrite the value.
    attachement.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void GateEditor::Interrupteur::mouseEnter (juce::MouseEvent const&)
{
    survol = true;
    repaint();
}

void GateEditor::Interrupteur::mouseExit (juce::MouseEvent const&)
{
    survol = false;
    repaint();
}

void GateEditor::Interrupteur::mouseUp (juce::MouseEvent const& e)
{
    const auto p = e.position;
    // Only the drawn body reacts, not the name above it or the status text below. The release
    // position decides, so dragging off before letting go cancels the click. At a width of 100, x
    // counts from 4 up to but not including 96.
    if (p.x >= 4.0f && p.x < (float) getWidth() - 4.0f && p.y >= 16.0f && p.y < 42.0f)
        attachement.setValueAsCompleteGesture (allume ? 0.0f : 1.0f);
}

void GateEditor::Interrupteur::paint (juce::Graphics& g)
{
    auto const& P = *paletteActuelle;
    const float w = (float) getWidth();

    g.setColour (P.texte);
    g.setFont (espacee (police (10.5f, true)));
    g.drawText (nom, juce::Rectangle<float> (0.0f, 0.0f, w, std::min ((float) getHeight(), 14.0f)),
                juce::Justification::centred, true);

    // allume is the parameter's state; allumee also needs the optional condition. A switch that is
    // on while its condition fails keeps its lit outline and text, but its LED takes the waiting
    // colour and has no halo. The condition is evaluated only here, so a change in it shows at the
    // next repaint.
    const bool allumee = allume && (! condition || condition());
    g.setColour (survol ? P.bordControle : P.fondControle);
    g.fillRoundedRectangle (4.0f, 16.0f, w - 8.0f, 26.0f, 6.0f);
    g.setColour (allume ? P.signal.withAlpha ((juce::uint8) 0xCC) : P.bordControle);
    // The half-pixel inset puts the one-pixel outline on whole pixels; the max keeps the width
    // from going negative in a very narrow control.
    g.drawRoundedRectangle (4.5f, 16.5f, std::max (w - 9.0f, 0.0f), 25.0f, 6.0f, 1.0f);

    if (allumee)
    {
        g.setColour (P.signal.withAlpha ((juce::uint8) 0x40));
        g.fillEllipse (10.0f, 21.0f, 16.0f, 16.0f);
        g.setColour (P.signal);
    }
    else
        g.setColour (allume ? P.diodeAttente : P.diodeEteinte);
    // Uses the colour left by whichever branch ran above. The LED shares its centre, (18, 29),
    // with the halo.
    g.fillEllipse (14.0f, 25.0f, 8.0f, 8.0f);

    g.setColour (allume ? P.texte : P.texteSecondaire);
    g.setFont (police (11.5f, true));
    g.drawText (allume ? fr (u8"En service") : fr (u8"Éteint"),
                juce::Rectangle<float> (30.0f, 16.0f, std::max (w - 34.0f, 0.0f), 26.0f), juce::Justification::centredLeft, true);

    if (etatTexte)
    {
        g.setColour (allume ? P.discret (P.valeur, 0.9f) : P.texteDiscret);
        g.setFont (police (9.5f, false));
        g.drawText (etatTexte (allume), juce::Rectangle<float> (-6.0f, 44.0f, w + 12.0f, 12.0f), juce::Justification::centred, true);
    }
}

//==============================================================================
GateEditor::Selecteur::Selecteur (juce::RangedAudioParameter& p)
    : attachement (p, [this] (float v) { choix = std::nearbyint ((double) v) > 0 ? 1 : 0; repaint(); }, nullptr)
{
    // choix starts at 0, so without this a parameter already at 1 would show PEAK until it next
    // changed.
    attachement.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

int GateEditor::Selecteur::segmentA (float x, float y) const
{
    // Must match the geometry in paint. At a width of 212 each segment is 100 wide: 0 covers 6 to
    // 106, 1 covers 106 to 206. The upper bounds are exclusive, so x = 106 belongs to segment 1
    // alone. Anything outside gives -1.
    const float g = ((float) getWidth() - 12.0f) / 2.0f;
    if (y < 20.0f || y >= 48.0f || g <= 0.0f)
        return -1;
    for (int i = 0; i < 2; ++i)
        if (x >= 6.0f + (float) i * g && x < 6.0f + (float) (i + 1) * g)
            return i;
    return -1;
}

void GateEditor::Selecteur::mouseMove (juce::MouseEvent const& e)
{
    const int s = segmentA (e.position.x, e.position.y);
    if (s == survol)
        return;
    survol = s;
    repaint();
}

void GateEditor::Selecteur::mouseExit (juce::MouseEvent const&)
{
    survol = -1;
    repaint();
}

void GateEditor::Selecteur::mouseDown (juce::MouseEvent const& e)
{
    const int s = segmentA (e.position.x, e.position.y);
    // The segment index doubles as the parameter's plain value, which the attachment normalises.
    // choix is left to the callback.
    if (s >= 0)
        attachement.setValueAsCompleteGesture ((float) s);
}

void GateEditor::Selecteur::paint (juce::Graphics& g)
{
    auto const& P = *paletteActuelle;
    const float w = (float) getWidth();
    const float seg = (w - 12.0f) / 2.0f;

    g.setColour (P.texte);
    g.setFont (espacee (police (11.0f, true)));
    g.drawText ("DETECTION", juce::Rectangle<float> (0.0f, 0.0f, w, std::min ((float) getHeight(), 15.0f)),
                juce::Justification::centred, true);

    g.setColour (P.fondControle);
    g.fillRoundedRectangle (6.0f, 20.0f, w - 12.0f, 28.0f, 7.0f);

    // The order is tied to the parameter: index 0 is the value 0.
    char const* const libelles[] { "PEAK", "RMS" };
    char const* const descriptions[] { u8"les crêtes", "le niveau moyen" };
    for (int i = 0; i < 2; ++i)
    {
        const float x0 = 6.0f + (float) i * seg;
        const juce::Rectangle<float> lumiere (x0 + 2.0f, 22.0f, std::max (seg - 4.0f, 0.0f), 24.0f);
        juce::Colour couleurLibelle = P.texteSecondaire;
        // Selection is tested before hover, so the selected segment never shows the hover tint.
        if (i == choix)
        {
            g.setGradientFill (juce::ColourGradient (P.selectionHaut, x0, 20.0f, P.selectionBas, x0 + seg, 48.0f, false));
            g.fillRoundedRectangle (lumiere, 5.5f);
            couleurLibelle = P.texteSurSelection;
        }
        else if (i == survol)
        {
            g.setColour (P.bordControle.withAlpha ((juce::uint8) 0xB2));
            g.fillRoundedRectangle (lumiere, 5.5f);
            couleurLibelle = P.texte;
        }
        g.setColour (couleurLibelle);
        g.setFont (espacee (police (11.0f, true)));
        g.drawText (libelles[i], juce::Rectangle<float> (x0, 20.0f, seg, 28.0f), juce::Justification::centred, true);

        g.setColour (i == choix ? P.discret (P.valeur, 0.9f) : P.texteDiscret);
        g.setFont (police (10.5f, false));
        // Each description gets 6 px more on both sides than its segment; the two boxes together
        // span the full width and overlap by 12 px in the middle.
        g.drawText (fr (descriptions[i]), juce::Rectangle<float> (x0 - 6.0f, 51.0f, seg + 12.0f, 13.0f),
                    juce::Justification::centred, true);
    }

    g.setColour (P.bordControle);
    g.drawRoundedRectangle (6.5f, 20.5f, std::max (w - 13.0f, 0.0f), 27.0f, 7.0f, 1.0f);
}

//==============================================================================
GateEditor::BoutonAuto::BoutonAuto (Vue v) : vue (std::move (v))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool GateEditor::BoutonAuto::majEtat()
{
    using namespace quilmar::autoreglage;
    const auto a = vue.etatAuto();
    const int s = a.etat;
    const int lon = a.longueur;
    const int pris = a.position;
    // In double: with exactly one second left, float rounding would show "2 s".
    const double f = lon > 0 ? (double) pris / (double) lon : 0.0;

    juce::String texte;
    switch (s)
    {
        case pose: texte = fr (u8"ANNULER L'AUTO"); break;
        case enCalcul: texte = fr (u8"CALCUL…"); break;
        case enEcoute:
        {
            // Turns the remaining fraction into whole seconds, rounded up: half way gives 3, nine
            // tenths gives 1, and a full buffer gives 0, which already shows the calculation text.
            // With nothing captured yet, the prompt to start playback replaces the countdown.
            const int reste = (int) std::ceil ((1.0 - f) * 6.0);
            if (reste < 1)
                texte = fr (u8"CALCUL…");
            else if (pris > 0)
                texte = fr (u8"ÉCOUTE… ") + juce::String (reste) + " s";
            else
                texte = fr (u8"LANCE LA LECTURE…");
            break;
        }
        default: texte = "AUTO"; break;
    }

    // Has to be computed before the fields below are overwritten with the new values.
    const bool change = texte != libelle || s != etat || std::abs ((float) f - progression) > 0.004f;
    libelle = texte;
    etat = s;
    progression = (float) f;
    // While listening or calculating, every call repaints even if nothing changed, because paint
    // animates a pulse from the clock.
    if (change || s == enEcoute || s == enCalcul)
    {
        repaint();
        return true;
    }
    return false;
}

void GateEditor::BoutonAuto::mouseEnter (juce::MouseEvent const&)
{
    survol = true;
    repaint();
}

void GateEditor::BoutonAuto::mouseExit (juce::MouseEvent const&)
{
    survol = false;
    repaint();
}

void GateEditor::BoutonAuto::mouseUp (juce::MouseEvent const& e)
{
    const auto p = e.getPosition();
    if (p.x >= 0 && p.y >= 0 && p.x < getWidth() && p.y < getHeight())
        cliquer();
}

void GateEditor::BoutonAuto::cliquer()
{
    vue.cliquerAuto();
    // Refreshes the label at once instead of at the next poll, and before apresClic, which can
    // then read the new state.
    majEtat();
    if (apresClic)
        apresClic();
}

void GateEditor::BoutonAuto::paint (juce::Graphics& g)
{
    using namespace quilmar::autoreglage;
    auto const& P = *paletteActuelle;
    const float W1 = std::max ((float) getWidth() - 1.0f, 0.0f);
    const float H1 = std::max ((float) getHeight() - 1.0f, 0.0f);
    const juce::Rectangle<float> corps (0.5f, 0.5f, W1, H1);
    // Gates the pulse, a sine between 0 and 1 with a period of about 1.05 s.
    const bool actif = etat == enEcoute || etat == enCalcul;
    // In double: the clock counts from system start, and a float of it stalls after days.
    const float pouls = actif ? (float) (0.5 + 0.5 * std::sin (6.0 * juce::Time::getMillisecondCounterHiRes() / 1000.0)) : 0.0f;

    if (etat == pose)
    {
        g.setGradientFill (juce::ColourGradient (P.selectionHaut, 0.5f, 0.5f, P.selectionBas, W1 + 0.5f, H1 + 0.5f, false));
        g.fillRoundedRectangle (corps, 7.0f);
        if (survol)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x26));
            g.fillRoundedRectangle (corps, 7.0f);
        }
    }
    else
    {
        g.setColour (survol ? P.bordControle : P.fondControle);
        g.fillRoundedRectangle (corps, 7.0f);
        if (etat == echec)
            g.setColour (P.alerte.withAlpha ((juce::uint8) 0xCC));
        else
            g.setColour (opacite (P.signal, actif ? 0.55f + 0.4f * pouls : 0.7f));
        // The outline's opacity swings between 0.55 and 0.95 with the pulse and stays at 0.7 at
        // rest.
        g.drawRoundedRectangle (corps, 7.0f, 1.0f);
    }

    const juce::Point<float> diode (18.5f, H1 / 2.0f + 0.5f);
    if (actif)
    {
        g.setColour (opacite (P.signal, 0.15f + 0.25f * pouls));
        g.fillEllipse (juce::Rectangle<float> (18.0f, 18.0f).withCentre (diode));
    }
    g.setColour (etat == pose ? P.texteSurSelection : actif ? P.valeur.interpolatedWith (P.signal, pouls) : P.diodeEteinte);
    g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (diode));

    g.setColour (etat == pose ? P.texteSurSelection : P.texte);
    g.setFont (espacee (police (11.5f, true)));
    // The label starts at x = 34, clear of the LED, and leaves 8 px on the right: a 200 px button
    // gives it 157. Longer text is squeezed to no less than 80 % of its width.
    const int largeurLibelle = (int) std::max (0.0f, std::max (0.0f, W1 - 34.0f) - 8.0f);
    g.drawFittedText (libelle, juce::Rectangle<int> (34, 0, largeurLibelle, juce::roundToInt (H1)),
                      juce::Justification::centred, 1, 0.8f);

    if (etat == enEcoute)
    {
        const juce::Rectangle<float> barre (34.5f, H1 - 5.5f, W1 - 44.0f, 2.5f);
        g.setColour (P.bordControle);
        g.fillRoundedRectangle (barre, 1.2f);
        g.setColour (P.signal);
        // The limit keeps the fill inside its track whatever the progress value. At a width of 200
        // the track is 155 long, so 0.5 fills 77.5.
        g.fillRoundedRectangle (barre.withWidth (juce::jlimit (0.0f, 1.0f, progression) * (W1 - 44.0f)), 1.2f);
    }
}
