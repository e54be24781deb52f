#include "processeur/parametres.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

namespace textes
{
namespace
{
// Half-to-even on the double value, written without a decimal point.
juce::String arrondiEntier (float v)
{
    return juce::String (std::nearbyint ((double) v), 0);
}
} // namespace

juce::String uneDecimale (float v) { return juce::String ((double) v, 1); }

juce::String plage (float v)
{
    return v <= -79.999999 ? juce::String ("-inf") : uneDecimale (v);
}

juce::String ratio (float v)
{
    if (v >= 29.999999)
        return "1:inf";
    return "1:" + (v < 9.95 ? juce::String ((double) v, 1) : juce::String ((double) v, 0));
}

juce::String temps (float v)
{
    if (v < 0.995)
        return juce::String ((double) v, 2);
    if (v < 9.95)
        return juce::String ((double) v, 1);
    return arrondiEntier (v);
}

juce::String entier (float v) { return arrondiEntier (v); }

juce::String passeBas (float v)
{
    return v >= 19999.5 ? juce::String ("Off") : arrondiEntier (v);
}

juce::String signe (float v)
{
    return (v > 0.04 ? "+" : "") + juce::String ((double) v, 1);
}

namespace
{
// The framework's reader overflows an int on an exponent of ten digits or more; any exponent
// of five digits already gives infinity or zero, so longer ones are cut to that.
juce::String exposantBorne (juce::String const& t)
{
    auto s = t.trimStart().toStdString();
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    while (i < s.size() && (std::isdigit ((unsigned char) s[i]) || s[i] == '.'))
        ++i;
    if (i >= s.size() || (s[i] != 'e' && s[i] != 'E'))
        return t;
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '-' || s[j] == '+'))
        ++j;
    while (j < s.size() && s[j] == '0')
        ++j;
    size_t fin = j;
    while (fin < s.size() && std::isdigit ((unsigned char) s[fin]))
        ++fin;
    if (fin - j <= 5)
        return t;
    return juce::String::fromUTF8 ((s.substr (0, j) + "99999" + s.substr (fin)).c_str());
}
} // namespace

float lireNombre (juce::String const& t)
{
    const double v = exposantBorne (t).getDoubleValue();
    if (std::isfinite (v))
        return (float) juce::jlimit<double> (std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(), v);
    // Infinity, as the framework reads "inf" or too many digits, clamps to a range end; a NaN
    // would reach the host and the saved session, so it counts as no number at all.
    if (std::isinf (v))
        return v > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    return 0.0f;
}

float lirePlage (juce::String const& t)
{
    return t.containsIgnoreCase ("inf") ? -80.0f : lireNombre (t);
}

float lireRatio (juce::String const& t)
{
    if (t.containsIgnoreCase ("inf"))
        return 30.0f;
    if (t.containsChar (':'))
        return lireNombre (t.fromLastOccurrenceOf (":", false, false));
    return lireNombre (t);
}

float lirePasseBas (juce::String const& t)
{
    return t.containsIgnoreCase ("off") ? 20000.0f : lireNombre (t);
}
} // namespace textes

namespace
{
juce::NormalisableRange<float> plageDe (Parametre const& p)
{
    juce::NormalisableRange<float> r (p.min, p.max, p.pas);
    // Worked out in double and stored as float: the framework's own helper rounds each
    // step to float, one step off for the hold.
    if (p.milieu > 0)
        r.skew = (float) (std::log (0.5) / std::log (((double) p.milieu - p.min) / ((double) p.max - p.min)));
    return r;
}

std::unique_ptr<juce::RangedAudioParameter> parametreHote (Parametre const& p)
{
    const juce::ParameterID id { p.id, 1 };
    switch (p.genre)
    {
        case Parametre::choix:
        {
            juce::StringArray noms;
            for (auto* c : p.noms)
                if (c != nullptr)
                    noms.add (c);
            return std::make_unique<juce::AudioParameterChoice> (id, p.nom, noms, (int) p.defaut);
        }
        case Parametre::bascule:
            return std::make_unique<juce::AudioParameterBool> (id, p.nom, p.defaut > 0.5f);
        case Parametre::reel:
            break;
    }
    auto texte = p.texte;
    auto lecture = p.lecture;
    auto attributs = juce::AudioParameterFloatAttributes()
                         .withLabel (p.unite)
                         .withStringFromValueFunction ([texte] (float v, int) { return texte (v); })
                         .withValueFromStringFunction ([lecture] (juce::String const& t) { return lecture (t); });
    return std::make_unique<juce::AudioParameterFloat> (id, p.nom, plageDe (p), p.defaut, attributs);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout reglages()
{
    juce::AudioProcessorValueTreeState::ParameterLayout l;
    for (auto const& p : TABLE)
        l.add (parametreHote (p));
    return l;
}

Parametre const* parametreDe (juce::String const& id) noexcept
{
    for (auto const& p : TABLE)
        if (id == p.id)
            return &p;
    return nullptr;
}
