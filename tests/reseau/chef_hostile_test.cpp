// The console hub against hostile peers on loopback: a flood of large frames, members that
// never read, a thousand links that never say hello. Memory, threads and the answer to a
// typed command stay bounded; the figures are printed, only what is not timing is asserted.
#include "chef_pair.h"
#include "commun/francais.h"
#include "lien.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
using quilmar::francais::fr;

double maintenant() { return juce::Time::getMillisecondCounterHiRes(); }

// Figures for the log, in the product's French: "[chef] " then the pieces.
void figure (std::initializer_list<juce::String> morceaux)
{
    juce::String t ("[chef] ");
    for (auto const& m : morceaux)
        t << m;
    std::printf ("%s\n", t.toRawUTF8());
}
juce::String dec (double v, int decimales) { return juce::String (v, decimales).replace (".", ","); }

// Median and largest of a list of durations in ms.
struct Durees
{
    // Kept in the order measured; texte sorts a copy.
    std::vector<double> ms;
    // Runs f on the calling thread and returns once it is done, so a lambda can store a command's
    // answer in a local that the caller reads next.
    double mesurer (std::function<void()> const& f)
    {
        const double t = maintenant();
        f();
        ms.push_back (maintenant() - t);
        return ms.back();
    }
    juce::String texte()
    {
        // Without a measurement there is no last element to read below.
        if (ms.empty())
            return "-";
        auto tri = ms;
        std::sort (tri.begin(), tri.end());
        // With an even count this takes the upper of the two middle values: of four durations, the
        // third smallest.
        return dec (tri[tri.size() / 2], 2) + fr (" ms (médiane), ") + dec (tri.back(), 1) + " ms (max), "
               + juce::String ((int) tri.size()) + " mesures";
    }
};

// User plus system time of the whole process, across its threads, so the test's own work counts
// along with the hub's. 1 s and 500000 µs give 1500 ms.
double cpuMs()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return (double) (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}


} // namespace

