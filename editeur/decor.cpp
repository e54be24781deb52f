/*
 * Paints the window's backdrop from an image kept between calls. dessiner works out the size in
 * physical pixels and calls rendre if the kept image does not fit it, then draws that image scaled
 * back to the window; rendre lays down the photograph, or a plain colour without one, and the
 * panels' shadows over it.
 */
#include "editeur/decor.h"

#include "DecorDonnees.h"

#include <cmath>

namespace quilmar::decor
{
void const* photographie() noexcept { return decorclair::decor_jpg; }
int taillePhotographie() noexcept { return decorclair::decor_jpgSize; }

Fond::Fond (void const* d, int t, std::vector<Panneau> p) : donnees (d), taille (t), panneaux (std::move (p))
{
}

void Fond::changerPanneaux (std::vector<Panneau> p)
{
    panneaux = std::move (p);
    // An empty image makes the next dessiner render again with the new panels.
    rendering = {};
}

void Fond::dessiner (juce::Graphics& g, int largeur, int hauteur)
{
    float echelle = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Written as a negation so that a NaN scale also becomes 1.
    if (! (echelle > 1.0f))
        echelle = 1.0f;
    const int lp = juce::roundToInt (echelle * (float) largeur);
    const int hp = juce::roundToInt (echelle * (float) hauteur);
    if (lp < 1 || hp < 1)
        return;

    if (! rendering.isValid() || rendering.getWidth() != lp || rendering.getHeight() != hp || rendering.getFormat() != format)
        rendre (lp, hp, echelle);

    g.setOpacity (1.0f);
    g.drawImageTransformed (rendering, juce::AffineTransform::scale ((float) largeur / (float) lp,
                                                                     (float) hauteur / (float) hp));
}

void Fond::rendre (int lp, int hp, float echelle)
{
    if (! photo.isValid() && donnees != nullptr && taille > 0)
        photo = juce::ImageCache::getFromMemory (donnees, taille);

    rendering = juce::Image (format, lp, hp, true);
    juce::Graphics g (rendering);
    if (photo.isValid())
    {
        // The larger ratio covers both sides: a 1600x1000 photograph on 1200x1200 gets 1.2, is
        // 1920 wide and starts at -360, cut equally left and right.
        const float s = std::max ((float) lp / (float) photo.getWidth(), (float) hp / (float) photo.getHeight());
        const float dx = ((float) lp - (float) photo.getWidth() * s) / 2.0f;
        const float dy = ((float) hp - (float) photo.getHeight() * s) / 2.0f;
        g.drawImageTransformed (photo, juce::AffineTransform::scale (s).translated (dx, dy));
    }
    else
        g.fillAll (juce::Colour (0xFF1A1A22));

    g.addTransform (juce::AffineTransform::scale (echelle));
    const juce::DropShadow ombre (juce::Colour (0x6B000000), 20, { 0, 6 });
    for (auto const& p : panneaux)
    {
        juce::Path forme;
        forme.addRoundedRectangle (p.zone, p.rayon);
        ombre.drawForPath (g, forme);
    }
}
} // namespace quilmar::decor
