/*
 * Checks the saved state down to its bytes: a four-byte tag, a little-endian text length, the XML
 * text and a closing zero. The tests read back what one processor saves, load it into another, and
 * feed in blocks built by hand with one field bent. A block that is accepted replaces the whole
 * state, so parameters it leaves out return to their defaults; one that is refused must leave the
 * current values as they were.
 */
#include <gtest/gtest.h>

#include "aides.h"

#include <cstring>
#include <limits>

namespace
{
float valeur (GateProcessor& p, char const* id)
{
    return p.parametres.getRawParameterValue (id)->load();
}

// Stands for "write the true size". It has to be a value no case passes, since 0 and -5 are
// themselves tested as false lengths.
constexpr int longueurReelle = std::numeric_limits<int>::min();

// The tag is written low byte first, so 0x21324356 comes out as 56 43 32 21, which reads "VC2!".
juce::MemoryBlock bloc (juce::String const& texte, int longueur = longueurReelle, juce::uint32 magie = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magie);
    const auto utf8 = texte.toStdString();
    out.writeInt (longueur != longueurReelle ? longueur : (int) utf8.size());
    out.write (utf8.data(), utf8.size());
    // The closing zero is not counted in the length, so a block is 8 + text + 1 bytes.
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String const entete = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
} // namespace

TEST (Etat, FormatOctetParOctet)
{
    GateProcessor p;
    juce::MemoryBlock b;
    p.getStateInformation (b);
    auto const* octets = static_cast<unsigned char const*> (b.getData());
    // Stops the test here if the block is too short, because the reads below index into it without
    // a check.
    ASSERT_GT (b.getSize(), 9u);
    EXPECT_EQ (std::memcmp (octets, "VC2!", 4), 0);
    const int longueur = (int) juce::ByteOrder::littleEndianInt (octets + 4);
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

TEST (Etat, AllerRetourEntreInstances)
{
    GateProcessor a, b, c;
    juce::MemoryBlock defauts;
    a.getStateInformation (defauts);

    // These values differ from the defaults, so a load that did nothing would fail the comparison.
    regler (a, "seuil", -52.5f);
    regler (a, "ratio", 2.5f);
    regler (a, "detection", 1);
    regler (a, "externe", 1);
    regler (a, "lpf", 8000);
    regler (a, "sortie", -3.2f);
    juce::MemoryBlock modifie;
    a.getStateInformation (modifie);

    b.setStateInformation (modifie.getData(), (int) modifie.getSize());
    // Compared exactly: a value such as -3.2 must come back from its text as the same float.
    for (auto* id : IDS)
        EXPECT_EQ (valeur (a, id), valeur (b, id)) << id;

    // Moved off its default of 100 first, so that loading the defaults has something to undo.
    regler (c, "mix", 10);
    c.setStateInformation (defauts.getData(), (int) defauts.getSize());
    GateProcessor neuf;
    for (auto* id : IDS)
        EXPECT_EQ (valeur (c, id), valeur (neuf, id)) << id;
}

TEST (Etat, RacineEnMinusculesEtElementsManquants)
{
    GateProcessor p;
    regler (p, "hpf", 500);
    auto b = bloc (entete + "<vantelor><PARAM id=\"seuil\" value=\"-60.0\"/><PARAM id=\"mix\" value=\"50.0\"/></vantelor>");
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_FLOAT_EQ (valeur (p, "seuil"), -60.0f);
    EXPECT_FLOAT_EQ (valeur (p, "mix"), 50.0f);
    EXPECT_FLOAT_EQ (valeur (p, "hpf"), 20.0f);   // absent: the parameter state resets it

    // The next save is in the canonical format again.
    juce::MemoryBlock sauve;
    p.getStateInformation (sauve);
    EXPECT_TRUE (juce::String::fromUTF8 ((char const*) sauve.getData() + 8, (int) sauve.getSize() - 9)
                     .startsWith (entete + "<VANTELOR>"));
}

TEST (Etat, LongueurTropGrandeCoupeeAuxDonnees)
{
    GateProcessor p;
    auto b = bloc (entete + "<VANTELOR><PARAM id=\"seuil\" value=\"-70.0\"/></VANTELOR>", 100000);
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_FLOAT_EQ (valeur (p, "seuil"), -70.0f);
}

TEST (Etat, BlocsRefusesSansRienChanger)
{
    auto const bon = entete + "<VANTELOR><PARAM id=\"seuil\" value=\"-10.0\"/></VANTELOR>";
    struct Cas { char const* nom; juce::MemoryBlock b; };
    juce::MemoryBlock huit;
    // Tag and length are both correct here, but no text follows them.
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
        // A new processor for each case, so a block wrongly accepted cannot disturb the next one.
        GateProcessor p;
        regler (p, "seuil", -55);
        // No block mentions this parameter, so a partly applied state would show as its return to
        // -40.
        regler (p, "plage", -20);
        p.setStateInformation (c.b.getData(), (int) c.b.getSize());
        EXPECT_FLOAT_EQ (valeur (p, "seuil"), -55.0f) << c.nom;
        EXPECT_FLOAT_EQ (valeur (p, "plage"), -20.0f) << c.nom;
    }
}
