/*
 * Builds a running plug-in inside the constructor: it maps URIs to ids, hands over options and
 * features, instantiates, connects each port to memory the object owns and activates. Callers
 * check instance for null first, then call preparerAtomes before each run, because a run leaves
 * its own output in the atom buffers. The URID table is shared by the whole process, so ids agree
 * between the host side and the plug-ins. Ports and options are passed as raw addresses into the
 * object, so it must stay in place, with its buffers unresized, until the destructor has released
 * the plug-in.
 */
#pragma once

// A plug-in instance as an LV2 host makes one through lilv, at 48 kHz in blocks of 512 (or the
// length given): what
// the framework's wrapper insists on (URID map, options with the block lengths, bounded block
// length), every port connected, default control values, empty event sequences each cycle.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace hote_lv2
{
constexpr double fs = 48000.0;
constexpr int BLOC = 512;

// Only the lookups the framework's wrapper makes at instantiation; never on the audio path.
struct Urids
{
    // The id of a URI is its index plus one, since LV2 reserves 0 for no id: the first URI mapped
    // gets 1. Entries are never removed or reordered, so an id holds for the life of the table.
    std::vector<std::string> noms;
    LV2_URID operator() (char const* uri)
    {
        for (std::size_t i = 0; i < noms.size(); ++i)
            if (noms[i] == uri)
                return (LV2_URID) i + 1;
        noms.emplace_back (uri);
        return (LV2_URID) noms.size();
    }
    // The handle is this object's own address, so a copied Urids would still call back into the
    // one it was copied from.
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, char const* uri) { return (*static_cast<Urids*> (h)) (uri); } };
    LV2_URID_Unmap unmap { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) -> char const* {
                              auto* s = static_cast<Urids*> (h);
                              return u >= 1 && u <= s->noms.size() ? s->noms[u - 1].c_str() : nullptr;
                          } };
};

inline Urids& urids()
{
    // Built on the first call and shared by every instance, which keeps the addresses of map and
    // unmap valid until the program ends.
    static Urids u;
    return u;
}

struct Greffon
{
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audio;
    std::vector<float> controles;
    // One block of 1024 elements (8192 bytes) per port, whatever the port's type, so a port index
    // gives its offset directly: port 3 starts at element 3072. The uint64_t elements give the
    // 8-byte alignment atoms need.
    std::vector<uint64_t> atomes;
    std::vector<int> entrees, sorties, sequencesEntree, sequencesSortie;
    int32_t maxBloc = BLOC, minBloc = 1;
    float fsFlottant = (float) fs;
    // The options point at maxBloc, minBloc and fsFlottant, the features at the options, and the
    // list at the features. Copying the object would leave all these pointers in the source.
    LV2_Options_Option options[5];
    LV2_Feature caracteristiques[4];
    LV2_Feature const* liste[5];
    const LV2_URID sequence = urids() (LV2_ATOM__Sequence), morceau = urids() (LV2_ATOM__Chunk);

    Greffon (LilvWorld* monde, LilvPlugin const* p, int bloc = BLOC) : maxBloc (bloc)
    {
        const LV2_URID entier = urids() (LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids() (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), entier, &maxBloc };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, urids() (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), entier, &minBloc };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, urids() (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), entier, &maxBloc };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, urids() (LV2_PARAMETERS__sampleRate), sizeof (float), urids() (LV2_ATOM__Float), &fsFlottant };
        // A zeroed entry marks the end of the options, as the null pointer does for the feature
        // list.
        options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        caracteristiques[0] = { LV2_URID__map, &urids().map };
        caracteristiques[1] = { LV2_URID__unmap, &urids().unmap };
        caracteristiques[2] = { LV2_OPTIONS__options, options };
        caracteristiques[3] = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        for (int i = 0; i < 4; ++i)
            liste[i] = &caracteristiques[i];
        liste[4] = nullptr;

        instance = lilv_plugin_instantiate (p, fs, liste);
        // On failure the port lists stay empty, so preparerAtomes does nothing and the destructor
        // has nothing to release.
        if (instance == nullptr)
            return;

        LilvNode* classeAudio = lilv_new_uri (monde, LV2_CORE__AudioPort);
        LilvNode* classeControle = lilv_new_uri (monde, LV2_CORE__ControlPort);
        LilvNode* classeAtome = lilv_new_uri (monde, LV2_ATOM__AtomPort);
        LilvNode* classeEntree = lilv_new_uri (monde, LV2_CORE__InputPort);
        const uint32_t nb = lilv_plugin_get_num_ports (p);
        std::vector<float> minimums (nb), maximums (nb), defauts (nb);
        lilv_plugin_get_port_ranges_float (p, minimums.data(), maximums.data(), defauts.data());
        // All the buffers take their final size before the first connection, since a later
        // reallocation would leave the plug-in with stale addresses.
        audio.assign (nb, std::vector<float> ((std::size_t) bloc, 0.0f));
        controles.assign (nb, 0.0f);
        atomes.assign ((std::size_t) nb * 1024, 0);
        for (uint32_t i = 0; i < nb; ++i)
        {
            auto const* port = lilv_plugin_get_port_by_index (p, i);
            // A port that is not an input is treated as an output.
            const bool entree = lilv_port_is_a (p, port, classeEntree);
            if (lilv_port_is_a (p, port, classeAudio))
            {
                lilv_instance_connect_port (instance, i, audio[i].data());
                (entree ? entrees : sorties).push_back ((int) i);
            }
            else if (lilv_port_is_a (p, port, classeAtome))
            {
                lilv_instance_connect_port (instance, i, atomes.data() + (std::size_t) i * 1024);
                (entree ? sequencesEntree : sequencesSortie).push_back ((int) i);
            }
            else if (lilv_port_is_a (p, port, classeControle))
            {
                // lilv reports NaN for a port that declares no default; such a control starts at
                // 0.
                controles[i] = std::isnan (defauts[i]) ? 0.0f : defauts[i];
                lilv_instance_connect_port (instance, i, &controles[i]);
            }
            else
                lilv_instance_connect_port (instance, i, nullptr);
        }
        for (auto* n : { classeAudio, classeControle, classeAtome, classeEntree })
            lilv_node_free (n);
        lilv_instance_activate (instance);
    }

    ~Greffon()
    {
        if (instance != nullptr)
        {
            // LV2 wants an activated instance deactivated before it is freed.
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    // Empty event sequences in, room for the plug-in's own out, as a host does per cycle.
    void preparerAtomes()
    {
        for (int i : sequencesEntree)
        {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (atomes.data() + (std::size_t) i * 1024);
            seq->atom.type = sequence;
            // The size of an atom leaves out its own header, so an empty sequence is just its
            // 8-byte body, with no event after it.
            seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
        }
        for (int i : sequencesSortie)
        {
            auto* a = reinterpret_cast<LV2_Atom*> (atomes.data() + (std::size_t) i * 1024);
            a->type = morceau;
            // For an output the size states the room available: 8192 bytes less the 8 of the
            // header, 8184. The plug-in writes its result over this header, hence the reset each
            // cycle.
            a->size = 1024 * sizeof (uint64_t) - sizeof (LV2_Atom);
        }
    }
};

inline LilvPlugin const* trouver (LilvWorld* monde, char const* uri)
{
    // The node serves the lookup alone. The plug-in returned belongs to the world, so it must not
    // be used after the world is freed; it is null when no loaded bundle has this URI.
    LilvNode* u = lilv_new_uri (monde, uri);
    auto const* p = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (monde), u);
    lilv_node_free (u);
    return p;
}
} // namespace hote_lv2
