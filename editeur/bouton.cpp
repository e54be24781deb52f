/*
 * Builds the editor's dial around a slider: the constructor ties curseur to the parameter, resized
 * centres it on the dial, and paint draws the dial itself from the slider's value, layer on layer
 * from the back. Sizes come from one of two tables, picked by grand. Angles are in radians
 * clockwise from twelve o'clock, so the arc, the ticks and the needle share one scale.
 */
#include "editeur/editeur.h"

#include <cmath>

namespace
{
// The sweep runs from -135 to 135 degrees, 270 in all, which leaves the gap at the bottom; half
// travel points straight up.
constexpr float debutArc = -2.356194f, finArc = 2.356194f, courseArc = 4.712388f;

// Sizes in pixels, filled by position in the two tables below, so a field moved or inserted here
// shifts the values after it. graduations counts intervals: 20 of them draw 21 ticks.
struct Mesures
{
    float cy, K, R, epaisseur, cote, nom, bandeNom;
    int graduations;
    float etiquettes, valeur, boiteValeur, centreValeur, course;
};
constexpr Mesures grande { 104, 44, 58, 7, 126, 15, 20, 20, 11, 21, 24, 190, 320 };
constexpr Mesures petite { 51, 18, 25, 4, 60, 11, 15, 10, 9, 12, 15, 96, 220 };

// Angle 0 is at the top and y grows downwards, hence the sine for x and the subtracted cosine: a
// quarter turn lands at cx + r, cy.
juce::Point<float> surArc (float cx, float cy, float a, float r) { return { cx + r * std::sin (a), cy - r * std::cos (a) }; }
} // namespace

GateEditor::Bouton::Bouton (juce::AudioProcessorValueTreeState& etat, Parametre const& p, bool g, Couleur c,
                            std::function<juce::String (double)> f, char const* a)
    : nom (libelle (p)), bas (fr (p.bas)), haut (fr (p.haut)), aide (fr (a)), grand (g), couleur (c), format (std::move (f))
{
    auto const& m = grand ? grande : petite;
    char const* const id = p.id;
    auto* parametre = etat.getParameter (id);
    jassert (parametre != nullptr);
    auto const& plage = parametre->getNormalisableRange();
    // True when zero lies strictly inside the range: -24 to 24 qualifies, 0 to 100 does not.
    zeroAuCentre = plage.start < 0.0f && plage.end > 0.0f;

    curseur.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // 225 and 495 degrees, the drawn sweep of -135 to 135 moved on by a full turn.
    curseur.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    curseur.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    curseur.setMouseDragSensitivity ((int) m.course);
    // Double-click, or a click with Option held, returns the default.
    curseur.setDoubleClickReturnValue (true, parametre->convertFrom0to1 (parametre->getDefaultValue()),
                                       juce::ModifierKeys::altModifier);
    curseur.setLookAndFeel (&sansDessin());
    curseur.onValueChange = [this] { repaint(); };
    addAndMakeVisible (curseur);
    // A dial changes only with its value; a full window repaint then only blits it.
    setBufferedToImage (true);
    // Created after the slider is set up, since it gives curseur the parameter's range and current
    // value. It refers to curseur, so it has to be destroyed first.
    attachement = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (etat, id, curseur);
}

void GateEditor::Bouton::resized()
{
    auto const& m = grand ? grande : petite;
    curseur.setBounds ((int) std::nearbyint ((float) getWidth() / 2.0f - m.cote / 2.0f),
                       (int) std::nearbyint (m.cy - m.cote / 2.0f), (int) m.cote, (int) m.cote);
}

