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
using Texte = juce::String (*) (float);
using Lecture = float (*) (juce::String const&);

juce::NormalisableRange<float> plageDe (float debut, float fin, float pas, float milieu)
{
    juce::NormalisableRange<float> p (debut, fin, pas);
    // Worked out in double and stored as float: the framework's own helper rounds each
    // step to float, one step off for the hold.
    if (milieu > 0)
        p.skew = (float) (std::log (0.5) / std::log (((double) milieu - debut) / ((double) fin - debut)));
    return p;
}

std::unique_ptr<juce::AudioParameterFloat> flottant (char const* id, char const* nom,
                                                      juce::NormalisableRange<float> p, float defaut,
                                                      char const* unite, Texte texte, Lecture lecture = textes::lireNombre)
{
    auto attributs = juce::AudioParameterFloatAttributes()
                         .withLabel (unite)
                         .withStringFromValueFunction ([texte] (float v, int) { return texte (v); });
    attributs = attributs.withValueFromStringFunction ([lecture] (juce::String const& t) { return lecture (t); });
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, nom, p, defaut, attributs);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout reglages()
{
    using namespace textes;
    juce::AudioProcessorValueTreeState::ParameterLayout l;
    l.add (flottant ("seuil", "Threshold", plageDe (-80, 0, 0.1f, 0), -40, "dB", uneDecimale));
    l.add (flottant ("plage", "Range", plageDe (-80, -6, 0.1f, 0), -40, "dB", textes::plage, lirePlage));
    l.add (flottant ("ratio", "Ratio", plageDe (1.5f, 30, 0.01f, 4), 30, "", textes::ratio, lireRatio));
    l.add (flottant ("attaque", "Attack", plageDe (0.1f, 50, 0.01f, 2), 1, "ms", temps));
    l.add (flottant ("maintien", "Hold", plageDe (0, 500, 0.1f, 50), 30, "ms", temps));
    l.add (flottant ("relache", "Release", plageDe (5, 2000, 0.1f, 150), 150, "ms", temps));
    l.add (flottant ("hysteresis", "Hysteresis", plageDe (0, 12, 0.1f, 0), 4, "dB", uneDecimale));
    l.add (flottant ("anticipation", "Lookahead", plageDe (0, 5, 0.1f, 0), 2, "ms", temps));
    l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "detection", 1 }, "Detection",
                                                         juce::StringArray { "Peak", "RMS" }, 0));
    l.add (flottant ("hpf", "SC HPF", plageDe (20, 2000, 1, 200), 20, "Hz", entier));
    l.add (flottant ("lpf", "SC LPF", plageDe (100, 20000, 1, 1414), 20000, "Hz", passeBas, lirePasseBas));
    l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "ecoute", 1 }, "Key Listen", false));
    l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "externe", 1 }, "SC Ext", false));
    l.add (flottant ("mix", "Mix", plageDe (0, 100, 1, 0), 100, "%", entier));
    l.add (flottant ("sortie", "Output", plageDe (-12, 12, 0.1f, 0), 0, "dB", signe));
    return l;
}
