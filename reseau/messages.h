#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

// What travels between a member and the hub: frames, JSON text and one builder or
// reader per message type. Pure functions, no socket, no thread.
namespace quilmar::reseau
{
// "QUIL" as a big-endian character constant; it opens every frame, written little-endian.
inline constexpr juce::uint32 magie = 0x5155494Cu;
// Longest payload taken from the other end: our largest message is a few kilobytes.
inline constexpr juce::uint32 tailleMaxTrame = 65536;
// Deepest nesting read; the framework's parser recurses, so deeper texts are refused unparsed.
inline constexpr int profondeurMax = 32;

// A JSON object with the pairs as properties, in list order (a repeated name replaces in place).
juce::var objet (std::initializer_list<std::pair<juce::String, juce::var>> paires);

// One line: ", " and ": " as separators, non-ASCII written as UTF-8, at most 15 decimals;
// a number that is not finite is written null.
juce::String versJson (juce::var const&);

// Strict UTF-8: no overlong form, no surrogate, nothing past U+10FFFF. The framework's own
// check lets overlong forms through, and a string holding one disagrees with itself on its
// length (its substring then writes past its buffer).
bool utf8Valide (void const* donnees, size_t taille) noexcept;

// Void unless the bytes are UTF-8 without a zero, valid JSON, nested at most profondeurMax deep,
// with integer parts of at most 18 digits and exponents of at most 5.
juce::var lireJson (void const* donnees, size_t taille);

// Header (magic number, payload length, both little-endian) followed by the payload.
juce::MemoryBlock trame (juce::String const& json);

namespace message
{
juce::var bonjour (juce::String const& id, juce::String const& plugin, juce::String const& role,
                   juce::String const& version, juce::String const& piste, juce::String const& logiciel,
                   juce::var const& parametres);
juce::var parametres (juce::var const& description);
juce::var piste (juce::String const& nom);
// `ecouteChef` is added last when given (a void record is written null).
juce::var mesures (float entree, float reduction, float reductionCrete, float ouvert, juce::var const* ecouteChef);
juce::var ecouteChef (juce::var const& etat);

// From the hub.
juce::var regler (juce::String const& parametre, bool brut, double valeur);
juce::var demandeEcoute (int n, juce::String const& instrument);
} // namespace message

// A "regler" the member can act on: "brut" when it holds a number, else "valeur" when it
// does. A number is a JSON number (out of range, even past what is finite, it clamps to the
// range's end) or a text holding a plain finite number ("-30"). False for any other message,
// and for one where neither holds a number: missing, null, a boolean, an array, an object,
// other text ("abc", "1e999", " 5") all leave the parameters alone.
struct Regler
{
    juce::String parametre;
    bool brut = false;
    float valeur = 0.0f;
};
bool lireRegler (juce::var const& message, Regler&);

// An "ecoute-chef" request: "n" a whole number from 0 up (0 when absent), "instrument" a
// string when present. False for anything else.
struct DemandeEcoute
{
    int n = 0;
    juce::String instrument;
};
bool lireDemandeEcoute (juce::var const& message, DemandeEcoute&);

// The message's "type" as text, empty when it has none.
juce::String typeDe (juce::var const& message);

} // namespace quilmar::reseau
