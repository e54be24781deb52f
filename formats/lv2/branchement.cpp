// LV2 entry point, linked into the LV2 binary only.
//
// JUCE's LV2 wrapper enables every bus, the optional sidechain included, and at each
// run copies every audio input port into its own buffer without looking for null. LV2
// lets a host leave connectionOptional ports unconnected (the sidechain ports are), and
// the copy then reads address 0. Here an input the host leaves unconnected reads
// silence instead, as hosts that do connect every port feed it.
//
// The wrapper tells the host a parameter's value only when it changes, and never
// answers patch:Get, so a host that reads values from patch:Set shows zeros
// for settings the plug-in holds. Here every value is announced on activation, after a
// state restore and in answer to patch:Get; the wrapper sends them at its next run.
//
// The wrapper offers parameters only as patch:Set properties, and Ardour 7.3's controls for
// properties hold only what Ardour itself last set: they read 0 after insertion and after
// reopening, and never hear the plug-in. Every parameter is also an input control port
// (cmake/controles.cmake describes them, in parameter order after the wrapper's
// ports), which every host reads and sets. A port's value reaches the processor when it
// changes, so a value set otherwise (the editor, patch:Set, a state) is not undone by a
// port the host left as it was; after a state restore what the ports then hold is taken as
// already heard, since the state carries the plug-in's values.
//
// A sidechain the host leaves unconnected is reported to the processor as absent, so the
// detector hears the track rather than that silence.
//
// VANTELOR_LV2_JOURNAL=<file> records the host's calls, each run with its sample count, which
// audio ports the host connected and the input and output peaks, in a table made at load; the
// text is appended to the file on activation, deactivation and cleanup, never in run, but on
// whichever thread the host calls those (Ardour re-activates on its audio thread around an
// export: a cost only paid with the journal on).
//
// Everything else is the wrapper's own descriptor. Its instance sits inside ours; the
// editor, which reaches the instance through the host, is handed the wrapper's own.

#include <juce_audio_processors/juce_audio_processors.h>

#include "formats/journal_hote.h"
#include "processeur/processeur.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>
#include <vector>

// The wrapper's descriptors, renamed at its compilation (see CMakeLists.txt).
extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

// The processor the wrapper just created on this thread: the wrapper calls this, renamed,
// where it would call createPluginFilter.
namespace
{
thread_local juce::AudioProcessor* dernierCree = nullptr;
}

juce::AudioProcessor* JUCE_CALLTYPE vantelor_creerPourLv2()
{
    return dernierCree = createPluginFilter();
}

namespace journal
{
enum Appel : int32_t { instancier, activer, traiter, desactiver, liberer, restaurer };
const char* const noms[] = { "instantiate", "activate", "run", "deactivate", "cleanup", "restore" };

quilmar::hote::Journal<8, 1u << 16> leJournal { noms, traiter,
    "# run: sampleCount, host connected (1) in-L in-R sc-L sc-R out-L out-R, in place (1 L, 2 R); "
    "peaks of in-L in-R before, out-L out-R after, -1 if unconnected" };
using Ligne = decltype (leJournal)::Ligne;

void ouvrir() { leJournal.ouvrir ("VANTELOR_LV2_JOURNAL"); }
Ligne* nouvelle (void const* instance, Appel appel, int32_t resultat) { return leJournal.nouvelle (instance, appel, resultat); }
void ecrire() { leJournal.ecrire(); }

float crete (float const* canal, uint32_t n)
{
    if (canal == nullptr)
        return -1.0f;
    float m = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        m = std::max (m, std::abs (canal[i]));
    return m;
}

} // namespace journal

