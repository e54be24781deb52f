#pragma once

// How every text the user reads is written: UTF-8 literals, decimal comma, true minus sign.

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>

namespace quilmar::francais
{
// The sources are UTF-8; the framework reads a bare char* as ASCII.
inline juce::String fr (char const* utf8) { return juce::String::fromUTF8 (utf8); }

// U+2212, the minus sign a French reader expects in front of a number.
inline juce::String moins() { return fr ("\u2212"); }

// A finite value with `decimales` places, rounded as printf rounds, a decimal comma and "−"
// for negatives; a value that rounds to zero carries no sign ("0,0", never "−0,0"). Callers
// that round otherwise (half decibels, steps) round first and pass the result.
inline juce::String nombre (double v, int decimales)
{
    char texte[400];   // DBL_MAX written out in full fits
    std::snprintf (texte, sizeof (texte), "%.*f", decimales < 0 ? 0 : (decimales > 17 ? 17 : decimales), std::fabs (v));
    auto t = juce::String (texte).replaceCharacter ('.', ',');
    if (std::signbit (v) && t.containsAnyOf ("123456789"))
        t = moins() + t;
    return t;
}

// A text written with '.' and '-' (a number the framework or printf wrote) in the French way.
inline juce::String ecrit (juce::String const& texte)
{
    return texte.replaceCharacter ('.', ',').replace ("-", moins());
}
} // namespace quilmar::francais
