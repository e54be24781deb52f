/*
 * Turns the argument list into an OptionsRendu, reading it once from left to right. An argument
 * that names a table entry goes to appliquerOption, with the argument after it when the entry
 * expects a value; the others are sorted into settings, inputs or a refusal. For "--bloc 256
 * mix.wav", the table finds --bloc, 256 is checked and stored in bloc, and mix.wav becomes an
 * input. The tables are built on first use and then shared, so references and pointers into them
 * stay valid until the program's static data is destroyed. The first error ends the reading and
 * carries the French message to show.
 */
#include "outils/rendu/options.h"

#include "commun/francais.h"
#include "outils/rendu/fichiers.h"
#include "outils/rendu/passage.h"
#include "controleurs/instruments.h"

namespace rendu
{
namespace
{
using quilmar::francais::fr;

// One option of the table, with what followed it when it takes something.
juce::Result appliquerOption (Option option, juce::String const& t, OptionsRendu& o, bool& finDesOptions)
{
    // For an option that takes no value, t arrives empty and is ignored. Repeating an option
    // overwrites the earlier value, so the last one given wins.
    switch (option)
    {
        // Lives in the caller's loop, so it takes effect from the next argument on.
        case Option::finDesOptions: finDesOptions = true; break;
        // Parsing goes on after this, so "--aide --bloc 0" still ends in the block size error.
        case Option::aide: o.aide = true; break;
        case Option::sortie: o.sortie = t; break;
        case Option::dossier: o.dossier = t; break;
        case Option::lateral: o.lateral = t; break;
        case Option::contourne: o.contourne = true; break;
        case Option::silencieux: o.silencieux = true; break;
        case Option::automatique: o.automatique = true; break;
        case Option::piste: o.piste = t; break;
        case Option::bloc:
        {
            // Nine digits at most keeps the conversion within an int: 999999999 fits, while ten
            // digits could overflow. Signs and spaces are refused too, since only digits pass.
            const bool entier = t.isNotEmpty() && t.length() <= 9 && t.containsOnly ("0123456789");
            // Malformed text becomes 0, which the range check refuses with the same message as an
            // out-of-range number.
            const int n = entier ? t.getIntValue() : 0;
            if (n < 1 || n > blocMaximum)
                return juce::Result::fail (fr ("taille de bloc invalide : ") + t + fr (" (un entier de 1 à ")
                                           + juce::String (blocMaximum) + ")");
            o.bloc = n;
            break;
        }
        case Option::format:
        {
            juce::StringArray noms;
            for (auto const& f : formatsSortie())
            {
                // Only the typed text is lowercased, so "WAV24" finds wav24, but a name added to
                // formatsSortie in capitals would never match.
                if (f.nom == t.toLowerCase())
                {
                    o.format = (int) f.format;
                    return juce::Result::ok();
                }
                // Gathered as the search goes, so that the refusal can list every format once none
                // has matched.
                noms.add (f.nom + " : " + f.description);
            }
            return juce::Result::fail (fr ("format de sortie inconnu : ") + t + " (" + noms.joinIntoString (", ") + ")");
        }
        case Option::taches:
        {
            // Two digits cover the maximum of 16. "17" fails on range, "016" on length, and empty
            // text reads as 0; all get the same refusal.
            const int n = t.containsOnly ("0123456789") && t.length() <= 2 ? t.getIntValue() : 0;
            if (n < 1 || n > tachesMaximum)
                return juce::Result::fail (fr ("nombre de fichiers simultanés invalide : ") + t + fr (" (de 1 à ")
                                           + juce::String (tachesMaximum) + ")");
            o.taches = n;
            break;
        }
        case Option::instrument:
            // A negative result means an unknown name. The index serves only for this check: the
            // name is kept as typed.
            if (quilmar::autoreglage::typeInstrumentChef (t) < 0)
                return juce::Result::fail (fr ("instrument inconnu : ") + t + fr (" (") + instrumentsConnus() + ")");
            o.instrument = t;
            break;
    }
    return juce::Result::ok();
}
} // namespace

// Plain text for the help and the refusal. The parser accepts what typeInstrumentChef knows, so a
// change to either list has to be carried to the other by hand.
juce::String instrumentsConnus()
{
    return fr ("voix, choeurs, batterie, kick, caisse, charley, basse, sub, instrument, lead, accords, effets, tom");
}

std::vector<FormatNomme> const& formatsSortie()
{
    // The order here is the order in which the help and the refusal list the formats.
    static const std::vector<FormatNomme> formats {
        { "wav", FormatSortie::flottant32, fr ("WAV 32 bits flottants") },
        { "wav16", FormatSortie::pcm16, fr ("WAV 16 bits") },
        { "wav24", FormatSortie::pcm24, fr ("WAV 24 bits") },
        { "flac16", FormatSortie::flac16, fr ("FLAC 16 bits") },
        { "flac", FormatSortie::flac24, fr ("FLAC 24 bits") },
    };
    return formats;
}

std::vector<DescriptionOption> const& tableOptions()
{
    static const std::vector<DescriptionOption> options = [] {
        juce::StringArray formats;
        for (auto const& f : formatsSortie())
            formats.add (f.nom + " (" + f.description + ")");

        // A non-empty third field makes lireOptions consume the next argument, so any option whose
        // case in appliquerOption reads t needs one. The fourth field completes the message when
        // that argument is absent.
        return std::vector<DescriptionOption> {
            { Option::sortie, { "-o" }, fr ("sortie.wav"), fr ("un fichier"), fr ("sortie.wav"),
              fr ("le fichier écrit, pour une seule entrée ; son extension suit --format (.wav ou .flac). "
                  "Par défaut <nom>-gate.wav à côté de l'entrée.") },
            { Option::dossier, { "--dossier" }, fr ("dossier"), fr ("un dossier"), fr ("rendus"),
              fr ("où écrire les sorties, <nom>-gate.wav, au lieu d'à côté de chaque entrée ; le dossier "
                  "doit exister.") },
            { Option::format, { "--format" }, fr ("format"), fr ("un format"), fr ("flac"),
              fr ("format des sorties : ") + formats.joinIntoString (", ")
                  + fr (". WAV 32 bits flottants par défaut. Pas de dither : le son du gate est arrondi et écrêté.") },
            { Option::taches, { "-j" }, fr ("N"), fr ("un nombre"), fr ("2"),
              fr ("nombre de fichiers rendus en même temps, de 1 à 16 (1 par défaut) ; les sorties n'en "
                  "changent pas.") },
            { Option::silencieux, { "--silencieux", "-q" }, {}, {}, {},
              fr ("ni résumés, ni compte final, ni progression ; les erreurs restent affichées.") },
            { Option::lateral, { "--lateral" }, fr ("sc.wav"), fr ("un fichier"), fr ("sc.wav"),
              fr ("fichier envoyé sur l'entrée sidechain de chaque rendu (mono ou stéréo, même fréquence ; "
                  "complété par du silence ou coupé à la longueur de l'entrée). Mets externe=1 pour que le "
                  "gate l'écoute.") },
            { Option::bloc, { "--bloc" }, fr ("N"), fr ("une taille"), fr ("256"),
              fr ("taille des blocs passés au plug-in, de 1 à ") + juce::String (blocMaximum) + fr (" (512 par défaut).") },
            { Option::contourne, { "--contourne" }, {}, {}, {},
              fr ("contournement par l'hôte : le plug-in tourne mais laisse passer le son.") },
            { Option::automatique, { "--auto" }, {}, {}, {},
              fr ("écoute chaque fichier comme le bouton Auto (les 6 premières secondes qui sonnent, 25 s "
                  "au plus), règle les quinze paramètres, affiche le résumé et les valeurs puis rend tout le "
                  "fichier avec ces réglages. Les id=valeur donnés ont le dernier mot. S'il n'a rien "
                  "entendu, le fichier n'est pas rendu et la raison est dite.") },
            { Option::piste, { "--piste" }, fr ("nom"), fr ("un nom de piste"), fr ("Lead Vox"),
              fr ("avec --auto : nom de la piste, qui aide à reconnaître le son (Lead Vox, Kick In…).") },
            { Option::instrument, { "--instrument" }, fr ("nom"), fr ("un instrument"), fr ("voix"),
              fr ("avec --auto : instrument imposé comme par la console : ") + instrumentsConnus() + "." },
            { Option::finDesOptions, { "--" }, {}, {}, {},
              fr ("fin des options : ce qui suit est une entrée, même si ça commence par - ou contient =.") },
            { Option::aide, { "--aide", "-h", "--help" }, {}, {}, {}, fr ("cette aide.") },
        };
    }();
    return options;
}

DescriptionOption const* trouverOption (juce::String const& nom)
{
    // The comparison is exact and case-sensitive: "-q" is found, "-Q" is not.
    for (auto const& o : tableOptions())
        if (o.noms.contains (nom))
            return &o;
    return nullptr;
}

// On failure, o keeps what was read before the error, so check the result before using it.
juce::Result lireOptions (juce::StringArray const& arguments, OptionsRendu& o)
{
    // Clears whatever an earlier call left, since inputs and settings are appended.
    o = OptionsRendu {};
    bool finDesOptions = false;
    for (int i = 0; i < arguments.size(); ++i)
    {
        auto const& a = arguments[i];
        if (finDesOptions)
        {
            o.entrees.add (a);
            continue;
        }
        // Takes the next argument whatever it looks like: "-o --auto" names the output "--auto".
        // Advancing i keeps the loop from reading it again.
        auto suivant = [&] (juce::String& destination, juce::String const& quoi) {
            if (i + 1 >= arguments.size())
                return juce::Result::fail (fr ("il manque ") + quoi + fr (" après ") + a);
            destination = arguments[++i];
            return juce::Result::ok();
        };

        juce::Result r = juce::Result::ok();
        // The table comes first, since its names also start with a dash. Values are separate
        // arguments: "--bloc=256" matches no name and is refused as unknown. A lone "-" is an
        // input. "mode=2" is a setting unless such a file exists, while "prise1=a.wav" is an input
        // because of the digit before the equals sign.
        if (auto const* d = trouverOption (a))
        {
            juce::String t;
            if (d->argument.isNotEmpty())
                r = suivant (t, d->manque);
            if (r.wasOk())
                r = appliquerOption (d->option, t, o, finDesOptions);
        }
        else if (a.startsWithChar ('-') && a.length() > 1)
            r = juce::Result::fail (fr ("option inconnue : ") + a);
        // a file of that name wins: "mix=final.wav" may well be an input
        else if (a.containsChar ('=')
                 && a.upToFirstOccurrenceOf ("=", false, false).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
                 && ! resoudre (a).existsAsFile())
            o.reglages.add (a);
        else
            o.entrees.add (a);

        if (r.failed())
            return r;
    }
    // With no input, StringArray returns an empty string for index 0 instead of failing, and an
    // empty entree selects the demo clip.
    o.entree = o.entrees[0];
    return juce::Result::ok();
}
} // namespace rendu
