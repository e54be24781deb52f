/*
 * Checks how GateProcessor saves its parameters to a binary block and restores them, and how
 * etat::queueVst3 classifies the end of a VST3 stream. The helpers build the input, with a real or
 * a forged mark, length or trailer; regler then puts parameters away from their defaults, so that
 * a value left alone, a value applied and a value reset to its default can be told apart. Results
 * are read back through valeur, through a second save, or by parsing that save with etat::lire.
 * Processors are local to a test or to one table row, so no case depends on the one before it.
 */
#include <gtest/gtest.h>

#include "aides.h"
#include "processeur/lecture_etat.h"

#include <cstring>
#include <limits>
#include <optional>

namespace
{
// Reads the current value in the parameter's own units, not the host's 0 to 1 scale. The result of
// the lookup is dereferenced at once, so id must be one the processor registers.
float valeur (GateProcessor& p, char const* id)
{
    return p.parametres.getRawParameterValue (id)->load();
}

// Marks "write the true length" in bloc. A sentinel outside the forged values is needed because 0
// and -5 are themselves lengths that the tests write.
constexpr int longueurReelle = std::numeric_limits<int>::min();

// Builds a block by hand: mark, length, UTF-8 text, zero byte. By default it is well formed; a
// test overrides longueur or magie to make only that field wrong while the text stays intact.
juce::MemoryBlock bloc (juce::String const& texte, int longueur = longueurReelle, juce::uint32 magie = 0x21324356)
{
    juce::MemoryOutputStream out;
    // writeInt is little-endian, so 0x21324356 lands as the bytes 56 43 32 21, which read "VC2!",
    // the mark that FormatOctetParOctet expects.
    out.writeInt ((int) magie);
    const auto utf8 = texte.toStdString();
    // The length counts UTF-8 bytes, not characters, and leaves out the closing zero byte.
    out.writeInt (longueur != longueurReelle ? longueur : (int) utf8.size());
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The space at the end is part of the saved format: the tests compare the saved text character by
// character, with the root element directly after it.
juce::String const entete = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
} // namespace

// Pins the exact bytes of a default save. Sessions already stored by hosts depend on this layout,
// so a failure here means the format itself has changed.
TEST (Etat, FormatOctetParOctet)
{
    GateProcessor p;
    juce::MemoryBlock b;
    p.getStateInformation (b);
    auto const* octets = static_cast<unsigned char const*> (b.getData());
    // Stops the test before the reads at fixed offsets below if the block holds no more than its 9
    // bytes of framing.
    ASSERT_GT (b.getSize(), 9u);
    EXPECT_EQ (std::memcmp (octets, "VC2!", 4), 0);
    const int longueur = (int) juce::ByteOrder::littleEndianInt (octets + 4);
    // The 9 bytes outside the text are 4 for the mark, 4 for the length and 1 for the closing
    // zero.
    EXPECT_EQ (longueur, (int) b.getSize() - 9);
    EXPECT_EQ (octets[b.getSize() - 1], 0);

    const juce::String texte = juce::String::fromUTF8 ((char const*) octets + 8, longueur);
    juce::String attendu = entete + "<VANTELOR>";
    // the parameter state writes its elements sorted by identifier
    const std::pair<char const*, char const*> valeurs[] = {
        { "anticipation", "2.0" }, { "attaque", "1.0" }, { "detection", "0.0" }, { "ecoute", "0.0" },
        { "externe", "0.0" }, { "hpf", "20.0" }, { "hysteresis", "4.0" }, { "lpf", "20000.0" },
        { "maintien", "30.0" }, { "mix", "100.0" }, { "plage", "-40.0" }, { "ratio", "30.0" },
        { "relache", "150.0" }, { "seuil", "-40.0" }, { "sortie", "0.0" } };
    for (auto [id, v] : valeurs)
        attendu << "<PARAM id=\"" << id << "\" value=\"" << v << "\"/>";
    attendu << "</VANTELOR>";
    EXPECT_EQ (texte, attendu);
}

// Restores one instance's save into another, both with changed values and with defaults. The
// comparison is exact, so the decimal text must give back the very same float.
TEST (Etat, AllerRetourEntreInstances)
{
    GateProcessor a, b, c;
    juce::MemoryBlock defauts;
    // Taken before a is changed, so that it holds the defaults used for c further down.
    a.getStateInformation (defauts);

    regler (a, "seuil", -52.5f);
    regler (a, "ratio", 2.5f);
    regler (a, "detection", 1);
    regler (a, "externe", 1);
    regler (a, "lpf", 8000);
    regler (a, "sortie", -3.2f);
    juce::MemoryBlock modifie;
    a.getStateInformation (modifie);

    b.setStateInformation (modifie.getData(), (int) modifie.getSize());
    for (auto* id : IDS)
        EXPECT_EQ (valeur (a, id), valeur (b, id)) << id;

    // Moves c off its defaults first; otherwise a restore that did nothing would pass as well.
    regler (c, "mix", 10);
    c.setStateInformation (defauts.getData(), (int) defauts.getSize());
    GateProcessor neuf;
    for (auto* id : IDS)
        EXPECT_EQ (valeur (c, id), valeur (neuf, id)) << id;
}

// A root in lower case is accepted, and a parameter the block doesn't mention goes back to its
// default instead of keeping its current value.
TEST (Etat, RacineEnMinusculesEtElementsManquants)
{
    GateProcessor p;
    // 500 is neither the default nor in the block, so the 20 expected below can only come from a
    // reset.
    regler (p, "hpf", 500);
    auto b = bloc (entete + "<vantelor><PARAM id=\"seuil\" value=\"-60.0\"/><PARAM id=\"mix\" value=\"50.0\"/></vantelor>");
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_FLOAT_EQ (valeur (p, "seuil"), -60.0f);
    EXPECT_FLOAT_EQ (valeur (p, "mix"), 50.0f);
    EXPECT_FLOAT_EQ (valeur (p, "hpf"), 20.0f);   // absent: the parameter state resets it

    // The next save is in the canonical format again, every element with its value.
    juce::MemoryBlock sauve;
    p.getStateInformation (sauve);
    // Skips the 8 header bytes and drops the closing zero, hence the size less 9.
    auto const texte = juce::String::fromUTF8 ((char const*) sauve.getData() + 8, (int) sauve.getSize() - 9);
    EXPECT_TRUE (texte.startsWith (entete + "<VANTELOR>"));
    EXPECT_TRUE (texte.contains ("<PARAM id=\"hpf\" value=\"20.0\"/>")) << texte;
    EXPECT_TRUE (texte.contains ("<PARAM id=\"seuil\" value=\"-60.0\"/>")) << texte;
    EXPECT_EQ (texte.indexOf ("<PARAM"), texte.indexOf ("<PARAM id=\"seuil\""));   // the block's own order first
    // Parses the save with the reader itself: it must accept what the processor writes and find
    // one entry per identifier, including the parameters that were missing from the restored
    // block.
    auto relu = etat::lire (sauve.getData(), (int) sauve.getSize(), "VANTELOR");
    ASSERT_TRUE (relu.has_value());
    ASSERT_EQ (relu->size(), IDS.size());
    for (auto const& e : *relu)
        EXPECT_TRUE (e.avecValeur) << e.id;
}

// A declared length beyond the end of the data is cut back to what is there, and the block is
// still used. This differs from zero and negative lengths, which are refused in the next test.
TEST (Etat, LongueurTropGrandeCoupeeAuxDonnees)
{
    GateProcessor p;
    auto b = bloc (entete + "<VANTELOR><PARAM id=\"seuil\" value=\"-70.0\"/></VANTELOR>", 100000);
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_FLOAT_EQ (valeur (p, "seuil"), -70.0f);
}

// A refused block must leave the parameters as they were: neither applied in part nor reset to
// their defaults.
TEST (Etat, BlocsRefusesSansRienChanger)
{
    auto const bon = entete + "<VANTELOR><PARAM id=\"seuil\" value=\"-10.0\"/></VANTELOR>";
    struct Cas { char const* nom; juce::MemoryBlock b; };
    // Keeps only the mark and the length of a good block. The length still announces text, but
    // none follows.
    juce::MemoryBlock huit;
    huit.append (bloc (bon).getData(), 8);
    const Cas cas[] = {
        { "huit octets", huit },
        { "longueur nulle", bloc (bon, 0) },
        { "longueur negative", bloc (bon, -5) },
        { "autre magie", bloc (bon, longueurReelle, 0x12345678) },
        { "texte illisible", bloc ("<VANTELOR><PARAM id=") },
        { "pas du xml", bloc ("bonjour") },
        { "autre racine", bloc (entete + "<AUTRE><PARAM id=\"seuil\" value=\"-10.0\"/></AUTRE>") },
        { "vide", juce::MemoryBlock() },
    };
    for (auto const& c : cas)
    {
        GateProcessor p;
        // -55 and -20 differ both from the defaults (-40 for each) and from the -10 in the blocks,
        // so a reset and an application would both be noticed.
        regler (p, "seuil", -55);
        regler (p, "plage", -20);
        p.setStateInformation (c.b.getData(), (int) c.b.getSize());
        EXPECT_FLOAT_EQ (valeur (p, "seuil"), -55.0f) << c.nom;
        EXPECT_FLOAT_EQ (valeur (p, "plage"), -20.0f) << c.nom;
    }
}

// What hosts hand back from damaged or foreign project files: every one is ignored whole.
TEST (Etat, BlocsHostilesIgnores)
{
    // A valid element placed in many of the bad documents. If the reader applied it before meeting
    // the fault, seuil would become -10 and the case would fail.
    auto const param = juce::String ("<PARAM id=\"seuil\" value=\"-10.0\"/>");
    auto const dans = [&] (juce::String const& interieur) { return bloc (entete + "<VANTELOR>" + interieur + "</VANTELOR>"); };
    // Frames raw bytes as a block. Sequences that aren't valid UTF-8 are written directly, since
    // passing them through a juce::String could alter them.
    auto const octets = [] (std::initializer_list<int> o) {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) o.size());
        for (int x : o)
            out.writeByte ((char) x);
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    auto const repete = [] (char const* motif, int n) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += motif;
        return juce::String (t);
    };
    // Buries the valid element under niveaux levels of <a>. At 30000 levels a reader that recurses
    // would use a stack frame per level; at one level the nesting is already refused.
    auto const imbrique = [&] (int niveaux) {
        return bloc (entete + "<VANTELOR>" + repete ("<a>", niveaux) + param + repete ("</a>", niveaux) + "</VANTELOR>");
    };
    // 200000 empty elements, 800000 bytes, put ahead of the valid one so that the reader meets the
    // mass of them first.
    auto const beaucoup = repete ("<b/>", 200000);
    auto coupe = bloc (entete + "<VANTELOR><PARAM id=\"seuil\" value=\"-10.0\"/></VANTELOR>");
    // Cuts the block right after the root's name: 8 header bytes, 39 for entete and 9 for
    // "<VANTELOR" leave 56. No closing zero remains.
    coupe.setSize (8 + (size_t) (entete + "<VANTELOR").getNumBytesAsUTF8());
    // Makes the length agree with the cut, 56 - 8 = 48, so the fault lies in the text alone.
    // Patching the low byte is enough because the original length, 93, also fits in one byte.
    static_cast<char*> (coupe.getData())[4] = (char) (coupe.getSize() - 8);

    struct Cas { char const* nom; juce::MemoryBlock b; };
    // Rows vary one fault at a time: broken encoding, wrong structure, attributes the format
    // doesn't have, values that aren't finite plain numbers, unclosed markup. Some are legal XML
    // and are still refused, such as "&#45;10", which a general parser would read as -10.
    const Cas cas[] = {
        { "instruction puis texte", bloc (entete + "<VANTELOR><?x?>a</VANTELOR>") },
        { "utf-8 invalide dans une instruction", octets ({ '<', '?', 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, '"', '?', '>' }) },
        { "octet isole", octets ({ '<', '?', '?', '>', '<', 'R', '>', 0xC1 }) },
        { "accent dans un attribut", dans (juce::String::fromUTF8 ("<PARAM id=\"seuil\" value=\"\xc3\xa9\"/>")) },
        { "imbrication profonde", imbrique (30000) },
        { "imbrication simple", imbrique (1) },
        { "enfants en masse", dans (beaucoup + param) },
        { "element etranger", dans (param + "<b/>") },
        { "parametre en double", dans (param + param) },
        { "parametre sans id", dans (param + "<PARAM value=\"-20.0\"/>") },
        { "attribut etranger", dans ("<PARAM id=\"seuil\" value=\"-10.0\" x=\"1\"/>") },
        { "attribut de racine", bloc (entete + "<VANTELOR version=\"2\">" + param + "</VANTELOR>") },
        { "attribut en double", dans ("<PARAM id=\"mix\" id=\"externe\" value=\"0.0\"/>") },
        { "texte dans la racine", dans (param + "du texte") },
        { "nan", dans ("<PARAM id=\"seuil\" value=\"nan\"/>") },
        { "NaN", dans ("<PARAM id=\"ratio\" value=\"NaN\"/>") },
        { "-nan", dans ("<PARAM id=\"lpf\" value=\"-nan\"/>") },
        { "inf", dans ("<PARAM id=\"ecoute\" value=\"inf\"/>") },
        { "trop grand pour un float", dans ("<PARAM id=\"seuil\" value=\"1e39\"/>") },
        { "exposant demesure", dans ("<PARAM id=\"seuil\" value=\"1e3111031110\"/>") },
        { "nombre suivi d'unite", dans ("<PARAM id=\"seuil\" value=\"-10 dB\"/>") },
        { "valeur vide", dans ("<PARAM id=\"seuil\" value=\"\"/>") },
        { "entite", dans ("<PARAM id=\"seuil\" value=\"&#45;10\"/>") },
        { "coupe apres la racine", coupe },
        { "racine jamais fermee", bloc (entete + "<VANTELOR>" + param) },
        { "fermeture d'une autre racine", bloc (entete + "<VANTELOR>" + param + "</vantelor>") },
        { "deux racines", bloc (entete + "<VANTELOR/><VANTELOR/>") },
        { "declaration non fermee", bloc ("<?xml version=\"1.0\" <VANTELOR/>") },
        { "commentaire non ferme", dans (param + "<!-- ") },
        { "doctype", bloc ("<!DOCTYPE x><VANTELOR>" + param + "</VANTELOR>") },
    };
    for (auto const& c : cas)
    {
        GateProcessor p;
        regler (p, "seuil", -55);
        regler (p, "mix", 40);
        // Whole saves are compared as well as two values, because some rows aim at ratio, lpf,
        // ecoute or externe, which the value checks below don't look at.
        juce::MemoryBlock avant, apres;
        p.getStateInformation (avant);
        p.setStateInformation (c.b.getData(), (int) c.b.getSize());
        p.getStateInformation (apres);
        EXPECT_FLOAT_EQ (valeur (p, "seuil"), -55.0f) << c.nom;
        EXPECT_FLOAT_EQ (valeur (p, "mix"), 40.0f) << c.nom;
        EXPECT_EQ (avant, apres) << c.nom;
    }
}

