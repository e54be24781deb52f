/*
 * Runs the console hub: an accept thread turns each connection into a member, whose link calls
 * back with every frame and once it is lost. Reception updates the member, appends to the journal
 * and wakes whoever waits in attendre; commands and the table read the same state under `verrou`.
 * A lost link is only marked, and is destroyed later by nettoyer, outside the lock. The command
 * line fills aLArrivee before opening the port, since reception reads it.
 */
#include "outils/chef_lib.h"

#include "gate/Releve.h"
#include "reseau/Membre.h"
#include "reseau/liaison.h"
#include "reseau/messages.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <thread>

namespace chef
{
using namespace quilmar::reseau;

namespace
{
// Accented literals go through here: juce::String built straight from a char const* expects plain
// ASCII.
juce::String fr (char const* t) { return juce::String::fromUTF8 (t); }

constexpr size_t journalMax = 20000;

// "-3.5" or "−3,5" as a user types it; false for anything else.
bool lireNombre (juce::String t, double& v)
{
    // The typographic minus and the decimal comma become what getDoubleValue understands: "−3,5"
    // is read as -3.5.
    t = t.trim().replace (fr ("\u2212"), "-").replace (",", ".");
    // getDoubleValue stops quietly at the first character it can't use, so "12abc" would pass as
    // 12 without this filter.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE") || ! t.containsAnyOf ("0123456789"))
        return false;
    v = t.getDoubleValue();
    return std::isfinite (v);
}

// `progression` is a fraction: 0.42 shows as 42 %. Once "fini" is true, an "erreur" takes
// precedence over "resultat".
juce::String etatEcoute (juce::var const& e)
{
    if (! e.isObject())
        return fr ("—");
    if (! (bool) e["fini"])
    {
        if (e["phase"].toString() == "calcul")
            return fr ("calcul");
        return fr ("écoute ") + juce::String (juce::roundToInt (100.0 * (double) e["progression"])) + " %";
    }
    if (e.hasProperty ("erreur"))
        return fr ("échec : ") + e["erreur"].toString();
    auto const& r = e["resultat"];
    return fr ("fini : ") + r["instrument"].toString() + ", seuil " + gate::enDb ((double) r["seuil"]);
}

juce::String colonne (juce::String t, int largeur)
{
    // The ellipsis counts in the width: "Bass guitar" in 8 columns keeps 7 characters and becomes
    // "Bass gu…".
    if (t.length() > largeur)
        t = t.substring (0, largeur - 1) + fr ("…");
    return t.paddedRight (' ', largeur);
}

juce::String aideCommandes()
{
    return fr ("Commandes (CIBLE : tous, ou le début de l'id d'un membre) :\n"
               "  regler CIBLE PARAMETRE VALEUR          valeur dans l'unité du paramètre (\"brut\")\n"
               "  regler CIBLE PARAMETRE valeur V        valeur normalisée de 0 à 1\n"
               "  ecoute CIBLE N [INSTRUMENT]            demande d'écoute numéro N (voix, kick, basse…)\n"
               "  membres                                liste des membres\n"
               "  table                                  l'état de chaque membre, une ligne chacun\n"
               "  quitter\n");
}
} // namespace

// One link and the last things it told the hub. `id` stays empty until a "bonjour" gives one, and
// until then the link is neither counted, listed nor sent anything. The link's callbacks hold a
// plain pointer to this object, so it must stay at one address: the list stores unique_ptrs, and
// may grow or shift without moving it.
struct Chef::Membre
{
    std::unique_ptr<Liaison> liaison;
    juce::String id, piste, logiciel;
    juce::var mesures, ecoute;
    double mesuresMs = 0;
    bool parti = false;
};

// Accepts connections on its own thread and passes each socket to the hub. It keeps a reference to
// the Chef, which therefore has to destroy it before its own members go.
class Chef::Accueil : public juce::Thread
{
public:
    explicit Accueil (Chef& c) : juce::Thread ("vantelor-chef accueil"), proprietaire (c) {}
    ~Accueil() override
    {
        // The flag is raised before the socket is closed, so that run() finds it set when the
        // interrupted accept returns, and leaves instead of trying again.
        signalThreadShouldExit();
        socket.close();   // interrupts the pending accept
        stopThread (4000);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> s (socket.waitForNextConnection());
            if (threadShouldExit())
                break;
            // Null means that no connection was obtained; the pause keeps an accept that fails
            // repeatedly from spinning.
            if (s != nullptr)
                proprietaire.accueillir (std::move (s));
            else
                wait (10);
        }
    }

