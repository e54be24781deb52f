/*
 * Drives GateProcessor the way a host does and checks what comes out: bus layouts, announced
 * latency, bypass, block slicing, sidechain routing, meters and saved state. A typical test sets
 * parameters with regler, calls prepareToPlay, then passes buffers to processBlock, which
 * overwrites them in place. Results are read from those buffers or, through pourEssais(), from the
 * values the engine and the meters publish. A bus layout has to be set before prepareToPlay, and
 * the sidechain channels follow the track's channels in the same buffer.
 */
#include <gtest/gtest.h>

#include "aides.h"

#include <cmath>

namespace
{
using Disposition = juce::AudioProcessor::BusesLayout;

// The layout gets two input buses even when no sidechain is wanted: the main one first, then the
// sidechain, disabled by default. That matches the bus order Identite checks, so the position in
// the list decides which bus a channel set describes.
Disposition disposition (juce::AudioChannelSet entree, juce::AudioChannelSet sortie,
                         juce::AudioChannelSet lateral = juce::AudioChannelSet::disabled())
{
    Disposition d;
    d.inputBuses.add (entree);
    d.inputBuses.add (lateral);
    d.outputBuses.add (sortie);
    return d;
}

struct CompteLatence : juce::AudioProcessorListener
{
    int changements = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, ChangeDetails const& d) override
    {
        // latencyChanged is a bool, so a notification about something else adds 0 and only latency
        // changes are counted.
        changements += d.latencyChanged;
    }
};

// Writes amplitude * sin(2π * freq * n / 48000) with n = origine + i, so a buffer starting at
// origine continues the phase of the one before it. The rate is fixed: at another sample rate the
// tone would have another pitch.
void remplirSinus (juce::AudioBuffer<float>& b, int canal, double amplitude, double freq, int origine = 0)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (canal, i, (float) (amplitude * std::sin (2 * M_PI * freq * (origine + i) / 48000.0)));
}
} // namespace

TEST (Processeur, Identite)
{
    GateProcessor p;
    EXPECT_EQ (p.getName(), "Vantelor");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Entree");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Sortie");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    // The sidechain counts among the two input buses above, yet starts disabled: a host has to
    // enable it through a layout.
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
}

TEST (Processeur, DispositionsAcceptees)
{
    GateProcessor p;
    using S = juce::AudioChannelSet;
    struct Cas { Disposition d; bool accepte; };
    // The rule behind the table: main input and output have the same width, mono or stereo, and
    // the sidechain is absent, mono or stereo whatever the width of the track. Stereo with a mono
    // sidechain passes; mono to stereo, 5.1 anywhere, or a disabled main bus does not.
    const Cas cas[] = {
        { disposition (S::mono(), S::mono()), true },
        { disposition (S::stereo(), S::stereo()), true },
        { disposition (S::stereo(), S::stereo(), S::mono()), true },
        { disposition (S::mono(), S::mono(), S::stereo()), true },
        { disposition (S::mono(), S::stereo()), false },
        { disposition (S::stereo(), S::mono()), false },
        { disposition (S::create5point1(), S::create5point1()), false },
        { disposition (S::disabled(), S::disabled()), false },
        { disposition (S::stereo(), S::stereo(), S::create5point1()), false },
    };
    for (size_t i = 0; i < std::size (cas); ++i)
        EXPECT_EQ (p.checkBusesLayoutSupported (cas[i].d), cas[i].accepte) << i;
}

TEST (Processeur, LatenceAnnonceeUneFoisParChangement)
{
    GateProcessor p;
    CompteLatence ecoute;
    p.addListener (&ecoute);
    p.prepareToPlay (48000, 512);
    // The latency is 5 ms in whole samples: 48000 * 0.005 = 240, 96000 gives 480, and 44100 gives
    // 220.5, which is announced as 221.
    EXPECT_EQ (p.getLatencySamples(), 240);
    EXPECT_EQ (ecoute.changements, 1);
    p.prepareToPlay (48000, 256);
    // Only the block size changed, so the latency is still 240 and the listener must not hear of
    // it again.
    EXPECT_EQ (ecoute.changements, 1);
    p.prepareToPlay (44100, 512);
    EXPECT_EQ (p.getLatencySamples(), 221);
    EXPECT_EQ (ecoute.changements, 2);
    p.prepareToPlay (96000, 512);
    EXPECT_EQ (p.getLatencySamples(), 480);
    // ecoute is declared after p and so destroyed before it; without this call the processor would
    // be left holding a pointer to a dead listener.
    p.removeListener (&ecoute);
}