// Other spellings of the same document that XML allows restore like the written form.
TEST (Etat, VariantesAdmises)
{
    struct Cas { char const* nom; juce::String texte; float seuil; };
    // The third field is the seuil expected after the restore. An unknown identifier is skipped
    // without refusing the block, and a number outside the range is clamped: -500 becomes -80. No
    // row mentions mix, so it must return to its default in each of them.
    const Cas cas[] = {
        { "sans declaration", "<VANTELOR><PARAM id=\"seuil\" value=\"-12.0\"/></VANTELOR>", -12.0f },
        { "blancs et commentaires", entete + "\n<!-- projet -->\n<VANTELOR>\n  <PARAM value='-13.5' id='seuil' />\n</VANTELOR>\n", -13.5f },
        { "element ferme", entete + "<VANTELOR><PARAM id=\"seuil\" value=\"-14\"></PARAM></VANTELOR>", -14.0f },
        { "exposant", entete + "<VANTELOR><PARAM id=\"seuil\" value=\"-1.5e1\"/></VANTELOR>", -15.0f },
        { "hors plage, borne", entete + "<VANTELOR><PARAM id=\"seuil\" value=\"-500.0\"/></VANTELOR>", -80.0f },
        { "identifiant inconnu ignore", entete + "<VANTELOR><PARAM id=\"futur\" value=\"3.0\"/><PARAM id=\"seuil\" value=\"-16.0\"/></VANTELOR>", -16.0f },
        { "sans valeur: le defaut", entete + "<VANTELOR><PARAM id=\"seuil\"/></VANTELOR>", -40.0f },
        { "racine vide: tous les defauts", entete + "<VANTELOR/>", -40.0f },
    };
    for (auto const& c : cas)
    {
        GateProcessor p;
        // Starting from -55 shows that the rows expecting -40 really reset seuil, rather than
        // finding it at its default already.
        regler (p, "seuil", -55);
        regler (p, "mix", 40);
        auto b = bloc (c.texte);
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_FLOAT_EQ (valeur (p, "seuil"), c.seuil) << c.nom;
        EXPECT_FLOAT_EQ (valeur (p, "mix"), 100.0f) << c.nom;   // absent: back to its default

        juce::MemoryBlock sauve;
        p.getStateInformation (sauve);
        auto relu = etat::lire (sauve.getData(), (int) sauve.getSize(), "VANTELOR");
        ASSERT_TRUE (relu.has_value()) << c.nom;
        // Whatever the restored document left out or added, the save holds one entry per known
        // identifier, so "futur" is dropped and not carried along.
        EXPECT_EQ (relu->size(), IDS.size()) << c.nom;
        EXPECT_FALSE (juce::String::fromUTF8 ((char const*) sauve.getData() + 8, (int) sauve.getSize() - 9).contains ("futur"));
    }
}

