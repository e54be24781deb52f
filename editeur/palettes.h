#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "commun/francais.h"

#include <functional>

// The editor's visual vocabulary: two palettes with the same fields, the fonts, the
// look-and-feel that lets knobs paint themselves and the appearance follower.

namespace accents
{
static const juce::Colour clair { 0xFFFF8F86 };
static const juce::Colour plein { 0xFFFF3D3D };
static const juce::Colour fonce { 0xFFD3202B };
static const juce::Colour vif { 0xFFCF1D27 };
static const juce::Colour nuit { 0xFF4A1015 };
} // namespace accents

struct Palette
{
    juce::Colour fond, fondControle, bordPanneau, bordControle;
    juce::Colour texte, texteSecondaire, texteDiscret, alerte;
    juce::Colour panneauHaut, panneauBas, ecranHaut, ecranBas;
    juce::Colour grille, grilleForte, ondeEntree, pisteArc, ligneSeuil, ondeDetecteur;
    juce::Colour valeur, signal, prefixeAuto, selectionHaut, selectionBas, texteSurSelection;
    juce::Colour badgeOuvert, pastilleFermee, bandeauEcoute, ondeFermee, surlignage;
    juce::Colour diodeAttente, diodeEteinte, ombreBouton, refletPanneau;
    juce::Colour sillonVertical, sillonHorizontal, lisere;
    juce::Colour logoMot, logoDebut, logoFin, fondInfobulle;
    float contraste = 1.0f;

    // A discreet text: the colour at opacity k × contraste.
    juce::Colour discret (juce::Colour c, float k) const noexcept;
};

extern Palette const CLAIR;
// What is drawn straight on the dark decor photograph (logo, tagline, section titles, status
// line, the big knob's needle); the tools can also show a whole window in it.
extern Palette const SUR_DECOR;
// Shared by every editor of the process; editors always select CLAIR.
extern Palette const* paletteActuelle;

// An opacity given as a number, as an alpha byte: rounded, 0 at or below 0, 255 at or above 1.
juce::uint8 alphaDe (float opacite) noexcept;
inline juce::Colour opacite (juce::Colour c, float o) noexcept { return c.withAlpha (alphaDe (o)); }

juce::Font police (float hauteur, bool gras);
juce::Font chasse (float hauteur, bool gras);

// Extra kerning of the spaced bold labels (knob names, titles, the Auto label...).
inline constexpr float espacement = 0.16f;
inline juce::Font espacee (juce::Font f) { return f.withExtraKerningFactor (espacement); }

using quilmar::francais::fr;

// Lets a rotary slider keep its mouse handling and value while the knob paints itself.
class SansDessin : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) override {}
};

SansDessin& sansDessin();

namespace quilmar::theme
{
// Hands the operating system's light/dark changes to its callback (true for dark).
class Suivi : private juce::DarkModeSettingListener
{
public:
    explicit Suivi (std::function<void (bool)> rappel);
    ~Suivi() override;

    std::function<void (bool)> rappel;
    bool sombre = false;

    // The editor's once-a-second poll: true when the answer changed (and the callback ran).
    bool verifier (bool actuel);

    void darkModeSettingChanged() override;
};
} // namespace quilmar::theme
