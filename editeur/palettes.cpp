/*
 * Fills the two colour sets once, during static initialisation, and offers the helpers that turn
 * them into what is painted: opacities, fonts and an empty look-and-feel. Drawing code reads a set
 * through paletteActuelle, and discret adapts faint text to the contrast of the set it is called
 * on. Suivi is separate from the colours: it remembers the last light or dark state and calls back
 * when a new one differs, without choosing a palette itself.
 */
#include "editeur/palettes.h"

#include <cmath>

namespace
{
Palette clair()
{
    Palette p;
    p.fond = juce::Colour (0xFFF4F3F8);
    p.fondControle = juce::Colour (0xFFECEAF2);
    p.bordPanneau = juce::Colour (0xFFDDDBE6);
    p.bordControle = juce::Colour (0xFFCBC8D8);
    p.texte = juce::Colour (0xFF17151F);
    p.texteSecondaire = juce::Colour (0xFF4B485E);
    p.texteDiscret = juce::Colour (0xFF6D6A80);
    p.alerte = juce::Colour (0xFFB45309);
    p.panneauHaut = juce::Colour (0xFFFFFFFF);
    p.panneauBas = juce::Colour (0xFFFAF9FC);
    p.ecranHaut = juce::Colour (0xFFFFFFFF);
    p.ecranBas = juce::Colour (0xFFF8F7FB);
    // The alpha byte comes first: the text colour at 0x1A, 26 of 255 or about 10 %, then at 0x33,
    // 20 %, for the strong lines.
    p.grille = juce::Colour (0x1A17151F);
    p.grilleForte = juce::Colour (0x3317151F);
    p.ondeEntree = juce::Colour (0xFF8D8A9E);
    p.pisteArc = juce::Colour (0xFFE3E1EA);
    p.ligneSeuil = juce::Colour (0xFF17151F);
    p.ondeDetecteur = juce::Colour (0xFF3B5BDB);
    p.valeur = juce::Colour (0xFFB91C1C);
    p.signal = juce::Colour (0xFFDC2626);
    p.prefixeAuto = juce::Colour (0xFFB91C1C);
    p.selectionHaut = accents::clair;
    p.selectionBas = accents::fonce;
    p.texteSurSelection = juce::Colour (0xFF1A0507);
    p.badgeOuvert = accents::vif;
    p.pastilleFermee = juce::Colour (0xFF4B485E);
    p.bandeauEcoute = juce::Colour (0xF7FDECEC);
    p.ondeFermee = juce::Colour (0xFFE8A7AA);
    p.surlignage = juce::Colour (0xE6F6C9CB);
    p.diodeAttente = juce::Colour (0xFFF0B3B6);
    p.diodeEteinte = juce::Colour (0xFFC9C6D4);
    p.ombreBouton = juce::Colour (0x38000000);
    p.refletPanneau = juce::Colour (0xE6FFFFFF);
    p.sillonVertical = juce::Colour (0x1A000000);
    p.sillonHorizontal = juce::Colour (0x14000000);
    p.lisere = juce::Colour (0xE6FFFFFF);
    p.logoMot = juce::Colour (0xFF17151F);
    p.logoDebut = accents::fonce;
    // darker divides each channel by 1 + 0.6 and drops the fraction: 0xD3 is 211, 211 / 1.6 =
    // 131.9, hence 0x83.
    p.logoFin = accents::fonce.darker (0.6f);   // 0xFF83141A
    p.fondInfobulle = juce::Colour (0xFFFFFFFF);
    p.contraste = 2.25f;
    return p;
}

Palette surDecor()
{
    Palette p;
    p.fond = juce::Colour (0xFF0F1012);
    p.fondControle = juce::Colour (0xFF18191C);
    p.bordPanneau = juce::Colour (0xFF26282C);
    p.bordControle = juce::Colour (0xFF36383D);
    p.texte = juce::Colour (0xFFEEEFF1);
    p.texteSecondaire = juce::Colour (0xFFC5C8CD);
    p.texteDiscret = juce::Colour (0x8CEEEFF1);
    p.alerte = juce::Colour (0xFFF59E0B);
    p.panneauHaut = juce::Colour (0xFF1E2024);
    p.panneauBas = juce::Colour (0xFF111214);
    p.ecranHaut = juce::Colour (0xFF15161A);
    p.ecranBas = juce::Colour (0xFF08090A);
    p.grille = juce::Colour (0x15FFFFFF);
    p.grilleForte = juce::Colour (0x2CFFFFFF);
    p.ondeEntree = juce::Colour (0xFF8D9097);
    p.pisteArc = juce::Colour (0xFF26282C);
    p.ligneSeuil = juce::Colour (0xFFF3F4F6);
    p.ondeDetecteur = juce::Colour (0xFFD8E2FF);
    p.valeur = accents::clair;
    p.signal = accents::plein;
    p.prefixeAuto = accents::plein;
    p.selectionHaut = accents::clair;
    p.selectionBas = accents::fonce;
    p.texteSurSelection = juce::Colour (0xFF1A0507);
    p.badgeOuvert = accents::vif;
    p.pastilleFermee = juce::Colour (0x8CEEEFF1);
    // The cast selects the byte overload of withAlpha; a plain int would be ambiguous between it
    // and the float one.
    p.bandeauEcoute = accents::nuit.withAlpha ((juce::uint8) 0xF0);
    p.ondeFermee = juce::Colour (0xFF865F62);
    p.surlignage = accents::nuit.withAlpha ((juce::uint8) 0xE6);
    p.diodeAttente = juce::Colour (0xFF8D696C);
    p.diodeEteinte = juce::Colour (0xFF2C2D31);
    p.ombreBouton = juce::Colour (0x73000000);
    p.refletPanneau = juce::Colour (0x0FFFFFFF);
    p.sillonVertical = juce::Colour (0x8C000000);
    p.sillonHorizontal = juce::Colour (0x73000000);
    p.lisere = juce::Colour (0x0DFFFFFF);
    p.logoMot = juce::Colour (0xFFFFFFFF);
    p.logoDebut = accents::clair;
    p.logoFin = accents::fonce;
    p.fondInfobulle = juce::Colour (0xFF18191C);
    p.contraste = 1.0f;
    return p;
}
} // namespace

