/*
 * Drives the Auto feature through its cycle: a click starts a listen, sounding blocks fill a
 * capture, a computation turns it into settings, and a further click puts the old ones back. The
 * first test goes through a whole processor with the real analysis and the message loop. The later
 * ones mostly use a bare Auto with a substitute calcul, and call timerCallback and shift debutMs
 * by hand, so deadlines and failures come without waiting.
 */
#include "banc.h"

#include "commun/francais.h"
#include "gate/fixtures.h"
#include "processeur/processeur.h"

#include <stdexcept>
#include <thread>

using namespace quilmar::autoreglage;

namespace
{
using quilmar::francais::fr;

// Gives the value in the parameter's own units; getValue alone is normalised to 0..1.
float brut (GateProcessor& p, juce::String const& id)
{
    auto* prm = p.parametres.getParameter (id);
    return prm->convertFrom0to1 (prm->getValue());
}

// Snapshot in IDS order, so two of them compare exactly, element by element.
std::vector<float> tous (GateProcessor& p)
{
    std::vector<float> v;
    for (auto* id : IDS)
        v.push_back (brut (p, id));
    return v;
}

// Hands the buffer to the processor in 480-sample stereo blocks, as a host would.
void jouer (GateProcessor& p, juce::AudioBuffer<float> const& son)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> bloc (2, 480);
    // A tail shorter than 480 samples is not played.
    for (int d = 0; d + 480 <= son.getNumSamples(); d += 480)
    {
        // The min sends the last source channel to both sides when the sound is mono.
        for (int c = 0; c < 2; ++c)
            bloc.copyFrom (c, 0, son, std::min (c, son.getNumChannels() - 1), d, 480);
        p.processBlock (bloc, midi);
    }
}

// The step of 0.05 radian per sample is about 382 Hz at 48 kHz.
juce::AudioBuffer<float> sinus (int canaux, double secondes, float crete)
{
    juce::AudioBuffer<float> b (canaux, (int) (secondes * 48000));
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, crete * std::sin ((float) i * 0.05f));
    return b;
}

// Polls for at least 10 s before giving up. It does not run the message loop, so the caller still
// has to call timerCallback for the result to be taken.
bool attendreCalcul (Auto& a)
{
    for (int i = 0; i < 2000 && ! a.calculFini.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return a.calculFini.load();
}
} // namespace

TEST (Auto, ecouteAnalysePoseEtRemet)
{
    GateProcessor p;
    p.prepareToPlay (48000, 480);
    // Moved before the snapshot, so the undo has to bring back this mix, not the one the processor
    // started with.
    p.parametres.getParameter ("mix")->setValueNotifyingHost (0.8f);
    const auto avant = tous (p);

    p.pourEssais().automatique.cliquer (p.parametres);
    EXPECT_EQ (p.pourEssais().automatique.etat.load(), enEcoute);
    // 6 s at 48000 Hz.
    EXPECT_EQ (p.pourEssais().automatique.longueurCapture(), 288000);

    essais::Voix v;
    // Longer than the 6 s capture, so the capture fills and closes by itself, without the 25 s
    // deadline.
    v.secondes = 8.0;
    jouer (p, essais::voix (v));
    EXPECT_EQ (p.pourEssais().automatique.position.load(), 288000);
    EXPECT_FALSE (p.pourEssais().automatique.enCapture.load());

    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().automatique.etat.load() == pose; }, 30000))
        << p.pourEssais().automatique.texte();
    auto const& r = p.pourEssais().automatique.resultat;
    ASSERT_EQ (r.reglages.size(), 15u);
    EXPECT_EQ (p.pourEssais().automatique.texte(), r.resume);
    EXPECT_TRUE (r.resume.startsWith (fr ("Voix"))) << r.resume;
    for (auto const& [id, valeur] : r.reglages)
    {
        auto* prm = p.parametres.getParameter (id);
        auto const& plage = prm->getNormalisableRange();
        // The expected value takes the same clamp and round trip through 0..1 as the parameter, so
        // the exact comparison holds despite float rounding.
        EXPECT_EQ (brut (p, id), prm->convertFrom0to1 (plage.convertTo0to1 (juce::jlimit (plage.start, plage.end, valeur))))
            << id;
    }

    p.pourEssais().automatique.cliquer (p.parametres);
    EXPECT_EQ (tous (p), avant);
    EXPECT_EQ (p.pourEssais().automatique.texte(), fr ("Réglages d'avant l'Auto remis."));
    EXPECT_EQ (p.pourEssais().automatique.etat.load(), repos);

    // a new listen, stopped by a click: nothing moves
    p.pourEssais().automatique.cliquer (p.parametres);
    EXPECT_EQ (p.pourEssais().automatique.etat.load(), enEcoute);
    EXPECT_EQ (p.pourEssais().automatique.texte(), "");
    // One second does not fill the capture, so the next click stops a listen still in progress.
    jouer (p, sinus (2, 1.0, 0.5f));
    p.pourEssais().automatique.cliquer (p.parametres);
    EXPECT_EQ (p.pourEssais().automatique.etat.load(), repos);
    EXPECT_EQ (p.pourEssais().automatique.texte(), fr ("Auto arrêté."));
    EXPECT_EQ (tous (p), avant);
}

