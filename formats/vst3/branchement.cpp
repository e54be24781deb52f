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
// before the wrapper reads it (see poserEtat). Automation points inside a block are heard
// where they fall (see Tranches). Everything else is the framework's own factory and
// component, and a record of the host's calls kept on demand.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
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

quilmar::hote::Journal<13, 1u << 14> leJournal { noms, traiter,
    "# process: numSamples processMode numInputs numOutputs in0-channels in1-channels out0-channels "
    "agreed(in0*10+out0) trimmed(1 in, 2 out) in0-silenceFlags out0-silenceFlags-after "
    "pieces first-cut (parameter points inside the block); peaks of the agreed channels, -1 if none" };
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

// The wrapper applies each parameter's last point of a block at the block's start, so a step
// a host automates inside a block was heard up to a block early (Ardour 7.3 passes its
// automation so, at its cycle's size). Here a block whose points fall inside it is cut at
// their offsets, up to maxPieces pieces, and each piece reaches the wrapper with, for each
// parameter, the last point due in it. The pieces share the block's buffers and need no
// memory of their own; a block the cut cannot describe goes through whole, as before.
class Tranches
{
public:
    // Returns the wrapper's result; pieces tells in how many it went (1: whole).
    tresult traiter (IAudioProcessor& audio, ProcessData& d, int32& pieces)
    {
        pieces = 1;
        if (d.inputParameterChanges == nullptr || d.numSamples < 2 || ! decouper (*d.inputParameterChanges, d.numSamples)
            || ! decalables (d))
            return audio.process (d);

        pieces = nbBornes;
        uint64 silences[maxBus] {};
        ProcessContext contexte {};
        tresult r = kResultTrue;
        for (int32 t = 0; t < nbBornes; ++t)
        {
            const int32 debut = bornes[t], fin = t + 1 < nbBornes ? bornes[t + 1] : d.numSamples;
            const bool derniere = t + 1 == nbBornes;
            ProcessData piece = d;
            piece.numSamples = fin - debut;
            piece.inputs = decaler (d.inputs, d.numInputs, d.symbolicSampleSize, debut, entrees, entrees32, entrees64);
            piece.outputs = decaler (d.outputs, d.numOutputs, d.symbolicSampleSize, debut, sorties, sorties32, sorties64);
            remplir (t);
            piece.inputParameterChanges = &changements;
            // What the plug-in reports, once per block, after its last piece.
            piece.outputParameterChanges = derniere ? d.outputParameterChanges : nullptr;
            piece.inputEvents = t == 0 ? d.inputEvents : nullptr;
            piece.outputEvents = derniere ? d.outputEvents : nullptr;
            if (d.processContext != nullptr)
            {
                contexte = avance (*d.processContext, debut);
                piece.processContext = &contexte;
            }
            r = audio.process (piece);
            if (r != kResultOk)
                return r;
            for (int32 b = 0; b < d.numOutputs; ++b)
                silences[b] = t == 0 ? piece.outputs[b].silenceFlags : silences[b] & piece.outputs[b].silenceFlags;
        }
        for (int32 b = 0; b < d.numOutputs; ++b)
            d.outputs[b].silenceFlags = silences[b];
        return r;
    }

    // The first offset the last cut block was cut at.
    int32 premiereCoupe() const { return nbBornes > 1 ? bornes[1] : 0; }

private:
    static constexpr int32 maxPieces = 32, maxFiles = 64, maxPoints = 4096, maxBus = 8, maxCanaux = 8;

    // The host's points, read twice: for the cuts, then for the last one each piece gets.
    bool decouper (IParameterChanges& changes, int32 n)
    {
        nbBornes = 1;
        bornes[0] = 0;
        nbFiles = changes.getParameterCount();
        if (nbFiles <= 0 || nbFiles > maxFiles)
            return false;
        for (int32 q = 0; q < nbFiles; ++q)
        {
            auto* f = changes.getParameterData (q);
            const int32 np = f != nullptr ? f->getPointCount() : 0;
            if (np > maxPoints)
                return false;
            for (int32 p = 0; p < np; ++p)
            {
                int32 decalage = 0;
                ParamValue v = 0;
                if (f->getPoint (p, decalage, v) == kResultTrue && decalage > 0 && decalage < n)
                    couper (decalage);
            }
        }
        if (nbBornes == 1)
            return false;

        for (int32 t = 0; t < nbBornes; ++t)
            for (int32 q = 0; q < nbFiles; ++q)
                dernierPoint[t][q].present = false;
        for (int32 q = 0; q < nbFiles; ++q)
        {
            auto* f = changes.getParameterData (q);
            if (f == nullptr)
                continue;
            ids[q] = f->getParameterId();
            const int32 np = f->getPointCount();
            for (int32 p = 0; p < std::min (np, maxPoints); ++p)
            {
                int32 decalage = 0;
                ParamValue v = 0;
                if (f->getPoint (p, decalage, v) != kResultTrue)
                    continue;
                int32 t = nbBornes - 1;
                while (t > 0 && decalage < bornes[t])
                    --t;
                auto& point = dernierPoint[t][q];
                if (! point.present || decalage >= point.decalage)
                    point = { true, decalage, v };
            }
        }
        return true;
    }

    // Keeps the cuts sorted and distinct; past maxPieces, a point is heard at the start of
    // the piece it falls in.
    void couper (int32 decalage)
    {
        int32 i = nbBornes;
        while (i > 0 && bornes[i - 1] > decalage)
            --i;
        if (bornes[i - 1] == decalage || nbBornes == maxPieces)
            return;
        std::copy_backward (bornes + i, bornes + nbBornes, bornes + nbBornes + 1);
        bornes[i] = decalage;
        ++nbBornes;
    }

