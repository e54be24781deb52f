#include "reseau/messages.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace quilmar::reseau
{
namespace
{
juce::String nombreJson (double d)
{
    if (! std::isfinite (d))
        return "null";
    // Fixed notation would need more than the framework's 48 characters past 1e15.
    const bool grand = std::abs (d) >= 1.0e15;
    const juce::String t (d, 15, grand);
    auto mantisse = grand ? t.upToFirstOccurrenceOf ("e", false, false) : t;
    const auto exposant = grand ? t.fromFirstOccurrenceOf ("e", true, false) : juce::String();
    if (mantisse.containsChar ('.'))
    {
        mantisse = mantisse.trimCharactersAtEnd ("0");
        if (mantisse.endsWithChar ('.'))
            mantisse << "0";
    }
    return mantisse + exposant;
}

void ecrireTexte (juce::MemoryOutputStream& o, juce::String const& s)
{
    static char const hex[] = "0123456789abcdef";
    o << '"';
    for (auto* p = s.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        switch (c)
        {
            case '"':  o << "\\\""; break;
            case '\\': o << "\\\\"; break;
            case '\n': o << "\\n"; break;
            case '\r': o << "\\r"; break;
            case '\t': o << "\\t"; break;
            case '\b': o << "\\b"; break;
            case '\f': o << "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    o << "\\u00" << hex[c >> 4] << hex[c & 15];
                else
                    o.writeByte ((char) c);
        }
    }
    o << '"';
}

void ecrire (juce::MemoryOutputStream& o, juce::var const& v)
{
    if (v.isString())
        ecrireTexte (o, v.toString());
    else if (v.isBool())
        o << (static_cast<bool> (v) ? "true" : "false");
    else if (v.isInt() || v.isInt64())
        o << juce::String (static_cast<juce::int64> (v));
    else if (v.isDouble())
        o << nombreJson (static_cast<double> (v));
    else if (auto* tableau = v.getArray())
    {
        o << '[';
        for (int i = 0; i < tableau->size(); ++i)
        {
            if (i > 0)
                o << ", ";
            ecrire (o, tableau->getReference (i));
        }
        o << ']';
    }
    else if (auto* obj = v.getDynamicObject())
    {
        auto const& proprietes = obj->getProperties();
        o << '{';
        for (int i = 0; i < proprietes.size(); ++i)
        {
            if (i > 0)
                o << ", ";
            ecrireTexte (o, proprietes.getName (i).toString());
            o << ": ";
            ecrire (o, proprietes.getValueAt (i));
        }
        o << '}';
    }
    else
        o << "null";
}

// What the framework's parser would choke on: nesting it recurses into, integer parts that
// overflow its 64-bit accumulator, exponents that overflow its int, and a minus sign not
// followed by a digit (the parser takes whatever comes next for one, a quote included, and
// goes on accumulating the digits of the text behind it).
bool texteAdmis (char const* p, size_t taille)
{
    auto chiffre = [&] (size_t i) { return i < taille && p[i] >= '0' && p[i] <= '9'; };
    auto blanc = [&] (size_t i) { return i < taille && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r')); };
    int profondeur = 0;
    bool dansTexte = false, echappe = false;
    for (size_t i = 0; i < taille; ++i)
    {
        const char c = p[i];
        if (dansTexte)
        {
            if (echappe)
                echappe = false;
            else if (c == '\\')
                echappe = true;
            else if (c == '"')
                dansTexte = false;
        }
        else if (c == '"')
            dansTexte = true;
        else if (c == '[' || c == '{')
        {
            if (++profondeur > profondeurMax)
                return false;
        }
        else if (c == ']' || c == '}')
            --profondeur;
        else if (c == '-')
        {
            size_t j = i + 1;
            while (blanc (j))
                ++j;
            if (! chiffre (j))
                return false;
        }
        else if (chiffre (i))
        {
            size_t j = i;
            while (chiffre (j))
                ++j;
            if (j - i > 18)
                return false;
            while (j < taille && (chiffre (j) || p[j] == '.'))
                ++j;
            if (j < taille && (p[j] == 'e' || p[j] == 'E'))
            {
                ++j;
                if (j < taille && (p[j] == '+' || p[j] == '-'))
                    ++j;
                while (j < taille && p[j] == '0')
                    ++j;
                size_t k = j;
                while (chiffre (k))
                    ++k;
                if (k - j > 5)
                    return false;
                j = k;
            }
            i = j - 1;
        }
    }
    return true;
}

} // namespace

juce::var objet (std::initializer_list<std::pair<juce::String, juce::var>> paires)
{
    auto* o = new juce::DynamicObject();
    for (auto const& [nom, valeur] : paires)
        o->setProperty (nom, valeur);
    return juce::var (o);
}

juce::String versJson (juce::var const& v)
{
    juce::MemoryOutputStream o (256);
    ecrire (o, v);
    return o.toUTF8();
}

bool utf8Valide (void const* donnees, size_t taille) noexcept
{
    auto const* s = static_cast<unsigned char const*> (donnees);
    for (size_t i = 0; i < taille;)
    {
        const unsigned c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        size_t longueur;
        unsigned point, minimum;
        if ((c & 0xE0) == 0xC0)
            longueur = 2, point = c & 0x1F, minimum = 0x80;
        else if ((c & 0xF0) == 0xE0)
            longueur = 3, point = c & 0x0F, minimum = 0x800;
        else if ((c & 0xF8) == 0xF0)
            longueur = 4, point = c & 0x07, minimum = 0x10000;
        else
            return false;
        if (taille - i < longueur)
            return false;
        for (size_t k = 1; k < longueur; ++k)
        {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (s[i + k] & 0x3Fu);
        }
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += longueur;
    }
    return true;
}

juce::var lireJson (void const* donnees, size_t taille)
{
    if (donnees == nullptr || taille == 0 || taille > tailleMaxTrame)
        return {};
    auto* p = static_cast<char const*> (donnees);
    if (std::memchr (p, 0, taille) != nullptr || ! utf8Valide (p, taille)
        || ! texteAdmis (p, taille))
        return {};
    juce::var v;
    if (juce::JSON::parse (juce::String::fromUTF8 (p, (int) taille), v).failed())
        return {};
    return v;
}

juce::MemoryBlock trame (juce::String const& json)
{
    const auto n = json.getNumBytesAsUTF8();
    juce::MemoryBlock bloc (8 + n);
    const juce::uint32 entete[2] = { juce::ByteOrder::swapIfBigEndian (magie),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) n) };
    bloc.copyFrom (entete, 0, sizeof (entete));
    bloc.copyFrom (json.toRawUTF8(), 8, n);
    return bloc;
}