    // Public because ouvrir binds it before the thread starts.
    juce::StreamingSocket socket;

private:
    Chef& proprietaire;
};

Chef::Chef (std::function<void (juce::String const&)> ligne) : ecrireLigne (std::move (ligne)) {}

Chef::~Chef()
{
    // The accept thread goes first: otherwise it could add a member after the list has been
    // emptied.
    accueil.reset();
    std::vector<std::unique_ptr<Membre>> tous;
    {
        std::lock_guard<std::mutex> garde (verrou);
        tous.swap (membres);
    }
    tous.clear();   // each link's reader may be waiting for the lock: destroyed outside it
}

// Tries the ports in order, with a new Accueil for each, and never goes past 65535: from 65534
// only two are tried, whatever `nombre` says. The thread starts once the port is bound and
// recorded.
bool Chef::ouvrir (int premier, int nombre)
{
    for (int p = premier; p < premier + nombre && p <= 65535; ++p)
    {
        auto a = std::make_unique<Accueil> (*this);
        if (a->socket.createListener (p, "127.0.0.1"))
        {
            accueil = std::move (a);
            portOuvert = p;
            accueil->startThread();
            return true;
        }
    }
    return false;
}

// Called on the accept thread. The member is built, given its callbacks and listed before its link
// receives the socket, so that the first frame finds everything in place.
void Chef::accueillir (std::unique_ptr<juce::StreamingSocket> s)
{
    nettoyer();
    auto m = std::make_unique<Membre>();
    auto* membre = m.get();
    m->liaison = std::make_unique<Liaison> (false);
    m->liaison->surTrame = [this, membre] (juce::MemoryBlock const& b) { recevoir (membre, b); };
    // Only marks the member: erasing it here would destroy the link from within its own callback.
    // The line is built under the lock, because it reads `id` and `piste`, but written after it,
    // so slow output doesn't hold up the hub. trimEnd removes the padding of the type column,
    // which no JSON follows here.
    m->liaison->surPerte = [this, membre] {
        juce::String ligne;
        {
            std::lock_guard<std::mutex> garde (verrou);
            membre->parti = true;
            ligne = ligneDe ({ juce::Time::getMillisecondCounterHiRes(), membre->id,
                               objet ({ { "type", fr ("(parti)") } }) },
                             membre->piste).trimEnd();
        }
        change.notify_all();
        if (ecrireLigne)
            ecrireLigne (ligne);
    };
    {
        std::lock_guard<std::mutex> garde (verrou);
        membres.push_back (std::move (m));
    }
    // Called with the lock released, since the callbacks this may set off take it themselves.
    membre->liaison->adopter (std::move (s));
}

// Moves the departed members out under the lock; `partis` then destroys them on return, once the
// lock is free, for the same reason as in the destructor. Callers must therefore not hold
// `verrou`.
void Chef::nettoyer()
{
    std::vector<std::unique_ptr<Membre>> partis;
    {
        std::lock_guard<std::mutex> garde (verrou);
        for (auto i = membres.begin(); i != membres.end();)
            if ((*i)->parti)
            {
                partis.push_back (std::move (*i));
                i = membres.erase (i);
            }
            else
                ++i;
    }
}

