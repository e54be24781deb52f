/*
 * Feeds the demo clip to the tool's listening and setting functions, then to a second processor
 * whose Auto button has been clicked, and expects the same capture length, summary and parameter
 * values. The first path works on the whole sound at once; the second receives it block by block,
 * as from a host.
 */
#include "aides_rendu.h"
#include "banc.h"

// `vantelor-rendu --auto` and the Auto button hear, analyse and set the same way.
TEST (AutoCommun, leBoutonEtLOutilReglentPareil)
{
    const auto son = rendu::clipDemo();
    const int bloc = 512;

    GateProcessor outil;
    rendu::Ecoute ecoute;
    ASSERT_TRUE (rendu::ecouterCommeAuto (son, bloc, ecoute).wasOk());
    quilmar::autoreglage::Resultat attendu;
    ASSERT_TRUE (rendu::reglerCommeAuto (outil, ecoute, son.frequence, "", "", attendu).wasOk());

    GateProcessor p;
    p.prepareToPlay (son.frequence, bloc);
    p.pourEssais().automatique.cliquer (p.parametres);
    juce::MidiBuffer midi;
    for (int debut = 0; debut < son.audio.getNumSamples(); debut += bloc)
    {
        const int n = std::min (bloc, son.audio.getNumSamples() - debut);
        juce::AudioBuffer<float> b (2, n);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, son.audio, c, debut, n);
        p.processBlock (b, midi);
    }
    // Moving the start back 25 000 ms makes the listening look that much older without a real
    // wait.
    p.pourEssais().automatique.debutMs -= 25000;   // the clip holds less than a full capture
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().automatique.etat.load() == quilmar::autoreglage::pose; }, 30000))
        << p.pourEssais().automatique.texte();

    EXPECT_EQ (p.pourEssais().automatique.position.load(), ecoute.capture.getNumSamples());
    EXPECT_EQ (p.pourEssais().automatique.texte(), attendu.resume);
    for (auto* id : IDS)
        EXPECT_EQ (p.parametres.getParameter (id)->getValue(), outil.parametres.getParameter (id)->getValue()) << id;
}
