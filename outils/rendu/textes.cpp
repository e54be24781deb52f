/*
 * Puts the render's figures, summary and error lines into French text. The number formatter
 * carries the rest: decibels fixes it at one decimal and resume builds its line from both, so
 * their infinities and signs read alike. Nothing here keeps state between calls, and the callers
 * get finished strings to print.
 */
#include "outils/rendu/textes.h"

#include "commun/francais.h"

#include <cmath>

namespace rendu
{
using quilmar::francais::fr;

juce::String texteNombre (double v, int decimales)
{
    if (std::isnan (v))
        return "nan";
    if (std::isinf (v))
        return v > 0 ? juce::String ("inf") : quilmar::francais::moins() + "inf";
    if (decimales > 0)
        return quilmar::francais::nombre (v, decimales);
    // No "−0": a value that rounds to zero carries no sign.
    const auto t = juce::String (v);
    return t == "-0" ? juce::String ("0") : quilmar::francais::ecrit (t);
}

juce::String decibels (double db) { return texteNombre (db, 1); }

juce::String resume (juce::String const& nomEntree, juce::String const& nomSortie, int echantillons,
                     double frequence, Bilan const& b, bool contourne)
{
    juce::String t;
    // The frame count is divided by a double, so the fraction survives: 72000 frames at 48000 Hz
    // read as 1,5 s.
    t << (contourne ? fr ("Vantelor (contourné) : ") : juce::String ("Vantelor : "))
      << nomEntree << fr (" \u2192 ") << nomSortie << ", "
      << texteNombre (echantillons / frequence, 1) << fr (" s à ") << juce::String (std::lround (frequence)) << " Hz, "
      << fr ("crête entrée ") << decibels (b.creteEntree) << " dBFS, sortie " << decibels (b.creteSortie)
      << fr (" dBFS, réduction moyenne ") << texteNombre (b.reduction, 1) << " dB";
    // Left out at zero; a count of 1 takes the singular sentence, 2 and more the plural.
    if (b.illisibles > 0)
        t << ", " << juce::String (b.illisibles)
          << (b.illisibles > 1 ? fr (" échantillons d'entrée illisibles (NaN, infinis ou démesurés) traités comme du silence")
                               : fr (" échantillon d'entrée illisible (NaN, infini ou démesuré) traité comme du silence"));
    return t;
}

juce::String ligneErreur (juce::String const& message, int code)
{
    return "vantelor-rendu : " + message + "\n" + (code == 2 ? fr ("(vantelor-rendu --aide pour l'aide)\n") : juce::String());
}
} // namespace rendu