TEST (Auto, avantLaPreparationDuPlugin)
{
    GateProcessor p;
    p.pourEssais().automatique.cliquer (p.parametres);
    EXPECT_EQ (p.pourEssais().automatique.etat.load(), echec);
    EXPECT_EQ (p.pourEssais().automatique.texte(), fr ("Auto : le plugin n'est pas encore prêt : relance la lecture."));
}

TEST (Auto, captureDesBlocsQuiSonnent)
{
    GateProcessor p;
    Auto a;
    a.calcul = [] (juce::AudioBuffer<float> const&, double) { return Resultat {}; };
    a.preparer (48000, 2);
    a.cliquer (p.parametres);

    // A peak just under 0.001 must not count as sound, so the position stays at 0.
    auto calme = sinus (2, 0.01, 0.00099f);
    a.ecouter (calme);
    EXPECT_EQ (a.position.load(), 0);

    auto mono = sinus (1, 0.01, 0.5f);
    a.ecouter (mono);
    ASSERT_EQ (a.position.load(), 480);
    // The single input channel must be found in both channels of the stereo capture.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (a.capture.getSample (c, 100), mono.getSample (0, 100));

    // a mono input gives a one-channel capture; a new rate empties it
    a.preparer (44100, 1);
    EXPECT_EQ (a.capture.getNumChannels(), 1);
    EXPECT_EQ (a.longueurCapture(), 264600);
    EXPECT_EQ (a.position.load(), 0);
    a.cliquer (p.parametres);
}

TEST (Auto, finsDEcouteEtResultatsDuCalcul)
{
    GateProcessor p;
    const auto avant = tous (p);
    std::atomic<int> echantillons { 0 };
    juce::WaitableEvent liberer;
    std::function<Resultat()> reponse;

    // Declared after the objects its calcul captures by reference, so it is destroyed before them.
    Auto a;
    a.calcul = [&] (juce::AudioBuffer<float> const& b, double) {
        echantillons = b.getNumSamples();
        // Holds the computation until the test signals, which keeps enCalcul observable.
        liberer.wait (10000);
        return reponse();
    };
    a.preparer (48000, 2);

    // Less than 2 s that sound within the 25 s.
    a.cliquer (p.parametres);
    a.ecouter (sinus (2, 1.5, 0.5f));
    a.timerCallback();
    EXPECT_EQ (a.etat.load(), enEcoute);
    // Moves the start of the listen back by 25 s, so the next timerCallback finds the deadline
    // passed.
    a.debutMs -= 25000;
    a.timerCallback();
    EXPECT_EQ (a.etat.load(), echec);
    EXPECT_EQ (a.texte(), fr ("Auto : je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto."));

    struct Cas
    {
        char const* nom;
        std::function<Resultat()> reponse;
        int etat;
        char const* message;
    };
    // The case ending in pose must stay last: a click after it would undo the settings instead of
    // starting a listen, and the checks below the loop read what it set.
    const Cas cas[] = {
        { "analyse en échec", [] { Resultat r; r.erreur = fr ("rien à couper"); return r; }, echec, "Auto : rien à couper." },
        { "calcul qui lève", []() -> Resultat { throw std::runtime_error ("x"); }, echec, "Auto : le calcul a échoué." },
        { "valeurs hors plage",
          [] {
              Resultat r;
              r.reglages = { { "seuil", -500.0f }, { "gain", 3.0f }, { "mix", 1000.0f } };
              r.resume = "ok";
              return r;
          },
          pose, "ok" },
    };
    for (auto const& c : cas)
    {
        reponse = c.reponse;
        // Clears any signal left from the previous case, which would let this computation finish
        // before enCalcul is checked.
        liberer.reset();
        a.cliquer (p.parametres);
        // Above the 2 s minimum but below the 6 s capture, so only the deadline can end this
        // listen.
        a.ecouter (sinus (2, 3.0, 0.5f));
        a.debutMs -= 25000;
        a.timerCallback();
        ASSERT_EQ (a.etat.load(), enCalcul) << c.nom;
        a.cliquer (p.parametres);   // ignored while computing
        EXPECT_EQ (a.etat.load(), enCalcul) << c.nom;
        liberer.signal();
        ASSERT_TRUE (attendreCalcul (a)) << c.nom;
        // The computation being over does not change the state; this call takes its result and
        // sets state and text.
        a.timerCallback();
        // 3 s at 48000 Hz: the computation gets only what was heard, not the full 288000 samples.
        EXPECT_EQ (echantillons.load(), 144000) << c.nom;
        EXPECT_EQ (a.etat.load(), c.etat) << c.nom;
        EXPECT_EQ (a.texte(), fr (c.message)) << c.nom;
    }

    // The returned -500 and 1000 are brought to the ends of their ranges.
    EXPECT_EQ (brut (p, "seuil"), -80.0f);
    EXPECT_EQ (brut (p, "mix"), 100.0f);
    ASSERT_EQ (a.avant.size(), 2u);
    a.cliquer (p.parametres);
    // The snapshot dates from before the first case, so this also shows that the failed cases left
    // no setting changed.
    EXPECT_EQ (tous (p), avant);
}
