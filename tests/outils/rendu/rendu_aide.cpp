#include "aides_rendu.h"

#include "outils/rendu/options.h"
#include "controleurs/instruments.h"

#include <regex>
#include <set>
#include <string>

namespace
{
juce::String texteAide()
{
    GateProcessor p { false };
    return rendu::aide (p);
}

// The help's words that look like options: "--x…", a lone "--", or a dash and one letter
// ("-o", not "-inf" nor "<nom>-gate").
std::set<std::string> optionsCitees (juce::String const& aide)
{
    static const std::regex motif (R"((^|[\s\[(,])(--[a-z][a-z-]*|--|-[A-Za-z])(?=[\s\]),.:;]|$))");
    const auto texte = aide.toStdString();
    std::set<std::string> citees;
    for (std::sregex_iterator i (texte.begin(), texte.end(), motif), fin; i != fin; ++i)
        citees.insert ((*i)[2].str());
    return citees;
}

// The help as one line, whatever the folding.
juce::String aplatie (juce::String const& aide)
{
    auto mots = juce::StringArray::fromTokens (aide, " \n", "");
    mots.removeEmptyStrings();
    return mots.joinIntoString (" ");
}

bool citee (juce::String const& aide, juce::String const& nom) { return optionsCitees (aide).count (nom.toStdString()) > 0; }

// What the parser makes of one option, given the value the table offers as an example.
juce::Result lire (rendu::DescriptionOption const& d, juce::String const& nom, rendu::OptionsRendu& o)
{
    juce::StringArray arguments { nom };
    if (d.argument.isNotEmpty())
        arguments.add (d.exemple);
    return rendu::lireOptions (arguments, o);
}
} // namespace

// Every name the parser knows is in the help, takes what the help says it takes, and nothing
// of it is mistaken for an input.
TEST (RenduAide, chaqueOptionAccepteeEstDansLAide)
{
    const auto aide = texteAide();
    ASSERT_FALSE (rendu::tableOptions().empty());
    for (auto const& d : rendu::tableOptions())
        for (auto const& nom : d.noms)
        {
            SCOPED_TRACE (nom);
            EXPECT_TRUE (citee (aide, nom)) << "absente de --aide";
            if (d.argument.isNotEmpty())
            {
                EXPECT_TRUE (aide.contains (nom + " " + d.argument)) << "l'argument n'est pas nommé";
            }

            rendu::OptionsRendu o;
            auto r = lire (d, nom, o);
            EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
            EXPECT_TRUE (o.entrees.isEmpty());
            if (d.argument.isNotEmpty())
            {
                EXPECT_EQ (rendu::lireOptions ({ nom }, o).getErrorMessage(), fr ("il manque ") + d.manque + fr (" après ") + nom);
            }
        }
}

// And the other way: whatever the help shows as an option, the parser takes.
TEST (RenduAide, chaqueOptionDeLAideEstAcceptee)
{
    const auto citees = optionsCitees (texteAide());
    // the words that once went missing from the help
    for (auto const* nom : { "--dossier", "-j", "--format", "--silencieux", "--auto", "--lateral", "-o", "--" })
        EXPECT_TRUE (citees.count (nom) > 0) << nom;

    for (auto const& c : citees)
    {
        SCOPED_TRACE (c);
        const auto nom = juce::String (c);
        auto const* d = rendu::trouverOption (nom);
        ASSERT_NE (d, nullptr) << "citée par --aide mais inconnue";
        rendu::OptionsRendu o;
        auto r = lire (*d, nom, o);
        EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
    }

    rendu::OptionsRendu o;
    EXPECT_EQ (rendu::lireOptions ({ "--vite" }, o).getErrorMessage(), "option inconnue : --vite");
}

// The values an option takes are listed in the help, and each listed one is taken.
TEST (RenduAide, lesValeursDesOptions)
{
    const auto aide = aplatie (texteAide());
    for (auto const& f : rendu::formatsSortie())
    {
        rendu::OptionsRendu o;
        ASSERT_TRUE (rendu::lireOptions ({ "--format", f.nom.toUpperCase() }, o).wasOk()) << f.nom;
        EXPECT_EQ (o.format, (int) f.format) << f.nom;
        EXPECT_TRUE (aide.contains (f.nom + " (" + f.description + ")")) << f.nom;
    }

    auto instruments = juce::StringArray::fromTokens (rendu::instrumentsConnus(), ", ", "");
    instruments.removeEmptyStrings();
    EXPECT_GE (instruments.size(), 10);
    for (auto const& nom : instruments)
    {
        rendu::OptionsRendu o;
        EXPECT_TRUE (rendu::lireOptions ({ "--auto", "--instrument", nom }, o).wasOk()) << nom;
        EXPECT_GE (quilmar::autoreglage::typeInstrumentChef (nom), 0) << nom;
        EXPECT_TRUE (aide.contains (nom)) << nom;
    }

    struct Cas
    {
        juce::StringArray arguments;
        bool accepte;
    };
    const Cas bornes[] = {
        { { "-j", "1" }, true },
        { { "-j", juce::String (rendu::tachesMaximum) }, true },
        { { "-j", "0" }, false },
        { { "-j", juce::String (rendu::tachesMaximum + 1) }, false },
        { { "--bloc", juce::String (rendu::blocMaximum) }, true },
        { { "--format", "mp3" }, false },
    };
    for (auto const& b : bornes)
    {
        rendu::OptionsRendu o;
        EXPECT_EQ (rendu::lireOptions (b.arguments, o).wasOk(), b.accepte) << b.arguments.joinIntoString (" ");
    }
    EXPECT_TRUE (aide.contains (fr ("de 1 à ") + juce::String (rendu::tachesMaximum)));
    EXPECT_TRUE (aide.contains (fr ("de 1 à ") + juce::String (rendu::blocMaximum)));
}

// The fifteen parameters with the ranges of the layout itself, and the help fits a terminal.
TEST (RenduAide, parametresEtMiseEnPage)
{
    GateProcessor p { false };
    const auto aide = rendu::aide (p);
    const auto lignes = juce::StringArray::fromLines (aide);
    for (auto* id : IDS)
    {
        SCOPED_TRACE (id);
        int trouvees = 0;
        for (auto const& l : lignes)
            if (l.startsWith ("  " + juce::String (id) + " "))
            {
                ++trouvees;
                if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p.parametres.getParameter (id)))
                {
                    auto const& r = f->getNormalisableRange();
                    EXPECT_TRUE (l.contains (fr ("de ") + rendu::texteNombre (r.start, 0) + fr (" à ") + rendu::texteNombre (r.end, 0))) << l;
                }
            }
        EXPECT_EQ (trouvees, 1);
    }

    for (auto const& l : lignes)
        EXPECT_LE (l.length(), 100) << l;
    for (auto const* section : { "Entrées :", "Sorties :", "Options :", "Codes de sortie :", "kill -9" })
        EXPECT_TRUE (aide.contains (fr (section))) << section;
}
