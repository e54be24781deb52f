/*
 * Drives the processor's chef listener end to end: a test hands recevoir a request, feeds audio
 * through processBlock, waits until the report in etat() reaches the wanted state, then compares
 * its JSON text or keys. The listener owns an inner Auto, autoInterne, that captures and measures,
 * separate from the plug-in's own automatique. The order matters: prepareToPlay, then the request,
 * then the sound, because a request made before preparation ends at once in an error. Several
 * tests replace the mesure callback or move debutMs to reach states that are hard to time.
 */
#include "banc.h"

#include "commun/francais.h"
#include "gate/fixtures.h"
#include "processeur/processeur.h"
#include "reseau/messages.h"

#include <stdexcept>
#include <thread>

using namespace quilmar::autoreglage;
using quilmar::reseau::objet;
using quilmar::reseau::versJson;

namespace
{
using quilmar::francais::fr;

// Feeds whole blocks of 480 samples and drops a shorter tail: 1000 samples give two blocks and
// leave 40 unplayed. A mono source goes to both channels, since the channel index is capped at the
// last one it has.
void jouer (GateProcessor& p, juce::AudioBuffer<float> const& son)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> bloc (2, 480);
    for (int d = 0; d + 480 <= son.getNumSamples(); d += 480)
    {
        for (int c = 0; c < 2; ++c)
            bloc.copyFrom (c, 0, son, std::min (c, son.getNumChannels() - 1), d, 480);
        // processBlock works in place, so bloc is refilled from the source on each turn.
        p.processBlock (bloc, midi);
    }
}

// A negative n leaves the property out, whereas 0 is sent as a number, so the two cases can be
// told apart. A null instrument is left out too.
juce::var demande (int n, char const* instrument = nullptr)
{
    auto d = objet ({ { "type", "ecoute-chef" } });
    if (n >= 0)
        d.getDynamicObject()->setProperty ("n", n);
    if (instrument != nullptr)
        d.getDynamicObject()->setProperty ("instrument", instrument);
    return d;
}

// Names come in the order they were set, so a comparison of the joined text checks order as well
// as presence. A void var gives an empty list.
juce::StringArray cles (juce::var const& o)
{
    juce::StringArray c;
    if (auto* d = o.getDynamicObject())
        for (auto const& p : d->getProperties())
            c.add (p.name.toString());
    return c;
}

struct Prepare : ::testing::Test
{
    // The block size matches the one jouer sends.
    Prepare() { p.prepareToPlay (48000, 480); }
    GateProcessor p;
};
} // namespace

TEST_F (Prepare, ecouteDuChefAvecSonInstrumentSansToucherAuxReglages)
{
    // the track's name would say kick; the hub's instrument wins
    juce::AudioProcessor::TrackProperties proprietes;
    proprietes.name = "Kick In";
    p.updateTrackProperties (proprietes);
    // Taken after the track name is set, so a later difference can come only from the request, the
    // listen or its result.
    const auto etatInitial = p.parametres.copyState().toXmlString();
    p.pourEssais().chef.recevoir (demande (3, "VOIX"), p.parametres);
    EXPECT_EQ (versJson (p.pourEssais().chef.etat()), "{\"n\": 3, \"fini\": false, \"phase\": \"ecoute\", \"progression\": 0.0}");

    essais::Voix v;
    v.secondes = 8.0;
    jouer (p, essais::voix (v));
    ASSERT_TRUE (banc::pomperJusqua ([&] { return (bool) p.pourEssais().chef.etat()["fini"]; }, 30000)) << versJson (p.pourEssais().chef.etat());

    auto e = p.pourEssais().chef.etat();
    // Once finished, phase and progression are gone and resultat takes their place; a failure
    // would show erreur instead.
    ASSERT_EQ (cles (e).joinIntoString (","), "n,fini,resultat") << versJson (e);
    auto const& r = e["resultat"];
    EXPECT_EQ (cles (r).joinIntoString (","), "instrument,batterie,bruit,utile,seuil,ouvertBruit,coupeUtile,reglages,resume");
    EXPECT_EQ (r["instrument"].toString(), "Voix");
    EXPECT_FALSE ((bool) r["batterie"]);
    EXPECT_EQ (cles (r["reglages"]).joinIntoString (","), juce::StringArray (IDS.data(), (int) IDS.size()).joinIntoString (","));
    EXPECT_EQ (p.parametres.copyState().toXmlString(), etatInitial);

    // what the inner Auto shows is not the plug-in's business
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().chef.autoInterne.etat.load() == pose; }, 2000));
    // The two Autos keep separate texts: the inner one announces its result while the plug-in's
    // own stays empty.
    EXPECT_EQ (p.pourEssais().chef.autoInterne.texte(), fr ("Mesuré pour le mix auto d'Orvalune."));
    EXPECT_EQ (p.pourEssais().automatique.texte(), "");
}

