/*
 * Checks the console hub from typed command to printed line. Commands go in through
 * Chef::commande, or through chef::executer with string streams in place of the terminal, and
 * leave as frames for a member: the fixture's real processor or a bare essai::Pair. What members
 * send comes back through recus, the line callback and the table. Messages are handled on the
 * hub's own thread, so tests wait for an effect before asserting it. Other tests call the text and
 * number formatting directly, or feed the hub a byte stream without a socket.
 */
#include "chef_pair.h"
#include "commun/francais.h"
#include "lien.h"
#include "outils/chef_affichage.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace lien;

namespace
{
using quilmar::francais::fr;
} // namespace

TEST_F (Lien, laConsoleRegleEtDemandeUneEcoute)
{
    // The fixture's processor has already greeted the hub, so its id can be taken from the log.
    const auto id = deType (hub->recus(), "bonjour").front().membre;

    // The first six characters of an id are enough to name a member, and a number may carry the
    // typographic minus and a decimal comma: "−30,5" arrives as -30.5.
    EXPECT_EQ (hub->commande ("regler " + id.substring (0, 6) + fr (" seuil −30,5")), fr ("regler envoyé à 1 membre\n"));
    EXPECT_TRUE (banc::pomperJusqua ([&] { return brut (*processeur, "seuil") == -30.5f; }, 3000));
    // With "valeur" the number is normalised: 0.5 is the middle of the range, 50 for mix.
    EXPECT_EQ (hub->commande ("regler tous mix valeur 0.5"), fr ("regler envoyé à 1 membre\n"));
    EXPECT_TRUE (banc::pomperJusqua ([&] { return brut (*processeur, "mix") == 50.0f; }, 3000));

    // An id that matches nobody is not an error; the answer simply counts 0 members.
    EXPECT_EQ (hub->commande ("regler ffff0000 seuil -30"), fr ("regler envoyé à 0 membre\n"));
    EXPECT_EQ (hub->commande ("regler tous seuil beaucoup"), fr ("valeur illisible : beaucoup\n"));
    // The listen number has to be whole, so the comma that suits a threshold is refused here.
    EXPECT_EQ (hub->commande ("ecoute tous 2,5"), fr ("numéro illisible : 2,5\n"));
    EXPECT_TRUE (hub->commande ("sauter").startsWith (fr ("commande inconnue")));
    EXPECT_TRUE (hub->commande ("membres").startsWith (id));

    // Not prepared: the listen fails at once, and the table shows why.
    EXPECT_EQ (hub->commande ("ecoute tous 3 kick"), fr ("ecoute-chef envoyé à 1 membre\n"));
    // The table shows the last report received, so the member's answer has to be in before it is
    // asked for.
    ASSERT_TRUE (attendreType ("ecoute-chef", 1, 3000));
    const auto table = juce::StringArray::fromLines (hub->commande ("table"));
    ASSERT_GE (table.size(), 2);
    EXPECT_TRUE (table[1].startsWith (id.substring (0, 8))) << table[1];
    EXPECT_TRUE (table[1].contains (fr ("échec : le plugin n'est pas encore prêt : relance la lecture"))) << table[1];
}

TEST_F (Lien, uneLigneParMessage)
{
    juce::AudioProcessor::TrackProperties proprietes;
    proprietes.name = "Voix lead";
    // The rename itself makes the processor send "piste"; no command is involved.
    processeur->updateTrackProperties (proprietes);
    ASSERT_TRUE (attendreType ("piste", 1, 3000));
    auto m = deType (hub->recus(), "piste").front();
    const auto ligne = chef::Chef::ligneDe (m, "Voix lead").toStdString();
    // Time to the millisecond, first eight characters of the id, track name, message type, then
    // the JSON; the name and type columns are padded with spaces.
    EXPECT_TRUE (std::regex_match (ligne, std::regex ("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  [0-9a-f]{8}  Voix lead +"
                                                      "piste +\\{\"type\": \"piste\", \"piste\": \"Voix lead\"\\}")))
        << ligne;
}

