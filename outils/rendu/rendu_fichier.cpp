/*
 * Renders one input, or the demo clip, into one output file and returns what there is to say
 * instead of printing it. Settings are applied first, then the sources are opened and the target
 * is compared with them before the writer touches it. An optional Auto pass listens to the start
 * and adjusts the processor, after which passer pulls blocks from the source and feeds the writer
 * and the meter. Each failure returns at once with its message and exit code in the report.
 */
#include "outils/rendu/rendu_fichier.h"

#include "commun/francais.h"
#include "outils/rendu/demo.h"
#include "outils/rendu/ecoute_auto.h"
#include "outils/rendu/fichiers.h"
#include "outils/rendu/interruption.h"
#include "outils/rendu/passage.h"
#include "outils/rendu/reglages.h"
#include "outils/rendu/textes.h"

#include <cmath>
#include <limits>

namespace rendu
{
using quilmar::francais::fr;

Rapport rendreFichier (OptionsRendu const& o, juce::String const& nomTape, juce::File const& fichierEntree, juce::File const& cible,
                       Progres* progres, int indice)
{
    Rapport rapport;
    // Code 2 goes with a refused setting or target, code 1 with a failure to open, read, render or
    // write.
    auto echec = [&rapport] (juce::Result const& r, int code) {
        rapport.erreurs << ligneErreur (r.getErrorMessage(), code);
        rapport.code = code;
        return rapport;
    };

    GateProcessor processeur { false };
    // A bad setting stops here, before a file is opened. The same list is applied again after
    // Auto, where the results need no check because the same strings passed here.
    for (auto const& reglage : o.reglages)
        if (auto r = appliquerReglage (processeur, reglage); r.failed())
            return echec (r, 2);

    const bool demo = fichierEntree == juce::File();
    // The memory source keeps a reference to this clip, so it is declared before entree and
    // outlives it.
    Son sonDemo;
    auto ouvrir = [&] (std::unique_ptr<Source>& source) {
        if (demo)
        {
            source = sourceMemoire (sonDemo);
            return juce::Result::ok();
        }
        return ouvrirSource (fichierEntree, nomTape, source);
    };
    // Filled before ouvrir runs, because the memory source takes its channel count and length when
    // it is built.
    if (demo)
        sonDemo = clipDemo();
    std::unique_ptr<Source> entree;
    if (auto r = ouvrir (entree); r.failed())
        return echec (r, 1);

    juce::File fichierLateral;
    std::unique_ptr<Source> lateral;
    if (o.lateral.isNotEmpty())
    {
        fichierLateral = resoudre (o.lateral);
        if (auto r = ouvrirSource (fichierLateral, o.lateral, lateral); r.failed())
            return echec (r, 1);
    }

    // This must come before ecrivain.ouvrir: the inputs are still being read while the output is
    // written.
    if (cible == fichierEntree || cible == fichierLateral || memeFichier (cible, fichierEntree)
        || memeFichier (cible, fichierLateral))
        return echec (juce::Result::fail (fr ("la sortie remplacerait un fichier lu : ") + cible.getFullPathName()), 2);

    if (o.automatique)
    {
        // The listen needs 25 s at most: the file is read twice rather than kept.
        Son debut;
        Ecoute ecoute;
        quilmar::autoreglage::Resultat resultat;
        // At 44100 Hz the limit is 1102500 frames; a shorter file gives what it has.
        auto r = lireDebut (*entree, (juce::int64) std::floor (25.0 * entree->frequence), debut);
        if (r.failed())
            return echec (juce::Result::fail (r.getErrorMessage() + " : " + nomTape), 1);
        r = ecouterCommeAuto (debut, o.bloc, ecoute);
        // Remembers which of the two steps failed, since r is reused and the message depends on
        // it.
        const bool entendu = r.wasOk();
        if (entendu)
            r = reglerCommeAuto (processeur, ecoute, debut.frequence, o.piste, o.instrument, resultat);
        if (r.failed())
        {
            rapport.erreurs << (o.entrees.size() > 1 ? nomTape + " : " : juce::String()) << "Auto : "
                            << messageAutoPourFichier (r.getErrorMessage(), entendu) << fr (". Aucun fichier écrit.\n");
            rapport.code = 1;
            return rapport;
        }
        // what was typed on the command line still has the last word
        for (auto const& reglage : o.reglages)
            appliquerReglage (processeur, reglage);

        if (! o.silencieux)
        {
            rapport.sortie << resultat.resume << "\n";
            for (auto* id : IDS)
            {
                auto* p = processeur.parametres.getParameter (id);
                // getValue is on the 0 to 1 scale; the summary shows the parameter's own units.
                const float v = p->convertFrom0to1 (p->getValue());
                rapport.sortie << "  " << id << "=" << quilmar::francais::ecrit (juce::String ((double) v, 0)) << "\n";
            }
        }
        // The listen has moved the source forward and it is not rewound, so a fresh one starts the
        // render at the first frame.
        if (auto r2 = ouvrir (entree); r2.failed())
            return echec (r2, 1);
    }

    Ecrivain ecrivain;
    if (auto r = ecrivain.ouvrir (cible, (FormatSortie) o.format, entree->canaux, entree->frequence); r.failed())
        return echec (r, 1);
    Mesureur mesureur (entree->canaux, entree->frequence);
    auto r = passer (processeur, *entree, lateral.get(), o.bloc, o.contourne,
                     [&ecrivain] (float const* const* canaux, int n) { return ecrivain.ecrire (canaux, n); },
                     &mesureur, [progres, indice] (double part) {
                         if (progres != nullptr)
                             progres->noter (indice, part);
                     });
    // The order matters: a signal also makes passer fail, and must not be reported as a file
    // error. Next comes the writer's own reason, more precise than the failure passer returns when
    // its sink refuses a block.
    if (r.failed() && interruption() != 0)
    {
        rapport.interrompu = true;   // said once for the whole run
        rapport.code = 1;
        return rapport;
    }
    if (r.failed() && ecrivain.raisonEchec().isNotEmpty())
        return echec (juce::Result::fail (ecrivain.raisonEchec()), 1);
    if (r.failed())
        return echec (juce::Result::fail (r.getErrorMessage() + " : " + nomTape), 1);
    // The render counts as done only once the writer has closed its file without error.
    if (auto t = ecrivain.terminer(); t.failed())
        return echec (t, 1);

    // The summary takes an int, so a longer length is capped rather than wrapped.
    if (! o.silencieux)
        rapport.sortie << resume (demo ? fr ("démo") : fichierEntree.getFileName(), cible.getFileName(),
                                  (int) std::min<juce::int64> (entree->longueur, std::numeric_limits<int>::max()),
                                  entree->frequence, mesureur.bilan(), o.contourne)
                       << "\n";
    return rapport;
}
} // namespace rendu
