#include <gtest/gtest.h>

#include "plugin/lecture_etat.h"
#include "plugin/processeur.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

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