TEST (Console, optionsEtCommandes)
{
    const int port = banc::ports (20000) + 5;
    // The second "membres" comes after "quitter" and must not run, which is why only two answers
    // are expected below.
    std::istringstream entree ("membres\nregler tous seuil -20\nquitter\nmembres\n");
    std::ostringstream sortie, erreurs;
    EXPECT_EQ (chef::executer ({ "--port", juce::String (port), "--regler", "seuil=-45" }, entree, sortie, erreurs), 0);
    EXPECT_EQ (juce::String::fromUTF8 (sortie.str().c_str()),
               fr ("vantelor-chef : à l'écoute sur 127.0.0.1:") + juce::String (port)
                   + fr ("\n» aucun membre\n» regler envoyé à 0 membre\n"));
    EXPECT_EQ (erreurs.str(), "");

    // A setting without a value, a listen number that is not a number and an unknown option: each
    // ends with code 2, a message on the error stream and nothing on the output.
    for (auto const& arguments : { juce::StringArray { "--regler", "seuil" }, juce::StringArray { "--ecoute", "x:voix" },
                                   juce::StringArray { "--vite" } })
    {
        std::istringstream rien;
        std::ostringstream s, e;
        EXPECT_EQ (chef::executer (arguments, rien, s, e), 2) << arguments.joinIntoString (" ");
        EXPECT_EQ (s.str(), "");
        EXPECT_NE (e.str(), "");
    }
}

TEST (Console, affichable)
{
    struct Cas
    {
        char const* texte;
        int largeur;
        char const* attendu;
    };
    // C0 controls and DEL become their visible symbols (0x1b gives U+241B), while C1 controls and
    // bidi characters become U+FFFD. One character replaces one, so the width still holds. A text
    // that is too long keeps largeur - 1 characters and an ellipsis: seven letters in 6 give five
    // and "…". Width 0 gives an empty text.
    const Cas cas[] = {
        { "Voix lead é", 20, "Voix lead é" },
        { "\x1b]52;c;cm0=\x07", 20, "\u241b]52;c;cm0=\u2407" },   // the clipboard sequence, shown
        { "a\nb\tc\x7f", 20, "a\u240ab\u2409c\u2421" },
        { "\xc2\x9b" "31m", 20, "\ufffd31m" },                   // C1 CSI
        { "\xe2\x80\xae" "lov\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x80\xa8", 20,
          "\ufffdlov\ufffdx\ufffd\ufffd\ufffd\ufffd\ufffd" },       // bidi overrides, isolates, marks, separators
        { "abcdef", 6, "abcdef" },
        { "abcdefg", 6, "abcde\u2026" },
        { "\x1b\x1b\x1b", 2, "\u241b\u2026" },
        { "abc", 0, "" },
    };
    for (auto const& c : cas)
    {
        const auto r = chef::affichable (fr (c.texte), c.largeur);
        EXPECT_EQ (r, fr (c.attendu)) << c.texte;
        EXPECT_TRUE (chef::sansControle (r)) << c.texte;
    }
    // U+0085 is a C1 control encoded on two bytes, so the check has to work on characters and not
    // on bytes.
    EXPECT_FALSE (chef::sansControle (fr ("a\xc2\x85")));
}

namespace
{
// Every line a hub printed or answered, and whether any could drive a terminal.
struct Lignes
{
    // The hub's thread adds lines while the test reads them, so toutes is touched only under this
    // lock once a hub is running.
    std::mutex m;
    juce::StringArray toutes;
    // The callback keeps a pointer to this object, so a Lignes must be declared before the hub
    // that uses it and so outlive it.
    std::function<void (juce::String const&)> rappel() { return [this] (juce::String const& l) { ajouter (l); }; }
    void ajouter (juce::String const& texte)
    {
        std::lock_guard<std::mutex> g (m);
        // A text with line breaks is split, so each line is checked on its own.
        toutes.addLines (texte);
    }
    juce::StringArray copie()
    {
        std::lock_guard<std::mutex> g (m);
        return toutes;
    }
};
} // namespace