namespace
{
// A VST3 session's stream: the block, then the trailer the framework's wrapper appends
// (8 zero bytes, its private tree, the tree's size, the mark), written the way it writes it.
juce::MemoryBlock fluxVst3 (juce::MemoryBlock const& blocDuGreffon, juce::MemoryBlock const& arbre,
                            std::optional<juce::uint64> taille = {}, juce::int64 zeros = 0)
{
    // With the default arguments the trailer is well formed. taille replaces the announced size
    // without touching the tree, and zeros replaces the eight zero bytes, so each can be wrong
    // alone.
    juce::MemoryOutputStream o;
    o.write (blocDuGreffon.getData(), blocDuGreffon.getSize());
    o.writeInt64 (zeros);
    o.write (arbre.getData(), arbre.getSize());
    o.writeInt64 ((juce::int64) taille.value_or (arbre.getSize()));
    // Written without a terminating zero, so the mark takes 15 bytes and ends the stream.
    o << "JUCEPrivateData";
    return o.getMemoryBlock();
}

// Serialises in the binary form of ValueTree. The result is a copy, so the tree can be changed
// afterwards without affecting it.
juce::MemoryBlock arbreDe (juce::ValueTree const& arbre)
{
    juce::MemoryOutputStream o;
    arbre.writeToStream (o);
    return o.getMemoryBlock();
}

// Copies the first byte of each int in memory, which is its low byte on a little-endian machine.
juce::MemoryBlock octetsDe (std::initializer_list<int> octets)
{
    juce::MemoryBlock b;
    for (int x : octets)
        b.append (&x, 1);
    return b;
}

// Concatenates the parts with nothing between them, so trees can be assembled that ValueTree
// itself would not write.
juce::MemoryBlock joint (std::initializer_list<juce::MemoryBlock> parties)
{
    juce::MemoryBlock b;
    for (auto const& p : parties)
        b.append (p.getData(), p.getSize());
    return b;
}
} // namespace

