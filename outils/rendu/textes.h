#pragma once

#include "outils/rendu/mesure.h"

#include <juce_core/juce_core.h>

// What the render tool says: its figures, its summary line and its error lines.
namespace rendu
{
// quilmar::francais::nombre, with "inf", "−inf" and "nan" spelled out; with no decimals asked,
// as many as the value has (six significant digits), so the help's ranges read "de 0,1 à 50".
juce::String texteNombre (double v, int decimales);
juce::String decibels (double db);   // one decimal, "−inf" below any level

juce::String resume (juce::String const& nomEntree, juce::String const& nomSortie, int echantillons,
                     double frequence, Bilan const&, bool contourne);

// "vantelor-rendu : <message>\n"; for a refused command line (code 2) the pointer to the help follows.
juce::String ligneErreur (juce::String const& message, int code);
} // namespace rendu