TEST (Processeur, ContournementGardeLaLatence)
{
    GateProcessor p;
    regler (p, "seuil", 0);      // closed, heavily reduced while active
    regler (p, "sortie", 6);
    p.prepareToPlay (48000, 512);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> entree (2, 48000);
    remplirSinus (entree, 0, 0.1, 440);
    remplirSinus (entree, 1, 0.1, 660);
    // A deep copy: sortie is processed in place while entree keeps the original signal for the
    // comparison below.
    juce::AudioBuffer<float> sortie (entree);
    for (int debut = 0; debut < 48000; debut += 480)
    {
        // A view on 480 samples of sortie, not a copy. The 48000 samples make 100 such blocks: the
        // first 20 (up to 9600) run active, the other 80 bypassed.
        juce::AudioBuffer<float> vue (sortie.getArrayOfWritePointers(), 2, debut, 480);
        if (debut < 9600)
            p.processBlock (vue, midi);
        else
            p.processBlockBypassed (vue, midi);
    }
    // Once the 5 ms glide has settled, bypass is the input delayed by the latency.
    for (int c = 0; c < 2; ++c)
        for (int i = 9600 + 4800; i < 48000; ++i)
            ASSERT_NEAR (sortie.getSample (c, i), entree.getSample (c, i - 240), 1e-6f) << i;
    // and nothing jumped at the switch
    for (int i = 9600; i < 9600 + 4800; ++i)
        ASSERT_LT (std::abs (sortie.getSample (0, i) - sortie.getSample (0, i - 1)), 0.02f) << i;
}

TEST (Processeur, GrandBlocIdentiqueAuxTranches)
{
    // Renders the same 12000 samples through a fresh processor, cut into blocks of taille, so the
    // three results can differ only by the slicing.
    auto rendre = [] (int taille) {
        GateProcessor p;
        regler (p, "seuil", -25);
        p.prepareToPlay (48000, taille);
        juce::AudioBuffer<float> b (2, 3000 * 4);
        // The level changes every 700 samples between 0.005 (about -46 dB) and 0.5 (about -6 dB),
        // on either side of the -25 threshold. The gate therefore has to open and close in the
        // middle of blocks, where a dependence on block size would show.
        for (int i = 0; i < b.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, (float) (((i / 700) % 2 ? 0.5 : 0.005) * std::sin (i * 0.05 * (c + 1))));
        juce::MidiBuffer midi;
        for (int debut = 0; debut < b.getNumSamples(); debut += taille)
        {
            // The last view is shortened when taille does not divide the length: with 1024, eleven
            // full blocks cover 11264 samples and the last holds 736.
            juce::AudioBuffer<float> vue (b.getArrayOfWritePointers(), 2, debut, std::min (taille, b.getNumSamples() - debut));
            p.processBlock (vue, midi);
        }
        return b;
    };
    auto a = rendre (3000), b = rendre (1), c = rendre (1024);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            // Strict equality, without tolerance: the slicing must not change even the last bit of
            // a sample.
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << i;
            ASSERT_EQ (a.getSample (ch, i), c.getSample (ch, i)) << i;
        }
}

TEST (Processeur, LateralMonoSurPisteStereo)
{
    GateProcessor p;
    using S = juce::AudioChannelSet;
    ASSERT_TRUE (p.setBusesLayout (disposition (S::stereo(), S::stereo(), S::mono())));
    regler (p, "seuil", -30);
    regler (p, "externe", 1);
    p.prepareToPlay (48000, 4800);
    juce::MidiBuffer midi;

    // Channels 0 and 1 are the track at 0.001 (-60 dB), channel 2 the mono sidechain at 0.5 (-6
    // dB). With the threshold at -30, only the sidechain can open the gate.
    juce::AudioBuffer<float> b (3, 4800);
    remplirSinus (b, 0, 0.001, 440);
    remplirSinus (b, 1, 0.001, 440);
    remplirSinus (b, 2, 0.5, 300);
    float const* ptr[2];
    // Starts at a value that is not a channel count, so the check below proves that lateral wrote
    // it.
    int nb = -1;
    p.lateral (b, ptr, nb);
    EXPECT_EQ (nb, 1);
    // lateral hands out pointers into the host's buffer rather than a copy, so they are valid only
    // as long as b is.
    EXPECT_EQ (ptr[0], b.getReadPointer (2));

    for (int k = 0; k < 4; ++k)
        p.processBlock (b, midi);
    EXPECT_TRUE (p.pourEssais().moteur.lateralBranche.load());
    EXPECT_TRUE (p.pourEssais().moteur.porteOuverte.load());

    // Sidechain bus disabled: no sidechain, the gate listens to the quiet track.
    ASSERT_TRUE (p.setBusesLayout (disposition (S::stereo(), S::stereo())));
    // "externe" is still 1 here: the missing bus alone, not the parameter, sends the gate back to
    // the track.
    p.prepareToPlay (48000, 4800);
    juce::AudioBuffer<float> c (2, 4800);
    c.clear();
    remplirSinus (c, 0, 0.001, 440);
    p.lateral (c, ptr, nb);
    EXPECT_EQ (nb, 0);
    for (int k = 0; k < 4; ++k)
        p.processBlock (c, midi);
    EXPECT_FALSE (p.pourEssais().moteur.lateralBranche.load());
    EXPECT_FALSE (p.pourEssais().moteur.porteOuverte.load());
}