TEST_F (Prepare, sansNumeroRienNEstRapporte)
{
    // -1 sends a request without a number and 0 sends a zero; both start a listen but leave the
    // report void.
    for (int n : { -1, 0 })
    {
        p.pourEssais().chef.recevoir (demande (n), p.parametres);
        EXPECT_TRUE (p.pourEssais().chef.autoInterne.ecoute());
        EXPECT_TRUE (p.pourEssais().chef.etat().isVoid());
    }
    // a number given as text is that number: "0" is still nothing to report
    p.pourEssais().chef.recevoir (objet ({ { "type", "ecoute-chef" }, { "n", "0" } }), p.parametres);
    EXPECT_TRUE (p.pourEssais().chef.autoInterne.ecoute());
    EXPECT_TRUE (p.pourEssais().chef.etat().isVoid());
    // not a request: ignored
    p.pourEssais().chef.recevoir (juce::var(), p.parametres);
    EXPECT_TRUE (p.pourEssais().chef.etat().isVoid());
}

TEST_F (Prepare, uneNouvelleDemandeRemplaceLAncienne)
{
    p.pourEssais().chef.recevoir (demande (1), p.parametres);
    jouer (p, essais::voix());
    // Checked first so that the 0.0 after the next request proves a restart, not a capture that
    // had never advanced.
    EXPECT_GT ((double) p.pourEssais().chef.etat()["progression"], 0.5);
    p.pourEssais().chef.recevoir (demande (2), p.parametres);
    EXPECT_EQ (versJson (p.pourEssais().chef.etat()), "{\"n\": 2, \"fini\": false, \"phase\": \"ecoute\", \"progression\": 0.0}");

    // During the computation: "calcul" until it ends, then a new listen; the old record is dropped.
    juce::WaitableEvent liberer;
    // Kept so that the replacement can hold the computation back and still return a real
    // measurement. The lambda refers to these locals, so the computation has to end before the
    // test does; the wait for enEcoute below sees to that.
    auto mesureReelle = p.pourEssais().chef.mesure;
    p.pourEssais().chef.mesure = [&] (juce::AudioBuffer<float> const& b, double f, juce::var const& d) {
        liberer.wait (10000);
        return mesureReelle (b, f, d);
    };
    essais::Voix v;
    // 6.5 s is 650 blocks, enough here to fill the capture and start the computation.
    v.secondes = 6.5;
    jouer (p, essais::voix (v));
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().chef.autoInterne.etat.load() == enCalcul; }, 2000));
    p.pourEssais().chef.recevoir (demande (3), p.parametres);
    // The new number shows at once although the computation still belongs to request 2. This has
    // to be read before the signal, or the phase could already have moved on.
    EXPECT_EQ (versJson (p.pourEssais().chef.etat()), "{\"n\": 3, \"fini\": false, \"phase\": \"calcul\", \"progression\": 1.0}");
    liberer.signal();
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().chef.autoInterne.etat.load() == enEcoute; }, 30000));
    EXPECT_EQ (versJson (p.pourEssais().chef.etat()), "{\"n\": 3, \"fini\": false, \"phase\": \"ecoute\", \"progression\": 0.0}");
    // The measurement made for request 2 has ended by now, and a void reponse shows that it was
    // not kept under number 3.
    EXPECT_TRUE (p.pourEssais().chef.reponse.isVoid());
}