juce::String typeDe (juce::var const& message)
{
    return message.isObject() ? message.getProperty ("type", {}).toString() : juce::String();
}

namespace message
{
juce::var bonjour (juce::String const& id, juce::String const& plugin, juce::String const& role,
                   juce::String const& version, juce::String const& piste, juce::String const& logiciel,
                   juce::var const& parametres)
{
    return objet ({ { "type", "bonjour" }, { "id", id }, { "plugin", plugin }, { "role", role },
                    { "version", version }, { "piste", piste }, { "logiciel", logiciel },
                    { "parametres", parametres } });
}

juce::var parametres (juce::var const& description)
{
    return objet ({ { "type", "parametres" }, { "parametres", description } });
}

juce::var piste (juce::String const& nom) { return objet ({ { "type", "piste" }, { "piste", nom } }); }

juce::var mesures (float entree, float reduction, float reductionCrete, float ouvert, juce::var const* ecouteChef)
{
    auto m = objet ({ { "type", "mesures" }, { "entree", (double) entree }, { "reduction", (double) reduction },
                      { "reductionCrete", (double) reductionCrete }, { "ouvert", (double) ouvert } });
    if (ecouteChef != nullptr)
        m.getDynamicObject()->setProperty ("ecouteChef", *ecouteChef);
    return m;
}

juce::var ecouteChef (juce::var const& etat) { return objet ({ { "type", "ecoute-chef" }, { "ecouteChef", etat } }); }

juce::var regler (juce::String const& parametre, bool brut, double valeur)
{
    return objet ({ { "type", "regler" }, { "parametre", parametre }, { brut ? "brut" : "valeur", valeur } });
}

juce::var demandeEcoute (int n, juce::String const& instrument)
{
    auto m = objet ({ { "type", "ecoute-chef" }, { "n", n } });
    if (instrument.isNotEmpty())
        m.getDynamicObject()->setProperty ("instrument", instrument);
    return m;
}
} // namespace message

