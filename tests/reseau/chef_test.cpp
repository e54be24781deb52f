#include "lien.h"

#include <regex>
#include <sstream>

using namespace lien;

namespace
{
juce::String u8 (char const* t) { return juce::String::fromUTF8 (t); }
} // namespace

TEST_F (Lien, laConsoleRegleEtDemandeUneEcoute)
{
    const auto id = deType (hub->recus(), "bonjour").front().membre;

    EXPECT_EQ (hub->commande ("regler " + id.substring (0, 6) + u8 (" seuil −30,5")), u8 ("regler envoyé à 1 membre\n"));
    EXPECT_TRUE (banc::pomperJusqua ([&] { return brut (*processeur, "seuil") == -30.5f; }, 3000));
    EXPECT_EQ (hub->commande ("regler tous mix valeur 0.5"), u8 ("regler envoyé à 1 membre\n"));
    EXPECT_TRUE (banc::pomperJusqua ([&] { return brut (*processeur, "mix") == 50.0f; }, 3000));

    EXPECT_EQ (hub->commande ("regler ffff0000 seuil -30"), u8 ("regler envoyé à 0 membre\n"));
    EXPECT_EQ (hub->commande ("regler tous seuil beaucoup"), u8 ("valeur illisible : beaucoup\n"));
    EXPECT_EQ (hub->commande ("ecoute tous 2,5"), u8 ("numéro illisible : 2,5\n"));
    EXPECT_TRUE (hub->commande ("sauter").startsWith (u8 ("commande inconnue")));
    EXPECT_TRUE (hub->commande ("membres").startsWith (id));

    // Not prepared: the listen fails at once, and the table shows why.
    EXPECT_EQ (hub->commande ("ecoute tous 3 kick"), u8 ("ecoute-chef envoyé à 1 membre\n"));
    ASSERT_TRUE (attendreType ("ecoute-chef", 1, 3000));
    const auto table = juce::StringArray::fromLines (hub->commande ("table"));
    ASSERT_GE (table.size(), 2);
    EXPECT_TRUE (table[1].startsWith (id.substring (0, 8))) << table[1];
    EXPECT_TRUE (table[1].contains (u8 ("échec : le plugin n'est pas encore prêt : relance la lecture"))) << table[1];
}

TEST_F (Lien, uneLigneParMessage)
{
    juce::AudioProcessor::TrackProperties proprietes;
    proprietes.name = "Voix lead";
    processeur->updateTrackProperties (proprietes);
    ASSERT_TRUE (attendreType ("piste", 1, 3000));
    auto m = deType (hub->recus(), "piste").front();
    const auto ligne = chef::Chef::ligneDe (m, "Voix lead").toStdString();
    EXPECT_TRUE (std::regex_match (ligne, std::regex ("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  [0-9a-f]{8}  Voix lead +"
                                                      "piste +\\{\"type\": \"piste\", \"piste\": \"Voix lead\"\\}")))
        << ligne;
}

TEST (Console, optionsEtCommandes)
{
    const int port = banc::ports (50000) + 5;
    std::istringstream entree ("membres\nregler tous seuil -20\nquitter\nmembres\n");
    std::ostringstream sortie, erreurs;
    EXPECT_EQ (chef::executer ({ "--port", juce::String (port), "--regler", "seuil=-45" }, entree, sortie, erreurs), 0);
    EXPECT_EQ (juce::String::fromUTF8 (sortie.str().c_str()),
               u8 ("vantelor-chef : à l'écoute sur 127.0.0.1:") + juce::String (port)
                   + u8 ("\naucun membre\nregler envoyé à 0 membre\n"));
    EXPECT_EQ (erreurs.str(), "");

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
