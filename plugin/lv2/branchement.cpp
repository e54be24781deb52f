// LV2 entry point, linked into the LV2 binary only.
//
// JUCE's LV2 wrapper enables every bus, the optional sidechain included, and at each
// run copies every audio input port into its own buffer without looking for null. LV2
// lets a host leave connectionOptional ports unconnected (the sidechain ports are), and
// the copy then reads address 0. Here an input the host leaves unconnected reads
// silence instead, as hosts that do connect every port feed it. Everything else is the
// wrapper's own descriptor, with its own handle, so its state interface and the
// editor's instance access see the instance they expect.

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>

// The wrapper's descriptor, renamed at its compilation (see CMakeLists.txt).
extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
// The wrapper numbers the audio inputs first: Entree L, R, then Sidechain L, R.
constexpr uint32_t nbEntrees = 4;

// Read-only for the wrapper, and in .bss, so it costs no memory until read.
constexpr int64_t blocMax = 1 << 16;
float silence[blocMax] {};

LV2_Descriptor const& enveloppe() { return *juce_lv2_descriptor (0); }

// The host's largest block, read as the wrapper reads it; 0 when it does not say.
int64_t blocMaxDeLHote (LV2_Feature const* const* caracteristiques)
{
    LV2_URID_Map const* map = nullptr;
    LV2_Options_Option const* options = nullptr;
    for (auto f = caracteristiques; f != nullptr && *f != nullptr; ++f)
    {
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map const*> ((*f)->data);
        else if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<LV2_Options_Option const*> ((*f)->data);
    }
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

LV2_Handle instancier (LV2_Descriptor const* d, double fs, char const* bundle, LV2_Feature const* const* f)
{
    // A block longer than the silence would read past it.
    if (blocMaxDeLHote (f) > blocMax)
        return nullptr;

    LV2_Handle h = enveloppe().instantiate (d, fs, bundle, f);
    if (h != nullptr)
        for (uint32_t port = 0; port < nbEntrees; ++port)
            enveloppe().connect_port (h, port, silence);
    return h;
}

void brancher (LV2_Handle h, uint32_t port, void* donnees)
{
    enveloppe().connect_port (h, port, port < nbEntrees && donnees == nullptr ? silence : donnees);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descripteur = [] {
        LV2_Descriptor d = enveloppe();
        d.instantiate = instancier;
        d.connect_port = brancher;
        return d;
    }();
    return index == 0 ? &descripteur : nullptr;
}