// Handles one frame of a member. A type not listed below changes no field of the member, but is
// still logged and printed.
void Chef::recevoir (Membre* m, juce::MemoryBlock const& bloc)
{
    // Parsed before the lock is taken, so a long message doesn't delay the other members.
    const auto message = lireJson (bloc.getData(), bloc.getSize());
    const auto type = typeDe (message);
    const double ms = juce::Time::getMillisecondCounterHiRes();
    juce::String ligne;
    {
        std::lock_guard<std::mutex> garde (verrou);
        if (type == "bonjour")
        {
            m->id = message["id"].toString();
            m->piste = message["piste"].toString();
            m->logiciel = message["logiciel"].toString();
        }
        else if (type == "piste")
            m->piste = message["piste"].toString();
        else if (type == "mesures")
        {
            m->mesures = message;
            m->mesuresMs = ms;
            // A "mesures" without this property leaves the last known listen state as it was.
            if (message.hasProperty ("ecouteChef"))
                m->ecoute = message["ecouteChef"];
        }
        else if (type == "ecoute-chef")
            m->ecoute = message["ecouteChef"];

        // Built after the update above, so a "bonjour" is already logged under its own id.
        Recu r { ms, m->id, message };
        ligne = ligneDe (r, m->piste);
        // At 20000 entries the oldest 10000 go at once, which spares shifting the whole vector for
        // each message. Positions in the journal are therefore not stable.
        if (journal.size() >= journalMax)
            journal.erase (journal.begin(), journal.begin() + (long) journalMax / 2);
        journal.push_back (std::move (r));

        // Sent straight through the link: envoyer() would lock `verrou` again, and std::mutex is
        // not recursive.
        if (type == "bonjour")
            for (auto const& a : aLArrivee)
                m->liaison->envoyer (trame (versJson (a)));
    }
    change.notify_all();
    if (ecrireLigne)
        ecrireLigne (ligne);
}

int Chef::envoyer (juce::String const& cible, juce::var const& message)
{
    return envoyerTexte (cible, versJson (message));
}

// The frame is built once for all the recipients. "1a" reaches both "1a2b" and "1a9f"; an empty
// target has to be excluded explicitly, because every id starts with the empty string. Only sends
// the link reports as successful are counted.
int Chef::envoyerTexte (juce::String const& cible, juce::String const& json)
{
    nettoyer();
    const auto t = trame (json);
    int n = 0;
    std::lock_guard<std::mutex> garde (verrou);
    for (auto& m : membres)
        if (! m->parti && m->id.isNotEmpty() && (cible == "tous" || (cible.isNotEmpty() && m->id.startsWith (cible))))
            n += m->liaison->envoyer (t) ? 1 : 0;
    return n;
}

int Chef::nbMembres()
{
    std::lock_guard<std::mutex> garde (verrou);
    int n = 0;
    for (auto& m : membres)
        n += (! m->parti && m->id.isNotEmpty()) ? 1 : 0;
    return n;
}

// Returns a copy, which the caller can read without the lock.
std::vector<Recu> Chef::recus()
{
    std::lock_guard<std::mutex> garde (verrou);
    return journal;
}

// `condition` is tested before any waiting, so messages already logged count, and again after each
// wake-up; at the deadline its last result is returned. It runs with `verrou` held and must not
// call hub methods that take it.
bool Chef::attendre (std::function<bool (std::vector<Recu> const&)> condition, int delaiMs)
{
    std::unique_lock<std::mutex> garde (verrou);
    return change.wait_for (garde, std::chrono::milliseconds (delaiMs), [&] { return condition (journal); });
}

juce::String Chef::ligneDe (Recu const& r, juce::String const& piste)
{
    // The wall clock when the line is made; `r.ms` is a counter and gives no time of day.
    const auto heure = juce::Time::getCurrentTime();
    auto t = heure.formatted ("%H:%M:%S.") + juce::String (heure.getMilliseconds()).paddedLeft ('0', 3);
    t << "  " << (r.membre.isEmpty() ? juce::String ("?").paddedRight (' ', 8) : r.membre.substring (0, 8));
    t << "  " << colonne (piste.isEmpty() ? fr ("—") : piste, 16);
    t << "  " << colonne (typeDe (r.message).isEmpty() ? fr ("(illisible)") : typeDe (r.message), 11);
    // "(parti)" is the type surPerte makes up for a lost link, so there is no received JSON to
    // show.
    if (r.message.isObject() && typeDe (r.message) != fr ("(parti)"))
        t << "  " << versJson (r.message);
    return t;
}

