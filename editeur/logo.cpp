/*
 * Builds the logo's outlines once, in fixed units, then draws them at the size and place asked
 * for. construire sorts the bars into two paths and adds the word from motVantelor; lesTraces
 * keeps the result. dessinerLogo transforms copies of those shared paths, every length following
 * from h.
 */
#include "editeur/logo.h"

namespace logo
{
namespace
{
void barre (juce::Path& p, float gauche, float haut, float bas)
{
    // A capsule 7 wide between two centres; equal ends make a dot.
    p.addRoundedRectangle (gauche, haut - 3.5f, 7.0f, bas - haut + 7.0f, 3.5f);
}

juce::Path motVantelor()
{
    // The framework's bold sans-serif, scaled so its capitals stand about 766 units tall.
    juce::Font police (juce::Font::getDefaultSansSerifFontName(), 1000.0f, juce::Font::bold);
    juce::GlyphArrangement lettres;
    lettres.addLineOfText (police, "Vantelor", 0.0f, 0.0f);
    juce::Path mot;
    lettres.createPath (mot);
    juce::GlyphArrangement capitale;
    capitale.addLineOfText (police, "V", 0.0f, 0.0f);
    juce::Path v;
    capitale.createPath (v);
    auto const bv = v.getBounds();
    auto const b = mot.getBounds();
    // Without an outline for the V the division below would be by zero; the logo then keeps only
    // its bars.
    if (bv.getHeight() <= 0.0f || b.isEmpty())
        return {};
    const float k = 766.0f / bv.getHeight();
    mot.applyTransform (juce::AffineTransform::translation (-b.getX(), 0.0f).scaled (k).translated (37.0f, 0.0f));
    return mot;
}

TracesLogo construire()
{
    TracesLogo t;
    struct Barre { float gauche, haut, bas, coupeHaut, coupeBas; };
    // The first row gives passe a dot from y = 83 to 90 and coupe a capsule from 60 to 80. A
    // coupeBas of 0 means no gated bar.
    static constexpr Barre barres[] {
        { 4.5f, 86.5f, 86.5f, 63.5f, 76.5f },  { 15.0f, 86.5f, 86.5f, 59.5f, 76.5f },
        { 25.5f, 35.5f, 86.5f, 0, 0 },          { 36.0f, 15.5f, 86.5f, 0, 0 },
        { 46.5f, 23.5f, 86.5f, 0, 0 },          { 57.0f, 31.5f, 86.5f, 0, 0 },
        { 67.5f, 45.5f, 86.5f, 0, 0 },          { 78.0f, 86.5f, 86.5f, 61.5f, 76.5f },
        { 88.5f, 86.5f, 86.5f, 65.5f, 76.5f },
    };
    for (auto const& b : barres)
    {
        barre (t.passe, b.gauche, b.haut, b.bas);
        if (b.coupeBas > 0.0f)
            barre (t.coupe, b.gauche, b.coupeHaut, b.coupeBas);
    }
    t.mot = motVantelor();
    return t;
}
} // namespace

TracesLogo const& lesTraces()
{
    static TracesLogo const traces = construire();
    return traces;
}

void dessinerLogo (juce::Graphics& g, juce::Point<float> o, float h, juce::Colour mot, juce::Colour debut,
                   juce::Colour fin)
{
    auto const& t = lesTraces();
    const float s = 1.5f * h / 80.0f;
    const auto place = juce::AffineTransform::translation (-4.5f, -50.0f).scaled (s).translated (o.x, o.y);
    auto passe = t.passe, coupe = t.coupe;
    passe.applyTransform (place);
    coupe.applyTransform (place);

    auto const zone = passe.getBounds().getUnion (coupe.getBounds());
    const juce::ColourGradient degrade (debut, zone.getBottomLeft(), fin, zone.getTopRight(), false);
    juce::Graphics::ScopedSaveState etat (g);
    // The fill comes first, since setOpacity acts on the current one.
    g.setGradientFill (degrade);
    g.setOpacity (1.0f);
    g.fillPath (passe);
    g.setOpacity (0.38f);
    g.fillPath (coupe);

    const float u = h / 750.0f;
    auto m = t.mot;
    // The bars are 91 units wide, and 37 * u takes back the word's own left offset: for h = 80, s
    // is 1.5 and the ink starts at 136.5 + 28 = 164.5 from o.x.
    m.applyTransform (juce::AffineTransform::scale (u).translated (o.x + 91.0f * s + 0.35f * h - 37.0f * u,
                                                                   o.y + 0.5f * h));
    g.setOpacity (1.0f);
    g.setColour (mot);
    g.fillPath (m);
}
} // namespace logo