// The accents, defined higher up through the header, are ready by now. Static objects of other
// source files have no such guarantee and must not read either palette while they are being built.
Palette const CLAIR = clair();
Palette const SUR_DECOR = surDecor();
Palette const* paletteActuelle = &SUR_DECOR;

juce::uint8 alphaDe (float o) noexcept
{
    // Written as a negation so that NaN also ends here and never reaches lround.
    if (! (o > 0.0f))
        return 0;
    if (o >= 1.0f)
        return 255;
    return (juce::uint8) std::lround (o * 255.0f);
}

juce::Colour Palette::discret (juce::Colour c, float k) const noexcept
{
    return opacite (c, k * contraste);
}

juce::Font police (float hauteur, bool gras)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), hauteur,
                       gras ? juce::Font::bold : juce::Font::plain);
}

// Unlike police, this clamps the height: 0 gives a font 0.1 tall.
juce::Font chasse (float hauteur, bool gras)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), gras ? "Bold" : "Regular",
                       juce::jlimit (0.1f, 10000.0f, hauteur));
}

SansDessin& sansDessin()
{
    static SansDessin instance;
    return instance;
}

namespace quilmar::theme
{
// The starting state goes into sombre without a call to rappel, so the owner must read it there.
Suivi::Suivi (std::function<void (bool)> r) : rappel (std::move (r))
{
    sombre = juce::Desktop::getInstance().isDarkModeActive();
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
}

Suivi::~Suivi()
{
    // The desktop holds a bare pointer to this object, which must be gone before the object is.
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
}

// The poll and the system's notification both end here, so whichever comes second finds sombre
// already equal and the callback runs once per change. sombre is updated first, so a callback that
// reads it sees the new state. The result is true on a change even when rappel is empty.
bool Suivi::verifier (bool actuel)
{
    if (actuel == sombre)
        return false;
    sombre = actuel;
    if (rappel)
        rappel (actuel);
    return true;
}

void Suivi::darkModeSettingChanged()
{
    // The framework answers from the platform's own setting (the user default on macOS);
    // a platform that offers nothing reads as light.
    verifier (juce::Desktop::getInstance().isDarkModeActive());
}
} // namespace quilmar::theme
