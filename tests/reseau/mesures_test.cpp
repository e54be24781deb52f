/*
 * Follows the measurements from the gate's audio processing to the messages a hub receives. The
 * first test drives a FilMesures with sources of its own and times how it sleeps, wakes and stops.
 * The others use the Lien fixture, with a processor linked to a hub: they play a sine at real
 * pace, then look at what the hub received after a given instant. Since the thread, the network
 * and the message loop all run on real time, the checks use time windows rather than exact
 * instants.
 */
#include "lien.h"
#include "reseau/mesures.h"

using namespace lien;

namespace
{
// 10 ms blocks of a sine at about the pace of a host, the message loop running between them.
double jouerEnTempsReel (GateProcessor& p, float crete, double secondes)
{
    juce::MidiBuffer midi;
    // 480 samples are 10 ms at the 48 kHz the tests prepare.
    juce::AudioBuffer<float> bloc (2, 480);
    // Runs on across blocks, so the sine has no jump at a block boundary.
    int i = 0;
    const double debut = juce::Time::getMillisecondCounterHiRes();
    for (int k = 0; k < (int) (secondes * 100); ++k)
    {
        for (int j = 0; j < 480; ++j, ++i)
            for (int c = 0; c < 2; ++c)
                bloc.setSample (c, j, crete * std::sin ((float) i * 0.05f));
        p.processBlock (bloc, midi);
        // The deadline is counted from the start and not from the previous block, so a late block
        // does not delay all the following ones: block 9 is due to end at 100 ms whatever came
        // before.
        banc::pomperJusqua ([&] { return juce::Time::getMillisecondCounterHiRes() > debut + 10.0 * (k + 1); }, 50);
    }
    return juce::Time::getMillisecondCounterHiRes();
}

void reglerBrut (GateProcessor& p, char const* id, float v)
{
    auto* prm = p.parametres.getParameter (id);
    // setValueNotifyingHost takes a position from 0 to 1, so the value in the parameter's own
    // units is converted first. The id must exist, as the pointer is used unchecked.
    prm->setValueNotifyingHost (prm->convertTo0to1 (v));
}

std::vector<chef::Recu> apres (std::vector<chef::Recu> const& recus, double ms)
{
    std::vector<chef::Recu> r;
    // Strictly later than ms, in the order received.
    for (auto const& m : recus)
        if (m.ms > ms)
            r.push_back (m);
    return r;
}
} // namespace

// Without a hub the thread sleeps: it takes no sums (it used to, three times a second). The
// member's link wakes it at once, and it stops at once, asleep or not.
TEST (FilMesures, dortSansChefSeReveilleALaLiaison)
{
    const int premier = banc::ports (30000, 80);
    const auto maintenant = [] { return juce::Time::getMillisecondCounterHiRes(); };
    // Atomic because the sources run on the measuring thread while the test reads the results.
    std::atomic<int> releves { 0 };
    std::atomic<double> premierReleve { 0.0 };
    const FilMesures::Sources sources {
        [&] {
            if (releves++ == 0)
                premierReleve = maintenant();
            return Compteurs {};
        },
        [] { return 0.0; },
        [] { return juce::var(); } };
    const auto arreter = [&] (std::unique_ptr<FilMesures>& fil) {
        const double debut = maintenant();
        // Destroying the object includes ending its thread, and that is the time measured.
        fil.reset();
        return maintenant() - debut;
    };

    {
        // This member's thread is not started, so no link can come up and the measuring thread is
        // stopped while asleep.
        Membre seul ("Vantelor", "plugin", "1.0.0");
        auto fil = std::make_unique<FilMesures> (seul, sources);
        fil->startThread();
        banc::pomper (200);
        EXPECT_LT (arreter (fil), 500.0) << "asleep";
    }

    Membre membre ("Vantelor", "plugin", "1.0.0");
    auto fil = std::make_unique<FilMesures> (membre, sources);
    // Set before the member's thread starts, so the first link cannot be missed. The lambda refers
    // to fil itself, which must therefore stay filled as long as the member can call it.
    membre.surLiaison = [&] { fil->notify(); };
    fil->startThread();
    membre.startThread();
    banc::pomper (1000);
    EXPECT_EQ (releves.load(), 0) << "sums taken with no hub";

    chef::Chef hub;
    ASSERT_TRUE (hub.ouvrir (premier, 1));
    ASSERT_TRUE (banc::pomperJusqua ([&] { return membre.connecte.load(); }, 5000));
    const double relie = maintenant();
    ASSERT_TRUE (banc::pomperJusqua ([&] { return releves.load() > 0; }, 1000)) << "not woken by the link";
    EXPECT_LT (premierReleve.load() - relie, 150.0);
    banc::pomper (1000);
    EXPECT_GE (releves.load(), 3) << "about three cycles a second while linked";

    // The member stops first: its callback goes through fil, which the next line empties.
    membre.arreter();
    EXPECT_LT (arreter (fil), 500.0) << "after the link";
}