// Measures 1500 ms old or more count as silence. "ouvert" is already a percentage and is only
// rounded, unlike the listen progress. nettoyer runs before the lock because it takes it too.
juce::String Chef::table()
{
    nettoyer();
    const double maintenant = juce::Time::getMillisecondCounterHiRes();
    juce::String t;
    t << colonne ("membre", 10) << colonne ("piste", 18) << colonne (fr ("entrée"), 12) << colonne (fr ("réduction"), 11)
      << colonne ("ouvert", 8) << "Auto\n";
    std::lock_guard<std::mutex> garde (verrou);
    for (auto& m : membres)
    {
        if (m->parti || m->id.isEmpty())
            continue;
        t << colonne (m->id.substring (0, 8), 10) << colonne (m->piste.isEmpty() ? fr ("—") : m->piste, 18);
        // "mesures" stop a second after the track falls silent
        if (m->mesures.isObject() && maintenant - m->mesuresMs < 1500.0)
            t << colonne (gate::enDb ((double) m->mesures["entree"]) + "FS", 12)
              << colonne (gate::enDb ((double) m->mesures["reduction"]), 11)
              << colonne (juce::String (juce::roundToInt ((double) m->mesures["ouvert"])) + " %", 8);
        else
            t << colonne (fr ("silence"), 12) << colonne (fr ("—"), 11) << colonne (fr ("—"), 8);
        t << etatEcoute (m->ecoute) << "\n";
    }
    return t;
}

juce::String Chef::commande (juce::String const& ligne)
{
    // Quoted text stays one word and keeps its quotes, hence the unquoted() calls below: a
    // parameter name may contain spaces.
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
            if (! m->parti && m->id.isNotEmpty())
                t << m->id << "  " << (m->piste.isEmpty() ? fr ("—") : m->piste) << "  " << m->logiciel << "\n";
        return t.isEmpty() ? fr ("aucun membre\n") : t;
    }
    if (verbe == "table")
        return table();

    // Four words mean a value in the parameter's unit: "regler 1a seuil -20,5" sends -20.5 with
    // `brut` true. With five, the fourth word decides: "regler 1a seuil valeur 0,5" sends 0.5 with
    // `brut` false.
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
        // The range and whole-number tests make the conversion to int below exact: "2,5" and "-1"
        // are refused.
        if (! lireNombre (mots[2], n) || n < 0 || n > 2147483647.0 || n != std::floor (n))
            return fr ("numéro illisible : ") + mots[2] + "\n";
        // With three words mots[3] is out of range, for which StringArray gives an empty string:
        // no instrument.
        const int k = envoyer (mots[1], message::demandeEcoute ((int) n, mots[3].unquoted()));
        return fr ("ecoute-chef envoyé à ") + juce::String (k) + (k > 1 ? " membres\n" : " membre\n");
    }
    return fr ("commande inconnue ou incomplète : ") + ligne.trim() + fr (" (aide pour la liste)\n");
}

