#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Reading of a saved session block. Hosts hand back whatever their project file holds, so
// the bytes are checked against the one shape this plug-in writes with a single bounded pass
// of its own; the framework's XML reader loops, over-reads and recurses on hostile text.
namespace etat
{
// Far above the ~900 bytes of a real block: beyond it the text is not ours.
inline constexpr std::size_t texteMaximum = 64 * 1024;
inline constexpr int elementsMaximum = 64;

struct Element
{
    std::string id;
    bool avecValeur = false;   // without one the parameter returns to its default, as it always has
    double valeur = 0.0;       // finite
};

// The "PARAM" elements of an acceptable block, in the order written, or nothing when the
// block must be ignored: wrong magic or length, a text that is not one root (any letter
// case of `racine`) holding only "PARAM" elements with an "id" and a finite "value",
// a parameter given twice, anything after the root but blanks. Time linear in `taille`,
// at most `texteMaximum` bytes of text read.
std::optional<std::vector<Element>> lire (void const* donnees, int taille, char const* racine);

// A number as the framework writes a double property: sign, digits, point, exponent.
bool nombreXml (std::string const& texte, double& valeur);
} // namespace etat
