#pragma once

#include <juce_core/juce_core.h>

#include "gate/Moteur.h"

#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

// Value texts and parsers as hosts, sessions and the hub write them (with '.').
namespace textes
{
juce::String uneDecimale (float v);
juce::String plage (float v);
juce::String ratio (float v);
juce::String temps (float v);
juce::String entier (float v);
juce::String passeBas (float v);
juce::String signe (float v);

// The leading decimal number, as the framework reads it, but never NaN: no number gives 0
// and a number too large for a float gives the float's end, which the range then clamps.
float lireNombre (juce::String const& t);
float lirePlage (juce::String const& t);
float lireRatio (juce::String const& t);
float lirePasseBas (juce::String const& t);
} // namespace textes

namespace champs
{
template <typename>
struct TypeDe;
template <typename T>
struct TypeDe<T gate::Reglages::*>
{
    using type = T;
};

template <auto champ>
void poser (gate::Reglages& r, float v) noexcept
{
    using T = typename TypeDe<decltype (champ)>::type;
    if constexpr (std::is_same_v<T, bool>)
        r.*champ = v > 0.5f;
    else
        r.*champ = (T) v;
}

template <auto champ>
float lire (gate::Reglages const& r) noexcept
{
    return (float) (r.*champ);
}
} // namespace champs

// The engine setting a parameter feeds: writes a value already on the parameter's step, and
// reads it back.
struct Champ
{
    void (*poser) (gate::Reglages&, float) noexcept;
    float (*lire) (gate::Reglages const&) noexcept;
};

template <auto champ>
inline constexpr Champ champDe { &champs::poser<champ>, &champs::lire<champ> };

// Every parameter once: what the host sees, what the editor's knob writes at its ends, and
// the engine setting it feeds. The layout, the engine's settings of the moment, the knobs,
// the render tool's help and the hub's description all come from here.
struct Parametre
{
    enum Genre { reel, choix, bascule };

    char const* id;
    char const* nom;          // the host's name (English)
    char const* nomFrancais;  // UTF-8
    Genre genre;
    float min, max, pas;
    float milieu;             // the value at mid-travel; 0: linear
    float defaut;
    char const* unite;
    juce::String (*texte) (float);
    float (*lecture) (juce::String const&);
    std::array<char const*, 4> noms;    // a choice's options, then null
    char const* bas;          // the knob's end texts (UTF-8), null for switches
    char const* haut;
    Champ moteur;

    // The raw value as the audio thread takes it: on the step, half away from zero, in
    // single precision; a choice's index; a switch's 0 or 1.
    float quantifier (float v) const noexcept
    {
        switch (genre)
        {
            case reel: return std::round (v / pas) * pas;
            case choix: return (float) juce::jlimit ((double) min, (double) max, std::nearbyint ((double) v));
            case bascule: return v > 0.5f ? 1.0f : 0.0f;
        }
        return v;
    }
};


// In the order the host sees them; identifiers, names, ranges and defaults are what saved
// sessions and hosts rely on.
inline constexpr std::array<Parametre, 15> TABLE { {
    { "seuil", "Threshold", "Seuil", Parametre::reel, -80, 0, 0.1f, 0, -40, "dB", textes::uneDecimale, textes::lireNombre, {}, u8"\u221280", "0", champDe<&gate::Reglages::seuil> },
    { "plage", "Range", "Plage", Parametre::reel, -80, -6, 0.1f, 0, -40, "dB", textes::plage, textes::lirePlage, {}, u8"\u2212\u221e", u8"\u22126", champDe<&gate::Reglages::plage> },
    { "ratio", "Ratio", "Ratio", Parametre::reel, 1.5f, 30, 0.01f, 4, 30, "", textes::ratio, textes::lireRatio, {}, "1:1,5", u8"\u221e", champDe<&gate::Reglages::ratio> },
    { "attaque", "Attack", "Attaque", Parametre::reel, 0.1f, 50, 0.01f, 2, 1, "ms", textes::temps, textes::lireNombre, {}, "0,1", "50", champDe<&gate::Reglages::attaque> },
    { "maintien", "Hold", "Maintien", Parametre::reel, 0, 500, 0.1f, 50, 30, "ms", textes::temps, textes::lireNombre, {}, "0", "500", champDe<&gate::Reglages::maintien> },
    { "relache", "Release", u8"Relâche", Parametre::reel, 5, 2000, 0.1f, 150, 150, "ms", textes::temps, textes::lireNombre, {}, "5", "2 s", champDe<&gate::Reglages::relache> },
    { "hysteresis", "Hysteresis", u8"Hystérésis", Parametre::reel, 0, 12, 0.1f, 0, 4, "dB", textes::uneDecimale, textes::lireNombre, {}, "0", "12", champDe<&gate::Reglages::hysteresis> },
    { "anticipation", "Lookahead", "Anticipation", Parametre::reel, 0, 5, 0.1f, 0, 2, "ms", textes::temps, textes::lireNombre, {}, "0", "5", champDe<&gate::Reglages::anticipation> },
    { "detection", "Detection", u8"Détection", Parametre::choix, 0, 1, 1, 0, 0, "", nullptr, nullptr, { "Peak", "RMS" }, nullptr, nullptr, champDe<&gate::Reglages::detection> },
    { "hpf", "SC HPF", u8"Passe-haut de la clé", Parametre::reel, 20, 2000, 1, 200, 20, "Hz", textes::entier, textes::lireNombre, {}, "20", "2k", champDe<&gate::Reglages::hpf> },
    { "lpf", "SC LPF", u8"Passe-bas de la clé", Parametre::reel, 100, 20000, 1, 1414, 20000, "Hz", textes::passeBas, textes::lirePasseBas, {}, "100", "Off", champDe<&gate::Reglages::lpf> },
    { "ecoute", "Key Listen", u8"Écoute de la clé", Parametre::bascule, 0, 1, 1, 0, 0, "", nullptr, nullptr, {}, nullptr, nullptr, champDe<&gate::Reglages::ecoute> },
    { "externe", "SC Ext", u8"Clé externe", Parametre::bascule, 0, 1, 1, 0, 0, "", nullptr, nullptr, {}, nullptr, nullptr, champDe<&gate::Reglages::externe> },
    { "mix", "Mix", u8"Mélange", Parametre::reel, 0, 100, 1, 0, 100, "%", textes::entier, textes::lireNombre, {}, "DRY", "WET", champDe<&gate::Reglages::mix> },
    { "sortie", "Output", "Sortie", Parametre::reel, -12, 12, 0.1f, 0, 0, "dB", textes::signe, textes::lireNombre, {}, u8"\u221212", "+12", champDe<&gate::Reglages::sortie> },
} };

// The parameter of an identifier, or null.
Parametre const* parametreDe (juce::String const& id) noexcept;

namespace champs
{
template <typename Brut, size_t... i>
gate::Reglages reglagesDe (Brut& brut, std::index_sequence<i...>) noexcept
{
    gate::Reglages r;
    (TABLE[i].moteur.poser (r, TABLE[i].quantifier (brut (i))), ...);
    return r;
}
} // namespace champs

// The settings the engine is to use, from each parameter's raw value (in table order).
// Unrolled over the table, so that each row's step and setting are constants on the audio path.
template <typename Brut>
gate::Reglages reglagesDe (Brut&& brut) noexcept
{
    return champs::reglagesDe (brut, std::make_index_sequence<TABLE.size()>());
}