namespace
{
// The wrapper numbers the audio inputs first: Entree L, R, then Sidechain L, R; after the
// two outputs comes its atom input.
constexpr uint32_t nbEntrees = 4;
constexpr uint32_t portMessages = 6;
constexpr uint32_t premierReglage = 11;

// Read-only for the wrapper, and in .bss, so it costs no memory: read, its pages all map the
// system's one page of zeros.
constexpr int64_t blocMax = 1 << 16;
float silence[blocMax] {};

// Each page read once off the audio thread, so the wrapper's first read of it there never faults.
void lireSilence() noexcept
{
    for (int64_t i = 0; i < blocMax; i += 1024)
        (void) *static_cast<float const volatile*> (silence + i);
}

LV2_Descriptor const& enveloppe() { return *juce_lv2_descriptor (0); }

LV2_URID_Map const* mapDe (LV2_Feature const* const* caracteristiques)
{
    for (auto f = caracteristiques; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            return static_cast<LV2_URID_Map const*> ((*f)->data);
    return nullptr;
}

// The host's largest block, read as the wrapper reads it; 0 when it does not say.
int64_t blocMaxDeLHote (LV2_Feature const* const* caracteristiques)
{
    LV2_URID_Map const* map = mapDe (caracteristiques);
    LV2_Options_Option const* options = nullptr;
    for (auto f = caracteristiques; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<LV2_Options_Option const*> ((*f)->data);
    if (map == nullptr || options == nullptr)
        return 0;

    auto urid = [map] (char const* uri) { return map->map (map->handle, uri); };
    auto lire = [] (LV2_Options_Option const& o, auto type) -> int64_t {
        return o.size == sizeof (type) ? (int64_t) *static_cast<decltype (type) const*> (o.value) : 0;
    };
    for (auto o = options; o->value != nullptr; ++o)
    {
        if (o->key != urid (LV2_BUF_SIZE__maxBlockLength))
            continue;
        if (o->type == urid (LV2_ATOM__Int))
            return lire (*o, int32_t {});
        if (o->type == urid (LV2_ATOM__Long))
            return lire (*o, int64_t {});
        if (o->type == urid (LV2_ATOM__Float))
            return lire (*o, float {});
        if (o->type == urid (LV2_ATOM__Double))
            return lire (*o, double {});
    }
    return 0;
}

struct Instance
{
    LV2_Handle juce = nullptr;
    juce::AudioProcessor* processeur = nullptr;
    LV2_Atom_Sequence const* messages = nullptr;
    LV2_URID objet = 0, blanc = 0, demande = 0, sequence = 0;
    bool lateralBranche[2] {};
    float const* audio[6] {};             // the host's audio ports, for the journal
    std::vector<juce::RangedAudioParameter*> parametres;
    std::vector<float const*> reglages;   // the host's control ports, null when unconnected
    std::vector<float> entendus;          // what each port held when last read
    std::atomic<bool> resynchroniser { false };

    void preparerReglages()
    {
        for (auto* p : processeur->getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                parametres.push_back (r);
                entendus.push_back (r->convertFrom0to1 (r->getValue()));
            }
        reglages.assign (parametres.size(), nullptr);
    }

    void lireReglages()
    {
        const bool commeEntendus = resynchroniser.exchange (false);
        for (std::size_t k = 0; k < reglages.size(); ++k)
        {
            if (reglages[k] == nullptr)
                continue;
            const float v = *reglages[k];
            if (v == entendus[k] || ! std::isfinite (v))
                continue;
            entendus[k] = v;
            if (commeEntendus)
                continue;
            auto* p = parametres[k];
            const float normalise = p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue (v));
            p->setValue (normalise);
            p->sendValueChangedMessageToListeners (normalise);
        }
    }

    void noterLateral (uint32_t port, bool branche)
    {
        lateralBranche[port - 2] = branche;
        if (auto* g = dynamic_cast<GateProcessor*> (processeur))
            g->lateralDebranche = ! (lateralBranche[0] && lateralBranche[1]);
    }

    // Each parameter's listeners hear its current value, the wrapper's among them, which
    // then sends it at its next run. Takes the listener locks, as the wrapper does for
    // every value a host sets during a run.
    void annoncer() const
    {
        for (auto* p : processeur->getParameters())
            p->sendValueChangedMessageToListeners (p->getValue());
    }

    bool demandeRecue() const
    {
        if (messages == nullptr || messages->atom.type != sequence || messages->atom.size < sizeof (LV2_Atom_Sequence_Body))
            return false;
        auto const* fin = reinterpret_cast<char const*> (&messages->body) + messages->atom.size;
        LV2_ATOM_SEQUENCE_FOREACH (messages, ev)
        {
            // A host's event may claim more than the sequence holds.
            auto const* corps = reinterpret_cast<char const*> (ev + 1);
            if (corps + sizeof (LV2_Atom_Object_Body) > fin)
                break;
            if ((ev->body.type != objet && ev->body.type != blanc) || ev->body.size < sizeof (LV2_Atom_Object_Body))
                continue;
            if (reinterpret_cast<LV2_Atom_Object const*> (&ev->body)->body.otype == demande)
                return true;
        }
        return false;
    }
};

Instance& instance (LV2_Handle h) { return *static_cast<Instance*> (h); }

LV2_Handle instancier (LV2_Descriptor const* d, double fs, char const* bundle, LV2_Feature const* const* f)
{
    journal::ouvrir();
    // A block longer than the silence would read past it.
    if (blocMaxDeLHote (f) > blocMax)
        return nullptr;

    dernierCree = nullptr;
    LV2_Handle h = enveloppe().instantiate (d, fs, bundle, f);
    auto* processeur = dernierCree;
    dernierCree = nullptr;
    if (h == nullptr)
        return nullptr;
    if (processeur == nullptr)
    {
        enveloppe().cleanup (h);
        return nullptr;
    }

    lireSilence();
    for (uint32_t port = 0; port < nbEntrees; ++port)
        enveloppe().connect_port (h, port, silence);

    auto const* map = mapDe (f);   // the wrapper refuses hosts without one
    auto urid = [map] (char const* uri) { return map->map (map->handle, uri); };
    auto* i = new Instance;
    i->juce = h;
    i->processeur = processeur;
    i->objet = urid (LV2_ATOM__Object);
    i->blanc = urid (LV2_ATOM__Blank);
    i->demande = urid (LV2_PATCH__Get);
    i->sequence = urid (LV2_ATOM__Sequence);
    i->noterLateral (2, false);
    i->preparerReglages();
    journal::nouvelle (i, journal::instancier, 0);
    return i;
}

void brancher (LV2_Handle h, uint32_t port, void* donnees)
{
    auto& i = instance (h);
    if (port == portMessages)
        i.messages = static_cast<LV2_Atom_Sequence const*> (donnees);
    if (port == 2 || port == 3)
        i.noterLateral (port, donnees != nullptr);
    if (port < std::size (i.audio))
        i.audio[port] = static_cast<float const*> (donnees);
    if (port >= premierReglage)
    {
        if (port - premierReglage < i.reglages.size())
            i.reglages[port - premierReglage] = static_cast<float const*> (donnees);
        return;
    }
    enveloppe().connect_port (i.juce, port, port < nbEntrees && donnees == nullptr ? silence : donnees);
}

void activer (LV2_Handle h)
{
    auto& i = instance (h);
    enveloppe().activate (i.juce);
    i.annoncer();
    journal::nouvelle (&i, journal::activer, 0);
    journal::ecrire();
}

void traiter (LV2_Handle h, uint32_t n)
{
    auto& i = instance (h);
    i.lireReglages();
    if (i.demandeRecue())
        i.annoncer();
    auto* ligne = journal::nouvelle (&i, journal::traiter, 0);
    if (ligne != nullptr)
    {
        ligne->v[0] = (int32_t) n;
        for (int k = 0; k < 6; ++k)
            ligne->v[1 + k] = i.audio[k] != nullptr ? 1 : 0;
        ligne->v[7] = (i.audio[0] != nullptr && i.audio[0] == i.audio[4] ? 1 : 0) + (i.audio[1] != nullptr && i.audio[1] == i.audio[5] ? 2 : 0);
        ligne->niveaux[0] = journal::crete (i.audio[0], n);
        ligne->niveaux[1] = journal::crete (i.audio[1], n);
    }
    enveloppe().run (i.juce, n);
    if (ligne != nullptr)
    {
        ligne->niveaux[2] = journal::crete (i.audio[4], n);
        ligne->niveaux[3] = journal::crete (i.audio[5], n);
    }
}

void desactiver (LV2_Handle h)
{
    enveloppe().deactivate (instance (h).juce);
    journal::nouvelle (h, journal::desactiver, 0);
    journal::ecrire();
}

void liberer (LV2_Handle h)
{
    enveloppe().cleanup (instance (h).juce);
    journal::nouvelle (h, journal::liberer, 0);
    delete &instance (h);
    journal::ecrire();
}

LV2_State_Interface const& etatJuce()
{
    return *static_cast<LV2_State_Interface const*> (enveloppe().extension_data (LV2_STATE__interface));
}

LV2_State_Status sauver (LV2_Handle h, LV2_State_Store_Function f, LV2_State_Handle e, uint32_t drapeaux,
                         LV2_Feature const* const* c)
{
    return etatJuce().save (instance (h).juce, f, e, drapeaux, c);
}

LV2_State_Status restaurer (LV2_Handle h, LV2_State_Retrieve_Function f, LV2_State_Handle e, uint32_t drapeaux,
                            LV2_Feature const* const* c)
{
    const auto statut = etatJuce().restore (instance (h).juce, f, e, drapeaux, c);
    if (statut == LV2_STATE_SUCCESS)
    {
        instance (h).resynchroniser = true;
        instance (h).annoncer();
    }
    journal::nouvelle (h, journal::restaurer, (int32_t) statut);
    return statut;
}

void const* extension (char const* uri)
{
    static const LV2_State_Interface etat { sauver, restaurer };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &etat;
    return enveloppe().extension_data (uri);
}

// The editor changes the processor itself, and a host's controls hold what they last set
// through the ports: at each idle call the editor's host is told, through the ports, every
// value that differs from what it last heard or sent. Hosts call the editor from one thread,
// never the audio one.
struct Editeur
{
    LV2UI_Write_Function ecrire = nullptr;
    LV2UI_Controller controleur = nullptr;
    Instance const* dsp = nullptr;
    std::vector<float> connus;   // what the host holds in each port, as far as we know
    std::vector<float> vus;      // each value at the last idle call
};

std::mutex verrouEditeurs;
std::map<LV2UI_Handle, Editeur> editeurs;

// The editor reaches the instance through the host's instance-access feature.
LV2UI_Handle instancierEditeur (LV2UI_Descriptor const* d, char const* uri, char const* bundle, LV2UI_Write_Function ecrire,
                                LV2UI_Controller controleur, LV2UI_Widget* widget, LV2_Feature const* const* f)
{
    Instance const* dsp = nullptr;
    std::vector<LV2_Feature> copies;
    for (auto c = f; c != nullptr && *c != nullptr; ++c)
    {
        copies.push_back (**c);
        if (std::strcmp ((*c)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*c)->data != nullptr)
        {
            dsp = &instance ((*c)->data);
            copies.back().data = dsp->juce;
        }
    }
    std::vector<LV2_Feature const*> liste;
    for (auto& c : copies)
        liste.push_back (&c);
    liste.push_back (nullptr);
    auto h = juce_lv2ui_descriptor (0)->instantiate (d, uri, bundle, ecrire, controleur, widget, liste.data());
    if (h != nullptr && dsp != nullptr && ecrire != nullptr)
    {
        std::lock_guard<std::mutex> l (verrouEditeurs);
        const std::vector<float> inconnus (dsp->parametres.size(), std::nanf (""));
        editeurs[h] = Editeur { ecrire, controleur, dsp, inconnus, inconnus };
    }
    return h;
}

void libererEditeur (LV2UI_Handle h)
{
    {
        std::lock_guard<std::mutex> l (verrouEditeurs);
        editeurs.erase (h);
    }
    juce_lv2ui_descriptor (0)->cleanup (h);
}

void evenementDePort (LV2UI_Handle h, uint32_t port, uint32_t taille, uint32_t format, void const* donnees)
{
    if (port >= premierReglage)
    {
        std::lock_guard<std::mutex> l (verrouEditeurs);
        auto e = editeurs.find (h);
        if (e != editeurs.end() && format == 0 && taille == sizeof (float) && port - premierReglage < e->second.connus.size())
            std::memcpy (&e->second.connus[port - premierReglage], donnees, sizeof (float));
        return;
    }
    juce_lv2ui_descriptor (0)->port_event (h, port, taille, format, donnees);
}

LV2UI_Idle_Interface const* attenteJuce()
{
    return static_cast<LV2UI_Idle_Interface const*> (juce_lv2ui_descriptor (0)->extension_data (LV2_UI__idleInterface));
}

int attente (LV2UI_Handle h)
{
    const int retour = attenteJuce() != nullptr ? attenteJuce()->idle (h) : 0;
    std::lock_guard<std::mutex> l (verrouEditeurs);
    auto e = editeurs.find (h);
    if (e == editeurs.end())
        return retour;
    auto& ed = e->second;
    for (std::size_t k = 0; k < ed.connus.size(); ++k)
    {
        auto const* p = ed.dsp->parametres[k];
        const float v = p->convertFrom0to1 (p->getValue());
        // A host's value comes back through the range's rounding: not worth telling it.
        const float ecart = 1e-5f * (p->getNormalisableRange().end - p->getNormalisableRange().start);
        // Only a change of the plug-in's: a port the host just moved reaches it at its next run.
        if (std::abs (v - ed.vus[k]) <= ecart)
            continue;
        ed.vus[k] = v;
        if (std::abs (v - ed.connus[k]) <= ecart)
            continue;
        ed.connus[k] = v;
        ed.ecrire (ed.controleur, premierReglage + (uint32_t) k, sizeof (float), 0, &v);
    }
    return retour;
}

void const* extensionEditeur (char const* uri)
{
    static const LV2UI_Idle_Interface inactif { attente };
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &inactif;
    return juce_lv2ui_descriptor (0)->extension_data (uri);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descripteur = [] {
        LV2_Descriptor d = enveloppe();
        d.instantiate = instancier;
        d.connect_port = brancher;
        d.activate = activer;
        d.run = traiter;
        d.deactivate = desactiver;
        d.cleanup = liberer;
        d.extension_data = extension;
        return d;
    }();
    return index == 0 ? &descripteur : nullptr;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    auto const* juce = juce_lv2ui_descriptor (index);
    if (juce == nullptr)
        return nullptr;
    static const LV2UI_Descriptor descripteur = [juce] {
        LV2UI_Descriptor d = *juce;
        d.instantiate = instancierEditeur;
        d.cleanup = libererEditeur;
        d.port_event = evenementDePort;
        d.extension_data = extensionEditeur;
        return d;
    }();
    return &descripteur;
}