    bool decalables (ProcessData const& d) const
    {
        auto tiennent = [] (AudioBusBuffers const* bus, int32 n) {
            if (n > maxBus || (n > 0 && bus == nullptr))
                return false;
            for (int32 b = 0; b < n; ++b)
                if (bus[b].numChannels > maxCanaux)
                    return false;
            return true;
        };
        return (d.symbolicSampleSize == kSample32 || d.symbolicSampleSize == kSample64) && tiennent (d.inputs, d.numInputs)
               && tiennent (d.outputs, d.numOutputs);
    }

    static AudioBusBuffers* decaler (AudioBusBuffers* hote, int32 n, int32 taille, int32 debut, AudioBusBuffers (&bus)[maxBus],
                                     float* (&p32)[maxBus][maxCanaux], double* (&p64)[maxBus][maxCanaux])
    {
        if (hote == nullptr)
            return nullptr;
        for (int32 b = 0; b < n; ++b)
        {
            bus[b] = hote[b];
            const int32 c = std::max<int32> (hote[b].numChannels, 0);
            if (taille == kSample32 && hote[b].channelBuffers32 != nullptr)
            {
                for (int32 k = 0; k < c; ++k)
                    p32[b][k] = hote[b].channelBuffers32[k] != nullptr ? hote[b].channelBuffers32[k] + debut : nullptr;
                bus[b].channelBuffers32 = p32[b];
            }
            else if (taille == kSample64 && hote[b].channelBuffers64 != nullptr)
            {
                for (int32 k = 0; k < c; ++k)
                    p64[b][k] = hote[b].channelBuffers64[k] != nullptr ? hote[b].channelBuffers64[k] + debut : nullptr;
                bus[b].channelBuffers64 = p64[b];
            }
        }
        return bus;
    }

    static ProcessContext avance (ProcessContext c, int32 debut)
    {
        c.projectTimeSamples += debut;
        if ((c.state & ProcessContext::kContTimeValid) != 0)
            c.continousTimeSamples += debut;
        if ((c.state & ProcessContext::kProjectTimeMusicValid) != 0 && (c.state & ProcessContext::kTempoValid) != 0 && c.sampleRate > 0)
            c.projectTimeMusic += debut / c.sampleRate * c.tempo / 60.0;
        return c;
    }

    void remplir (int32 t)
    {
        changements.nombre = 0;
        for (int32 q = 0; q < nbFiles; ++q)
            if (dernierPoint[t][q].present)
            {
                auto& f = changements.files[changements.nombre++];
                f.id = ids[q];
                f.valeur = dernierPoint[t][q].valeur;
            }
    }

    // One point per parameter, at the piece's start; read-only, owned here.
    struct File final : IParamValueQueue
    {
        ParamID id = 0;
        ParamValue valeur = 0;
        tresult PLUGIN_API queryInterface (TUID const, void** obj) override { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint (int32 i, int32& decalage, ParamValue& v) override
        {
            if (i != 0)
                return kResultFalse;
            decalage = 0;
            v = valeur;
            return kResultTrue;
        }
        tresult PLUGIN_API addPoint (int32, ParamValue, int32&) override { return kResultFalse; }
    };

    struct Changements final : IParameterChanges
    {
        File files[maxFiles];
        int32 nombre = 0;
        tresult PLUGIN_API queryInterface (TUID const, void** obj) override { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        int32 PLUGIN_API getParameterCount() override { return nombre; }
        IParamValueQueue* PLUGIN_API getParameterData (int32 i) override { return i >= 0 && i < nombre ? &files[i] : nullptr; }
        IParamValueQueue* PLUGIN_API addParameterData (ParamID const&, int32&) override { return nullptr; }
    };

    struct Point
    {
        bool present = false;
        int32 decalage = 0;
        ParamValue valeur = 0;
    };

    int32 bornes[maxPieces] {};
    int32 nbBornes = 1;
    int32 nbFiles = 0;
    ParamID ids[maxFiles] {};
    Point dernierPoint[maxPieces][maxFiles] {};
    Changements changements;
    AudioBusBuffers entrees[maxBus] {}, sorties[maxBus] {};
    float* entrees32[maxBus][maxCanaux] {};
    float* sorties32[maxBus][maxCanaux] {};
    double* entrees64[maxBus][maxCanaux] {};
    double* sorties64[maxBus][maxCanaux] {};
};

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
        int32 pieces = 1;
        if (! retoucheEntrees && ! retoucheSorties)
        {
            const auto r = tranches.traiter (*audio, donnees, pieces);
            if (ligne != nullptr)
                noterSortie (*ligne, donnees, r, pieces);
            return r;
        }

        ProcessData vue = donnees;
        if (retoucheEntrees)
            vue.inputs = entrees.data();
        if (retoucheSorties)
            vue.outputs = sorties.data();
        const auto resultat = tranches.traiter (*audio, vue, pieces);

        if (retoucheSorties)
            for (int32 b = 0; b < donnees.numOutputs; ++b)
                donnees.outputs[b].silenceFlags = sorties[(size_t) b].silenceFlags;
        if (ligne != nullptr)
            noterSortie (*ligne, donnees, resultat, pieces);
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

    void noterSortie (journal::Ligne& l, ProcessData const& d, tresult r, int32 pieces)
    {
        l.resultat = r;
        l.v[11] = pieces;
        l.v[12] = pieces > 1 ? tranches.premiereCoupe() : 0;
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
    Tranches tranches;   // the audio thread's alone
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