TEST_F (Lien, mesuresDeLaPorteOuverteEtFermee)
{
    struct Cas
    {
        char const* nom;
        float seuil, plage, ratio;
        double reduction, ouvert;
    };
    // The sine peaks at 0.1, which is -20 dB: above a threshold of -60, so the gate is open, and
    // below one of 0, so it is closed.
    const Cas cas[] = {
        { "ouverte", -60.0f, -40.0f, 30.0f, 0.0, 100.0 },
        { "fermée", 0.0f, -80.0f, 30.0f, 100.0, 0.0 },
    };
    processeur->prepareToPlay (48000, 480);
    for (auto const& c : cas)
    {
        reglerBrut (*processeur, "seuil", c.seuil);
        reglerBrut (*processeur, "plage", c.plage);
        reglerBrut (*processeur, "ratio", c.ratio);
        jouerEnTempsReel (*processeur, 0.1f, 0.4);   // the gate settles
        const double depuis = juce::Time::getMillisecondCounterHiRes();
        jouerEnTempsReel (*processeur, 0.1f, 1.3);

        // The first 350 ms are left out, a little more than one cycle, because a message sent then
        // may still cover blocks played before the gate had settled.
        auto mesures = deType (apres (hub->recus(), depuis + 350), "mesures");
        ASSERT_GE (mesures.size(), 2u) << c.nom;
        for (auto const& m : mesures)
        {
            // The order of the keys counts, and without a listen request there must be no
            // "ecouteChef".
            EXPECT_EQ (cles (m.message).joinIntoString (","), "type,entree,reduction,reductionCrete,ouvert") << c.nom;
            EXPECT_NEAR ((double) m.message["entree"], -20.0, 0.05) << c.nom;
            EXPECT_NEAR ((double) m.message["reduction"], c.reduction, 1e-4) << c.nom;
            EXPECT_NEAR ((double) m.message["reductionCrete"], c.reduction, 1e-4) << c.nom;
            EXPECT_NEAR ((double) m.message["ouvert"], c.ouvert, 1e-4) << c.nom;
        }
    }

    // The track falls silent (the host goes on calling): the messages end about a second later.
    const double fin = juce::Time::getMillisecondCounterHiRes();
    jouerEnTempsReel (*processeur, 0.0f, 2.0);
    auto derniers = deType (apres (hub->recus(), fin), "mesures");
    ASSERT_FALSE (derniers.empty());
    // The window shows both that messages go on for a while in silence and that they do stop
    // before the two seconds played are over.
    EXPECT_GT (derniers.back().ms, fin + 500);
    EXPECT_LT (derniers.back().ms, fin + 1800);
}

TEST_F (Lien, ecouteDuChefRapporteeEnSilencePuisDansLesMesures)
{
    processeur->prepareToPlay (48000, 480);
    hub->envoyer ("tous", message::demandeEcoute (7, "voix"));

    // Transport stopped: the state record alone, every 0.3 s.
    ASSERT_TRUE (attendreType ("ecoute-chef", 3, 3000));
    auto seuls = deType (hub->recus(), "ecoute-chef");
    EXPECT_EQ (versJson (seuls[0].message),
               "{\"type\": \"ecoute-chef\", \"ecouteChef\": {\"n\": 7, \"fini\": false, \"phase\": \"ecoute\", "
               "\"progression\": 0.0}}");
    // Wide bounds around the nominal 300 ms, to allow for a loaded machine.
    EXPECT_GT (seuls[2].ms - seuls[1].ms, 150.0);
    EXPECT_LT (seuls[2].ms - seuls[1].ms, 700.0);

    // Playing: the record rides in the measurements.
    const double lecture = juce::Time::getMillisecondCounterHiRes();
    jouerEnTempsReel (*processeur, 0.1f, 1.2);
    auto mesures = deType (apres (hub->recus(), lecture + 350), "mesures");
    ASSERT_FALSE (mesures.empty());
    EXPECT_EQ (cles (mesures.back().message).joinIntoString (","), "type,entree,reduction,reductionCrete,ouvert,ecouteChef");
    EXPECT_GT ((double) mesures.back().message["ecouteChef"]["progression"], 0.0);

    // 120 s after the request the record is no longer sent.
    {
        // The request is moved 121 s into the past, just over the limit, instead of waiting that
        // long. The lock is needed because other threads use the same state.
        std::lock_guard<std::mutex> garde (processeur->pourEssais().chef.verrou);
        processeur->pourEssais().chef.demandeMs -= 121000.0;
    }
    const double perime = juce::Time::getMillisecondCounterHiRes() + 350;
    jouerEnTempsReel (*processeur, 0.1f, 1.0);
    // Playing and then idling covers both ways the record can travel: inside the measurements and
    // alone.
    banc::pomper (1500);
    for (auto const& m : apres (hub->recus(), perime))
        EXPECT_FALSE (m.message.hasProperty ("ecouteChef")) << versJson (m.message);
    // Measurements must still arrive, or the loop above would pass with nothing to look at.
    EXPECT_FALSE (deType (apres (hub->recus(), perime), "mesures").empty());
}
