/*
 * Handles what members say and what the user types, on top of the socket loop. Each frame reaches
 * recevoir, which updates the member's record, adds to a bounded journal, queues the arrival
 * messages after a greeting and prints a line. commande turns typed text into messages for
 * envoyer, while table and ligneDe format the state for the console. executer ties it together: it
 * reads the options, opens the hub, then runs for a set time or until its input ends. Members and
 * journal are guarded by verrou, and printing of received messages happens after its release.
 */
#include "outils/chef/chef_lib.h"

#include "commun/francais.h"
#include "gate/decibels.h"
#include "outils/chef/chef_affichage.h"
#include "outils/chef/chef_membre.h"
#include "reseau/Membre.h"
#include "reseau/messages.h"

#include <chrono>
#include <cmath>
#include <iostream>

namespace chef
{
using namespace quilmar::reseau;

namespace
{
using quilmar::francais::fr;

// Wide enough for a whole "bonjour" and an error sentence, short of flooding the terminal.
constexpr int largeurJson = 4096, largeurEcoute = 100, largeurMembres = 40;

// "-3.5" or "−3,5" as a user types it; false for anything else.
bool lireNombre (juce::String t, double& v)
{
    // Both minus signs and both decimal separators are brought to one form, so "−3,5" becomes
    // "-3.5".
    t = t.trim().replace (quilmar::francais::moins(), "-").replace (",", ".");
    // The character list keeps out words such as "nan" and "inf", and the second test rejects text
    // without a digit, such as "-".
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE") || ! t.containsAnyOf ("0123456789"))
        return false;
    v = t.getDoubleValue();
    return std::isfinite (v);
}

// Sums up a listening request in one phrase. Without a true "fini" it counts as running: a
// progression of 0.42 gives "écoute 42 %". Once finished, the presence of "erreur" takes
// precedence over any result.
juce::String etatEcoute (juce::var const& e)
{
    if (! e.isObject())
        return fr ("—");
    if (! (bool) e["fini"])
    {
        if (e["phase"].toString() == "calcul")
            return fr ("calcul");
    {
        const double p = 100.0 * (double) e["progression"];
        // The clamp comes before the rounding because converting a huge double to int is
        // undefined; NaN and infinities show as 0.
        return fr ("écoute ") + juce::String (std::isfinite (p) ? juce::roundToInt (juce::jlimit (-1.0e6, 1.0e6, p)) : 0) + " %";
    }
    }
    if (e.hasProperty ("erreur"))
        return fr ("échec : ") + e["erreur"].toString();
    auto const& r = e["resultat"];
    return fr ("fini : ") + r["instrument"].toString() + ", seuil " + gate::enDb ((double) r["seuil"]);
}

juce::String aideCommandes()
{
    return fr ("Commandes (CIBLE : tous, ou le début de l'id d'un membre) :\n"
               "  regler CIBLE PARAMETRE VALEUR          valeur dans l'unité du paramètre (\"brut\")\n"
               "  regler CIBLE PARAMETRE valeur V        valeur normalisée de 0 à 1\n"
               "  ecoute CIBLE N [INSTRUMENT]            demande d'écoute numéro N (voix, kick, basse…)\n"
               "  membres                                liste des membres\n"
               "  table                                  l'état de chaque membre, une ligne chacun\n"
               "  mesures                                affiche ou masque les messages « mesures »\n"
               "  quitter\n");
}

// Roughly what the parsed value holds in memory: the framework's nodes, strings and tables.
size_t coutEstime (juce::var const& v)
{
    // Constant overheads stand in for the allocations behind each value. If juce::var takes 16
    // bytes, a 5-byte string counts 16 + 32 + 5 = 53, and an object holding one integer 16 + 64 +
    // 16 + 16 = 112. A short JSON text made of many tiny values can therefore cost far more than
    // its length.
    size_t c = sizeof (juce::var);
    if (v.isString())
        c += 32 + v.toString().getNumBytesAsUTF8();
    else if (auto* tableau = v.getArray())
    {
        c += 32;
        for (auto const& e : *tableau)
            c += coutEstime (e);
    }
    else if (auto* obj = v.getDynamicObject())
    {
        c += 64;
        for (auto const& p : obj->getProperties())
            c += 16 + coutEstime (p.value);
    }
    return c;
}

// A member's own text, kept no longer than any display of it needs.
juce::String borne (juce::var const& v, int longueur)
{
    return v.toString().substring (0, longueur);
}

double nombre (juce::var const& v)
{
    // A value that isn't finite becomes 0 and the rest stays within ±1e9, so the records hold only
    // numbers that can be displayed.
    const auto d = (double) v;
    return std::isfinite (d) ? juce::jlimit (-1.0e9, 1.0e9, d) : 0.0;
}
} // namespace

// Runs once per complete frame and must be entered without verrou. Parsing and cost estimation
// come first, outside the lock, since they may be long; the record, the journal and the arrival
// messages are then handled in a single locked section, and the line is printed last from local
// copies.
void Chef::recevoir (Membre& m, juce::MemoryBlock const& bloc)
{
    const auto message = lireJson (bloc.getData(), bloc.getSize());
    const auto type = typeDe (message);
    const double ms = juce::Time::getMillisecondCounterHiRes();
    m.vu = true;

    // What the table shows, taken now: the member's record never keeps the parsed message.
    const bool bonjour = type == "bonjour", piste = bonjour || type == "piste", mesures = type == "mesures";
    const bool ecoute = type == "ecoute-chef" || (mesures && message.hasProperty ("ecouteChef"));
    const auto etat = ecoute ? borne (etatEcoute (message["ecouteChef"]), 300) : juce::String();
    auto cout = coutEstime (message);
    Recu r { ms, {}, message };
    // An oversized message is journaled as its type and byte count only, while the record and the
    // printed line still use the full message.
    if (cout > limites.messageOctetsMax)
    {
        r.message = objet ({ { "type", type }, { "octets", (int) bloc.getSize() } });
        cout = coutEstime (r.message);
    }

    juce::String id, nomPiste;
    {
        std::lock_guard<std::mutex> garde (verrou);
        // One read can carry several frames; those that follow the closing of the link are dropped
        // here.
        if (m.ferme.load())
            return;
        // Only the first greeting is checked against the limit. A later one can change the id,
        // software and track but takes no second place.
        if (bonjour && ! m.salue)
        {
            int salues = 0;
            for (auto& autre : membres)
                salues += (autre->salue && ! autre->ferme.load()) ? 1 : 0;
            // m isn't greeted yet and so isn't counted: with membresMax at 32, the 32nd member
            // gets in and the next is refused.
            if (salues >= limites.membresMax)
            {
                m.id = borne (message["id"], 128);   // for the line that says who was turned away
                m.piste = borne (message["piste"], 256);
                fermer (m, fr ("refusé : déjà ") + juce::String (limites.membresMax) + " membres");
                return;
            }
            m.salue = true;
        }
        if (bonjour)
        {
            m.id = borne (message["id"], 128);
            m.logiciel = borne (message["logiciel"], 256);
        }
        if (piste)
            m.piste = borne (message["piste"], 256);
        if (mesures)
        {
            m.entree = nombre (message["entree"]);
            m.reduction = nombre (message["reduction"]);
            m.ouvert = nombre (message["ouvert"]);
            m.mesuresMs = ms;
        }
        if (ecoute)
            m.ecoute = etat;

        // Read after the greeting has set the id, so a first "bonjour" is journaled under its own
        // sender.
        r.membre = m.id;
        id = m.id;
        nomPiste = m.piste;
        journaliser (std::move (r), cout);

        // Still under the lock that made the member visible as greeted, so these messages enter
        // its queue before any that envoyer sends. The loop stops at the first one that closes the
        // link.
        if (bonjour)
            for (auto const& a : aLArrivee)
                if (! enfiler (m, trame (versJson (a))))
                    break;
    }
    change.notify_all();
    // Printed without the lock, so a slow output doesn't block the threads that need the members.
    if (ecrireLigne && (! mesures || lignesMesures.load()))
        ecrireLigne (ligneDe ({ ms, id, message }, nomPiste));
}

// Call with verrou held. couts[i] is the cost of journal[i] and coutJournal their sum, so the
// three must change together.
void Chef::journaliser (Recu&& r, size_t cout)
{
    cout += sizeof (Recu) + 32 + r.membre.getNumBytesAsUTF8();
    journal.push_back (std::move (r));
    couts.push_back (cout);
    coutJournal += cout;
    if (journal.size() <= limites.journalMax && coutJournal <= limites.journalOctetsMax)
        return;
    // Down to half of both bounds at once, so the move of what stays is paid rarely.
    size_t k = 0;
    // With journalMax at 1000, the 1001st entry triggers the removal of 501 and leaves 500, or
    // fewer if the byte bound asks for more. The newest entry is kept even when it exceeds the
    // bound alone.
    while (k + 1 < journal.size()
           && (journal.size() - k > limites.journalMax / 2 || coutJournal > limites.journalOctetsMax / 2))
        coutJournal -= couts[k++];
    journal.erase (journal.begin(), journal.begin() + (long) k);
    couts.erase (couts.begin(), couts.begin() + (long) k);
}

int Chef::nbMembres()
{
    std::lock_guard<std::mutex> garde (verrou);
    int n = 0;
    for (auto& m : membres)
        n += (! m->ferme.load() && m->salue && m->id.isNotEmpty()) ? 1 : 0;
    return n;
}

// Returns a copy, so the caller can read it while the loop goes on adding.
std::vector<Recu> Chef::recus()
{
    std::lock_guard<std::mutex> garde (verrou);
    return journal;
}

// The condition runs with verrou held, on the calling thread, and is tested again after each
// notification. It must not call a method that takes the lock, such as nbMembres or recus, because
// the mutex isn't recursive. Returns false if the condition still fails when the delay runs out.
bool Chef::attendre (std::function<bool (std::vector<Recu> const&)> condition, int delaiMs)
{
    std::unique_lock<std::mutex> garde (verrou);
    return change.wait_for (garde, std::chrono::milliseconds (delaiMs), [&] { return condition (journal); });
}

// Builds one console line and takes no lock, hence the track name as a parameter. Text from a
// member passes through colonne or affichable. The time shown is that of the formatting, not r's
// own.
juce::String Chef::ligneDe (Recu const& r, juce::String const& piste)
{
    const auto heure = juce::Time::getCurrentTime();
    auto t = heure.formatted ("%H:%M:%S.") + juce::String (heure.getMilliseconds()).paddedLeft ('0', 3);
    t << "  " << colonne (r.membre.isEmpty() ? juce::String ("?") : r.membre.substring (0, 8), 8);
    t << "  " << colonne (piste.isEmpty() ? fr ("—") : piste, 16);
    const auto type = typeDe (r.message);
    t << "  " << colonne (type.isEmpty() ? fr ("(illisible)") : type, 11);
    if (type == "mesures")
        t << fr ("  entrée ") << chiffre (nombre (r.message["entree"]), 1) << fr (" dBFS  réduction ")
          << chiffre (nombre (r.message["reduction"]), 1) << " dB  ouvert " << chiffre (nombre (r.message["ouvert"]), 0) << " %";
    // A departure is made up by the hub itself, so it has no JSON worth showing.
    if (r.message.isObject() && type != fr ("(parti)"))
        t << "  " << affichable (versJson (r.message), largeurJson);
    return t;
}

// Takes verrou, so it can't be called from a section that already holds it. Ids are cut to 8
// characters in a column of 10, which leaves two spaces before the track.
juce::String Chef::table()
{
    const double maintenant = juce::Time::getMillisecondCounterHiRes();
    juce::String t;
    t << colonne ("membre", 10) << colonne ("piste", 18) << colonne (fr ("entrée"), 12) << colonne (fr ("réduction"), 11)
      << colonne ("ouvert", 8) << fr ("écoute chef\n");
    std::lock_guard<std::mutex> garde (verrou);
    for (auto& m : membres)
    {
        if (m->ferme.load() || ! m->salue || m->id.isEmpty())
            continue;
        t << colonne (m->id.substring (0, 8), 10) << colonne (m->piste.isEmpty() ? fr ("—") : m->piste, 18);
        // "mesures" stop a second after the track falls silent
        if (m->mesuresMs > 0 && maintenant - m->mesuresMs < 1500.0)
            t << colonne (chiffre (m->entree, 1) + " dBFS", 12) << colonne (chiffre (m->reduction, 1) + " dB", 11)
              << colonne (chiffre (m->ouvert, 0) + " %", 8);
        else
            t << colonne (fr ("silence"), 12) << colonne (fr ("—"), 11) << colonne (fr ("—"), 8);
        t << affichable (m->ecoute.isEmpty() ? fr ("—") : m->ecoute, largeurEcoute) << "\n";
    }
    return t;
}

// Runs one typed line and returns the text to show, empty for a blank line. A verb with the wrong
// number of words falls through to the last return, as an unknown one does.
juce::String Chef::commande (juce::String const& ligne)
{
    // Quoted text stays one word with its quotes, so a parameter name may contain spaces; unquoted
    // removes the quotes later.
    auto mots = juce::StringArray::fromTokens (ligne, true);
    mots.removeEmptyStrings();
    if (mots.isEmpty())
        return {};
    const auto verbe = mots[0];

    if (verbe == "aide")
        return aideCommandes();
    if (verbe == "membres")
    {
        juce::String t;
        std::lock_guard<std::mutex> garde (verrou);
        for (auto& m : membres)
            if (! m->ferme.load() && m->salue && m->id.isNotEmpty())
                t << affichable (m->id, largeurMembres) << "  " << affichable (m->piste.isEmpty() ? fr ("—") : m->piste, largeurMembres)
                  << "  " << affichable (m->logiciel, largeurMembres) << "\n";
        return t.isEmpty() ? fr ("aucun membre\n") : t;
    }
    if (verbe == "table")
        return table();
    if (verbe == "mesures" && mots.size() == 1)
    {
        const bool montrer = ! lignesMesures.load();
        lignesMesures = montrer;
        return montrer ? fr ("mesures affichées\n") : fr ("mesures masquées\n");
    }

    // With four words the value is raw. With five, the fourth must name the scale: "regler tous
    // seuil valeur 0,5" sends 0.5 as a normalised value.
    if (verbe == "regler" && (mots.size() == 4 || (mots.size() == 5 && (mots[3] == "brut" || mots[3] == "valeur"))))
    {
        double v = 0;
        if (! lireNombre (mots[mots.size() - 1], v))
            return fr ("valeur illisible : ") + mots[mots.size() - 1] + "\n";
        const bool brut = mots.size() == 4 || mots[3] == "brut";
        const int n = envoyer (mots[1], message::regler (mots[2].unquoted(), brut, v));
        return fr ("regler envoyé à ") + juce::String (n) + (n > 1 ? " membres\n" : " membre\n");
    }
    if (verbe == "ecoute" && (mots.size() == 3 || mots.size() == 4))
    {
        double n = 0;
        // Must be a whole number that fits an int, since it is cast below: 3 passes, 3.5 and -1
        // are refused.
        if (! lireNombre (mots[2], n) || n < 0 || n > 2147483647.0 || n != std::floor (n))
            return fr ("numéro illisible : ") + mots[2] + "\n";
        // With three words, mots[3] is out of range and juce::StringArray gives an empty string,
        // so the instrument is sent empty.
        const int k = envoyer (mots[1], message::demandeEcoute ((int) n, mots[3].unquoted()));
        return fr ("ecoute-chef envoyé à ") + juce::String (k) + (k > 1 ? " membres\n" : " membre\n");
    }
    return fr ("commande inconnue ou incomplète : ") + ligne.trim() + fr (" (aide pour la liste)\n");
}

namespace
{
// Each line of a command's reply marked, so it stands out among the members' messages.
juce::String reponse (juce::String const& texte)
{
    juce::String r;
    if (texte.isNotEmpty())
        for (auto const& l : juce::StringArray::fromLines (texte.trimCharactersAtEnd ("\n")))
            r << fr ("» ") << l << "\n";
    return r;
}
} // namespace

//==============================================================================
int executer (juce::StringArray const& arguments, std::istream& entree, std::ostream& sortie, std::ostream& erreurs)
{
    auto erreur = [&] (juce::String const& t) {
        erreurs << ("vantelor-chef : " + t + "\n").toStdString() << std::flush;
    };
    // Replies, received messages and table refreshes come from different threads; the lock keeps
    // each text whole.
    std::mutex verrouSortie;
    auto ecrire = [&] (juce::String const& t) {
        std::lock_guard<std::mutex> garde (verrouSortie);
        sortie << t.toStdString() << std::flush;
    };

    int port = quilmar::reseau::premierPort();
    bool enTable = false, mesures = false;
    double duree = -1;
    std::vector<juce::var> aLArrivee;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto a = arguments[i];
        // Moves i forward, so an option's value isn't read as the next option. At the end of the
        // list it gives an empty string, which lireNombre refuses.
        const auto suivant = [&] { return i + 1 < arguments.size() ? arguments[++i] : juce::String(); };
        double v = 0;
        if (a == "--aide" || a == "-h" || a == "--help")
        {
            ecrire (fr ("Utilisation : vantelor-chef [--port P] [--table | --mesures] [--duree S]\n"
                        "                            [--regler PARAMETRE=VALEUR]… [--valeur PARAMETRE=V]…\n"
                        "                            [--ecoute N[:INSTRUMENT]]\n"
                        "Chef de studio en console : écoute sur 127.0.0.1, sur le premier port libre parmi six\n"
                        "à partir de P (par défaut QUILMAR_PORT_ESSAI s'il dépasse 1024, sinon 47860), affiche\n"
                        "chaque message reçu sur une ligne (heure, membre, piste, type, JSON) ou, avec --table,\n"
                        "une ligne par membre rafraîchie deux fois par seconde (entrée, réduction, part ouverte,\n"
                        "écoute demandée par le chef).\n"
                        "Les « mesures » (environ trois par seconde et par membre) ne sont affichées qu'avec\n"
                        "--mesures ou après la commande « mesures », leurs valeurs arrondies avant le JSON exact.\n"
                        "Chaque ligne de réponse à tes commandes commence par ».\n"
                        "--regler, --valeur et --ecoute sont envoyés à chaque membre dès son bonjour.\n"
                        "Sans --duree, lit des commandes sur l'entrée jusqu'à sa fin ou « quitter ».\n")
                   + aideCommandes());
            return 0;
        }
        if (a == "--table")
            enTable = true;
        else if (a == "--mesures")
            mesures = true;
        else if (a == "--port" && lireNombre (suivant(), v) && v >= 1 && v <= 65535)
            port = (int) v;
        else if (a == "--duree" && lireNombre (suivant(), v) && v >= 0)
            duree = v;
        else if ((a == "--regler" || a == "--valeur") && i + 1 < arguments.size())
        {
            const auto r = suivant();
            // "seuil=-3,5" splits at the first "=" into the name "seuil" and the value -3.5.
            if (! r.containsChar ('=') || ! lireNombre (r.fromFirstOccurrenceOf ("=", false, false), v))
            {
                erreur (fr ("réglage illisible : ") + r);
                return 2;
            }
            aLArrivee.push_back (message::regler (r.upToFirstOccurrenceOf ("=", false, false), a == "--regler", v));
        }
        else if (a == "--ecoute" && i + 1 < arguments.size())
        {
            const auto e = suivant();
            // "2:basse" gives number 2 and instrument "basse"; without a colon the whole text is
            // the number and the instrument is empty.
            if (! lireNombre (e.upToFirstOccurrenceOf (":", false, false), v) || v < 0 || v > 2147483647.0)
            {
                erreur (fr ("demande d'écoute illisible : ") + e);
                return 2;
            }
            aLArrivee.push_back (message::demandeEcoute ((int) v, e.fromFirstOccurrenceOf (":", false, false)));
        }
        else
        {
            erreur (fr ("option inconnue ou incomplète : ") + a + " (vantelor-chef --aide)");
            return 2;
        }
    }

