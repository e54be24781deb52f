/*
 * Plans a batch, then renders it. planifier() expands the inputs into tasks, gives each a target,
 * and checks the targets against one another and against the files read. Most errors end the
 * planning with an exit code, but a target that would overwrite a file being read only marks its
 * task through `refus`. rendreLot() then lets several threads draw tasks from one shared counter,
 * each filling the report at its task's index.
 */
#include "outils/rendu/lot.h"

#include "commun/francais.h"
#include "outils/rendu/fichiers.h"
#include "outils/rendu/interruption.h"
#include "outils/rendu/textes.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace rendu
{
using quilmar::francais::fr;

int planifier (OptionsRendu const& o, Plan& plan, juce::String& erreurs)
{
    auto echec = [&erreurs] (juce::Result const& r, int code) {
        erreurs << ligneErreur (r.getErrorMessage(), code);
        return code;
    };
    auto& taches = plan.taches;
    auto& illisibles = plan.illisibles;

    // Folders give their audio files; each input its own output.
    for (auto const& e : o.entrees)
    {
        auto f = resoudre (e);
        if (f.isDirectory())
        {
            auto fichiers = fichiersAudio (f);
            const auto sansNom = nomsIllisibles (f);
            for (auto const& x : sansNom)
                illisibles.add (f.getFullPathName() + "/" + x);
            // A folder holding only unreadable names gets past this test, since those names are
            // reported below.
            if (fichiers.isEmpty() && sansNom.isEmpty())
                return echec (juce::Result::fail (fr ("aucun fichier audio dans le dossier ") + e), 1);
            for (auto const& x : fichiers)
                taches.push_back ({ x.getFileName(), x, {}, {} });
        }
        else
            taches.push_back ({ e, f, {}, {} });
    }
    for (auto const& x : illisibles)
        erreurs << fr ("vantelor-rendu : nom de fichier illisible (pas en UTF-8), laissé de côté : ") << x << "\n";
    // Without this return, a batch left empty by unreadable names would be taken for the demo.
    if (taches.empty() && ! illisibles.isEmpty())
        return 1;
    const bool demo = taches.empty();
    if (demo)
        taches.push_back ({ fr ("démo"), {}, {}, {} });
    // Counted once folders are opened: a folder with two audio files is refused, a folder with one
    // is accepted.
    if (o.sortie.isNotEmpty() && taches.size() > 1)
        return echec (juce::Result::fail (fr ("-o ne nomme qu'une sortie : avec plusieurs entrées, utilise --dossier")), 2);

    const auto ext = extension ((FormatSortie) o.format);
    juce::File dossier;
    if (o.dossier.isNotEmpty())
    {
        dossier = resoudre (o.dossier);
        if (! dossier.isDirectory())
            return echec (juce::Result::fail ("dossier introuvable : " + o.dossier), 2);
    }
    for (auto& t : taches)
    {
        if (o.sortie.isNotEmpty())
            t.cible = resoudre (o.sortie);
        else
        {
            // With a wav output, voix.flac gives voix-gate.wav, in --dossier if there is one, else
            // beside the input. The demo falls back to the current folder.
            auto nom = demo ? juce::String ("vantelor-demo") : t.fichier.getFileNameWithoutExtension() + "-gate";
            t.cible = dossier != juce::File() ? dossier.getChildFile (nom + "." + ext)
                      : demo                  ? resoudre (nom + "." + ext)
                                              : t.fichier.getSiblingFile (nom + "." + ext);
        }
        // Only a name given with -o can fail here, as the others were built with `ext`.
        if (! t.cible.hasFileExtension (ext))
            return echec (juce::Result::fail (fr ("la sortie doit être un fichier .") + ext + " : " + t.cible.getFullPathName()), 2);
    }
    // x.wav and x.flac from one folder would both give x-gate, for example. The whole batch is
    // refused, since one result would overwrite the other.
    for (size_t i = 0; i < taches.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (taches[i].cible == taches[j].cible || memeSortie (taches[i].cible, taches[j].cible))
                return echec (juce::Result::fail (fr ("deux entrées donneraient la même sortie : ") + taches[i].cible.getFullPathName()), 2);

    // Before anything is written: no output may land on a file the batch reads, whichever
    // file reads it and whenever (with -j the other file may be read at that very moment).
    const auto lateral = o.lateral.isNotEmpty() ? resoudre (o.lateral) : juce::File();
    for (auto& t : taches)
    {
        // Plain equality also covers paths that do not exist, for which memeFichier() is false.
        // The loop below includes the task's own input, so rendering a file onto itself is caught
        // too.
        bool lu = t.cible == lateral || memeFichier (t.cible, lateral);
        for (auto const& autre : taches)
            lu = lu || t.cible == autre.fichier || memeFichier (t.cible, autre.fichier);
        // Kept in the task instead of returned: the other tasks still run, and rendreLot() reports
        // this one with code 2.
        if (lu)
            t.refus = fr ("la sortie remplacerait un fichier lu : ") + t.cible.getFullPathName();
    }
    return 0;
}

std::vector<Rapport> rendreLot (OptionsRendu const& o, std::vector<Tache> const& taches, Progres* progres)
{
    // Sized before any thread starts: each slot is written by one thread only, so no lock is
    // needed.
    std::vector<Rapport> rapports (taches.size());
    std::atomic<size_t> suivante { 0 };
    auto travailler = [&] {
        for (size_t i; (i = suivante++) < taches.size();)
        {
            // After a signal the remaining tasks are still walked through, so that each of their
            // reports says it was interrupted.
            if (interruption() != 0)
                rapports[i].interrompu = true;
            else if (taches[i].refus.isNotEmpty())
            {
                rapports[i].erreurs << ligneErreur (taches[i].refus, 2);
                rapports[i].code = 2;
            }
            else
                rapports[i] = rendreFichier (o, taches[i].nom, taches[i].fichier, taches[i].cible, progres, (int) i);
        }
    };
    std::vector<std::thread> fils;
    // Starts at 1 because the calling thread works too: three tasks with o.taches at 4 start two
    // extra threads, and o.taches at 1 starts none.
    for (int k = 1; k < std::min<int> (o.taches, (int) taches.size()); ++k)
        fils.emplace_back (travailler);
    travailler();
    // The threads use this function's locals by reference, so they must end before it returns.
    for (auto& f : fils)
        f.join();
    return rapports;
}
} // namespace rendu