TEST (Processeur, LateralAuxCanauxNulsIgnore)
{
    // An LV2 host may leave the sidechain ports unconnected: the gate listens to the track.
    GateProcessor p;
    using S = juce::AudioChannelSet;
    ASSERT_TRUE (p.setBusesLayout (disposition (S::stereo(), S::stereo(), S::stereo())));
    regler (p, "externe", 1);
    p.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> vrai (2, 512);
    vrai.clear();
    remplirSinus (vrai, 0, 0.5, 440);
    remplirSinus (vrai, 1, 0.5, 440);
    float* canaux[4] = { vrai.getWritePointer (0), vrai.getWritePointer (1), nullptr, nullptr };
    // hote only refers to these pointers, so vrai must outlive it. Channels 2 and 3 are the
    // sidechain's place in the stereo plus stereo layout, and reading them would dereference null.
    juce::AudioBuffer<float> hote (canaux, 4, 512);
    juce::MidiBuffer midi;
    p.processBlock (hote, midi);
    EXPECT_FALSE (p.pourEssais().moteur.lateralBranche.load());
}

TEST (Processeur, ReglagesDuMomentArrondisAuPas)
{
    GateProcessor p;
    regler (p, "seuil", -33.33f);
    regler (p, "ratio", 2.345f);
    regler (p, "detection", 1);
    regler (p, "ecoute", 1);
    regler (p, "hpf", 123.4f);
    // The values come back rounded to each parameter's step: -33.33 gives -33.3, 2.345 gives 2.35
    // and 123.4 gives 123. "externe" and "lpf" were not set, so they show their defaults.
    auto r = p.reglagesDuMoment();
    EXPECT_FLOAT_EQ (r.seuil, -33.3f);
    EXPECT_FLOAT_EQ (r.ratio, 2.35f);
    EXPECT_EQ (r.detection, 1);
    EXPECT_TRUE (r.ecoute);
    EXPECT_FALSE (r.externe);
    EXPECT_FLOAT_EQ (r.hpf, 123.0f);
    EXPECT_FLOAT_EQ (r.lpf, 20000.0f);
}

