// VST3 entry point, linked into the VST3 binary only.
//
// Some hosts agree a layout with the plug-in and then pass more channels per bus than it
// holds: Ardour 7.3 sizes a mono track's buffers from the bus information given before
// the layout changed, and passes two. The framework's wrapper then hands the processor a
// blank buffer, and the track goes silent. Here a bus that arrives with more channels
// than agreed is passed on with the agreed count, the first channels, which carry the
// track. The extra channels are left alone: the host's pointers for them need not be
// valid (Ardour 7.3 sizes the counts, not the pointer arrays, from the old layout). Every
// other mismatch reaches the wrapper as the host sent it. A session's state is checked
// before the wrapper reads it (see poserEtat). Everything else is the framework's own
// factory and component, and a record of the host's calls kept on demand.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/common/memorystream.h>

#include "formats/journal_hote.h"
#include "processeur/lecture_etat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

// The wrapper's factory, renamed at its compilation (see CMakeLists.txt).
extern "C" IPluginFactory* PLUGIN_API juce_GetPluginFactory();

namespace
{
// A record of the host's calls on the audio component, for finding out what a host does
// (VANTELOR_VST3_JOURNAL=<file>; off otherwise, and then nothing but one flag is read). The
// calls fill slots of a table made at load; the text is appended to the file when the host
// deactivates or terminates a component, on whichever thread it does so (a host's audio
// thread included: a cost only paid with the journal on).
namespace journal
{
enum Appel : int32_t { initialiser, terminer, activerBus, dispositions, reglage, activer, traitement, traiter, etat };
const char* const noms[] = { "initialize", "terminate", "activateBus", "setBusArrangements", "setupProcessing",
                             "setActive", "setProcessing", "process", "setState" };

quilmar::hote::Journal<11, 1u << 14> leJournal { noms, traiter,
    "# process: numSamples processMode numInputs numOutputs in0-channels in1-channels out0-channels "
    "agreed(in0*10+out0) trimmed(1 in, 2 out) in0-silenceFlags out0-silenceFlags-after; "
    "peaks of the agreed channels, -1 if none" };
using Ligne = decltype (leJournal)::Ligne;

void ouvrir() { leJournal.ouvrir ("VANTELOR_VST3_JOURNAL"); }
Ligne* nouvelle (void const* instance, Appel appel, int32_t resultat) { return leJournal.nouvelle (instance, appel, resultat); }
void ecrire() { leJournal.ecrire(); }

float crete (float* const* canaux, int32 n, int32 c, int32 echantillons)
{
    if (canaux == nullptr || c >= n || canaux[c] == nullptr)
        return -1.0f;
    float m = 0.0f;
    for (int32 i = 0; i < echantillons; ++i)
        m = std::max (m, std::abs (canaux[c][i]));
    return m;
}

} // namespace journal

template <typename I>
I* interfaceDe (FUnknown* objet)
{
    void* p = nullptr;
    return objet != nullptr && objet->queryInterface (I::iid, &p) == kResultOk ? static_cast<I*> (p) : nullptr;
}

template <typename I>
void lacher (I*& p)
{
    if (p != nullptr)
        p->release();
    p = nullptr;
}

bool egaux (TUID const a, FUID const& b) { return FUnknownPrivate::iidEqual (a, b); }

class Composant final : public IComponent,
                        public IAudioProcessor,
                        public IUnitInfo,
                        public IConnectionPoint,
                        public IProcessContextRequirements
{
public:
    // Takes over the caller's reference to the framework's component.
    explicit Composant (IComponent* c)
        : composant (c),
          audio (interfaceDe<IAudioProcessor> (c)),
          unites (interfaceDe<IUnitInfo> (c)),
          connexion (interfaceDe<IConnectionPoint> (c)),
          exigences (interfaceDe<IProcessContextRequirements> (c))
    {
    }

    ~Composant()
    {
        lacher (exigences);
        lacher (connexion);
        lacher (unites);
        lacher (audio);
        lacher (composant);
    }

    bool complet() const { return audio != nullptr && unites != nullptr && connexion != nullptr && exigences != nullptr; }

    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto r = --references;
        if (r == 0)
            delete this;
        return (uint32) r;
    }