namespace
{
// A number as JSON writes it: sign, digits, fraction, exponent; no blanks, no other form.
// Exponents of more than four digits (after leading zeros) are refused before the
// framework's reader, whose exponent would overflow.
bool texteNombre (juce::String const& t)
{
    auto const* p = t.toRawUTF8();
    auto chiffre = [] (char c) { return c >= '0' && c <= '9'; };
    auto chiffres = [&] {
        int n = 0;
        while (chiffre (*p))
            ++p, ++n;
        return n;
    };
    if (*p == '-')
        ++p;
    if (chiffres() == 0)
        return false;
    if (*p == '.')
    {
        ++p;
        if (chiffres() == 0)
            return false;
    }
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        while (*p == '0' && chiffre (p[1]))
            ++p;
        const int n = chiffres();
        if (n == 0 || n > 4)
            return false;
    }
    return *p == 0;
}

// A value a parameter may be set from: a JSON number (one too large to be finite is left
// for the range to clamp, as any number out of range), or a text holding a plain finite
// number. Missing, null, a boolean, an array, an object or any other text is not one:
// a hub's malformed value must never move a parameter, and reading such values as 0 or 1
// would throw a parameter to an end of its range.
bool nombreUtilisable (juce::var const& v, double& d)
{
    if (v.isInt() || v.isInt64() || v.isDouble())
        d = (double) v;
    else if (v.isString() && texteNombre (v.toString()))
    {
        d = v.toString().getDoubleValue();
        if (! std::isfinite (d))
            return false;
    }
    else
        return false;
    if (std::isnan (d))
        return false;
    if (! std::isinf (d))
        d = juce::jlimit<double> (-FLT_MAX, FLT_MAX, d);
    return true;
}
} // namespace

bool lireRegler (juce::var const& m, Regler& r)
{
    if (typeDe (m) != "regler")
        return false;

    // "brut" when it is usable, else "valeur" when it is, else the message is dropped.
    double d = 0.0;
    if (nombreUtilisable (m.getProperty ("brut", {}), d))
        r.brut = true;
    else if (nombreUtilisable (m.getProperty ("valeur", {}), d))
        r.brut = false;
    else
        return false;
    r.parametre = m.getProperty ("parametre", {}).toString();
    r.valeur = (float) d;   // an infinity clamps to the range's end downstream
    return true;
}

bool lireDemandeEcoute (juce::var const& m, DemandeEcoute& d)
{
    if (typeDe (m) != "ecoute-chef")
        return false;

    // "n" as an integer, the way the framework's var converts it, saturated.
    auto const& n = m.getProperty ("n", {});
    if (n.isDouble() || n.isInt64())
    {
        const double x = (double) n;
        d.n = std::isfinite (x) ? (int) juce::jlimit<double> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), x) : 0;
    }
    else
        d.n = (int) n;
    d.instrument = m.getProperty ("instrument", {}).toString();
    return true;
}

} // namespace quilmar::reseau