// A shared session's track name, a host name or a listen's error: shown, never obeyed.
TEST (Console, lesTextesDUnMembreNePilotentPasLeTerminal)
{
    const int port = banc::ports (20000) + 1;
    Lignes lignes;
    chef::Chef hub (lignes.rappel());
    ASSERT_TRUE (hub.ouvrir (port, 1));

    // Mixes escape sequences, a bell, a C1 control and a bidi override, followed by 5000 letters
    // to test the length limits as well.
    const auto piege = fr ("\x1b]52;c;cm0gLXJmIH4=\x07Voix\xc2\x9b" "2J\xe2\x80\xae" "dael\x1b[8m")
                       + juce::String::repeatedString ("x", 5000);
    essai::Pair p (port);
    // The id and the two other texts of the greeting all carry controls, since each of them can be
    // displayed.
    ASSERT_TRUE (p.bonjour (fr ("1a2b3c4d\x1b[31mrouge"), piege, piege));
    ASSERT_TRUE (p.envoyer (versJson (objet ({ { "type", "ecoute-chef" },
                                               { "ecouteChef", objet ({ { "n", 1 }, { "fini", true }, { "erreur", piege } }) } }))));
    ASSERT_TRUE (p.envoyer (versJson (objet ({ { "type", "piste" }, { "piste", piege } }))));
    ASSERT_TRUE (hub.attendre ([] (auto const& r) { return r.size() >= 3; }, 5000));

    const auto membres = hub.commande ("membres");
    EXPECT_TRUE (membres.startsWith (fr ("1a2b3c4d\u241b[31mrouge  \u241b]52;c;cm0gLXJmIH4=\u2407Voix\ufffd2J\ufffddael"))) << membres;
    const auto table = hub.commande ("table");
    EXPECT_TRUE (table.contains (fr ("échec : \u241b]52;"))) << table;
    lignes.ajouter (membres);
    lignes.ajouter (table);
    const auto toutes = lignes.copie();
    // Three lines printed for the three messages, two for the table (header and member) and one
    // for "membres".
    EXPECT_GE (toutes.size(), 3 + 2 + 1);
    for (auto const& l : toutes)
    {
        EXPECT_TRUE (chef::sansControle (l)) << l;
        EXPECT_LE (l.length(), 4200) << l;
    }
    // Three columns of at most 40 characters with two spaces between them: 3 * 40 + 2 * 2 = 124.
    EXPECT_LE (juce::StringArray::fromLines (membres)[0].length(), 3 * 40 + 4);
}

TEST (Console, unNombreBorneDeMembres)
{
    const int port = banc::ports (20000) + 1;
    Lignes lignes;
    chef::Limites limites;
    limites.membresMax = 2;
    chef::Chef hub (lignes.rappel(), limites);
    ASSERT_TRUE (hub.ouvrir (port, 1));
    // Held by pointer so that it can be disconnected in the middle of the test.
    auto a = std::make_unique<essai::Pair> (port);
    essai::Pair b (port), c (port);
    ASSERT_TRUE (a->bonjour ("aaaa"));
    ASSERT_TRUE (b.bonjour ("bbbb"));
    // Both places must be taken before the third member speaks, or it could be accepted ahead of
    // one of them.
    ASSERT_TRUE (hub.attendre ([] (auto const& r) { return r.size() >= 2; }, 5000));
    ASSERT_TRUE (c.bonjour ("cccc"));
    EXPECT_TRUE (c.fermeEnFace (3000));
    EXPECT_EQ (hub.nbMembres(), 2);
    // The refusal is printed by the hub's thread, perhaps after the link is seen closed, hence the
    // wait.
    EXPECT_TRUE (banc::pomperJusqua ([&] { return lignes.copie().joinIntoString ("\n").contains (fr ("refusé : déjà 2 membres")); }, 3000));
    EXPECT_EQ (hub.commande ("regler tous seuil -20"), fr ("regler envoyé à 2 membres\n"));

    // A place freed is a place taken.
    a.reset();
    // The hub has to notice the departure first, or the newcomer would still find it full.
    ASSERT_TRUE (banc::pomperJusqua ([&] { return hub.nbMembres() == 1; }, 3000));
    essai::Pair d (port);
    ASSERT_TRUE (d.bonjour ("dddd"));
    ASSERT_TRUE (banc::pomperJusqua ([&] { return hub.nbMembres() == 2; }, 3000));
}

namespace
{
// Frames each text and joins the frames into one stream, as bytes would arrive on a link.
juce::MemoryBlock trames (std::initializer_list<juce::String> textes)
{
    juce::MemoryBlock b;
    for (auto const& t : textes)
    {
        const auto u = trame (t);
        b.append (u.getData(), u.getSize());
    }
    return b;
}
} // namespace