    // In table mode the function is empty, so received messages print no lines that would spoil
    // the table.
    Chef chef (enTable ? std::function<void (juce::String const&)>() : [&] (juce::String const& l) { ecrire (l + "\n"); });
    // Set before ouvrir, which starts the thread that reads it.
    chef.aLArrivee = aLArrivee;
    chef.lignesMesures = mesures;
    if (! chef.ouvrir (port))
    {
        erreur (fr ("aucun port libre de ") + juce::String (port) + fr (" à ") + juce::String (port + 5));
        return 1;
    }
    ecrire (fr ("vantelor-chef : à l'écoute sur 127.0.0.1:") + juce::String (chef.port()) + "\n");

    std::atomic<bool> fini { false };
    std::thread rafraichir;
    if (enTable)
        rafraichir = std::thread ([&] {
            while (! fini.load())
            {
                // The escape codes move the cursor to the top left and clear the screen before
                // each redraw.
                ecrire ("\x1b[H\x1b[2J" + chef.table());
                // Ten waits of 50 ms make the half second between redraws, while fini is noticed
                // within about 50 ms.
                for (int i = 0; i < 10 && ! fini.load(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        });

    // With a duration given, even 0, the input isn't read and the hub closes when the time is up.
    if (duree >= 0)
        std::this_thread::sleep_for (std::chrono::milliseconds ((juce::int64) (duree * 1000.0)));
    else
    {
        std::string ligne;
        while (std::getline (entree, ligne))
        {
            const auto l = juce::String::fromUTF8 (ligne.c_str()).trim();
            if (l == "quitter")
                break;
            ecrire (reponse (chef.commande (l)));
        }
    }

    // The refresh thread uses chef, so it must end before chef is destroyed; destroying a thread
    // that is still joinable would also terminate the program.
    fini = true;
    if (rafraichir.joinable())
        rafraichir.join();
    return 0;
}

} // namespace chef