// The trailer is passed on only when its size stays inside the stream and its tree is the
// small one the wrapper writes; the wrapper trusts both, and reads outside the stream or
// loops and allocates on the tree's counts otherwise.
TEST (Etat, QueueDuFluxVst3)
{
    // Serves only to supply a real block to put ahead of the trailers; no stream is restored into
    // it.
    GateProcessor p;
    juce::MemoryBlock b;
    p.getStateInformation (b);

    juce::ValueTree prive ("JUCEPrivateData");
    prive.setProperty ("Bypass", true, nullptr);
    // Must be serialised before the next lines, which reuse the same tree, turn Bypass off and add
    // properties of other simple types.
    const auto contourne = arbreDe (prive);
    prive.setProperty ("Bypass", false, nullptr);
    prive.setProperty ("Autre", 2.5, nullptr);
    prive.setProperty ("Nom", "texte", nullptr);
    prive.setProperty ("Entier", 7, nullptr);
    prive.setProperty ("Long", (juce::int64) 1 << 40, nullptr);
    const auto varie = arbreDe (prive);

    // 16 bytes take in the terminating zero that ends a name inside a tree. The mark at the end of
    // the stream has only 15, and the "type sans fin" row uses that shorter form to leave the name
    // open.
    const auto type = joint ({ juce::MemoryBlock ("JUCEPrivateData", 16) });
    const auto bypass = joint ({ juce::MemoryBlock ("Bypass", 7), octetsDe ({ 1, 1, 2 }) });
    const auto tableau = joint ({ type, octetsDe ({ 1, 1 }), juce::MemoryBlock ("Bypass", 7),
                                  octetsDe ({ 1, 5, 7, 4, 0xff, 0xff, 0xff, 0x7f }), octetsDe ({ 0 }) });
    const auto binaire = joint ({ type, octetsDe ({ 1, 1 }), juce::MemoryBlock ("Bypass", 7),
                                  octetsDe ({ 4, 0xf0, 0xff, 0xff, 0x7f, 8 }), octetsDe ({ 0 }) });
    // Carries the same property as a good tree, so only its type can get it refused; the next tree
    // has the right type and fails only for its child.
    juce::ValueTree autreType ("Autre");
    autreType.setProperty ("Bypass", true, nullptr);
    juce::ValueTree avecEnfant ("JUCEPrivateData");
    avecEnfant.appendChild (juce::ValueTree ("Enfant"), nullptr);

    using Q = etat::QueueVst3;
    struct Cas
    {
        char const* nom;
        juce::MemoryBlock flux;
        Q attendu;
    };
    // absente means no usable mark at the end, valide a trailer that can be passed on, invalide a
    // mark whose trailer is wrong. In "taille 200" the stream is 103 + 8 + 0 + 8 + 15 = 134 bytes,
    // so a tree of 200 can't fit. The 64-bit row announces the largest value: adding the 8 zero
    // bytes to it would wrap round to 7 and look small. The size must also match the tree exactly,
    // as one byte more or less is refused.
    const Cas cas[] = {
        { "le bloc seul", b, Q::absente },
        { "la marque seule", juce::MemoryBlock ("JUCEPrivateData", 15), Q::absente },
        { "vide", juce::MemoryBlock(), Q::absente },
        { "ce que le wrapper écrit", fluxVst3 (b, contourne), Q::valide },
        { "sans arbre (le greffon a son bypass)", fluxVst3 (b, {}), Q::valide },
        { "arbre de valeurs simples", fluxVst3 (b, varie), Q::valide },
        { "sans bloc", fluxVst3 ({}, contourne), Q::valide },
        // sizes that point outside the stream
        { "taille 0x7FFFFFF0", fluxVst3 (b, contourne, 0x7FFFFFF0u), Q::invalide },
        { "taille 200", fluxVst3 (juce::MemoryBlock (b.getData(), 103), {}, 200u), Q::invalide },
        { "taille qui déborde en 64 bits", fluxVst3 (b, contourne, ~(juce::uint64) 0), Q::invalide },
        { "taille d'un octet de trop", fluxVst3 ({}, contourne, contourne.getSize() + 1), Q::invalide },
        { "taille d'un octet de moins", fluxVst3 (b, contourne, contourne.getSize() - 1), Q::invalide },
        { "zéros manquants", [&] { auto f = fluxVst3 ({}, contourne); f.removeSection (0, 1); return f; }(), Q::invalide },
        { "zéros qui n'en sont pas", fluxVst3 (b, contourne, {}, 1), Q::invalide },
        { "trop court pour les zéros", joint ({ octetsDe ({ 0, 0, 0, 0, 0, 0, 0 }), juce::MemoryBlock ("\0\0\0\0\0\0\0\0JUCEPrivateData", 23) }), Q::invalide },
        // trees the wrapper never writes
        { "autre type d'arbre", fluxVst3 (b, arbreDe (autreType)), Q::invalide },
        { "arbre avec enfant", fluxVst3 (b, arbreDe (avecEnfant)), Q::invalide },
        { "deux milliards de propriétés", fluxVst3 (b, joint ({ type, octetsDe ({ 4, 0xff, 0xff, 0xff, 0x7f }), bypass, octetsDe ({ 0 }) })), Q::invalide },
        { "nombre de propriétés négatif", fluxVst3 (b, joint ({ type, octetsDe ({ 0x81, 1 }), octetsDe ({ 0 }) })), Q::invalide },
        { "deux milliards d'enfants", fluxVst3 (b, joint ({ type, octetsDe ({ 1, 1 }), bypass, octetsDe ({ 4, 0xff, 0xff, 0xff, 0x7f }) })), Q::invalide },
        { "valeur en tableau", fluxVst3 (b, tableau), Q::invalide },
        { "valeur binaire démesurée", fluxVst3 (b, binaire), Q::invalide },
        { "valeur de taille fausse", fluxVst3 (b, joint ({ type, octetsDe ({ 1, 1 }), juce::MemoryBlock ("Bypass", 7), octetsDe ({ 1, 2, 2, 0 }) })), Q::invalide },
        { "nom vide", fluxVst3 (b, joint ({ type, octetsDe ({ 1, 1, 0, 1, 1, 2, 0 }) })), Q::invalide },
        { "nom non ASCII", fluxVst3 (b, joint ({ type, octetsDe ({ 1, 1, 0xc3, 0xa9, 0, 1, 1, 2, 0 }) })), Q::invalide },
        { "octet après l'arbre", fluxVst3 (b, joint ({ contourne, octetsDe ({ 0 }) })), Q::invalide },
        { "arbre coupé", fluxVst3 (b, juce::MemoryBlock (contourne.getData(), contourne.getSize() - 1)), Q::invalide },
        { "type sans fin", fluxVst3 (b, juce::MemoryBlock ("JUCEPrivateData", 15)), Q::invalide },
    };
    for (auto const& c : cas)
        EXPECT_EQ (etat::queueVst3 (c.flux.getData(), c.flux.getSize()), c.attendu) << c.nom;
}