//==============================================================================
int executer (juce::StringArray const& arguments, std::istream& entree, std::ostream& sortie, std::ostream& erreurs)
{
    auto erreur = [&] (juce::String const& t) {
        erreurs << ("vantelor-chef : " + t + "\n").toStdString() << std::flush;
    };
    // Link threads, the table thread and this one all write to `sortie`; the lock keeps each text
    // whole. Declared before `chef`, so it outlives the links that print through it.
    std::mutex verrouSortie;
    auto ecrire = [&] (juce::String const& t) {
        std::lock_guard<std::mutex> garde (verrouSortie);
        sortie << t.toStdString() << std::flush;
    };

    int port = quilmar::reseau::premierPort();
    bool enTable = false;
    // Negative means no --duree, so commands are read; 0 is a valid duration and ends at once.
    double duree = -1;
    std::vector<juce::var> aLArrivee;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto a = arguments[i];
        // Consumes the next argument by advancing `i`. At the end it gives an empty string, which
        // lireNombre refuses, so a trailing "--port" ends in the incomplete-option error.
        const auto suivant = [&] { return i + 1 < arguments.size() ? arguments[++i] : juce::String(); };
        double v = 0;
        if (a == "--aide" || a == "-h" || a == "--help")
        {
            ecrire (fr ("Utilisation : vantelor-chef [--port P] [--table] [--duree S] [--regler PARAMETRE=VALEUR]…\n"
                        "                            [--valeur PARAMETRE=V]… [--ecoute N[:INSTRUMENT]]\n"
                        "Chef de studio en console : écoute sur 127.0.0.1, sur le premier port libre parmi six\n"
                        "à partir de P (par défaut QUILMAR_PORT_ESSAI s'il dépasse 1024, sinon 47860), affiche\n"
                        "chaque message reçu sur une ligne (heure, membre, piste, type, JSON) ou, avec --table,\n"
                        "une ligne par membre rafraîchie deux fois par seconde.\n"
                        "--regler, --valeur et --ecoute sont envoyés à chaque membre dès son bonjour.\n"
                        "Sans --duree, lit des commandes sur l'entrée jusqu'à sa fin ou « quitter ».\n")
                   + aideCommandes());
            return 0;
        }
        if (a == "--table")
            enTable = true;
        else if (a == "--port" && lireNombre (suivant(), v) && v >= 1 && v <= 65535)
            port = (int) v;
        else if (a == "--duree" && lireNombre (suivant(), v) && v >= 0)
            duree = v;
        else if ((a == "--regler" || a == "--valeur") && i + 1 < arguments.size())
        {
            const auto r = suivant();
            if (! r.containsChar ('=') || ! lireNombre (r.fromFirstOccurrenceOf ("=", false, false), v))
            {
                erreur (fr ("réglage illisible : ") + r);
                return 2;
            }
            // "--regler seuil=-30" sends -30 in the parameter's unit; "--valeur seuil=0,5" sends
            // 0.5 as a normalised value.
            aLArrivee.push_back (message::regler (r.upToFirstOccurrenceOf ("=", false, false), a == "--regler", v));
        }
        else if (a == "--ecoute" && i + 1 < arguments.size())
        {
            const auto e = suivant();
            if (! lireNombre (e.upToFirstOccurrenceOf (":", false, false), v) || v < 0 || v > 2147483647.0)
            {
                erreur (fr ("demande d'écoute illisible : ") + e);
                return 2;
            }
            // "3:kick" gives number 3 and instrument "kick"; without a colon the instrument is
            // empty.
            aLArrivee.push_back (message::demandeEcoute ((int) v, e.fromFirstOccurrenceOf (":", false, false)));
        }
        else
        {
            erreur (fr ("option inconnue ou incomplète : ") + a + " (vantelor-chef --aide)");
            return 2;
        }
    }

    // In table mode the hub gets no line function, as message lines would break up the redrawn
    // screen.
    Chef chef (enTable ? std::function<void (juce::String const&)>() : [&] (juce::String const& l) { ecrire (l + "\n"); });
    chef.aLArrivee = aLArrivee;
    if (! chef.ouvrir (port))
    {
        // The last port shown follows from ouvrir's default of six.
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
                // The escape codes move the cursor home and clear the screen, so each table
                // replaces the previous one.
                ecrire ("\x1b[H\x1b[2J" + chef.table());
                // Ten short sleeps make the half-second period, so the end is noticed within about
                // 50 ms.
                for (int i = 0; i < 10 && ! fini.load(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        });

    if (duree >= 0)
        std::this_thread::sleep_for (std::chrono::milliseconds ((juce::int64) (duree * 1000.0)));
    else
    {
        std::string ligne;
        while (std::getline (entree, ligne))
        {
            const auto l = juce::String::fromUTF8 (ligne.c_str()).trim();
            // Handled here because commande() doesn't know this word.
            if (l == "quitter")
                break;
            ecrire (chef.commande (l));
        }
    }

    // The table thread uses `chef` and `fini`, so it must be joined before they are destroyed;
    // destroying a std::thread still joinable would also terminate the program.
    fini = true;
    if (rafraichir.joinable())
        rafraichir.join();
    return 0;
}

} // namespace chef