TEST (ChefHostile, inondationDeGrossesTrames)
{
    const int port = banc::ports (20000) + 1;
    // Atomic because the flooding thread and this one read lignes while the hub's callback raises
    // it.
    std::atomic<int> lignes { 0 }, tropLongues { 0 };
    chef::Chef hub ([&] (juce::String const& l) {
        ++lignes;
        tropLongues += l.length() > 4200 ? 1 : 0;
    });
    ASSERT_TRUE (hub.ouvrir (port, 1));
    // Taken once the hub is open, so its own thread is already in the baseline.
    const long filsAvant = essai::fils(), rssAvant = essai::rssMo();

    juce::String vides ("[{}");
    // Each turn adds three characters and the closing bracket one more, so the text ends just
    // under the limit. With a limit of 20 it would stop at 18 characters, and 19 with the bracket.
    while (vides.length() + 4 < (int) tailleMaxTrame)
        vides << ",{}";
    vides << "]";
    constexpr int nombre = 600;

    essai::Pair calme (port);
    ASSERT_TRUE (calme.bonjour ("ca1e"));
    // The calm member must be registered before the first command: each answer below is expected
    // to name exactly one member.
    ASSERT_TRUE (banc::pomperJusqua ([&] { return hub.nbMembres() == 1; }, 3000));
    std::atomic<bool> fini { false };
    std::thread inondation ([&] {
        essai::Pair p (port);
        p.bonjour ("f100d");
        for (int i = 0; i < nombre && p.envoyer (vides); ++i)
        {
        }
        // Set even when a send failed, so the loop below does not wait on the sender.
        fini = true;
        // stays linked until the hub has read everything
        while (lignes.load() < nombre + 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    });

    Durees commandes;
    long rssMax = rssAvant, filsMax = filsAvant;
    int reponses = 0, essais = 0;
    const double debut = maintenant();
    // Ends when the hub has printed a line for each of the 600 frames and the two greetings, 602
    // in all, or after 120 s.
    while ((! fini.load() || lignes.load() < nombre + 2) && maintenant() - debut < 120000)
    {
        juce::String r;
        commandes.mesurer ([&] { r = hub.commande ("regler ca1e seuil -20"); });
        ++essais;
        reponses += r == fr ("regler envoyé à 1 membre\n") ? 1 : 0;
        commandes.mesurer ([&] { r = hub.commande ("table"); });
        // Takes in what the commands sent this member; left unread, it would pile up and the hub
        // would drop it as it does silent members.
        calme.lire (0);
        rssMax = std::max (rssMax, essai::rssMo());
        filsMax = std::max (filsMax, essai::fils());
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    const double duree = maintenant() - debut;
    inondation.join();

    figure ({ "inondation : ", juce::String (nombre), " trames de 64 Kio en ", dec (duree / 1000.0, 1), " s" });
    figure ({ "  RSS ", juce::String (rssAvant), " Mo avant, ", juce::String (rssMax), " Mo au plus, ",
              juce::String (essai::rssMo()), fr (" Mo après ; fils "), juce::String (filsAvant), " avant, ",
              juce::String (filsMax), " au plus" });
    figure ({ "  commande pendant l'inondation : ", commandes.texte() });

    EXPECT_GE (lignes.load(), nombre + 2);
    EXPECT_EQ (tropLongues.load(), 0);
    // No command may fail or miss the calm member while the flood lasts.
    EXPECT_EQ (reponses, essais);
    EXPECT_LE (filsMax, filsAvant + 2);   // the hub's one loop and the flooding peer
    // Each of these frames parses to about 1,3 MB: kept, they would pass 700 MB.
    if (essai::memoireMesurable)
    {
        EXPECT_LT (rssMax - rssAvant, 200);
    }
    const auto recus = hub.recus();
    ASSERT_FALSE (recus.empty());
    // The calm member sends nothing after its greeting, so the newest message is the last frame of
    // the flood.
    EXPECT_EQ ((int) recus.back().message["octets"], vides.length());   // logged as its size, not parsed
}

TEST (ChefHostile, membresQuiNeLisentPas)
{
    const int port = banc::ports (20000) + 1;
    chef::Chef hub;
    ASSERT_TRUE (hub.ouvrir (port, 1));

    std::vector<std::unique_ptr<essai::Pair>> muets;
    for (int i = 0; i < 20; ++i)
    {
        muets.push_back (std::make_unique<essai::Pair> (port));
        ASSERT_TRUE (muets.back()->bonjour ("0000" + juce::String (i)));
    }
    std::atomic<long> lus { 0 };
    std::atomic<bool> fin { false };
    // Reads on its own thread, so its buffers keep emptying while the main thread sends. A
    // negative count ends the loop; other counts add up in lus.
    std::thread lecteur ([&] {
        essai::Pair p (port);
        p.bonjour ("1ec7e");
        while (! fin.load())
        {
            const auto n = p.lire (20);
            if (n < 0)
                break;
            lus += n;
        }
    });
    // Everyone has to be registered before the first send: a message sent earlier would miss the
    // reader and make the byte total wrong.
    ASSERT_TRUE (banc::pomperJusqua ([&] { return hub.nbMembres() == 21; }, 5000));

    // Enough for every socket's buffers to fill: the silent ones then pass their budget.
    const auto gros = objet ({ { "type", "bienvenue" }, { "bourrage", juce::String::repeatedString ("b", 32000) } });
    const auto trameGrosse = trame (versJson (gros)).getSize();
    // The size of the frame the typed command produces, so this message must serialise exactly as
    // "regler tous seuil -20" does.
    const auto trameRegler = trame (versJson (message::regler ("seuil", true, -20.0))).getSize();
    Durees commandes;
    size_t attendu = 0;
    int reponses = 0;
    const double debut = maintenant();
    for (int i = 0; i < 3000; ++i)
    {
        juce::String r;
        commandes.mesurer ([&] { r = hub.commande ("regler tous seuil -20"); });
        // Only the start of the answer is compared, since the number of members falls as the
        // silent ones are dropped.
        reponses += r.startsWith (fr ("regler envoyé à ")) ? 1 : 0;
        attendu += trameRegler;
        // 300 of the 3000 rounds add a message of 32000 characters, some 9.6 MB for each member in
        // total.
        if (i % 10 == 0)
        {
            commandes.mesurer ([&] { hub.envoyer ("tous", gros); });
            attendu += trameGrosse;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
    const double duree = maintenant() - debut;

    EXPECT_EQ (reponses, 3000);
    EXPECT_TRUE (banc::pomperJusqua ([&] { return hub.nbMembres() == 1; }, 5000)) << hub.nbMembres();
    EXPECT_TRUE (banc::pomperJusqua ([&] { return lus.load() >= (long) attendu; }, 20000));
    // The wait above accepts more bytes than expected; this also rules out duplicates and extra
    // messages.
    EXPECT_EQ (lus.load(), (long) attendu);   // the reading member missed nothing
    // The silent members must see their link closed, not merely vanish from the hub's count.
    for (auto& m : muets)
        EXPECT_TRUE (m->fermeEnFace (3000));
    // Raised only after the byte count is settled, since the reader stops at its next turn.
    fin = true;
    lecteur.join();

    figure ({ fr ("20 membres muets et un qui lit : 3 000 « regler tous » en "), dec (duree / 1000.0, 2), " s" });
    figure ({ "  par commande : ", commandes.texte() });
    figure ({ fr ("  octets reçus par le membre qui lit : "), juce::String ((juce::int64) lus.load()) });
}

TEST (ChefHostile, milleLiensMuets)
{
    const int port = banc::ports (20000) + 1;
    chef::Limites limites;
    // Short enough for the links to expire within the test.
    limites.delaiBonjourMs = 1000;
    chef::Chef hub ({}, limites);
    ASSERT_TRUE (hub.ouvrir (port, 1));
    const long filsAvant = essai::fils(), rssAvant = essai::rssMo();

    std::vector<std::unique_ptr<essai::Pair>> muets;
    Durees commandes;
    int liensMax = 0;
    const double debut = maintenant();
    for (int i = 0; i < 1000; ++i)
    {
        muets.push_back (std::make_unique<essai::Pair> (port));
        // Connected but without a greeting: the hub holds a link, not a member, hence "aucun
        // membre" below.
        ASSERT_TRUE (muets.back()->relie()) << i;
        if (i % 20 == 0)
        {
            juce::String r;
            commandes.mesurer ([&] { r = hub.commande ("membres"); });
            EXPECT_EQ (r, fr ("aucun membre\n"));
            liensMax = std::max (liensMax, hub.nbLiens());
        }
    }
    const double connexions = maintenant() - debut;
    const long filsPendant = essai::fils(), rssPendant = essai::rssMo();
    liensMax = std::max (liensMax, hub.nbLiens());

    // Idle: the loop sleeps until the next deadline.
    const double cpu0 = cpuMs(), t0 = maintenant();
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    // Share of one processor over the time really elapsed: 5 ms of work in 500 ms is 1 %. It
    // depends on the machine, so it is printed and not asserted.
    const double cpuInactif = (cpuMs() - cpu0) / (maintenant() - t0) * 100.0;

    EXPECT_TRUE (banc::pomperJusqua ([&] { return hub.nbLiens() == 0; }, 5000)) << hub.nbLiens();
    int fermes = 0;
    for (auto& m : muets)
        fermes += m->fermeEnFace (1000) ? 1 : 0;
    // Each of the thousand must be closed, whether it went over the limit on waiting links or past
    // the greeting deadline.
    EXPECT_EQ (fermes, 1000);
    EXPECT_LE (liensMax, limites.attenteMax);
    // A thread per link would show here: the count may not rise above that of the open hub.
    EXPECT_LE (filsPendant, filsAvant);

    // A member arriving after the storm is welcome.
    essai::Pair membre (port);
    ASSERT_TRUE (membre.bonjour ("bea7"));
    EXPECT_TRUE (banc::pomperJusqua ([&] { return hub.nbMembres() == 1; }, 3000));

    figure ({ "1 000 liens sans bonjour en ", dec (connexions / 1000.0, 2), " s : au plus ", juce::String (liensMax),
              fr (" gardés ; fils "), juce::String (filsAvant), " avant, ", juce::String (filsPendant), " pendant ; RSS ",
              juce::String (rssAvant), " Mo avant, ", juce::String (rssPendant), " Mo pendant" });
    figure ({ "  processeur en attente : ", dec (cpuInactif, 1), fr (" % ; « membres » pendant l'afflux : "),
              commandes.texte() });
}

// Every "bonjour" gets the command line's settings back: a member that says it again and
// again without reading must not grow the hub's queue.
TEST (ChefHostile, bonjourEnBoucleSansLire)
{
    const int port = banc::ports (20000) + 1;
    chef::Limites limites;
    // A small budget, so that unread answers exceed it soon after the socket buffers are full.
    limites.sortieMax = 4096;
    limites.delaiSortieMs = 600000;   // only the budget may drop it here
    chef::Chef hub ({}, limites);
    // Filled before the port opens, so the setting is in place for the first greeting.
    hub.aLArrivee.push_back (message::regler ("seuil", true, -45.0));
    ASSERT_TRUE (hub.ouvrir (port, 1));

    essai::Pair p (port);
    int envoyes = 0;
    // Stops when a send fails, which is how the peer learns it was cut off. The ceiling ends the
    // test if that never happens.
    while (envoyes < 400000 && p.bonjour ("b0b"))
        ++envoyes;
    // The number reached depends on the system's socket buffers, so only the ceiling is checked
    // and the figure is printed.
    EXPECT_LT (envoyes, 400000);
    EXPECT_TRUE (p.fermeEnFace (5000));
    figure ({ fr ("bonjour en boucle sans lire : coupé après "), juce::String (envoyes), " bonjours" });
}