    tresult PLUGIN_API queryInterface (TUID const iid, void** obj) override
    {
        void* moi = nullptr;
        if (egaux (iid, FUnknown::iid) || egaux (iid, IPluginBase::iid) || egaux (iid, IComponent::iid))
            moi = static_cast<IComponent*> (this);
        else if (egaux (iid, IAudioProcessor::iid))
            moi = static_cast<IAudioProcessor*> (this);
        else if (egaux (iid, IUnitInfo::iid))
            moi = static_cast<IUnitInfo*> (this);
        else if (egaux (iid, IConnectionPoint::iid))
            moi = static_cast<IConnectionPoint*> (this);
        else if (egaux (iid, IProcessContextRequirements::iid))
            moi = static_cast<IProcessContextRequirements*> (this);

        if (moi == nullptr)   // the framework's private links between its component and controller
            return composant->queryInterface (iid, obj);
        addRef();
        *obj = moi;
        return kResultOk;
    }

    // IPluginBase, IComponent
    tresult PLUGIN_API initialize (FUnknown* contexte) override
    {
        const auto r = composant->initialize (contexte);
        journal::nouvelle (this, journal::initialiser, r);
        return r;
    }
    tresult PLUGIN_API terminate() override
    {
        const auto r = composant->terminate();
        journal::nouvelle (this, journal::terminer, r);
        journal::ecrire();
        return r;
    }
    tresult PLUGIN_API getControllerClassId (TUID cid) override { return composant->getControllerClassId (cid); }
    tresult PLUGIN_API setIoMode (IoMode mode) override { return composant->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (MediaType t, BusDirection d) override { return composant->getBusCount (t, d); }
    tresult PLUGIN_API getBusInfo (MediaType t, BusDirection d, int32 i, BusInfo& b) override { return composant->getBusInfo (t, d, i, b); }
    tresult PLUGIN_API getRoutingInfo (RoutingInfo& e, RoutingInfo& s) override { return composant->getRoutingInfo (e, s); }
    tresult PLUGIN_API activateBus (MediaType t, BusDirection d, int32 i, TBool etat) override
    {
        const auto r = composant->activateBus (t, d, i, etat);
        noterDispositions();
        if (auto* l = journal::nouvelle (this, journal::activerBus, r))
            noter (*l, { t, d, i, etat });
        return r;
    }
    tresult PLUGIN_API setState (IBStream* flux) override
    {
        const auto r = poserEtat (flux);
        journal::nouvelle (this, journal::etat, r);
        return r;
    }
    tresult PLUGIN_API getState (IBStream* flux) override { return composant->getState (flux); }

    // The agreed counts are read again after each call that may change them, whatever
    // order the host makes them in.
    tresult PLUGIN_API setActive (TBool etat) override
    {
        const auto r = composant->setActive (etat);
        noterDispositions();
        if (auto* l = journal::nouvelle (this, journal::activer, r))
            noter (*l, { etat });
        journal::ecrire();
        return r;
    }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (SpeakerArrangement* e, int32 ne, SpeakerArrangement* s, int32 ns) override
    {
        const auto r = audio->setBusArrangements (e, ne, s, ns);
        noterDispositions();
        if (auto* l = journal::nouvelle (this, journal::dispositions, r))
            noter (*l, { ne, ns, ne > 0 ? (int32) e[0] : -1, ne > 1 ? (int32) e[1] : -1, ns > 0 ? (int32) s[0] : -1 });
        return r;
    }
    tresult PLUGIN_API getBusArrangement (BusDirection d, int32 i, SpeakerArrangement& a) override { return audio->getBusArrangement (d, i, a); }
    tresult PLUGIN_API canProcessSampleSize (int32 taille) override { return audio->canProcessSampleSize (taille); }
    uint32 PLUGIN_API getLatencySamples() override { return audio->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing (ProcessSetup& reglage) override
    {
        const auto r = audio->setupProcessing (reglage);
        noterDispositions();
        if (auto* l = journal::nouvelle (this, journal::reglage, r))
            noter (*l, { reglage.processMode, reglage.symbolicSampleSize, reglage.maxSamplesPerBlock, (int32) reglage.sampleRate });
        return r;
    }
    tresult PLUGIN_API setProcessing (TBool etat) override
    {
        noterDispositions();
        const auto r = audio->setProcessing (etat);
        if (auto* l = journal::nouvelle (this, journal::traitement, r))
            noter (*l, { etat });
        return r;
    }
    uint32 PLUGIN_API getTailSamples() override { return audio->getTailSamples(); }

    tresult PLUGIN_API process (ProcessData& donnees) override
    {
        Bus entrees, sorties;
        const bool retoucheEntrees = rogner (donnees.inputs, donnees.numInputs, canauxEntree, entrees);
        const bool retoucheSorties = rogner (donnees.outputs, donnees.numOutputs, canauxSortie, sorties);
        auto* ligne = journal::nouvelle (this, journal::traiter, 0);
        if (ligne != nullptr)
            noterTraitement (*ligne, donnees, retoucheEntrees, retoucheSorties);
        if (! retoucheEntrees && ! retoucheSorties)
        {
            const auto r = audio->process (donnees);
            if (ligne != nullptr)
                noterSortie (*ligne, donnees, r);
            return r;
        }

        ProcessData vue = donnees;
        if (retoucheEntrees)
            vue.inputs = entrees.data();
        if (retoucheSorties)
            vue.outputs = sorties.data();
        const auto resultat = audio->process (vue);

        if (retoucheSorties)
            for (int32 b = 0; b < donnees.numOutputs; ++b)
                donnees.outputs[b].silenceFlags = sorties[(size_t) b].silenceFlags;
        if (ligne != nullptr)
            noterSortie (*ligne, donnees, resultat);
        return resultat;
    }

    // IUnitInfo
    int32 PLUGIN_API getUnitCount() override { return unites->getUnitCount(); }
    tresult PLUGIN_API getUnitInfo (int32 i, UnitInfo& info) override { return unites->getUnitInfo (i, info); }
    int32 PLUGIN_API getProgramListCount() override { return unites->getProgramListCount(); }
    tresult PLUGIN_API getProgramListInfo (int32 i, ProgramListInfo& info) override { return unites->getProgramListInfo (i, info); }
    tresult PLUGIN_API getProgramName (ProgramListID l, int32 p, String128 nom) override { return unites->getProgramName (l, p, nom); }
    tresult PLUGIN_API getProgramInfo (ProgramListID l, int32 p, Vst::CString a, String128 v) override { return unites->getProgramInfo (l, p, a, v); }
    tresult PLUGIN_API hasProgramPitchNames (ProgramListID l, int32 p) override { return unites->hasProgramPitchNames (l, p); }
    tresult PLUGIN_API getProgramPitchName (ProgramListID l, int32 p, int16 h, String128 nom) override { return unites->getProgramPitchName (l, p, h, nom); }
    UnitID PLUGIN_API getSelectedUnit() override { return unites->getSelectedUnit(); }
    tresult PLUGIN_API selectUnit (UnitID u) override { return unites->selectUnit (u); }
    tresult PLUGIN_API getUnitByBus (MediaType t, BusDirection d, int32 b, int32 c, UnitID& u) override { return unites->getUnitByBus (t, d, b, c, u); }
    tresult PLUGIN_API setUnitProgramData (int32 l, int32 p, IBStream* flux) override { return unites->setUnitProgramData (l, p, flux); }

    // IConnectionPoint
    tresult PLUGIN_API connect (IConnectionPoint* autre) override { return connexion->connect (autre); }
    tresult PLUGIN_API disconnect (IConnectionPoint* autre) override { return connexion->disconnect (autre); }
    tresult PLUGIN_API notify (IMessage* message) override { return connexion->notify (message); }

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override { return exigences->getProcessContextRequirements(); }

private:
    // The wrapper trusts the sizes of the trailer it appends to a session's state and reads
    // outside the stream on a crafted one. The host's stream is read here first, bounded,
    // and the wrapper gets this checked copy or nothing (a host's stream could also answer
    // differently when read a second time).
    tresult poserEtat (IBStream* flux)
    {
        if (flux == nullptr)
            return kInvalidArgument;
        if (flux->seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
            return kResultFalse;
        std::vector<char> octets;
        char tampon[4096];
        for (;;)
        {
            int32 lus = 0;
            const auto r = flux->read (tampon, (int32) sizeof (tampon), &lus);
            if (lus <= 0)
                break;
            lus = std::min (lus, (int32) sizeof (tampon));
            if (octets.size() + (size_t) lus > etat::fluxVst3Maximum)
                return kResultFalse;
            octets.insert (octets.end(), tampon, tampon + lus);
            // Some hosts flag the last, partial read as a failure: its bytes still count.
            if (r != kResultTrue)
                break;
        }
        if (etat::queueVst3 (octets.data(), octets.size()) == etat::QueueVst3::invalide)
            return kResultFalse;
        auto* copie = new MemoryStream (octets.data(), (TSize) octets.size());
        const auto r = composant->setState (copie);
        copie->release();
        return r;
    }

    static constexpr size_t maxBus = 8;
    using Bus = std::array<AudioBusBuffers, maxBus>;
    // Written on the host's other threads, read by the audio thread.
    using Comptes = std::array<std::atomic<int32>, maxBus>;

    static void noter (journal::Ligne& l, std::initializer_list<int32> valeurs)
    {
        std::copy_n (valeurs.begin(), std::min (valeurs.size(), std::size (l.v)), l.v);
    }

    // Only the channels the layout agreed are read: the host's pointers for others need
    // not be valid.
    static int32 canauxSurs (AudioBusBuffers const* bus, int32 nombre, int32 b, Comptes const& comptes)
    {
        if (bus == nullptr || b >= nombre)
            return 0;
        const auto convenu = comptes[(size_t) b].load (std::memory_order_relaxed);
        return convenu > 0 ? std::min (bus[b].numChannels, convenu) : 0;
    }

    void noterTraitement (journal::Ligne& l, ProcessData const& d, bool retoucheEntrees, bool retoucheSorties)
    {
        const auto canaux = [] (AudioBusBuffers const* b, int32 n, int32 i) { return b != nullptr && i < n ? b[i].numChannels : -1; };
        noter (l, { d.numSamples, d.processMode, d.numInputs, d.numOutputs, canaux (d.inputs, d.numInputs, 0),
                    canaux (d.inputs, d.numInputs, 1), canaux (d.outputs, d.numOutputs, 0),
                    canauxEntree[0].load() * 10 + canauxSortie[0].load(),
                    (retoucheEntrees ? 1 : 0) + (retoucheSorties ? 2 : 0),
                    d.inputs != nullptr && d.numInputs > 0 ? (int32) d.inputs[0].silenceFlags : -1 });
        const auto entrees = d.symbolicSampleSize == kSample32 ? canauxSurs (d.inputs, d.numInputs, 0, canauxEntree) : 0;
        l.niveaux[0] = entrees > 0 ? journal::crete (d.inputs[0].channelBuffers32, entrees, 0, d.numSamples) : -1.0f;
        l.niveaux[1] = entrees > 1 ? journal::crete (d.inputs[0].channelBuffers32, entrees, 1, d.numSamples) : -1.0f;
    }

    void noterSortie (journal::Ligne& l, ProcessData const& d, tresult r)
    {
        l.resultat = r;
        const auto sorties = d.symbolicSampleSize == kSample32 ? canauxSurs (d.outputs, d.numOutputs, 0, canauxSortie) : 0;
        l.niveaux[2] = sorties > 0 ? journal::crete (d.outputs[0].channelBuffers32, sorties, 0, d.numSamples) : -1.0f;
        l.niveaux[3] = sorties > 1 ? journal::crete (d.outputs[0].channelBuffers32, sorties, 1, d.numSamples) : -1.0f;
        if (d.outputs != nullptr && d.numOutputs > 0)
            l.v[10] = (int32) d.outputs[0].silenceFlags;
    }

    void noterDispositions()
    {
        noterDisposition (kInput, canauxEntree);
        noterDisposition (kOutput, canauxSortie);
    }

    void noterDisposition (BusDirection sens, Comptes& comptes)
    {
        const auto n = std::min<int32> (composant->getBusCount (kAudio, sens), (int32) maxBus);
        for (int32 b = 0; b < (int32) maxBus; ++b)
        {
            SpeakerArrangement disposition = 0;
            const bool connu = b < n && audio->getBusArrangement (sens, b, disposition) == kResultOk;
            comptes[(size_t) b].store (connu ? SpeakerArr::getChannelCount (disposition) : -1, std::memory_order_relaxed);
        }
    }

    // A copy of the host's buses with the agreed channel counts, when one has more.
    static bool rogner (AudioBusBuffers const* hote, int32 nombre, Comptes const& comptes, Bus& copie)
    {
        if (hote == nullptr || nombre <= 0 || nombre > (int32) maxBus)
            return false;
        bool retouche = false;
        for (int32 b = 0; b < nombre; ++b)
        {
            copie[(size_t) b] = hote[b];
            const auto convenu = comptes[(size_t) b].load (std::memory_order_relaxed);
            if (convenu > 0 && hote[b].numChannels > convenu)
            {
                copie[(size_t) b].numChannels = convenu;
                retouche = true;
            }
        }
        return retouche;
    }

    std::atomic<int32> references { 1 };
    IComponent* composant;
    IAudioProcessor* audio;
    IUnitInfo* unites;
    IConnectionPoint* connexion;
    IProcessContextRequirements* exigences;
    Comptes canauxEntree { -1, -1, -1, -1, -1, -1, -1, -1 };
    Comptes canauxSortie { -1, -1, -1, -1, -1, -1, -1, -1 };
};

class Fabrique final : public IPluginFactory3
{
public:
    // Takes over the caller's reference to the framework's factory.
    explicit Fabrique (IPluginFactory* f)
        : fabrique (f), fabrique2 (interfaceDe<IPluginFactory2> (f)), fabrique3 (interfaceDe<IPluginFactory3> (f))
    {
    }

    ~Fabrique()
    {
        lacher (fabrique3);
        lacher (fabrique2);
        lacher (fabrique);
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto r = --references;
        if (r == 0)
            delete this;
        return (uint32) r;
    }

    tresult PLUGIN_API queryInterface (TUID const voulue, void** obj) override
    {
        if (egaux (voulue, FUnknown::iid) || egaux (voulue, IPluginFactory::iid)
            || (egaux (voulue, IPluginFactory2::iid) && fabrique2 != nullptr)
            || (egaux (voulue, IPluginFactory3::iid) && fabrique3 != nullptr))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return fabrique->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return fabrique->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 i, PClassInfo* info) override { return fabrique->getClassInfo (i, info); }
    tresult PLUGIN_API getClassInfo2 (int32 i, PClassInfo2* info) override
    {
        return fabrique2 != nullptr ? fabrique2->getClassInfo2 (i, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode (int32 i, PClassInfoW* info) override
    {
        return fabrique3 != nullptr ? fabrique3->getClassInfoUnicode (i, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext (FUnknown* contexte) override
    {
        return fabrique3 != nullptr ? fabrique3->setHostContext (contexte) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString voulue, void** obj) override
    {
        FUnknown* objet = nullptr;
        const auto r = fabrique->createInstance (cid, FUnknown::iid, reinterpret_cast<void**> (&objet));
        if (r != kResultOk || objet == nullptr)
            return r;

        // The audio component goes out inside its envelope; the controller as it is.
        FUnknown* rendu = objet;
        if (auto* c = interfaceDe<IComponent> (objet))
        {
            objet->release();
            auto* enveloppe = new Composant (c);
            if (! enveloppe->complet())
            {
                enveloppe->release();
                *obj = nullptr;
                return kNoInterface;
            }
            rendu = static_cast<IComponent*> (enveloppe);
        }
        TUID iidVoulue;
        std::memcpy (iidVoulue, voulue, sizeof (TUID));
        const auto q = rendu->queryInterface (iidVoulue, obj);
        rendu->release();
        return q;
    }

private:
    std::atomic<int32> references { 1 };
    IPluginFactory* fabrique;
    IPluginFactory2* fabrique2;
    IPluginFactory3* fabrique3;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    journal::ouvrir();
    auto* f = juce_GetPluginFactory();
    return f != nullptr ? new Fabrique (f) : nullptr;
}
