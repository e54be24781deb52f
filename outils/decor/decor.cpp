// Draws the editor's backdrop photograph and writes it as a baseline JPEG:
//     vantelor-decor ressources/decor.jpg
// Dark red, a thin red trace at mid-height swelling into four dense bursts, each inside a
// lighter translucent band, darker towards the top and bottom edges. Deterministic.
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int largeur = 2080, hauteur = 1360;

juce::Image dessiner()
{
    juce::Image image (juce::Image::RGB, largeur, hauteur, true);
    juce::Graphics g (image);
    const float milieu = hauteur / 2.0f;

    // Backdrop: deep red, a touch lighter through the middle.
    juce::ColourGradient fond (juce::Colour (0xFF160406), 0.0f, 0.0f, juce::Colour (0xFF160406), 0.0f, (float) hauteur, false);
    fond.addColour (0.5, juce::Colour (0xFF3A0A10));
    g.setGradientFill (fond);
    g.fillAll();

    // Grain, so the JPEG has something of a photograph.
    juce::Random hasard (20260101);
    for (int i = 0; i < 60000; ++i)
    {
        g.setColour (juce::Colour (0xFF000000).withAlpha (hasard.nextFloat() * 0.12f));
        g.fillRect ((float) hasard.nextInt (largeur), (float) hasard.nextInt (hauteur), 2.0f, 2.0f);
    }

    struct Rafale { float centre, demiLargeur, force; };
    const Rafale rafales[] { { 300.0f, 150.0f, 0.95f }, { 790.0f, 190.0f, 0.75f }, { 1290.0f, 140.0f, 1.0f }, { 1770.0f, 170.0f, 0.85f } };

    // Lighter translucent bands behind the bursts.
    for (auto const& r : rafales)
    {
        const juce::Rectangle<float> bande (r.centre - r.demiLargeur - 40.0f, 0.0f, 2.0f * r.demiLargeur + 80.0f, (float) hauteur);
        juce::ColourGradient lumiere (juce::Colour (0x00FF6A6A), bande.getX(), 0.0f, juce::Colour (0x00FF6A6A), bande.getRight(), 0.0f, false);
        lumiere.addColour (0.15, juce::Colour (0x16FF6A6A));
        lumiere.addColour (0.85, juce::Colour (0x16FF6A6A));
        g.setGradientFill (lumiere);
        g.fillRect (bande);
    }

    // The thin trace, with a little life in the silence.
    juce::Path trace;
    trace.startNewSubPath (0.0f, milieu);
    for (int x = 0; x <= largeur; x += 4)
        trace.lineTo ((float) x, milieu + (hasard.nextFloat() - 0.5f) * 3.0f);
    g.setColour (juce::Colour (0xCCFF2A2A));
    g.strokePath (trace, juce::PathStrokeType (2.0f));

    // The bursts: dense vertical strokes under a swelling envelope.
    for (auto const& r : rafales)
        for (float x = r.centre - r.demiLargeur; x < r.centre + r.demiLargeur; x += 1.0f)
        {
            const float t = (x - (r.centre - r.demiLargeur)) / (2.0f * r.demiLargeur);
            const float enveloppe = std::pow (std::sin (juce::MathConstants<float>::pi * t), 1.6f) * (0.75f + 0.25f * std::sin (t * 23.0f));
            const float a = r.force * enveloppe * 330.0f * (0.35f + 0.65f * hasard.nextFloat());
            g.setColour (juce::Colour (0xFFE0202A).withAlpha (0.55f + 0.4f * hasard.nextFloat()));
            g.drawLine (x, milieu - a, x, milieu + a * (0.8f + 0.4f * hasard.nextFloat()), 1.2f);
        }

    // Glow around the trace.
    juce::ColourGradient halo (juce::Colour (0x00FF3030), 0.0f, milieu - 420.0f, juce::Colour (0x00FF3030), 0.0f, milieu + 420.0f, false);
    halo.addColour (0.5, juce::Colour (0x18FF3030));
    g.setGradientFill (halo);
    g.fillAll();

    // Darker towards the top and bottom, where the logo and the status line are written.
    juce::ColourGradient ombre (juce::Colour (0xF0050102), 0.0f, 0.0f, juce::Colour (0xF0050102), 0.0f, (float) hauteur, false);
    ombre.addColour (0.22, juce::Colour (0x00050102));
    ombre.addColour (0.78, juce::Colour (0x00050102));
    g.setGradientFill (ombre);
    g.fillAll();
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Utilisation : vantelor-decor fichier.jpg\n";
        return 2;
    }
    const juce::File cible = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto image = dessiner();
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.72f);
    cible.deleteFile();
    juce::FileOutputStream sortie (cible);
    if (! sortie.openedOk() || ! jpeg.writeImageToStream (image, sortie))
    {
        std::cerr << "vantelor-decor : impossible d'écrire " << cible.getFullPathName() << "\n";
        return 1;
    }
    sortie.flush();
    std::cout << cible.getFullPathName() << " : " << largeur << " x " << hauteur << ", " << sortie.getPosition() << " octets\n";
    return 0;
}
