#include <gtest/gtest.h>

#include "banc.h"
#include "../sanitiseurs.h"
#include "espions.h"
#include "outils/chef/chef_lib.h"
#include "processeur/processeur.h"
#include "reseau/messages.h"

#include <atomic>
#include <malloc.h>
#include <optional>
#include <thread>
#include <vector>

// Page faults taken by the audio thread while the controllers listen: none once the first
// blocks after prepareToPlay have gone by.

namespace
{
using quilmar::autoreglage::pose;

constexpr int taille = 512;
// The first blocks after prepareToPlay run the engine's code for the first time and grow the
// audio thread's stack to the engine's packet buffers: those faults belong to any first
// block of any plug-in, whatever was prepared.
constexpr int blocsDeChauffe = 2;

struct Cas
{
    char const* nom;
    std::vector<double> frequences;   // each given to prepareToPlay in turn
    bool bouton;                      // the Auto button, clicked in an open editor
    bool chef;                        // the hub's listen, asked over the network
    bool editeurPourCliquer = false;  // the editor opened only then: the display feed wakes up
};

struct Bilan
{
    long chauffe = 0, ecoute = 0;
    int blocs = 0;
    bool pleine = false;   // every capture listening was filled to its end
};

bool termine (quilmar::autoreglage::Auto const& a) { return a.etat.load() >= pose; }

// The host's audio thread: warm-up blocks, then, once the message thread has armed the listens,
// blocks of a voice (loud blocks with quiet ones between) until every listen is analysed and
// its result taken, counting its own minor faults around each block.
Bilan jouer (GateProcessor& p, Cas const& cas, std::function<void()> const& armer)
{
    auto& automatique = p.pourEssais().automatique;
    auto& chef = p.pourEssais().chef.autoInterne;
    std::atomic<int> phase { 0 };
    Bilan bilan;

    std::thread audio ([&] {
        juce::AudioBuffer<float> tampon (2, taille);
        juce::MidiBuffer midi;
        juce::Random alea (5);
        int tour = 0;
        const auto bloc = [&] {
            const float niveau = tour++ % 4 == 3 ? 1e-4f : 0.3f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < taille; ++i)
                    tampon.setSample (c, i, niveau * (alea.nextFloat() * 2 - 1));
            const long avant = espions::fautesMineures();
            p.processBlock (tampon, midi);
            return espions::fautesMineures() - avant;
        };

        for (int k = 0; k < blocsDeChauffe; ++k)
            bilan.chauffe += bloc();
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        const double limite = juce::Time::getMillisecondCounterHiRes() + 40000.0;
        int apres = 0;
        while (apres < 20 && juce::Time::getMillisecondCounterHiRes() < limite)
        {
            bilan.ecoute += bloc();
            ++bilan.blocs;
            if ((! cas.bouton || termine (automatique)) && (! cas.chef || termine (chef)))
                ++apres;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        phase = 3;
    });

    banc::pomperJusqua ([&] { return phase.load() == 1; }, 10000);
    armer();
    // Armed only when they listen: what arming prepares is done by now.
    bilan.pleine = (! cas.bouton || automatique.ecoute()) && (! cas.chef || chef.ecoute());
    phase = 2;
    // The controllers' timers, the analyses' results and the hub's traffic meanwhile.
    banc::pomperJusqua ([&] { return phase.load() == 3; }, 60000);
    audio.join();

    const auto pleine = [] (quilmar::autoreglage::Auto const& a) {
        return a.longueurCapture() > 0 && a.position.load() == a.longueurCapture();
    };
    bilan.pleine = bilan.pleine && (! cas.bouton || pleine (automatique)) && (! cas.chef || pleine (chef));
    return bilan;
}
} // namespace

TEST (TempsReel, EcoutesSansFauteDePage)
{
    if (sousAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer faults on its own shadow pages";
    chef::Chef hub;
    ASSERT_TRUE (hub.ouvrir (banc::ports (30500, 83), 1));

    // Large blocks always from the system and back to it when freed, as in a host that has just
    // started: otherwise a case may be given what an earlier one freed, pages already there.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);

    const Cas cas[] = {
        { "bouton Auto", { 48000.0 }, true, false },
        { "bouton Auto, éditeur ouvert pour cliquer", { 48000.0 }, true, false, true },
        { "écoute du chef", { 48000.0 }, false, true },
        { "les deux à la fois", { 48000.0 }, true, true },
        { "bouton Auto, préparé deux fois", { 44100.0, 96000.0 }, true, false },
        { "écoute du chef, préparé deux fois", { 44100.0, 96000.0 }, false, true },
    };
    int demande = 0;
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        // Off the network without the hub's listen: a link alone would wake the display feed.
        GateProcessor p (c.chef);
        for (double f : c.frequences)
            p.prepareToPlay (f, taille);
        if (c.chef)
            ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().membre.connecte.load(); }, 5000));
        std::optional<Vue> editeur;
        if (! c.editeurPourCliquer)
            editeur.emplace (p.vue());

        const auto b = jouer (p, c, [&] {
            if (! editeur)
                editeur.emplace (p.vue());
            if (c.bouton)
                editeur->cliquerAuto();
            if (c.chef)
            {
                // Sent once the hub counts this member: the link is up before its hello is read.
                const auto requete = quilmar::reseau::message::demandeEcoute (++demande, "voix");
                banc::pomperJusqua ([&] { return hub.envoyer (p.pourEssais().membre.id, requete) > 0; }, 5000);
                banc::pomperJusqua ([&] { return p.pourEssais().chef.autoInterne.ecoute(); }, 5000);
            }
        });
        EXPECT_TRUE (b.pleine);
        EXPECT_GT (b.blocs, 0);
        EXPECT_EQ (b.ecoute, 0) << "fautes pendant l'écoute, en " << b.blocs << " blocs (" << b.chauffe
                                << " dans les " << blocsDeChauffe << " premiers)";
    }
}
