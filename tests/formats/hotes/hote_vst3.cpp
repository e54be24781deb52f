// A headless VST3 host on the framework's own plug-in hosting: it loads the built
// Vantelor.vst3 bundle and drives it the way a workstation does.

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <map>

#include "communs.h"

using namespace hotes;

namespace
{
using Canaux = std::vector<std::vector<float>>;

juce::File bundle() { return juce::File (VANTELOR_VST3); }

class Greffon
{
public:
    Greffon()
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle().getFullPathName());
        if (types.isEmpty())
        {
            erreur = "no plug-in found in " + bundle().getFullPathName();
            return;
        }
        description = *types[0];
        juce::String message;
        instance = format.createInstanceFromDescription (description, 48000.0, bloc, message);
        if (instance == nullptr)
            erreur = "instantiation failed: " + message;
    }

    ~Greffon()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    bool charge() const { return instance != nullptr; }

    // The fifteen parameters, without the host bypass that the VST3 wrapper appends.
    juce::Array<juce::AudioProcessorParameter*> parametres() const
    {
        juce::Array<juce::AudioProcessorParameter*> liste;
        for (auto* p : instance->getParameters())
            if (p != instance->getBypassParameter())
                liste.add (p);
        return liste;
    }

    juce::AudioProcessorParameter& parametre (char const* id) const
    {
        return *parametres()[indexDe (id)];
    }

    void regler (char const* id, float valeur) { parametre (id).setValue (normalise (hotes::parametre (id), valeur)); }

    template <typename Table>
    void reglerTout (Table const& table)
    {
        for (auto const& r : table)
            regler (r.id, r.valeur);
    }

    bool disposer (juce::AudioChannelSet principal, juce::AudioChannelSet lateral = juce::AudioChannelSet::disabled())
    {
        instance->releaseResources();
        auto d = instance->getBusesLayout();
        d.getChannelSet (true, 0) = principal;
        d.getChannelSet (false, 0) = principal;
        if (d.inputBuses.size() > 1)
            d.getChannelSet (true, 1) = lateral;
        return instance->setBusesLayout (d);
    }

    // The plug-in reports its new latency through a message, as a VST3 plug-in may:
    // the host's message loop runs until the host knows it, as it would in a workstation.
    void preparer (double fs)
    {
        const int avant = instance->getLatencySamples();
        instance->releaseResources();
        instance->prepareToPlay (fs, bloc);
        for (int i = 0; i < 100 && instance->getLatencySamples() == avant; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    // Runs a whole signal through in host-sized blocks; returns the main output channels.
    Canaux traiter (Canaux const& entree, Canaux const& lateral = {})
    {
        const int c = instance->getMainBusNumInputChannels();
        const int total = (int) entree.at (0).size();
        const int largeur = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        juce::AudioBuffer<float> tampon (largeur, bloc);
        juce::MidiBuffer midi;
        Canaux sortie ((std::size_t) c, std::vector<float> ((std::size_t) total));

        for (int debut = 0; debut < total; debut += bloc)
        {
            const int n = std::min (bloc, total - debut);
            tampon.setSize (largeur, n, false, false, true);
            tampon.clear();
            for (int ch = 0; ch < c; ++ch)
                tampon.copyFrom (ch, 0, entree.at ((std::size_t) ch).data() + debut, n);
            const int nbLateraux = instance->getBusCount (true) > 1 ? instance->getChannelCountOfBus (true, 1) : 0;
            for (int k = 0; k < std::min (nbLateraux, (int) lateral.size()); ++k)
                tampon.copyFrom (instance->getChannelIndexInProcessBlockBuffer (true, 1, k), 0,
                                 lateral[(std::size_t) k].data() + debut, n);

            instance->processBlock (tampon, midi);

            for (int ch = 0; ch < c; ++ch)
                std::copy_n (tampon.getReadPointer (ch), n, sortie[(std::size_t) ch].data() + debut);
        }
        return sortie;
    }

    static constexpr int bloc = 512;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String erreur;
};

#define CHARGER(g)                                  \
    Greffon g;                                      \
    ASSERT_TRUE (g.charge()) << g.erreur

Canaux deux (std::vector<float> const& s) { return { s, s }; }

TEST (HoteVst3, decritLeGreffon)
{
    CHARGER (g);
    EXPECT_EQ (g.description.name, "Vantelor");
    EXPECT_FALSE (g.description.isInstrument);
    EXPECT_EQ (g.instance->getBusCount (true), 2) << "main input and sidechain";
    EXPECT_EQ (g.instance->getBusCount (false), 1);
    EXPECT_EQ (g.instance->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (g.instance->acceptsMidi());
}

TEST (HoteVst3, quinzeParametresDansLOrdreAvecLeursDefauts)
{
    CHARGER (g);
    auto liste = g.parametres();
    ASSERT_EQ (liste.size(), 15);
    for (int i = 0; i < 15; ++i)
    {
        auto const& attendu = PARAMETRES[(std::size_t) i];
        auto& p = *liste[i];
        SCOPED_TRACE (attendu.id);
        EXPECT_EQ (p.getName (100), attendu.nom);
        EXPECT_NEAR (p.getValue(), normalise (attendu, attendu.defaut), 1e-4);
        EXPECT_NEAR (p.getDefaultValue(), normalise (attendu, attendu.defaut), 1e-4);
        EXPECT_EQ (p.getText (p.getValue(), 100), attendu.texteDefaut);
        EXPECT_TRUE (p.isAutomatable());
    }
}

TEST (HoteVst3, annonceLaLatenceALHote)
{
    CHARGER (g);
    const std::pair<double, int> cas[] { { 48000.0, LATENCE_48K }, { 44100.0, LATENCE_44K }, { 48000.0, LATENCE_48K } };
    for (auto [fs, latence] : cas)
    {
        g.preparer (fs);
        EXPECT_EQ (g.instance->getLatencySamples(), latence) << fs << " Hz";
    }
}

// A unit impulse leaves exactly the reported latency later, whole, and nothing else
// comes out: in mono, in stereo, and through the host's bypass.
TEST (HoteVst3, impulsionRetardeeDeLaLatence)
{
    struct Cas
    {
        char const* nom;
        juce::AudioChannelSet disposition;
        double fs;
        bool contourne;
    };
    for (auto const& cas : { Cas { "stereo 48k", juce::AudioChannelSet::stereo(), 48000.0, false },
                             Cas { "mono 48k", juce::AudioChannelSet::mono(), 48000.0, false },
                             Cas { "stereo 44.1k", juce::AudioChannelSet::stereo(), 44100.0, false },
                             Cas { "stereo 48k bypassed", juce::AudioChannelSet::stereo(), 48000.0, true } })
    {
        SCOPED_TRACE (cas.nom);
        CHARGER (g);
        ASSERT_TRUE (g.disposer (cas.disposition));
        g.preparer (cas.fs);
        g.reglerTout (REGLAGE_IMPULSION);
        if (cas.contourne)
            g.instance->getBypassParameter()->setValue (1.0f);

        const int position = 700;
        Canaux entree ((std::size_t) cas.disposition.size(), impulsion (3 * Greffon::bloc, position));
        auto sortie = g.traiter (entree);
        ASSERT_EQ (sortie.size(), entree.size());
        for (auto const& canal : sortie)
        {
            auto p = pic (canal);
            EXPECT_EQ ((int) p.position, position + g.instance->getLatencySamples());
            EXPECT_NEAR (p.valeur, 1.0f, 1e-4);
            EXPECT_EQ (p.resteMax, 0.0f);
        }
    }
}

TEST (HoteVst3, stereoGardeSesCanauxSepares)
{
    CHARGER (g);
    g.preparer (48000.0);
    g.reglerTout (REGLAGE_IMPULSION);
    const int n = 3 * Greffon::bloc;
    auto sortie = g.traiter ({ impulsion (n, 300), std::vector<float> ((std::size_t) n, 0.0f) });
    EXPECT_EQ ((int) pic (sortie[0]).position, 300 + LATENCE_48K);
    EXPECT_EQ (pic (sortie[1]).valeur, 0.0f) << "the right channel stays silent";
}

TEST (HoteVst3, refuseLesDispositionsQuIlNeSertPas)
{
    CHARGER (g);
    auto d = g.instance->getBusesLayout();
    d.getChannelSet (true, 0) = juce::AudioChannelSet::mono();
    d.getChannelSet (false, 0) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE (g.instance->checkBusesLayoutSupported (d)) << "mono in, stereo out";
    EXPECT_FALSE (g.disposer (juce::AudioChannelSet::create5point1()));
    EXPECT_TRUE (g.disposer (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()));
    EXPECT_TRUE (g.disposer (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
}

// What Ardour 7.3 does on a mono track: it agrees a mono layout, then passes the
// two-channel buffers it sized before. The track is in the first channel and must come
// out gated there. Fewer channels than agreed stay refused.
struct ProcessusDirect
{
    std::vector<std::vector<float>> entrees, sorties;
};

// A host's automation point: a parameter's normalised value from a sample of the signal on.
struct PointHote
{
    Steinberg::Vst::ParamID id;
    int position;
    double valeur;
};

// The points of one block, as a workstation hands them over: one queue per parameter, each
// point at its offset in the block.
struct ChangementsDeLHote final : Steinberg::Vst::IParameterChanges
{
    struct File final : Steinberg::Vst::IParamValueQueue
    {
        Steinberg::Vst::ParamID id = 0;
        std::vector<std::pair<Steinberg::int32, double>> points;
        Steinberg::tresult PLUGIN_API queryInterface (Steinberg::TUID const, void** o) override { *o = nullptr; return Steinberg::kNoInterface; }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 i, Steinberg::int32& decalage, double& v) override
        {
            if (i < 0 || i >= getPointCount())
                return Steinberg::kResultFalse;
            std::tie (decalage, v) = points[(size_t) i];
            return Steinberg::kResultTrue;
        }
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, double, Steinberg::int32&) override { return Steinberg::kResultFalse; }
    };

    ChangementsDeLHote (std::vector<PointHote> const& points, int debut, int taille)
    {
        for (auto const& p : points)
        {
            if (p.position < debut || p.position >= debut + taille)
                continue;
            auto f = std::find_if (files.begin(), files.end(), [&] (File const& x) { return x.id == p.id; });
            if (f == files.end())
            {
                files.emplace_back();
                f = std::prev (files.end());
                f->id = p.id;
            }
            f->points.emplace_back (p.position - debut, p.valeur);
        }
    }

    std::vector<File> files;
    Steinberg::tresult PLUGIN_API queryInterface (Steinberg::TUID const, void** o) override { *o = nullptr; return Steinberg::kNoInterface; }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) files.size(); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 i) override
    {
        return i >= 0 && i < getParameterCount() ? &files[(size_t) i] : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (Steinberg::Vst::ParamID const&, Steinberg::int32&) override { return nullptr; }
};

ProcessusDirect traiterEnDirect (Greffon& g, int canauxPrincipaux, std::vector<float> const& piste,
                                 std::vector<PointHote> const& points = {})
{
    using namespace Steinberg;
    const int n = (int) piste.size();
    ProcessusDirect p;
    p.entrees.assign ((size_t) canauxPrincipaux, std::vector<float> ((size_t) n, 0.0f));
    p.entrees[0] = piste;
    for (size_t c = 1; c < p.entrees.size(); ++c)
        p.entrees[c] = sinus (n, 48000.0, 3000.0, -20.0);   // what the extra channel may carry: not the track
    p.sorties.assign ((size_t) canauxPrincipaux, std::vector<float> ((size_t) n, 0.5f));
    std::vector<std::vector<float>> lateral (2, std::vector<float> ((size_t) n, 0.0f));

    struct Visiteur : juce::ExtensionsVisitor
    {
        void visitVST3Client (VST3Client const& c) override { composant = static_cast<Vst::IComponent*> (c.getIComponentPtr()); }
        Vst::IComponent* composant = nullptr;
    } visiteur;
    g.instance->getExtensions (visiteur);
    auto* composant = visiteur.composant;
    Vst::IAudioProcessor* audio = nullptr;
    if (composant == nullptr || composant->queryInterface (Vst::IAudioProcessor::iid, (void**) &audio) != kResultOk)
        return p;

    for (int debut = 0; debut < n; debut += Greffon::bloc)
    {
        const int taille = std::min (Greffon::bloc, n - debut);
        std::vector<float*> e, s, l;
        for (auto& c : p.entrees)
            e.push_back (c.data() + debut);
        for (auto& c : p.sorties)
            s.push_back (c.data() + debut);
        for (auto& c : lateral)
            l.push_back (c.data() + debut);
        Vst::AudioBusBuffers busEntree[2] {}, busSortie[1] {};
        busEntree[0].numChannels = canauxPrincipaux;
        busEntree[0].channelBuffers32 = e.data();
        busEntree[1].numChannels = 2;
        busEntree[1].channelBuffers32 = l.data();
        busSortie[0].numChannels = canauxPrincipaux;
        busSortie[0].channelBuffers32 = s.data();
        Vst::ProcessData donnees;
        donnees.processMode = Vst::kRealtime;
        donnees.symbolicSampleSize = Vst::kSample32;
        donnees.numSamples = taille;
        donnees.numInputs = 2;
        donnees.numOutputs = 1;
        donnees.inputs = busEntree;
        donnees.outputs = busSortie;
        ChangementsDeLHote changements (points, debut, taille);
        donnees.inputParameterChanges = &changements;
        audio->process (donnees);
    }
    audio->release();
    return p;
}

TEST (HoteVst3, canauxEnTropDeLHote)
{
    struct Cas
    {
        char const* nom;
        juce::AudioChannelSet disposition;
        int canauxDeLHote;
        double gainAttendu;   // on the first channel; NAN: the track does not come out
    };
    for (auto const& cas : { Cas { "mono agreed, two passed", juce::AudioChannelSet::mono(), 2, 0.0 },
                             Cas { "mono agreed, one passed", juce::AudioChannelSet::mono(), 1, 0.0 },
                             Cas { "stereo agreed, one passed", juce::AudioChannelSet::stereo(), 1, NAN } })
    {
        SCOPED_TRACE (cas.nom);
        CHARGER (g);
        ASSERT_TRUE (g.disposer (cas.disposition));
        g.preparer (48000.0);
        auto piste = sinus (24000, 48000.0, 1000.0, -10.0);
        auto r = traiterEnDirect (g, cas.canauxDeLHote, piste);
        if (std::isnan (cas.gainAttendu))
        {
            // The host's output is left as it was, or blanked: nothing of the track.
            const auto autre = std::count_if (r.sorties[0].begin(), r.sorties[0].end(),
                                              [] (float x) { return x != 0.0f && x != 0.5f; });
            EXPECT_EQ (autre, 0);
            continue;
        }
        EXPECT_NEAR (gainDb (piste, r.sorties[0]), cas.gainAttendu, 0.5);
        // The host's pointer for a channel outside the layout may be invalid: never written.
        for (size_t c = 1; c < r.sorties.size(); ++c)
            EXPECT_TRUE (std::all_of (r.sorties[c].begin(), r.sorties[c].end(), [] (float x) { return x == 0.5f; }));
    }
}

// Workstations hand automation over as points at offsets inside a block (Ardour 7.3 so steps
// a threshold at its automated sample); the framework's wrapper alone heard each block's
// last point from the block's start. The output gain, which moves from the sample its
// value changes, shows where a point is heard.
TEST (HoteVst3, automationEntendueASonEchantillon)
{
    const auto piste = sinus (8 * Greffon::bloc, 48000.0, 1000.0, -10.0);
    Steinberg::Vst::ParamID sortie = 0;
    // A fresh instance for each run, so that none starts where another ended.
    auto executer = [&] (std::vector<PointHote> const& points) {
        Greffon g;
        EXPECT_TRUE (g.charge()) << g.erreur;
        if (! g.charge() || ! g.disposer (juce::AudioChannelSet::mono()))
            return std::vector<float> {};
        g.preparer (48000.0);
        if (auto* hote = dynamic_cast<juce::HostedAudioProcessorParameter*> (&g.parametre ("sortie")))
            sortie = (Steinberg::Vst::ParamID) hote->getParameterID().getLargeIntValue();
        return traiterEnDirect (g, 1, piste, points).sorties[0];
    };
    const auto reference = executer ({});
    ASSERT_EQ (reference.size(), piste.size());
    const auto moins12 = (double) normalise (parametre ("sortie"), -12.0f);
    const auto zero = (double) normalise (parametre ("sortie"), 0.0f);

    struct Cas
    {
        char const* nom;
        std::vector<PointHote> points;
        int premierEcart;   // first sample that differs from the run without points
    };
    const int b = 4 * Greffon::bloc;
    for (auto const& cas : { Cas { "inside a block", { { sortie, b + 300, moins12 } }, b + 300 },
                             Cas { "at a block's start", { { sortie, b, moins12 } }, b },
                             Cas { "the last of a block's points holds", { { sortie, b + 100, zero }, { sortie, b + 300, moins12 } }, b + 300 },
                             Cas { "a block's first point is heard too", { { sortie, b, moins12 }, { sortie, b + 200, zero } }, b } })
    {
        SCOPED_TRACE (cas.nom);
        const auto s = executer (cas.points);
        ASSERT_EQ (s.size(), reference.size());
        int ecart = -1;
        for (size_t i = 0; i < s.size() && ecart < 0; ++i)
            if (std::abs (s[i] - reference[i]) > 1e-6f)
                ecart = (int) i;
        EXPECT_EQ (ecart, cas.premierEcart);
    }
}

// Default settings: threshold -40 dB, range -40 dB, infinite ratio.
TEST (HoteVst3, fermeSousLeSeuilEtLaissePasserAuDessus)
{
    struct Cas
    {
        double niveau, gainAttendu;
    };
    for (auto disposition : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
        for (auto cas : { Cas { -60.0, -40.0 }, Cas { -10.0, 0.0 } })
        {
            SCOPED_TRACE (disposition.getDescription() + " at " + juce::String (cas.niveau) + " dBFS");
            CHARGER (g);
            ASSERT_TRUE (g.disposer (disposition));
            g.preparer (48000.0);
            auto s = sinus (24000, 48000.0, 1000.0, cas.niveau);
            auto sortie = g.traiter (Canaux ((std::size_t) disposition.size(), s));
            for (auto const& canal : sortie)
                EXPECT_NEAR (gainDb (s, canal), cas.gainAttendu, 0.5);
        }
}

// With external detection a loud key opens the gate for a quiet track; with the
// sidechain bus disabled the gate listens to the track itself.
TEST (HoteVst3, detectionExterneSurLeSidechain)
{
    struct Cas
    {
        char const* nom;
        juce::AudioChannelSet lateral;
        double piste, cle, gainAttendu;
    };
    for (auto const& cas : { Cas { "loud key", juce::AudioChannelSet::stereo(), -60.0, -10.0, 0.0 },
                             Cas { "loud mono key", juce::AudioChannelSet::mono(), -60.0, -10.0, 0.0 },
                             Cas { "silent key", juce::AudioChannelSet::stereo(), -10.0, -200.0, -40.0 },
                             Cas { "no sidechain, loud track", juce::AudioChannelSet::disabled(), -10.0, -10.0, 0.0 },
                             Cas { "no sidechain, quiet track", juce::AudioChannelSet::disabled(), -60.0, -10.0, -40.0 } })
    {
        SCOPED_TRACE (cas.nom);
        CHARGER (g);
        ASSERT_TRUE (g.disposer (juce::AudioChannelSet::stereo(), cas.lateral));
        g.preparer (48000.0);
        g.regler ("externe", 1.0f);
        auto piste = sinus (24000, 48000.0, 1000.0, cas.piste);
        auto cle = sinus (24000, 48000.0, 300.0, cas.cle);
        auto sortie = g.traiter (deux (piste), deux (cle));
        EXPECT_NEAR (gainDb (piste, sortie[0]), cas.gainAttendu, 0.5);
        EXPECT_NEAR (gainDb (piste, sortie[1]), cas.gainAttendu, 0.5);
    }
}

// The host saves the instance's state and loads it into a fresh one, as on reopening
// a session: the values come back, and the restored instance sounds like them.
TEST (HoteVst3, etatSauveEtRestaureParLHote)
{
    juce::MemoryBlock etat;
    {
        CHARGER (a);
        a.preparer (48000.0);
        a.reglerTout (REGLAGE_CHANGE);
        a.traiter (deux (std::vector<float> (Greffon::bloc, 0.0f)));
        a.instance->getStateInformation (etat);
    }
    ASSERT_GT (etat.getSize(), 0u);

    CHARGER (b);
    b.preparer (48000.0);
    b.instance->setStateInformation (etat.getData(), (int) etat.getSize());
    for (auto const& r : REGLAGE_CHANGE)
    {
        SCOPED_TRACE (r.id);
        EXPECT_NEAR (b.parametre (r.id).getValue(), normalise (parametre (r.id), r.valeur), 1e-4);
    }

    // Threshold -52.5 dB: a -10 dBFS tone passes, at the -6 dB output gain.
    auto s = sinus (24000, 48000.0, 1000.0, -10.0);
    auto sortie = b.traiter (deux (s));
    EXPECT_NEAR (gainDb (s, sortie[0]), -6.0, 0.3);
}
// The host's bypass travels in the framework's trailer after the plug-in's own block: a
// saved session brings it back.
TEST (HoteVst3, bypassDeLHoteDansLEtat)
{
    juce::MemoryBlock etat;
    {
        CHARGER (a);
        a.regler ("seuil", -25.0f);
        a.instance->getBypassParameter()->setValue (1.0f);
        a.instance->getStateInformation (etat);
    }
    CHARGER (b);
    ASSERT_LT (b.instance->getBypassParameter()->getValue(), 0.5f);
    b.instance->setStateInformation (etat.getData(), (int) etat.getSize());
    EXPECT_GE (b.instance->getBypassParameter()->getValue(), 0.5f);
    EXPECT_NEAR (b.parametre ("seuil").getValue(), normalise (parametre ("seuil"), -25.0f), 1e-4);
}

// A session stream whose trailer lies about its size: the wrapper would read outside the
// stream (a size of 0x7FFFFFF0 crashed the host). It is refused whole and changes nothing;
// the same block with an honest trailer restores.
TEST (HoteVst3, etatAQueueMensongereRefuse)
{
    using namespace Steinberg;
    CHARGER (g);
    struct Visiteur : juce::ExtensionsVisitor
    {
        void visitVST3Client (VST3Client const& c) override { composant = static_cast<Vst::IComponent*> (c.getIComponentPtr()); }
        Vst::IComponent* composant = nullptr;
    } visiteur;
    g.instance->getExtensions (visiteur);
    auto* composant = visiteur.composant;
    ASSERT_NE (composant, nullptr);

    auto lireEtat = [&] {
        auto* flux = new MemoryStream();
        EXPECT_EQ (composant->getState (flux), kResultOk);
        juce::MemoryBlock b (flux->getData(), (size_t) flux->getSize());
        flux->release();
        return b;
    };
    auto poserEtat = [&] (juce::MemoryBlock b) {
        auto* flux = new MemoryStream (b.getData(), (TSize) b.getSize());
        const auto r = composant->setState (flux);
        flux->release();
        return r;
    };
    // The stream: block, 8 zero bytes, the private tree's size, the mark (no tree: the
    // wrapper then reads none when the size is honest).
    auto flux = [] (juce::MemoryBlock const& bloc, juce::uint64 taille) {
        juce::MemoryOutputStream o;
        o.write (bloc.getData(), bloc.getSize());
        o.writeInt64 (0);
        o.writeInt64 ((juce::int64) taille);
        o << "JUCEPrivateData";
        return o.getMemoryBlock();
    };

    // A small valid block: the threshold at -10 dB.
    juce::MemoryOutputStream texte;
    texte << "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VANTELOR><PARAM id=\"seuil\" value=\"-10.0\"/></VANTELOR>";
    juce::MemoryOutputStream o;
    o.writeInt (0x21324356);
    o.writeInt ((int) texte.getDataSize());
    o.write (texte.getData(), texte.getDataSize());
    o.writeByte (0);
    const auto bloc = o.getMemoryBlock();

    const auto avant = lireEtat();
    for (juce::uint64 taille : { (juce::uint64) 0x7FFFFFF0, (juce::uint64) 200, (juce::uint64) 1, ~(juce::uint64) 0 })
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) taille));
        const auto crafted = flux (bloc, taille);
        EXPECT_EQ (poserEtat (crafted), kResultFalse);
        EXPECT_EQ (lireEtat(), avant);
    }
    EXPECT_EQ (poserEtat (flux (bloc, 0)), kResultTrue);
    EXPECT_NE (lireEtat(), avant);
}

