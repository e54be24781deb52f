#include "processeur/lecture_etat.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace etat
{
namespace
{
constexpr juce::uint32 magie = 0x21324356;   // "VC2!"

bool blanc (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool lettre (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
bool chiffre (char c) { return c >= '0' && c <= '9'; }
bool nomSuite (char c) { return lettre (c) || chiffre (c) || c == '.' || c == '-'; }
// Plain printable ASCII: real blocks hold nothing else, and nothing else needs decoding.
bool imprimable (char c) { return c >= 0x20 && c < 0x7f; }

struct Curseur
{
    char const* p;
    char const* fin;

    bool vide() const { return p >= fin; }
    bool commence (char const* mot) const
    {
        const auto n = std::strlen (mot);
        return (std::size_t) (fin - p) >= n && std::memcmp (p, mot, n) == 0;
    }
    void blancs()
    {
        while (! vide() && blanc (*p))
            ++p;
    }
    // Blanks and comments, wherever XML allows them between elements.
    bool separateurs()
    {
        for (;;)
        {
            blancs();
            if (! commence ("<!--"))
                return true;
            p += 4;
            for (;; ++p)
            {
                if (vide())
                    return false;
                if (commence ("-->"))
                    break;
                if (! imprimable (*p) && ! blanc (*p))
                    return false;
            }
            p += 3;
        }
    }
    bool nom (std::string& n)
    {
        if (vide() || ! lettre (*p))
            return false;
        auto debut = p;
        while (! vide() && nomSuite (*p))
            ++p;
        n.assign (debut, p);
        return true;
    }
    bool exige (char const* mot)
    {
        if (! commence (mot))
            return false;
        p += std::strlen (mot);
        return true;
    }
};

bool declaration (Curseur& c)
{
    if (! c.commence ("<?xml") || c.fin - c.p < 6 || ! blanc (c.p[5]))
        return true;   // the declaration is optional
    c.p += 5;
    for (; ! c.vide(); ++c.p)
    {
        if (c.commence ("?>"))
        {
            c.p += 2;
            return true;
        }
        if (! imprimable (*c.p) && ! blanc (*c.p))
            return false;
    }
    return false;
}

bool memeNom (std::string const& a, char const* b)
{
    return juce::String (a).equalsIgnoreCase (b);
}

// One "PARAM" element after its name: attributes "id" and "value", then "/>" or an empty body.
bool element (Curseur& c, Element& e)
{
    bool id = false;
    for (;;)
    {
        const bool espace = ! c.vide() && blanc (*c.p);
        c.blancs();
        if (c.exige ("/>"))
            break;
        if (c.exige (">"))
        {
            if (! c.separateurs() || ! c.exige ("</PARAM"))
                return false;
            c.blancs();
            if (! c.exige (">"))
                return false;
            break;
        }
        std::string attribut;
        if (! espace || ! c.nom (attribut))
            return false;
        c.blancs();
        if (! c.exige ("="))
            return false;
        c.blancs();
        if (c.vide() || (*c.p != '"' && *c.p != '\''))
            return false;
        const char guillemet = *c.p++;
        auto debut = c.p;
        while (! c.vide() && *c.p != guillemet)
        {
            if (! imprimable (*c.p) || *c.p == '<' || *c.p == '&')
                return false;
            ++c.p;
        }
        if (c.vide())
            return false;
        std::string texte (debut, c.p++);

        if (attribut == "id" && ! id)
        {
            id = true;
            e.id = texte;
        }
        else if (attribut == "value" && ! e.avecValeur)
        {
            if (! nombreXml (texte, e.valeur))
                return false;
            e.avecValeur = true;
        }
        else
            return false;   // a foreign or repeated attribute
    }
    return id && ! e.id.empty();
}
} // namespace

bool nombreXml (std::string const& texte, double& valeur)
{
    if (texte.empty() || texte.size() > 64)
        return false;
    std::size_t i = 0;
    if (texte[i] == '-' || texte[i] == '+')
        ++i;
    int avant = 0, apres = 0;
    while (i < texte.size() && chiffre (texte[i]))
        ++i, ++avant;
    if (i < texte.size() && texte[i] == '.')
        for (++i; i < texte.size() && chiffre (texte[i]); ++i)
            ++apres;
    if (avant + apres == 0)
        return false;
    if (i < texte.size() && (texte[i] == 'e' || texte[i] == 'E'))
    {
        ++i;
        if (i < texte.size() && (texte[i] == '-' || texte[i] == '+'))
            ++i;
        int exposant = 0;
        while (i < texte.size() && chiffre (texte[i]))
            ++i, ++exposant;
        // no double needs more than three digits; the framework's reader overflows on ten
        if (exposant == 0 || exposant > 3)
            return false;
    }
    if (i != texte.size())
        return false;

    // The same conversion the parameter state applies to a text property.
    valeur = juce::String (texte).getDoubleValue();
    return std::isfinite (valeur) && std::isfinite ((float) valeur);
}

namespace
{
constexpr char marquePrivee[] = "JUCEPrivateData";
constexpr std::size_t longueurMarque = sizeof (marquePrivee) - 1;
// The wrapper stores one property today; room for a few more, never a count to loop on.
constexpr int proprietesMaximum = 16;
constexpr std::size_t texteArbreMaximum = 256;

// The framework's binary tree, read without trusting a count or a size.
struct LecteurArbre
{
    unsigned char const* p;
    unsigned char const* fin;

    std::size_t reste() const { return (std::size_t) (fin - p); }

    bool octet (unsigned char& o)
    {
        if (p >= fin)
            return false;
        o = *p++;
        return true;
    }

    // Up to its zero byte; printable ASCII only, which is all the wrapper writes.
    bool texte (std::string& t, std::size_t maximum)
    {
        auto const* zero = static_cast<unsigned char const*> (std::memchr (p, 0, reste()));
        if (zero == nullptr || (std::size_t) (zero - p) > maximum)
            return false;
        for (auto const* c = p; c < zero; ++c)
            if (! imprimable ((char) *c))
                return false;
        t.assign (p, zero);
        p = zero + 1;
        return true;
    }

    // The framework's compressed integer: a byte with the sign and a count of at most four
    // little-endian bytes that follow. Negative values are never written.
    bool entier (int& v)
    {
        unsigned char tete = 0;
        if (! octet (tete))
            return false;
        if (tete == 0)
        {
            v = 0;
            return true;
        }
        if ((tete & 0x80) != 0 || tete > 4 || reste() < tete)
            return false;
        juce::uint32 x = 0;
        for (unsigned k = 0; k < tete; ++k)
            x |= (juce::uint32) p[k] << (8 * k);
        p += tete;
        if (x > (juce::uint32) std::numeric_limits<int>::max())
            return false;
        v = (int) x;
        return true;
    }

    bool saute (std::size_t n)
    {
        if (reste() < n)
            return false;
        p += n;
        return true;
    }

    // One property value: a number, a boolean or a short text. Arrays and binary blocks,
    // whose counts the framework loops and allocates on, are refused.
    bool valeur()
    {
        int taille = 0;
        unsigned char type = 0;
        if (! entier (taille) || taille < 1 || ! octet (type))
            return false;
        switch (type)
        {
            case 1: return taille == 5 && saute (4);   // int
            case 2:                                     // true
            case 3: return taille == 1;                 // false
            case 4:                                     // double
            case 6: return taille == 9 && saute (8);   // int64
            case 5:                                     // text with its zero
            {
                std::string t;
                auto const* debut = p;
                return texte (t, texteArbreMaximum) && p - debut == taille - 1;
            }
            default: return false;
        }
    }

    // The wrapper's private tree: its type, a few properties, no child, nothing after.
    bool arbrePrive()
    {
        std::string type;
        int proprietes = 0, enfants = 0;
        if (! texte (type, texteArbreMaximum) || type != marquePrivee || ! entier (proprietes)
            || proprietes > proprietesMaximum)
            return false;
        for (int i = 0; i < proprietes; ++i)
        {
            std::string nom;
            if (! texte (nom, texteArbreMaximum) || nom.empty() || ! valeur())
                return false;
        }
        return entier (enfants) && enfants == 0 && p == fin;
    }
};
} // namespace

QueueVst3 queueVst3 (void const* donnees, std::size_t taille)
{
    auto const* o = static_cast<unsigned char const*> (donnees);
    // The wrapper looks for its mark only past the mark and the size field.
    if (o == nullptr || taille < longueurMarque + 8 || std::memcmp (o + taille - longueurMarque, marquePrivee, longueurMarque) != 0)
        return QueueVst3::absente;
    const auto champ = taille - longueurMarque - 8;
    if (champ < 8)
        return QueueVst3::invalide;
    const auto prive = (std::uint64_t) juce::ByteOrder::littleEndianInt64 (o + champ);
    // Room for the tree and the zero bytes before it, within the stream.
    if (prive > champ - 8)
        return QueueVst3::invalide;
    const auto debut = champ - (std::size_t) prive;
    for (std::size_t i = debut - 8; i < debut; ++i)
        if (o[i] != 0)
            return QueueVst3::invalide;
    if (prive > 0)
    {
        LecteurArbre l { o + debut, o + champ };
        if (! l.arbrePrive())
            return QueueVst3::invalide;
    }
    return QueueVst3::valide;
}

std::optional<std::vector<Element>> lire (void const* donnees, int taille, char const* racine)
{
    if (donnees == nullptr || taille <= 8)
        return std::nullopt;
    auto const* octets = static_cast<char const*> (donnees);
    if (juce::ByteOrder::littleEndianInt (octets) != magie)
        return std::nullopt;
    const auto longueur = (int) juce::ByteOrder::littleEndianInt (octets + 4);
    if (longueur <= 0)
        return std::nullopt;

    // A length beyond the data is cut to the data; the text stops at its terminating zero.
    auto n = (std::size_t) std::min (longueur, taille - 8);
    if (auto const* zero = static_cast<char const*> (std::memchr (octets + 8, 0, n)))
        n = (std::size_t) (zero - (octets + 8));
    if (n > texteMaximum)
        return std::nullopt;

    Curseur c { octets + 8, octets + 8 + n };
    c.exige ("\xEF\xBB\xBF");
    c.blancs();
    if (! declaration (c) || ! c.separateurs())
        return std::nullopt;

    std::string nomRacine;
    if (! c.exige ("<") || ! c.nom (nomRacine) || ! memeNom (nomRacine, racine))
        return std::nullopt;
    c.blancs();

    std::vector<Element> elements;
    if (! c.exige ("/>"))
    {
        if (! c.exige (">"))
            return std::nullopt;
        for (;;)
        {
            if (! c.separateurs())
                return std::nullopt;
            if (c.exige ("</"))
            {
                std::string fermeture;
                if (! c.nom (fermeture) || fermeture != nomRacine)
                    return std::nullopt;
                c.blancs();
                if (! c.exige (">"))
                    return std::nullopt;
                break;
            }
            std::string type;
            if (! c.exige ("<") || ! c.nom (type) || type != "PARAM")
                return std::nullopt;
            Element e;
            if (! element (c, e) || (int) elements.size() >= elementsMaximum)
                return std::nullopt;
            for (auto const& deja : elements)
                if (deja.id == e.id)
                    return std::nullopt;   // which of the two would the user mean?
            elements.push_back (std::move (e));
        }
    }

    if (! c.separateurs() || ! c.vide())
        return std::nullopt;
    return elements;
}
} // namespace etat