void GateEditor::Bouton::paint (juce::Graphics& g)
{
    auto const& P = *paletteActuelle;
    auto const& m = grand ? grande : petite;
    const float largeur = (float) getWidth();
    const float cx = largeur / 2.0f, cy = m.cy;

    // The proportion takes the slider's skew into account, so the needle follows the slider's
    // travel and not the bare value.
    const double valeur = curseur.getValue();
    const float pos = (float) curseur.valueToProportionOfLength (valeur);
    const float av = pos * courseArc + debutArc;
    // The value arc starts at the left end, or at zero's own angle for a range around zero: with
    // -24 to 24 unskewed, zero is at 0.5, and 0.5 * 4.712 - 2.356 gives the top.
    const float a0 = zeroAuCentre ? (float) curseur.valueToProportionOfLength (0.0) * courseArc - finArc : debutArc;

    g.setColour (P.texte);
    g.setFont (espacee (police (m.nom, true)));
    g.drawText (nom, juce::Rectangle<float> (0.0f, 0.0f, largeur, std::min ((float) getHeight(), m.bandeNom)),
                juce::Justification::centred, true);

    const juce::PathStrokeType::JointStyle courbe = juce::PathStrokeType::curved;
    const auto rond = juce::PathStrokeType::rounded;
    juce::Path piste;
    piste.addCentredArc (cx, cy, m.R, m.R, 0.0f, debutArc, finArc, true);
    g.setColour (P.pisteArc);
    g.strokePath (piste, juce::PathStrokeType (m.epaisseur, courbe, rond));

    // Within 0.01 rad of its start, about half a degree, there is no arc: the rounded ends would
    // still leave a dot. The needle also loses its colour then.
    const bool arc = std::abs (av - a0) >= 0.01f;
    if (arc)
    {
        juce::Path valeurArc;
        // min and max keep the arc drawn forwards when the value is below zero.
        valeurArc.addCentredArc (cx, cy, m.R, m.R, 0.0f, std::min (av, a0), std::max (av, a0), true);
        if (grand)
        {
            g.setColour (P.signal.withAlpha ((juce::uint8) 0x1A));
            g.strokePath (valeurArc, juce::PathStrokeType (22.0f, courbe, rond));
            g.setColour (P.signal.withAlpha ((juce::uint8) 0x2E));
            g.strokePath (valeurArc, juce::PathStrokeType (13.0f, courbe, rond));
        }
        g.setColour (P.signal);
        g.strokePath (valeurArc, juce::PathStrokeType (m.epaisseur, courbe, rond));
    }

    const float depart = m.R + (grand ? 9.0f : 5.0f);
    for (int i = 0; i <= m.graduations; ++i)
    {
        const float a = (float) i * courseArc / (float) m.graduations + debutArc;
        const bool majeure = i == 0 || i == m.graduations || (zeroAuCentre && 2 * i == m.graduations);
        const float fin = m.R + (majeure ? (grand ? 16.0f : 9.5f) : (grand ? 13.0f : 8.0f));
        g.setColour (majeure ? P.texteSecondaire : P.discret (P.texteDiscret, 0.5f));
        g.drawLine (juce::Line<float> (surArc (cx, cy, a, depart), surArc (cx, cy, a, fin)), majeure ? 1.6f : 1.0f);
    }

    g.setColour (P.texteDiscret);
    g.setFont (police (m.etiquettes, true));
    if (grand)
    {
        // 0.707107 is the sine of 45 degrees: it puts the labels under the two ends of the arc, 55
        // pixels each way here before the offsets.
        const float d = (m.R + 20.0f) * 0.707107f;
        g.drawText (bas, juce::Rectangle<float> (60.0f, 14.0f).withCentre ({ cx - d - 14.0f, cy + d + 8.0f }), juce::Justification::centred, false);
        g.drawText (haut, juce::Rectangle<float> (60.0f, 14.0f).withCentre ({ cx + d + 14.0f, cy + d + 8.0f }), juce::Justification::centred, false);
    }
    else
    {
        const float d = (m.R + 13.0f) * 0.707107f;
        g.drawText (bas, juce::Rectangle<float> (36.0f, 12.0f).withCentre ({ cx - d - 4.0f, cy + d + 4.0f }), juce::Justification::centred, false);
        g.drawText (haut, juce::Rectangle<float> (36.0f, 12.0f).withCentre ({ cx + d + 4.0f, cy + d + 4.0f }), juce::Justification::centred, false);
    }

    const float K = m.K;
    g.setColour (P.ombreBouton);
    g.fillEllipse (juce::Rectangle<float> (2.15f * K, 2.15f * K).withCentre ({ cx, cy + 0.14f * K }));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3B3D42), cx - K, cy - K, juce::Colour (0xFF050506), cx + K, cy + K, false));
    g.fillEllipse (juce::Rectangle<float> (2.0f * K, 2.0f * K).withCentre ({ cx, cy }));

    // An even count keeps light and dark strokes alternating right round; 72 of them stand 5
    // degrees apart, 36 stand 10.
    const int stries = grand ? 72 : 36;
    for (int i = 0; i < stries; ++i)
    {
        const float a = (float) i * juce::MathConstants<float>::twoPi / (float) stries;
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (i % 2 == 0 ? 0x1C : 0x08)));
        g.drawLine (juce::Line<float> (surArc (cx, cy, a, 0.84f * K), surArc (cx, cy, a, 0.985f * K)), 1.0f);
    }

    const float c = 0.78f * K;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xB2));
    g.drawEllipse (juce::Rectangle<float> (2.0f * c, 2.0f * c).withCentre ({ cx, cy }), 1.2f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF45474D), cx - 0.35f * c, cy - 0.45f * c,
                                             juce::Colour (0xFF0C0D0F), cx + 0.6f * c, cy + 0.7f * c, true));
    g.fillEllipse (juce::Rectangle<float> (2.0f * c, 2.0f * c).withCentre ({ cx, cy }));

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x14));
    g.fillEllipse (juce::Rectangle<float> (0.9f * c, 0.5f * c).withCentre ({ cx - 0.3f * c, cy - 0.45f * c }));

    // The cap is painted in fixed dark colours, so the needle takes its colour from SUR_DECOR and
    // not from the current palette.
    const juce::Line<float> aiguille (surArc (cx, cy, av, 0.24f * K), surArc (cx, cy, av, 0.92f * K));
    if (grand && arc)
    {
        g.setColour (SUR_DECOR.signal.withAlpha ((juce::uint8) 0x59));
        g.drawLine (aiguille, 7.0f);
    }
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.drawLine (juce::Line<float> (aiguille.getStart().translated (0.8f, 0.8f), aiguille.getEnd().translated (0.8f, 0.8f)),
                grand ? 3.6f : 2.4f);
    g.setColour (arc ? SUR_DECOR.signal.interpolatedWith (juce::Colours::white, 0.45f) : juce::Colour (0xFFF3F4F6));
    g.drawLine (aiguille, grand ? 3.2f : 2.2f);

    g.setColour (couleur == Neutre ? P.texte : P.valeur);
    g.setFont (chasse (m.valeur, true));
    // Without a formatter the plain number is shown; calling an empty std::function would throw.
    const auto texte = format ? format (valeur) : juce::String (valeur);
    g.drawText (texte, juce::Rectangle<float> (0.0f, m.centreValeur - m.boiteValeur / 2.0f, largeur, m.boiteValeur),
                juce::Justification::centred, true);

    if (aide.isNotEmpty())
    {
        g.setColour (P.texteDiscret);
        g.setFont (police (11.5f, false));
        g.drawText (aide, juce::Rectangle<float> (0.0f, m.centreValeur + 14.0f, largeur, 14.0f), juce::Justification::centred, true);
    }
}