// The log holds recent messages, parsed, within a memory bound: a message whose parsed form
// would be large is kept as its type and length.
TEST (Console, leJournalEstBorneEnOctets)
{
    chef::Limites limites;
    // The 100 long messages of 12000 characters make about 1.2 MB, more than this 1 MiB, so the
    // oldest have to go. Each one stays under the 16 KiB limit per message and is kept whole.
    limites.journalOctetsMax = 1 << 20;
    limites.messageOctetsMax = 16 * 1024;
    chef::Chef hub ({}, limites);

    // [{}, {}, …]: 64 KiB of text, some 1,3 MB once parsed
    juce::String vides ("[{}");
    while (vides.length() + 4 < (int) tailleMaxTrame)
        vides << ",{}";
    vides << "]";
    const auto longue = versJson (objet ({ { "type", "piste" }, { "piste", juce::String::repeatedString ("p", 12000) } }));
    juce::MemoryBlock flux = trames ({ versJson (objet ({ { "type", "bonjour" }, { "id", "f00d" } })) });
    auto ajouter = [&] (juce::String const& t) { flux.append (trame (t).getData(), trame (t).getSize()); };
    for (int i = 0; i < 100; ++i)
    {
        ajouter (longue);
        if (i % 5 == 0)
            ajouter (vides);
    }
    ajouter ("{\"type\": \"piste\", \"piste\": \"fin\"}");
    // No port is opened: the stream goes straight into the hub, so there is nothing to wait for
    // before reading the log.
    hub.recevoirFlux (flux.getData(), flux.getSize());

    const auto recus = hub.recus();
    ASSERT_FALSE (recus.empty());
    EXPECT_EQ (versJson (recus.back().message), "{\"type\": \"piste\", \"piste\": \"fin\"}");
    EXPECT_EQ (recus.back().membre, "f00d");
    size_t texte = 0, gros = 0;
    for (auto const& r : recus)
    {
        texte += (size_t) versJson (r.message).getNumBytesAsUTF8();
        if (r.message.hasProperty ("octets"))
        {
            ++gros;
            // The reduced entry has an empty type and the length of the text; the array itself is
            // not kept.
            EXPECT_EQ (versJson (r.message), "{\"type\": \"\", \"octets\": " + juce::String (vides.length()) + "}");
        }
    }
    EXPECT_LT (texte, limites.journalOctetsMax);
    // 122 messages went in: one greeting, 100 long ones, 20 arrays and the final one.
    EXPECT_LT (recus.size(), 122u);   // the oldest went
    EXPECT_GT (gros, 0u);
    // Each entry must be a track name, a reduced message or the greeting, which can only be the
    // oldest one and may already be gone.
    EXPECT_EQ (deType (recus, "piste").size() + gros + (recus.front().message["type"] == "bonjour" ? 1 : 0), recus.size());
}

