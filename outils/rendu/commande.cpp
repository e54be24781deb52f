/*
 * Runs one command line from its arguments to an exit code, collecting text in two strings instead
 * of printing it. Options are parsed, settings are tried on a processor, tasks are planned, the
 * batch is rendered, and the reports are then gathered. A step runs only if the one before it
 * raised no error, so a bad option or setting returns 2 before any planning or rendering.
 */
#include "outils/rendu/commande.h"

#include "commun/francais.h"
#include "outils/rendu/aide.h"
#include "outils/rendu/interruption.h"
#include "outils/rendu/lot.h"
#include "outils/rendu/source.h"
#include "outils/rendu/reglages.h"
#include "outils/rendu/textes.h"

#include <algorithm>
#include <csignal>
#include <memory>

namespace rendu
{
using quilmar::francais::fr;

int executer (juce::StringArray const& arguments, juce::String& sortie, juce::String& erreurs)
{
    auto echec = [&erreurs] (juce::Result const& r, int code) {
        erreurs << ligneErreur (r.getErrorMessage(), code);
        return code;
    };

    OptionsRendu o;
    if (auto r = lireOptions (arguments, o); r.failed())
        return echec (r, 2);

    if (o.aide)
    {
        GateProcessor processeur { false };
        sortie << aide (processeur);
        return 0;
    }
    {
        GateProcessor essai { false };   // settings are checked once, before any file is touched
        for (auto const& reglage : o.reglages)
            if (auto r = appliquerReglage (essai, reglage); r.failed())
                return echec (r, 2);
    }
    if (! o.automatique && (o.piste.isNotEmpty() || o.instrument.isNotEmpty()))
        return echec (juce::Result::fail (fr ("--piste et --instrument vont avec --auto")), 2);

    Plan plan;
    if (const int code = planifier (o, plan, erreurs); code != 0)
        return code;
    auto const& taches = plan.taches;
    auto const& illisibles = plan.illisibles;

    // Each source is opened here only to add up the total duration, and is closed again at the end
    // of its turn. A file that fails to open adds nothing and raises no error at this point.
    std::unique_ptr<Progres> progres;
    if (! o.silencieux && progresVisible())
    {
        double duree = 0.0;
        for (auto const& t : taches)
        {
            std::unique_ptr<Source> s;
            if (t.fichier != juce::File() && ouvrirSource (t.fichier, t.nom, s).wasOk())
                duree += (double) s->longueur / s->frequence;
        }
        progres = std::make_unique<Progres> ((int) taches.size(), duree);
    }

    const auto rapports = rendreLot (o, taches, progres.get());
    if (progres != nullptr)
        progres->effacer();

    // Tested before the totals, since dropped renders would otherwise be counted as successes or
    // failures.
    if (const int signal = interruption(); signal != 0)
    {
        // What was finished stays, complete; what was under way left nothing behind.
        for (auto const& r : rapports)
            if (! r.interrompu)
            {
                sortie << r.sortie;
                erreurs << r.erreurs;
            }
        erreurs << fr ("vantelor-rendu : interrompu (") << (signal == SIGINT ? juce::String ("Ctrl-C") : signal == SIGHUP ? juce::String ("SIGHUP") : juce::String ("SIGTERM"))
                << fr (") : les rendus en cours sont abandonnés, leurs fichiers temporaires effacés\n");
        return 128 + signal;
    }

    // The code is the highest one met, and an unreadable input counts as 1. With 2 unreadable
    // files and 3 tasks, one of which returns 1, rates is 3, the code is 1 and the summary gives 5
    // - 3 = 2 rendered files.
    int code = illisibles.isEmpty() ? 0 : 1, rates = illisibles.size();
    for (auto const& r : rapports)
    {
        sortie << r.sortie;
        erreurs << r.erreurs;
        if (r.code != 0)
        {
            ++rates;
            code = std::max (code, r.code);
        }
    }
    if (taches.size() + (size_t) illisibles.size() > 1 && ! o.silencieux)
        sortie << juce::String ((int) taches.size() + illisibles.size() - rates) << " fichier" << (taches.size() + (size_t) illisibles.size() - (size_t) rates > 1 ? "s" : "")
               << fr (" rendu") << (taches.size() + (size_t) illisibles.size() - (size_t) rates > 1 ? "s" : "") << ", " << juce::String (rates)
               << fr (" en échec") << "\n";
    return code;
}
} // namespace rendu