// The values the component holds, read from the state it saves: its block's XML.
std::map<std::string, float> valeursDuComposant (Steinberg::Vst::IComponent& composant)
{
    std::map<std::string, float> valeurs;
    auto* flux = new Steinberg::MemoryStream();
    if (composant.getState (flux) == Steinberg::kResultOk)
    {
        juce::MemoryInputStream entree (flux->getData(), (size_t) flux->getSize(), false);
        if (entree.readInt() == 0x21324356)
        {
            const auto longueur = entree.readInt();
            if (auto xml = juce::parseXML (entree.readString().substring (0, longueur)))
                for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                    valeurs[param->getStringAttribute ("id").toStdString()] = (float) param->getDoubleAttribute ("value");
        }
    }
    flux->release();
    return valeurs;
}

// Each factory preset file, loaded over other settings as a host loads a .vstpreset (the
// SDK's reader, which checks the file is this plug-in's), sets exactly its fifteen values.
TEST (HoteVst3, prereglageDeFabriqueDonneSesQuinzeValeurs)
{
    const auto attendus = prereglages();
    ASSERT_GE (attendus.size(), 7u);
    for (auto const& p : attendus)
    {
        SCOPED_TRACE (p.nom);
        juce::MemoryBlock fichier;
        const auto chemin = juce::File (VANTELOR_PREREGLAGES).getChildFile ("vst3").getChildFile (
            juce::String (juce::CharPointer_UTF8 (p.nom.c_str())) + ".vstpreset");
        ASSERT_TRUE (chemin.loadFileAsData (fichier)) << chemin.getFullPathName();

        CHARGER (g);
        g.reglerTout (REGLAGE_CHANGE);
        struct Visiteur : juce::ExtensionsVisitor
        {
            void visitVST3Client (VST3Client const& c) override
            {
                charge = c.setPreset (*fichier);
                composant = c.getIComponentPtr();
            }
            juce::MemoryBlock const* fichier = nullptr;
            bool charge = false;
            Steinberg::Vst::IComponent* composant = nullptr;
        } visiteur;
        visiteur.fichier = &fichier;
        g.instance->getExtensions (visiteur);
        ASSERT_TRUE (visiteur.charge);

        auto valeurs = valeursDuComposant (*visiteur.composant);
        ASSERT_EQ (valeurs.size(), PARAMETRES.size());
        for (auto const& [id, valeur] : p.valeurs)
            EXPECT_NEAR (valeurs[id], valeur, 1e-3) << id;
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
