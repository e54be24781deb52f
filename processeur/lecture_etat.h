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

// In a VST3 session the framework's wrapper follows the block with its own trailer: 8 zero
// bytes, its private tree (the framework's binary tree form), the tree's size as a
// little-endian 64-bit integer, then "JUCEPrivateData". The wrapper trusts that size (it
// reads the tree wherever the size points and cuts the block by it) and the tree's counts
// (it loops and allocates on them), so a trailer is checked here before it sees one.
enum class QueueVst3
{
    absente,    // no trailer: the wrapper hands the whole stream on as the block
    valide,     // sizes within the stream, and the tree the one the wrapper writes
    invalide    // refuse the stream
};
QueueVst3 queueVst3 (void const* donnees, std::size_t taille);
// A session's VST3 stream is the block and a trailer of some tens of bytes: beyond this it
// is not ours, and it is not read further.
inline constexpr std::size_t fluxVst3Maximum = 1 << 20;
} // namespace etat