TEST (Processeur, CreteEtDernierSignal)
{
    GateProcessor p;
    p.prepareToPlay (48000, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    b.setSample (1, 10, 0.001f);   // exactly -60 dBFS: not a signal
    p.processBlock (b, midi);
    // The signal test is strict, so a sample at the limit leaves the time at its initial 0, while
    // the peak meter below still records it.
    EXPECT_EQ (p.pourEssais().affichage.dernierSignalMs.load(), 0.0);
    EXPECT_FLOAT_EQ (p.pourEssais().affichage.creteEntree.load(), 0.001f);

    // The buffer now holds the processor's output, so it is cleared before the next input is
    // written.
    b.clear();
    b.setSample (0, 3, -0.5f);
    p.processBlock (b, midi);
    EXPECT_GT (p.pourEssais().affichage.dernierSignalMs.load(), 0.0);
    // The sample was -0.5 on the other channel: the peak is an absolute value and covers both
    // channels.
    EXPECT_FLOAT_EQ (p.pourEssais().affichage.creteEntree.load(), 0.5f);

    const double avant = p.pourEssais().affichage.dernierSignalMs.load();
    b.clear();
    // Louder than the 0.5 on display, so a bypass that fed the meters would be seen at once.
    b.setSample (0, 3, 0.9f);
    p.processBlockBypassed (b, midi);   // bypass leaves the meters alone
    EXPECT_EQ (p.pourEssais().affichage.dernierSignalMs.load(), avant);
    EXPECT_FLOAT_EQ (p.pourEssais().affichage.creteEntree.load(), 0.5f);
}

TEST (Processeur, NomDePiste)
{
    GateProcessor p;
    juce::AudioProcessor::TrackProperties t;
    t.name = "Lead Vox";
    p.updateTrackProperties (t);
    EXPECT_EQ (p.pourEssais().membre.pisteActuelle(), "Lead Vox");
    EXPECT_FALSE (p.pourEssais().membre.logiciel.isEmpty());
}

// The settings are worked out again only after a parameter moved: every way a value reaches
// the processor between two small blocks must reach the engine at that block's first
// sample, as when the settings were read afresh at each block.
TEST (Processeur, ChangementEntreDeuxPetitsBlocsAuMemeEchantillon)
{
    // One parameter move made just before block number `bloc`. `voie` is the way it takes: hote
    // and memeValeur both go through regler, etat rewrites the saved state, and allerRetour moves
    // the value and puts it back before the block runs.
    struct Changement
    {
        int bloc;
        char const* id;
        float valeur;
        enum { hote, etat, memeValeur, allerRetour } voie;
    };
    const Changement changements[] = {
        { 3, "seuil", -20.0f, Changement::hote },
        { 40, "plage", -70.0f, Changement::hote },
        { 41, "ratio", 2.0f, Changement::hote },
        { 90, "detection", 1.0f, Changement::hote },
        { 120, "seuil", -35.0f, Changement::etat },
        { 150, "hpf", 400.0f, Changement::hote },
        { 151, "ecoute", 1.0f, Changement::hote },
        { 160, "ecoute", 0.0f, Changement::hote },
        { 200, "seuil", -35.0f, Changement::memeValeur },
        { 230, "attaque", 10.0f, Changement::allerRetour },
        { 260, "mix", 50.0f, Changement::hote },
        { 300, "sortie", -6.0f, Changement::etat },
    };
    constexpr int bloc = 32, nbBlocs = 400;

    GateProcessor p;
    p.prepareToPlay (48000, bloc);
    // The reference engine receives freshly read settings at each block, while p decides for
    // itself when to work them out again.
    gate::Moteur temoin;
    temoin.preparer (48000);
    juce::AudioBuffer<float> b (2, bloc), t (2, bloc);
    juce::MidiBuffer midi;
    for (int k = 0; k < nbBlocs; ++k)
    {
        for (auto const& c : changements)
        {
            if (c.bloc != k)
                continue;
            if (c.voie == Changement::etat)
            {
                juce::MemoryBlock m;
                p.getStateInformation (m);
                auto xml = juce::AudioProcessor::getXmlFromBinary (m.getData(), (int) m.getSize());
                ASSERT_NE (xml, nullptr);
                // Only the matching parameter's value is edited; the others go back as they were
                // just saved, so restoring the state changes one setting.
                for (auto* e : xml->getChildIterator())
                    if (e->getStringAttribute ("id") == c.id)
                        e->setAttribute ("value", c.valeur);
                juce::MemoryBlock nouveau;
                juce::AudioProcessor::copyXmlToBinary (*xml, nouveau);
                p.setStateInformation (nouveau.getData(), (int) nouveau.getSize());
            }
            else if (c.voie == Changement::allerRetour)
            {
                auto* prm = p.parametres.getParameter (c.id);
                // getValue and setValueNotifyingHost both use the normalised 0 to 1 range, unlike
                // regler, which takes the plain value.
                const float avant = prm->getValue();
                regler (p, c.id, c.valeur);
                prm->setValueNotifyingHost (avant);
            }
            else
                regler (p, c.id, c.valeur);
        }
        for (int i = 0; i < bloc; ++i)
            for (int c = 0; c < 2; ++c)
            {
                // The sample index runs on across blocks. The level changes every 900 samples,
                // first at block 28, sample 4 (28 * 32 + 4), so it falls inside a block.
                const int n = k * bloc + i;
                const float v = (float) (((n / 900) % 2 ? 0.4 : 0.003) * std::sin (n * 0.031 * (c + 1)));
                b.setSample (c, i, v);
                t.setSample (c, i, v);
            }
        p.processBlock (b, midi);
        float* canaux[2] = { t.getWritePointer (0), t.getWritePointer (1) };
        temoin.traiter (canaux, 2, bloc, p.reglagesDuMoment(), nullptr, 0, nullptr);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < bloc; ++i)
                ASSERT_EQ (b.getSample (c, i), t.getSample (c, i)) << "bloc " << k << ", échantillon " << i;
    }
    EXPECT_EQ (p.reglagesDuMoment().seuil, -35.0f);
    // "sortie" is moved only through the saved state, so this proves the edited XML was applied.
    // The comparison above could not: with an ignored edit, both engines would still agree.
    EXPECT_EQ (p.reglagesDuMoment().sortie, -6.0f);
}