TEST_F (Prepare, echecsRapportesAuChef)
{
    // Digital silence between phrases: the analysis's own sentence.
    essais::Voix v;
    v.secondes = 12.0;
    v.souffleEntrePhrases = false;
    p.pourEssais().chef.recevoir (demande (4, "voix"), p.parametres);
    jouer (p, essais::voix (v));
    // Moves the start of the listen 25000 ms into the past, so it looks old without the test
    // having to wait.
    p.pourEssais().chef.autoInterne.debutMs -= 25000;
    ASSERT_TRUE (banc::pomperJusqua ([&] { return (bool) p.pourEssais().chef.etat()["fini"]; }, 30000));
    EXPECT_EQ (p.pourEssais().chef.etat()["erreur"].toString(),
               fr ("pas de bruit à couper sur cette piste : ses silences sont déjà parfaitement muets"));
    EXPECT_EQ (p.pourEssais().chef.reponse["instrument"].toString(), "Voix");

    // A callback that throws, and a listen that heard nothing.
    p.pourEssais().chef.mesure = [] (juce::AudioBuffer<float> const&, double, juce::var const&) -> juce::var {
        throw std::runtime_error ("x");
    };
    p.pourEssais().chef.recevoir (demande (5), p.parametres);
    // Playing before the new listen has begun would lose the start of the sound, hence the wait.
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().chef.autoInterne.ecoute(); }, 2000));
    jouer (p, essais::voix());
    ASSERT_TRUE (banc::pomperJusqua ([&] { return (bool) p.pourEssais().chef.etat()["fini"]; }, 30000));
    EXPECT_EQ (versJson (p.pourEssais().chef.etat()), fr ("{\"n\": 5, \"fini\": true, \"erreur\": \"la mesure a échoué\"}"));

    p.pourEssais().chef.recevoir (demande (6), p.parametres);
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().chef.autoInterne.ecoute(); }, 2000));
    p.pourEssais().chef.autoInterne.debutMs -= 25000;
    // The throwing callback is still installed, yet the error differs from the previous one: this
    // listen ended without reaching the measurement.
    ASSERT_TRUE (banc::pomperJusqua ([&] { return (bool) p.pourEssais().chef.etat()["fini"]; }, 2000));
    EXPECT_EQ (p.pourEssais().chef.etat()["erreur"].toString(),
               fr ("je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto"));
}

TEST (EcouteChef, avantLaPreparation)
{
    // No prepareToPlay and no waiting: the report must be finished as soon as recevoir returns.
    GateProcessor p;
    p.pourEssais().chef.recevoir (demande (1), p.parametres);
    EXPECT_EQ (versJson (p.pourEssais().chef.etat()),
               fr ("{\"n\": 1, \"fini\": true, \"erreur\": \"le plugin n'est pas encore prêt : relance la lecture\"}"));
}

// The processor may go while the hub's analysis runs: the analysis must not outlive the
// state it reads (shows under the address sanitiser).
TEST (EcouteChefFin, detruitPendantLAnalyse)
{
    essais::Voix v;
    v.secondes = 7.0;
    const auto son = essais::voix (v);
    // The different waits move the destruction to different moments of the analysis. There is
    // nothing to expect beyond reaching the end of each turn.
    for (int attente : { 0, 1, 5, 20 })
    {
        // Held by pointer so that reset() fixes the moment of destruction.
        auto p = std::make_unique<GateProcessor> (false);
        p->prepareToPlay (48000, 480);
        p->pourEssais().chef.recevoir (demande (4), p->parametres);
        jouer (*p, son);
        banc::pomper (attente);
        p.reset();
    }
}