namespace
{
juce::var mesures (double entree, double reduction, double ouvert)
{
    return objet ({ { "type", "mesures" }, { "entree", entree }, { "reduction", reduction }, { "ouvert", ouvert } });
}

// The console hub's output for `arguments` while a member says hello, sends two "mesures"
// and renames its track.
juce::String sortieAvecUnMembre (juce::StringArray arguments, juce::String const& commandes)
{
    const int port = banc::ports (20000) + 2;
    arguments.addArray ({ "--port", juce::String (port) });
    std::istringstream entree (commandes.toStdString());
    std::ostringstream sortie, erreurs;
    // Started first because chef::executer blocks. The port may not be open yet, so it tries again
    // with a new peer every 10 ms, up to 200 times.
    std::thread membre ([port] {
        for (int essai = 0; essai < 200; ++essai)
        {
            essai::Pair p (port);
            if (p.relie() && p.bonjour ("5e5e5e5e"))
            {
                p.envoyer (versJson (mesures (-19.999469757080078, -3.2500001, 41.6)));
                p.envoyer (versJson (mesures (-60.04, -0.04, 0.4)));
                p.envoyer (versJson (objet ({ { "type", "piste" }, { "piste", "Caisse" } })));
                // Reads for a while before the peer leaves its scope and the link closes.
                p.lire (300);
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });
    const auto code = chef::executer (arguments, entree, sortie, erreurs);
    // The thread has to be joined before the function returns, or its destructor would end the
    // program.
    membre.join();
    EXPECT_EQ (code, 0);
    return juce::String::fromUTF8 (sortie.str().c_str());
}
} // namespace

// Line mode: "mesures" only on request, with their values rounded before the exact JSON, and
// the replies to typed commands marked.
TEST (Console, lesMesuresSurDemande)
{
    const auto cachees = sortieAvecUnMembre ({ "--duree", "1" }, "");
    EXPECT_TRUE (cachees.contains ("bonjour")) << cachees;
    EXPECT_TRUE (cachees.contains ("{\"type\": \"piste\", \"piste\": \"Caisse\"}")) << cachees;
    EXPECT_FALSE (cachees.contains ("mesures")) << cachees;

    const auto montrees = sortieAvecUnMembre ({ "--duree", "1", "--mesures" }, "");
    const auto lignes = juce::StringArray::fromLines (montrees);
    juce::StringArray lignesMesures;
    for (auto const& l : lignes)
        if (l.contains ("\"type\": \"mesures\""))
            lignesMesures.add (l);
    // Exactly the two that were sent, neither merged nor repeated.
    ASSERT_EQ (lignesMesures.size(), 2) << montrees;
    // -19.99947 rounds to −20,0, -3.2500001 lies just past the tie and gives −3,3, and 41.6 gives
    // 42.
    EXPECT_TRUE (lignesMesures[0].contains (fr ("mesures      entrée \u221220,0 dBFS  réduction \u22123,3 dB  ouvert 42 %  {")))
        << lignesMesures[0];
    EXPECT_TRUE (lignesMesures[0].contains ("\"entree\": -19.999469757080078")) << lignesMesures[0];   // the JSON stays exact
    // -60.04 gives −60,0 and 0.4 gives 0; -0.04 rounds to zero and loses its sign.
    EXPECT_TRUE (lignesMesures[1].contains (fr ("entrée \u221260,0 dBFS  réduction 0,0 dB  ouvert 0 %"))) << lignesMesures[1];
}

TEST (Console, laCommandeMesuresBascule)
{
    const int port = banc::ports (20000) + 4;
    Lignes lignes;
    chef::Chef hub (lignes.rappel());
    ASSERT_TRUE (hub.ouvrir (port, 1));
    essai::Pair p (port);
    ASSERT_TRUE (p.bonjour ("7a7a7a7a"));
    // One loop thread handles a member's messages in order: once the line of the one sent
    // last is out, whether the ones before it were shown is settled.
    auto montrees = [&] (double entree) {
        EXPECT_TRUE (p.envoyer (versJson (mesures (entree, -3, 50))));
        const auto marque = "\"entree\": " + juce::String (entree);
        EXPECT_TRUE (p.envoyer (versJson (objet ({ { "type", "piste" }, { "piste", "Voix" } }))));
        EXPECT_TRUE (banc::pomperJusqua ([&] { return lignes.copie().joinIntoString ("\n").contains ("\"piste\": \"Voix\"}"); }, 5000));
        const bool vue = lignes.copie().joinIntoString ("\n").contains (marque);
        std::lock_guard<std::mutex> g (lignes.m);
        // The marker is the same text at each call, so it must be removed or the next call would
        // find this one and stop waiting too early.
        lignes.toutes.clear();
        return vue;
    };

    EXPECT_TRUE (montrees (-21));   // a hub on its own shows everything
    EXPECT_EQ (hub.commande ("mesures"), fr ("mesures masquées\n"));
    EXPECT_FALSE (montrees (-22));
    // Spaces around the command are ignored, but the command takes no argument, as the "oui" below
    // shows.
    EXPECT_EQ (hub.commande (" mesures "), fr ("mesures affichées\n"));
    EXPECT_TRUE (montrees (-20));
    EXPECT_TRUE (hub.commande ("mesures oui").startsWith (fr ("commande inconnue")));

    const auto table = juce::StringArray::fromLines (hub.table());
    ASSERT_GE (table.size(), 2);
    EXPECT_EQ (table[0], fr ("membre    piste             entrée      réduction  ouvert  écoute chef"));
    // The row holds the last measurement sent (-20, -3, 50) and the last track name; the dash
    // stands for a listen that was not requested.
    EXPECT_EQ (table[1], fr ("7a7a7a7a  Voix              \u221220,0 dBFS  \u22123,0 dB    50 %    —"));
}

TEST (Console, chiffre)
{
    struct Cas
    {
        double valeur;
        int decimales;
        char const* attendu;
    };
    // Rounding comes before the sign is chosen: -0.4 without decimals is "0", but -0.6 is "−1".
    // Values that are not finite become a dash, and large ones are written out in full without an
    // exponent.
    const Cas cas[] = {
        { -19.999469757080078, 1, "\u221220,0" },
        { -3.25, 1, "\u22123,2" },   // an exact tie, rounded to even
        { 12.346, 2, "12,35" },
        { 41.6, 0, "42" },
        { -0.04, 1, "0,0" },          // never "−0,0"
        { -0.4, 0, "0" },
        { -0.6, 0, "\u22121" },
        { 0.0, 1, "0,0" },
        { std::numeric_limits<double>::quiet_NaN(), 1, "\u2014" },
        { std::numeric_limits<double>::infinity(), 1, "\u2014" },
        { 1.0e9, 1, "1000000000,0" },
    };
    for (auto const& c : cas)
        EXPECT_EQ (chef::chiffre (c.valeur, c.decimales), fr (c.attendu)) << c.valeur;
    // The longest possible result: a minus sign, 309 digits, the comma and 6 decimals, 317
    // characters that must not be cut.
    EXPECT_EQ (chef::chiffre (-std::numeric_limits<double>::max(), 6).length(), 1 + 309 + 1 + 6);
}
