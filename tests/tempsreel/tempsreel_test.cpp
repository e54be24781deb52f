/*
 * Drives a GateProcessor through blocks of many sizes and checks that the watched calls neither
 * allocate nor take a lock, and that the stereo output holds no NaN, infinity or subnormal. The
 * processing tests get their figures from jouer, which sums the espions counters into a Bilan
 * block by block. Those counters are shared state, so each measurement resets them, switches
 * watching on, makes the calls and switches it off before reading. One test first shows that the
 * espions do notice allocations and locks, without which zeros would prove nothing.
 */
#include <gtest/gtest.h>

#include "banc.h"
#include "espions.h"
#include "gate/Releve.h"
#include "outils/chef/chef_lib.h"
#include "processeur/processeur.h"
#include "reseau/messages.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
struct Bilan
{
    long allocations = 0, verrous = 0, invalides = 0, blocs = 0;
    bool relie = false, ecoutes = false;
};

void regler (GateProcessor& p, char const* id, float normalise)
{
    // The lookup result is dereferenced unchecked, so id must name an existing parameter;
    // normalise is on the host's 0 to 1 scale.
    p.parametres.getParameter (id)->setValueNotifyingHost (normalise);
}

// Runs every block on its own thread; only the audio-thread calls are watched. In the studio
// the instance is linked to a hub, and the Auto button and a hub's listen are both listening.
Bilan jouer (bool avecLateral, chef::Chef* studio = nullptr)
{
    banc::ports (11000);   // before any member of this process reads them
    Bilan bilan;
    std::thread audio ([&] {
        GateProcessor p;
        using S = juce::AudioChannelSet;
        juce::AudioProcessor::BusesLayout d;
        d.inputBuses.add (S::stereo());
        d.inputBuses.add (avecLateral ? S::mono() : S::disabled());
        d.outputBuses.add (S::stereo());
        p.setBusesLayout (d);
        p.prepareToPlay (44100, 8192);
        if (studio != nullptr)
        {
            // Waits at most about 4 s (400 x 10 ms) for the link. On timeout the run still goes
            // on, and relie stays false for the caller to report.
            for (int i = 0; i < 400 && ! p.pourEssais().membre.connecte.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            bilan.relie = p.pourEssais().membre.connecte.load();
            p.pourEssais().automatique.cliquer (p.parametres);
            p.pourEssais().chef.recevoir (quilmar::reseau::message::demandeEcoute (1, "voix"), p.parametres);
        }

        juce::Random alea (42);
        juce::AudioBuffer<float> tampon (avecLateral ? 3 : 2, 8192);
        juce::MidiBuffer midi;
        gate::ReleveCalmes releve;
        const int tailles[] = { 1, 2, 3, 7, 31, 64, 127, 480, 511, 1023, 1024, 1025, 2047, 3000, 4096, 8191, 8192 };
        int tour = 0;
        for (int repetition = 0; repetition < 6; ++repetition)
            for (int taille : tailles)
            {
                // parameters move between blocks, as automation would
                for (auto* id : IDS)
                    regler (p, id, alea.nextFloat());
                for (int c = 0; c < tampon.getNumChannels(); ++c)
                    for (int i = 0; i < taille; ++i)
                    {
                        // Loud and quiet stretches of 500 samples alternate, shifted by tour. At
                        // tour 0, samples 0 to 499 are loud, 500 to 1499 quiet and 1500 to 1999
                        // loud again. Blocks of up to 500 samples have a single level, so the
                        // changes then fall between blocks.
                        const float niveau = ((tour + i / 500) % 3 == 0) ? 0.8f : 1e-4f;
                        tampon.setSample (c, i, niveau * (alea.nextFloat() * 2 - 1));
                    }
                // Integer division keeps both indices in range even for a one-sample block, where
                // they are 0. 1e-40f is below the smallest normal float, hence subnormal.
                tampon.setSample (0, taille / 2, std::nanf (""));
                tampon.setSample (tampon.getNumChannels() - 1, taille / 3, 1e-40f);
                // Wraps the first taille samples of tampon without copying, so processing happens
                // in place and the output is read back through vue.
                juce::AudioBuffer<float> vue (tampon.getArrayOfWritePointers(), tampon.getNumChannels(), taille);

                espions::remettreAZero();
                espions::surveiller (true);
                releve.noter (vue, 2, tour % 5 != 4, tour % 7 == 6);
                if (tour % 4 == 3)
                    p.processBlockBypassed (vue, midi);
                else
                    p.processBlock (vue, midi);
                espions::surveiller (false);
                bilan.allocations += espions::allocations();
                bilan.verrous += espions::verrous();

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < taille; ++i)
                    {
                        const float x = vue.getSample (c, i);
                        bilan.invalides += ! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL;
                    }
                ++bilan.blocs;
                ++tour;
            }
        bilan.ecoutes = p.pourEssais().automatique.ecoute() && p.pourEssais().chef.autoInterne.ecoute() && p.pourEssais().automatique.position.load() > 0;
    });
    // The thread writes bilan by reference, so it must finish before the return.
    audio.join();
    return bilan;
}
} // namespace

TEST (TempsReel, LesEspionsVoientAllocationsEtVerrous)
{
    std::mutex m;
    espions::remettreAZero();
    espions::surveiller (true);
    auto* v = new std::vector<int> (100);
    // The volatile pointer keeps the compiler from removing the malloc and free pair as unused.
    void* (*volatile allouer) (size_t) = &std::malloc;
    void* brut = allouer (64);
    {
        std::lock_guard<std::mutex> g (m);
    }
    juce::CriticalSection cs;
    {
        juce::ScopedLock g (cs);
    }
    // Watching stops before the releases and the assertions, which may allocate themselves.
    espions::surveiller (false);
    delete v;
    std::free (brut);
    EXPECT_GE (espions::allocations(), 2);
    EXPECT_EQ (espions::verrous(), 2);
}

TEST (TempsReel, TraitementSansAllocationNiVerrou)
{
    for (bool lateral : { false, true })
    {
        auto b = jouer (lateral);
        EXPECT_EQ (b.blocs, 6 * 17);
        EXPECT_EQ (b.allocations, 0) << "lateral " << lateral;
        EXPECT_EQ (b.verrous, 0) << "lateral " << lateral;
        EXPECT_EQ (b.invalides, 0) << "lateral " << lateral;
    }
}

TEST (TempsReel, EnStudioSansAllocationNiVerrou)
{
    chef::Chef hub;
    ASSERT_TRUE (hub.ouvrir (banc::ports (11000), 1));
    auto b = jouer (true, &hub);
    EXPECT_TRUE (b.relie);
    EXPECT_TRUE (b.ecoutes);
    EXPECT_EQ (b.blocs, 6 * 17);
    EXPECT_EQ (b.allocations, 0);
    EXPECT_EQ (b.verrous, 0);
    EXPECT_EQ (b.invalides, 0);
    EXPECT_FALSE (hub.recus().empty());
}
