#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace quilmar::decor
{
// A rounded rectangle that casts a shadow on the decor.
struct Panneau
{
    juce::Rectangle<float> zone;
    float rayon = 0.0f;
};

// The window's backdrop: the embedded photograph cover-scaled to the window's physical
// pixels, with the panels' shadows, rendered once per size and kept.
class Fond
{
public:
    Fond (void const* donnees, int taille, std::vector<Panneau> panneaux = {});

    void changerPanneaux (std::vector<Panneau>);
    void dessiner (juce::Graphics&, int largeur, int hauteur);

    juce::Image const& rendu() const noexcept { return rendering; }
    juce::Image const& source() const noexcept { return photo; }

    // The rendering covers every pixel: as RGB it is copied, not blended.
    juce::Image::PixelFormat format = juce::Image::RGB;

private:
    void rendre (int largeurPhysique, int hauteurPhysique, float echelle);

    void const* donnees;
    int taille;
    juce::Image photo, rendering;
    std::vector<Panneau> panneaux;
};

// The photograph compiled into the plug-in.
void const* photographie() noexcept;
int taillePhotographie() noexcept;
} // namespace quilmar::decor
