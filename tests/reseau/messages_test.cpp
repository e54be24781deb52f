/*
 * Checks the JSON messages of the network layer in both directions. Values built by objet are
 * written by versJson and wrapped in a header by trame, while lireJson turns received bytes back
 * into a juce::var, a void one meaning the text was refused. On top of that, lireRegler and
 * lireDemandeEcoute fill a typed request from a parsed object and report by their result whether
 * the message was theirs and usable. The longer tests walk a table of cases and print the text of
 * the case that failed. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "commun/francais.h"

#include "reseau/Membre.h"
#include "reseau/messages.h"

#include <cfloat>
#include <cmath>
#include <cstring>

using namespace quilmar::reseau;

namespace
{
using quilmar::francais::fr;

// The length is given in bytes, without the closing zero, because lireJson takes a raw buffer; a
// count of characters would cut a text with accents short.
juce::var lire (juce::String const& t) { return lireJson (t.toRawUTF8(), t.getNumBytesAsUTF8()); }
} // namespace

TEST (Messages, jsonSurUneLigneEnUtf8)
{
    // One value of each kind the writer must handle: quotes, a backslash, a newline and a control
    // character to escape, a float widened to double, a NaN, and an array holding a void.
    auto m = objet ({ { "type", "piste" },
                      { "piste", fr ("Chœurs \"B\" \\ −1\n\x01") },
                      { "valeur", (double) 0.3f },
                      { "brut", -40.0 },
                      { "pas", 15 },
                      { "vrai", true },
                      { "rien", std::nan ("") },
                      { "liste", juce::Array<juce::var> { 1, 2.5, juce::var() } } });
    // Accented letters stay raw UTF-8 while control characters are escaped. A whole double keeps
    // its ".0" and an int does not, and both NaN and void become null, since JSON has no NaN.
    EXPECT_EQ (versJson (m),
               fr ("{\"type\": \"piste\", \"piste\": \"Chœurs \\\"B\\\" \\\\ −1\\n\\u0001\", "
                   "\"valeur\": 0.300000011920929, \"brut\": -40.0, \"pas\": 15, \"vrai\": true, \"rien\": null, "
                   "\"liste\": [1, 2.5, null]}"));

    // what is written reads back the same
    auto relu = lire (versJson (m));
    EXPECT_EQ (relu["piste"].toString(), m["piste"].toString());
    EXPECT_DOUBLE_EQ ((double) relu["valeur"], 0.300000011920929);

    // Exponent form is expected for the huge value, but plain decimals for the small one.
    EXPECT_EQ (versJson (1.0e30), "1.0e+30");
    EXPECT_EQ (versJson (-2.5e-7), "-0.00000025");
}

TEST (Messages, objetGardeLOrdreEtRemplaceSurPlace)
{
    // The second "type" must replace the value in the first slot: appending it would give a
    // duplicate key, and removing then adding would put it after "n".
    auto m = objet ({ { "type", "a" }, { "n", 1 }, { "type", "b" } });
    EXPECT_EQ (versJson (m), "{\"type\": \"b\", \"n\": 1}");
}

TEST (Messages, trameEnTeteLittleEndian)
{
    auto t = trame (fr ("{\"é\": 1}"));
    // Eight bytes of header, then the body counted in bytes: the text has eight characters, but é
    // takes two bytes in UTF-8, hence nine.
    ASSERT_EQ (t.getSize(), 8u + 9u);
    auto* o = static_cast<unsigned char const*> (t.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((char const*) o, 4), "LIUQ");
    // The low byte of the length comes first, so 9 sits in o[4] and the three bytes after it are
    // zero.
    EXPECT_EQ (o[4], 9);
    EXPECT_EQ (o[5] + o[6] + o[7], 0);
}

TEST (Messages, textesHostilesRefuses)
{
    juce::String profond, limite;
    for (int i = 0; i < profondeurMax + 1; ++i)
        profond << "[";
    // As many opening as closing brackets, exactly at the limit: this depth must still be
    // accepted.
    for (int i = 0; i < profondeurMax; ++i)
        limite << "[";
    for (int i = 0; i < profondeurMax; ++i)
        limite << "]";
    // a bracket inside a string does not count
    EXPECT_TRUE (lire ("{\"t\": \"" + profond + "\"}").isObject());
    EXPECT_TRUE (lire (limite).isArray());
    EXPECT_TRUE (lire (profond + "1").isVoid());

    // The bytes 0xff and 0xfe cannot occur anywhere in valid UTF-8.
    char const invalide[] = "{\"type\": \"\xff\xfe\"}";
    EXPECT_TRUE (lireJson (invalide, sizeof (invalide) - 1).isVoid());
    // overlong forms (a zero in two bytes among them), surrogates, past U+10FFFF, cut short
    for (char const* faux : { "{\"type\": \":\xc0\x80:\"}", "{\"t\": \"\xe0\x80\xaf\"}", "{\"t\": \"\xed\xa0\x80\"}",
                              "{\"t\": \"\xf4\x90\x80\x80\"}", "{\"t\": \"\xf0\x82\x82\xac\"}", "{\"t\": \"\xe2\x82\"}" })
        EXPECT_TRUE (lireJson (faux, std::strlen (faux)).isVoid()) << faux;
    // Valid neighbours of the refused forms: U+0080 is the smallest code point that needs two
    // bytes, and U+10FFFF the last one there is. A check that is too strict fails here.
    for (char const* juste : { "{\"t\": \"\xc2\x80\"}", "{\"t\": \"\xe2\x88\x92\"}", "{\"t\": \"\xf4\x8f\xbf\xbf\"}" })
        EXPECT_TRUE (lireJson (juste, std::strlen (juste)).isObject()) << juste;
    // An array rather than a pointer, so that sizeof counts past the zero in the middle; strlen
    // would stop at it and hand over only the first half.
    char const zero[] = "{\"type\": \"a\0b\"}";
    EXPECT_TRUE (lireJson (zero, sizeof (zero) - 1).isVoid());
    EXPECT_TRUE (lire ("{\"type\": ").isVoid());
    EXPECT_TRUE (lire ("pas du json").isVoid());

    // numbers the framework's reader would overflow on
    EXPECT_TRUE (lire ("{\"n\": 1e3111031110}").isVoid());
    // A double could hold this approximately, yet its 21 digits before the point are enough to
    // refuse it.
    EXPECT_TRUE (lire ("{\"n\": 123456789012345678901.5}").isVoid());
    // a minus sign before anything but a digit: the reader would take the quote for a digit
    // and the text's digits after it
    EXPECT_TRUE (lire ("{\"n\": -\"0000000000000000000001826377829.9\"}").isVoid());
    EXPECT_TRUE (lire ("{\"n\": -x}").isVoid());
    EXPECT_TRUE (lire ("[1, -]").isVoid());
    // Blanks between the minus sign and its digit are allowed, and a minus sign inside a text is
    // not looked at.
    EXPECT_EQ ((double) lire ("{\"n\": - \t2.5, \"t\": \"-\"}")["n"], -2.5);
    // The exponent is judged by its value and not by its length: twelve digits, but only 3 once
    // the leading zeros are gone.
    EXPECT_EQ ((double) lire ("{\"n\": 2.5e-000000000003}")["n"], 2.5e-3);
    // The integer is above 2^53, so a detour through double would round it to 123456789012345680.
    // The oversized exponent is harmless here because it is inside a text.
    EXPECT_EQ ((juce::int64) lire ("{\"n\": 123456789012345678, \"t\": \"1e3111031110\"}")["n"], 123456789012345678);
    // One byte more than the largest size accepted.
    juce::MemoryBlock long_ (tailleMaxTrame + 1, true);
    EXPECT_TRUE (lireJson (long_.getData(), long_.getSize()).isVoid());
}

// A value is a JSON number or a text holding a plain finite number; a malformed one is
// never read as 0 or 1, and falls back to the other key only when that one is usable.
TEST (Messages, lectureDeRegler)
{
    struct Cas
    {
        char const* valeurs;   // what follows "parametre"
        // Whether lireRegler accepts the message; the two fields below are compared only if it
        // does.
        bool lu;
        // True when the value must come from the key "brut", false when it must come from
        // "valeur".
        bool brut;
        float valeur;
    };
    // "brut" wins whenever it is usable. 1e300 is finite as a double but too large for a float, so
    // it is held at FLT_MAX, while 1e999 is already infinite when parsed and stays so. The same
    // 1e999 written as a text is refused.
    const Cas cas[] = {
        { "\"brut\": -30", true, true, -30.0f },
        { "\"brut\": -30, \"valeur\": 0.9", true, true, -30.0f },
        { "\"brut\": null, \"valeur\": 0.25", true, false, 0.25f },
        { "\"valeur\": 0.25", true, false, 0.25f },
        { "\"brut\": 1e300", true, true, FLT_MAX },
        // Past what is finite is still a number: the range clamps it.
        { "\"brut\": 1e999", true, true, INFINITY },
        { "\"valeur\": -1e999", true, false, -INFINITY },
        { "\"brut\": \"-30\"", true, true, -30.0f },
        { "\"brut\": \"2.5e-3\"", true, true, 0.0025f },
        { "\"brut\": \"1E+0002\"", true, true, 100.0f },
        { "\"valeur\": \"0.25\"", true, false, 0.25f },
        { "\"brut\": \"abc\", \"valeur\": 0.5", true, false, 0.5f },
        { "\"brut\": true, \"valeur\": 0.5", true, false, 0.5f },
        { "\"brut\": [5], \"valeur\": \"0.5\"", true, false, 0.5f },
        // Nothing usable: the message is dropped.
        { "", false, false, 0 },
        { "\"brut\": null", false, false, 0 },
        { "\"valeur\": null", false, false, 0 },
        { "\"brut\": null, \"valeur\": null", false, false, 0 },
        { "\"brut\": \"abc\"", false, false, 0 },
        { "\"brut\": {}", false, false, 0 },
        { "\"brut\": {\"x\": 5}", false, false, 0 },
        { "\"brut\": [5]", false, false, 0 },
        { "\"valeur\": [1]", false, false, 0 },
        { "\"brut\": true", false, false, 0 },
        { "\"valeur\": false", false, false, 0 },
        { "\"brut\": \"abc\", \"valeur\": \"def\"", false, false, 0 },
        // Text that is not a plain finite number, however the framework would read it.
        { "\"brut\": \"1e999\"", false, false, 0 },
        { "\"valeur\": \"-1e999\"", false, false, 0 },
        { "\"brut\": \"nan\"", false, false, 0 },
        { "\"brut\": \"inf\"", false, false, 0 },
        { "\"brut\": \"\"", false, false, 0 },
        { "\"brut\": \" -30\"", false, false, 0 },
        { "\"brut\": \"-30 \"", false, false, 0 },
        { "\"brut\": \"+30\"", false, false, 0 },
        { "\"brut\": \"30dB\"", false, false, 0 },
        { "\"brut\": \"-30,5\"", false, false, 0 },
        { "\"brut\": \"\xe2\x88\x92\x33\x30\"", false, false, 0 },   // U+2212 minus
        { "\"brut\": \"0x10\"", false, false, 0 },
        { "\"brut\": \".5\"", false, false, 0 },
        { "\"brut\": \"5.\"", false, false, 0 },
        { "\"brut\": \"1e\"", false, false, 0 },
        { "\"brut\": \"1e99999\"", false, false, 0 },
        { "\"brut\": \"1e3111031110\"", false, false, 0 },
    };
    for (auto const& c : cas)
    {
        // The comma is added only if something follows, so the empty case is still valid JSON.
        // fromUTF8 is needed for the case that holds the bytes of U+2212.
        const auto json = juce::String ("{\"type\": \"regler\", \"parametre\": \"seuil\"")
                          + (*c.valeurs != 0 ? ", " : "") + juce::String::fromUTF8 (c.valeurs) + "}";
        const auto message = lire (json);
        // The JSON itself has to parse, so that a refusal below comes from lireRegler and not from
        // the reader.
        ASSERT_TRUE (message.isObject()) << json;
        Regler r;
        ASSERT_EQ (lireRegler (message, r), c.lu) << json;
        if (! c.lu)
            continue;
        EXPECT_EQ (r.parametre, "seuil") << json;
        EXPECT_EQ (r.brut, c.brut) << json;
        // Exact comparison works for the infinite cases too, where a difference between the two
        // sides would be NaN.
        EXPECT_EQ (r.valeur, c.valeur) << json;
    }

    // Only "regler" is read; any "parametre" becomes text, for the bridge to look up.
    Regler r;
    EXPECT_FALSE (lireRegler (lire ("{\"type\": \"reglerx\", \"parametre\": \"seuil\", \"brut\": 1}"), r));
    // An array that holds the right word is still not an object with a "type".
    EXPECT_FALSE (lireRegler (lire ("[\"regler\"]"), r));
    ASSERT_TRUE (lireRegler (lire ("{\"type\": \"regler\", \"parametre\": 3, \"brut\": 1}"), r));
    EXPECT_EQ (r.parametre, "3");
}

TEST (Messages, lectureDeLaDemandeDEcoute)
{
    struct Cas
    {
        char const* json;
        bool lu;
        // Expected value after conversion to int; a missing "n" gives 0.
        int n;
        char const* instrument;
    };
    // The lower bound is written -2147483647 - 1 because 2147483648 does not fit in an int, so its
    // negation would not have type int.
    const Cas cas[] = {
        { "{\"type\": \"ecoute-chef\", \"n\": 7, \"instrument\": \"Kick\"}", true, 7, "Kick" },
        { "{\"type\": \"ecoute-chef\"}", true, 0, "" },
        { "{\"type\": \"ecoute-chef\", \"n\": 4.0}", true, 4, "" },
        // "n" as an integer the way the framework converts it, saturated; any "instrument" as text.
        { "{\"type\": \"ecoute-chef\", \"n\": 2.5}", true, 2, "" },
        { "{\"type\": \"ecoute-chef\", \"n\": -1}", true, -1, "" },
        { "{\"type\": \"ecoute-chef\", \"n\": 99999999999}", true, 2147483647, "" },
        { "{\"type\": \"ecoute-chef\", \"n\": -1e300}", true, -2147483647 - 1, "" },
        { "{\"type\": \"ecoute-chef\", \"n\": \"7\"}", true, 7, "" },
        { "{\"type\": \"ecoute-chef\", \"n\": true}", true, 1, "" },
        { "{\"type\": \"ecoute-chef\", \"n\": 1, \"instrument\": 2}", true, 1, "2" },
        { "{\"type\": \"mesures\", \"n\": 1}", false, 0, "" },
    };
    for (auto const& c : cas)
    {
        // A new request for each case, so nothing read from the previous one can make this one
        // pass.
        DemandeEcoute d;
        ASSERT_EQ (lireDemandeEcoute (lire (c.json), d), c.lu) << c.json;
        if (c.lu)
        {
            EXPECT_EQ (d.n, c.n) << c.json;
            EXPECT_EQ (d.instrument, c.instrument) << c.json;
        }
    }
}

TEST (Messages, portDeLaVariable)
{
    struct Cas
    {
        char const* texte;
        int port;
    };
    // Leading blanks and a plus sign are skipped and reading stops at the first other character,
    // so "  +50010x" gives 50010. 1025 is the lowest port kept; 1024 and below, negative numbers
    // and texts without digits give 47860. A number too long for an int is capped at 2147483642
    // instead of wrapping.
    for (auto c : { Cas { "50000", 50000 }, Cas { "  +50010x", 50010 }, Cas { "1025", 1025 }, Cas { "1024", 47860 },
                    Cas { "80", 47860 }, Cas { "abc", 47860 }, Cas { "", 47860 }, Cas { "-50000", 47860 },
                    Cas { "99999999999999999999", 2147483642 } })
        EXPECT_EQ (portDe (c.texte), c.port) << c.texte;
}
