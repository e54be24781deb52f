/*
 * Turns text and numbers into something a terminal can show without obeying it. dangereux decides
 * which characters are replaced and visible picks the replacement; affichable applies both while
 * cutting to a width, and colonne pads that result so table columns line up. sansControle relies
 * on the same test, so the two can't disagree.
 */
#include "outils/chef/chef_affichage.h"

#include "commun/francais.h"

#include <cmath>

namespace chef
{
namespace
{
bool dangereux (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f
           || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

juce::juce_wchar visible (juce::juce_wchar c) noexcept
{
    if (c < 0x20)
        return 0x2400 + c;
    if (c == 0x7f)
        return 0x2421;
    return 0xfffd;
}
} // namespace

juce::String affichable (juce::String const& texte, int largeur)
{
    if (largeur <= 0)
        return {};
    juce::String r;
    r.preallocateBytes ((size_t) juce::jmin (texte.getNumBytesAsUTF8(), (size_t) largeur * 4) + 4);
    auto p = texte.getCharPointer();
    for (int n = 0; ! p.isEmpty(); ++n)
    {
        // Looking one character ahead tells an exact fit from a cut: with largeur 4, "abcd" stays
        // whole while "abcde" becomes "abc…".
        if (n == largeur - 1)
        {
            // the last place: the last character, or the sign that more was cut
            auto suite = p;
            const auto c = suite.getAndAdvance();
            r += suite.isEmpty() ? (dangereux (c) ? visible (c) : c) : (juce::juce_wchar) 0x2026;
            break;
        }
        const auto c = p.getAndAdvance();
        r += dangereux (c) ? visible (c) : c;
    }
    return r;
}

juce::String colonne (juce::String const& texte, int largeur)
{
    return affichable (texte, largeur).paddedRight (' ', largeur);
}

juce::String chiffre (double valeur, int decimales)
{
    // NaN and infinities get a dash before any formatting.
    if (! std::isfinite (valeur))
        return quilmar::francais::fr ("\u2014");
    return quilmar::francais::nombre (valeur, juce::jlimit (0, 6, decimales));
}

bool sansControle (juce::String const& texte)
{
    for (auto p = texte.getCharPointer(); ! p.isEmpty();)
        if (dangereux (p.getAndAdvance()))
            return false;
    return true;
}
} // namespace chef
