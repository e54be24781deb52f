#include "reseau/lien.h"

#include "editeur/editeur.h"
#include "processeur/lecture_etat.h"
#include "processeur/processeur.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <thread>
#include <vector>

using namespace lien;

// A host plays while two of its threads save and restore the session and a third moves
// parameters: nothing crashes, every save is a whole block, the audio stays finite.
TEST (Concurrence, SessionParametresEtAudioEnMemeTemps)
{
    GateProcessor p;
    p.prepareToPlay (48000, 512);

    auto blocDe = [] (float seuil) {
        GateProcessor modele;
        auto* prm = modele.parametres.getParameter ("seuil");
        prm->setValueNotifyingHost (prm->convertTo0to1 (seuil));
        juce::MemoryBlock b;
        modele.getStateInformation (b);
        return b;
    };
    const juce::MemoryBlock blocs[] = { blocDe (-20.0f), blocDe (-60.0f) };

    std::atomic<bool> fin { false };
    std::atomic<int> sauvesIncompletes { 0 }, nonFinis { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> tampon (2, 512);
        juce::MidiBuffer midi;
        juce::Random alea (7);
        while (! fin.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    tampon.setSample (c, i, alea.nextFloat() - 0.5f);
            p.processBlock (tampon, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (tampon.getSample (c, i)))
                        ++nonFinis;
        }
    });

    auto session = [&] (int premier) {
        for (int i = 0; i < 150; ++i)
        {
            auto const& b = blocs[(size_t) ((i + premier) % 2)];
            p.setStateInformation (b.getData(), (int) b.getSize());
            juce::MemoryBlock sauve;
            p.getStateInformation (sauve);
            auto relu = etat::lire (sauve.getData(), (int) sauve.getSize(), "VANTELOR");
            if (! relu || relu->size() != IDS.size())
                ++sauvesIncompletes;
        }
    };
    std::thread hote1 (session, 0), hote2 (session, 1);

    std::thread automation ([&] {
        juce::Random alea (3);
        for (int i = 0; i < 3000; ++i)
        {
            auto* prm = p.parametres.getParameter (IDS[(size_t) alea.nextInt ((int) IDS.size())]);
            prm->setValueNotifyingHost (alea.nextFloat());
        }
    });

    hote1.join();
    hote2.join();
    automation.join();
    fin = true;
    audio.join();

    EXPECT_EQ (sauvesIncompletes.load(), 0);
    EXPECT_EQ (nonFinis.load(), 0);
    for (auto* id : IDS)
        EXPECT_TRUE (std::isfinite (p.parametres.getRawParameterValue (id)->load())) << id;
}

// Every thread a session can have, at once, for a bounded time: the audio thread, an open
// editor's timer, a hub sending "regler" and "ecoute-chef" over the link, the measurement
// thread, the Auto button's worker and the hub's listen, session saves and parameter moves.
TEST (Concurrence, TousLesFilsEnMemeTemps)
{
    const int premier = banc::ports (22000);
    chef::Chef hub;
    ASSERT_TRUE (hub.ouvrir (premier, 6));

    GateProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    auto editeur = std::make_unique<GateEditor> (p);
    ASSERT_TRUE (banc::pomperJusqua ([&] { return hub.nbMembres() == 1; }, 8000));

    std::atomic<bool> fin { false };
    std::atomic<int> nonFinis { 0 };
    std::atomic<juce::int64> blocs { 0 };

    // Phrases over a low hiss, so the listens have something to capture and analyse.
    std::thread audio ([&] {
        juce::AudioBuffer<float> tampon (2, 512);
        juce::MidiBuffer midi;
        juce::Random alea (7);
        for (juce::int64 debut = 0; ! fin.load(); debut += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto t = debut + i;
                const float v = (t / 24000) % 3 != 2 ? 0.3f * std::sin ((float) (t % 48000) * 0.05f) : 0.0f;
                for (int c = 0; c < 2; ++c)
                    tampon.setSample (c, i, v + 0.002f * (alea.nextFloat() - 0.5f));
            }
            p.processBlock (tampon, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (tampon.getSample (c, i)))
                        ++nonFinis;
            ++blocs;
        }
    });

    std::thread session ([&] {
        juce::MemoryBlock b;
        for (int i = 0; ! fin.load(); ++i)
        {
            p.getStateInformation (b);
            p.setStateInformation (b.getData(), (int) b.getSize());
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    std::thread automation ([&] {
        juce::Random alea (3);
        while (! fin.load())
        {
            // Key listen and the sidechain would silence the listens: leave them alone.
            auto* prm = p.parametres.getParameter (IDS[(size_t) alea.nextInt (11)]);
            prm->setValueNotifyingHost (alea.nextFloat());
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::thread chefFil ([&] {
        for (int i = 1; ! fin.load(); ++i)
        {
            hub.envoyer ("tous", message::regler ("seuil", true, -60.0 + (i % 40)));
            // One request: each new one starts the listen again.
            if (i == 1)
                hub.envoyer ("tous", message::demandeEcoute (i, "voix"));
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    // Both analyses run to their end while everything else goes on.
    p.pourEssais().automatique.cliquer (p.parametres);
    auto finies = [&] {
        const auto e = p.pourEssais().automatique.etat.load();
        return (e == quilmar::autoreglage::pose || e == quilmar::autoreglage::echec)
               && (bool) p.pourEssais().chef.etat().getProperty ("fini", false);
    };
    const bool analysesFinies = banc::pomperJusqua (finies, 30000);
    banc::pomper (1500);

    fin = true;
    audio.join();
    session.join();
    automation.join();
    chefFil.join();
    editeur.reset();

    std::printf ("[ figures  ] %lld blocs, Auto %d, messages au hub %zu\n", (long long) blocs.load(),
                 p.pourEssais().automatique.etat.load(), hub.recus().size());
    EXPECT_TRUE (analysesFinies);
    EXPECT_EQ (nonFinis.load(), 0);
    EXPECT_GT (deType (hub.recus(), "mesures").size() + deType (hub.recus(), "ecoute-chef").size(), 0u);
}
