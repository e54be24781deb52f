/*
 * Turns a typed "id=valeur" into a parameter change. appliquerReglage splits the text and finds
 * the parameter, lireValeur reads the value according to the parameter's type, and only a value
 * that passed is normalised and set. A refusal therefore leaves the parameter as it was, and its
 * message quotes formesAcceptees so that the user sees what would have been taken.
 */
#include "outils/rendu/reglages.h"

#include "commun/francais.h"
#include "outils/rendu/textes.h"

#include <cmath>

namespace rendu
{
namespace
{
using quilmar::francais::fr;
using quilmar::francais::moins;

juce::String listeDesIds()
{
    juce::StringArray ids;
    for (auto* id : IDS)
        ids.add (id);
    return ids.joinIntoString (", ");
}

// Accepts "-50", "-50.5", "-50,5", "−50" and the parameter's unit glued or spaced
// after the number ("10ms", "-50 dB"); nothing else, so a typo never becomes 0.
bool nombreStrict (juce::String texte, juce::String const& unite, double& valeur)
{
    texte = texte.trim();
    if (unite.isNotEmpty() && texte.endsWithIgnoreCase (unite))
        texte = texte.dropLastCharacters (unite.length()).trimEnd();
    // "-50,5 dB" has lost its unit by now and becomes "-50.5" here: the sign is skipped, three
    // digits and one point are counted, and the value is -50.5. An exponent such as "1e3" is
    // refused at the letter.
    texte = texte.replace (moins(), "-").replaceCharacter (',', '.');

    auto p = texte.getCharPointer();
    if (*p == '-' || *p == '+')
        ++p;
    int chiffres = 0, points = 0;
    for (; ! p.isEmpty(); ++p)
    {
        if (juce::CharacterFunctions::isDigit (*p))
            ++chiffres;
        else if (*p == '.' && points == 0)
            ++points;
        else
            return false;
    }
    // A lone sign, a lone point or a bare unit ends here instead of reading as 0.
    if (chiffres == 0)
        return false;
    valeur = texte.getDoubleValue();
    return std::isfinite (valeur);
}

juce::String etendue (juce::AudioParameterFloat const& p)
{
    auto const& r = p.getNormalisableRange();
    auto t = "de " + texteNombre (r.start, 0) + fr (" à ") + texteNombre (r.end, 0);
    if (p.getLabel().isNotEmpty())
        t << " " << p.getLabel();
    return t;
}
} // namespace

// The text is normalised for this test only: lireValeur hands the typed text itself to the
// parameter's parser, so a word added here must be known there as well.
bool motDuParametre (juce::String const& id, juce::String const& texte)
{
    auto m = texte.trim().toLowerCase().replace (moins(), "-");
    if (id == "plage")
        return m == "-inf" || m == "inf";
    if (id == "ratio")
        return m == "inf" || m == "1:inf";
    if (id == "lpf")
        return m == "off";
    return false;
}

juce::String formesAcceptees (juce::RangedAudioParameter const& p)
{
    auto id = p.getParameterID();
    if (dynamic_cast<juce::AudioParameterChoice const*> (&p) != nullptr)
        return "Peak ou RMS (ou 0, 1)";
    if (dynamic_cast<juce::AudioParameterBool const*> (&p) != nullptr)
        return "0 ou 1, off ou on";
    auto* f = dynamic_cast<juce::AudioParameterFloat const*> (&p);
    if (f == nullptr)
        return {};
    auto t = etendue (*f);
    if (id == "plage")
        t << ", ou -inf (coupure totale)";
    else if (id == "ratio")
        t << ", ou 1:N, ou inf (gate franc)";
    else if (id == "lpf")
        t << ", ou off";
    return t;
}

// valeur is written only on success and holds the parameter's own units, not the 0 to 1 scale; for
// a choice or a switch it is the index, 0 or 1.
juce::Result lireValeur (juce::RangedAudioParameter const& p, juce::String const& texte, float& valeur)
{
    auto const id = p.getParameterID();
    auto illisible = [&] {
        return juce::Result::fail (fr ("valeur illisible pour ") + id + " : " + texte + " (" + formesAcceptees (p) + ")");
    };
    auto const m = texte.trim().toLowerCase();
    double v = 0.0;

    if (dynamic_cast<juce::AudioParameterChoice const*> (&p) != nullptr)
    {
        if (m == "peak" || m == "0")
            valeur = 0.0f;
        else if (m == "rms" || m == "1")
            valeur = 1.0f;
        else
            return illisible();
        return juce::Result::ok();
    }

    if (dynamic_cast<juce::AudioParameterBool const*> (&p) != nullptr)
    {
        if (m == "1" || m == "on" || m == "oui")
            valeur = 1.0f;
        else if (m == "0" || m == "off" || m == "non")
            valeur = 0.0f;
        else
            return illisible();
        return juce::Result::ok();
    }

    auto* f = dynamic_cast<juce::AudioParameterFloat const*> (&p);
    if (f == nullptr)
        return illisible();

    if (motDuParametre (id, texte))
    {
        // The parameter's own parser, so "-inf", "1:inf" and "Off" mean what the host means.
        valeur = p.convertFrom0to1 (p.getValueForText (texte.trim()));
        return juce::Result::ok();
    }

    auto nombreTexte = texte;
    // "1:4" is read as 4; "1:inf" was already taken as a word above.
    if (id == "ratio" && m.startsWith ("1:"))
        nombreTexte = texte.trim().substring (2);
    if (! nombreStrict (nombreTexte, p.getLabel(), v))
        return illisible();

    auto const& r = f->getNormalisableRange();
    const float x = (float) v;
    // Both bounds are allowed. The comparison is made in float, like the bounds: against a lower
    // bound of 0.1f, a typed 0.1 kept as a double would fall just below it and be refused. Written
    // as a negation, the test would also refuse a NaN.
    if (! (x >= r.start && x <= r.end))
        return juce::Result::fail (fr ("valeur hors plage pour ") + id + " : " + texte + " (" + formesAcceptees (p) + ")");
    valeur = x;
    return juce::Result::ok();
}

juce::Result appliquerReglage (GateProcessor& processeur, juce::String const& reglage)
{
    // Only the first "=" splits: " Seuil = -50" gives "seuil" and "-50", while a second "=" stays
    // in the value and gets it refused. The id is lowered before the lookup, so parameter ids must
    // be in lower case.
    auto const id = reglage.upToFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
    auto const texte = reglage.fromFirstOccurrenceOf ("=", false, false).trim();
    if (id.isEmpty() || texte.isEmpty() || ! reglage.containsChar ('='))
        return juce::Result::fail (fr ("réglage illisible : ") + reglage + fr (" (forme attendue id=valeur, par exemple seuil=-50)"));

    auto* p = processeur.parametres.getParameter (id);
    // The count is spelt out in the message and has to follow IDS.
    if (p == nullptr)
        return juce::Result::fail (fr ("paramètre inconnu : ") + id + fr (" (les quinze : ") + listeDesIds() + ")");

    float valeur = 0.0f;
    auto r = lireValeur (*p, texte, valeur);
    if (r.failed())
        return r;
    // The host-facing setter takes 0 to 1, hence the conversion from the parameter's units.
    p->setValueNotifyingHost (p->convertTo0to1 (valeur));
    return juce::Result::ok();
}
} // namespace rendu
