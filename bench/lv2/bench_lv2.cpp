// The built LV2 bundle timed the way a host runs it: loaded by path through lilv, 60 s of
// stereo voice-like material at 48 kHz in blocks of 512, one instance, default settings.
// Prints ns per stereo frame and the real-time factor. With --a-cote URI, another
// installed stereo LV2 plug-in (audio ports in order: two in, two out) runs beside it on
// the same material and the ratio is printed; without it nothing else is needed.
// --bundle PATH times another build of the bundle, --secondes S a shorter run, --bloc N
// another block length (the host's nominal and largest), --sortie FILE writes our output
// (raw interleaved float) to compare builds bit for bit. With --a-cote, --tours K alternates
// K runs of each in the same process and prints the ratio of their best times.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
int bloc = 512;   // the host's nominal and largest block

// Only the lookups the framework's wrapper makes at instantiation; never on the audio path.
struct Urids
{
    std::vector<std::string> noms;
    LV2_URID operator() (char const* uri)
    {
        for (std::size_t i = 0; i < noms.size(); ++i)
            if (noms[i] == uri)
                return (LV2_URID) i + 1;
        noms.emplace_back (uri);
        return (LV2_URID) noms.size();
    }
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, char const* uri) { return (*static_cast<Urids*> (h)) (uri); } };
    LV2_URID_Unmap unmap { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) -> char const* {
                              auto* s = static_cast<Urids*> (h);
                              return u >= 1 && u <= s->noms.size() ? s->noms[u - 1].c_str() : nullptr;
                          } };
} urids;

// Phrases of enveloped, coloured noise over a -60 dB hiss: the gate opens and closes.
std::vector<std::vector<float>> materiau (int n)
{
    std::vector<std::vector<float>> s (2, std::vector<float> ((std::size_t) n));
    std::mt19937 gen (7);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    double couleur[2] {};
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double phrase = std::fmod (t, 2.3) < 1.4 ? std::pow (std::sin (M_PI * std::fmod (t, 0.2) / 0.2), 2.0) : 0.0;
        for (int c = 0; c < 2; ++c)
        {
            couleur[c] = 0.9 * couleur[c] + 0.1 * u (gen);
            s[(std::size_t) c][(std::size_t) i] = (float) (0.001 * u (gen) + 0.3 * phrase * (couleur[c] * 3.0 + 0.2 * std::sin (2 * M_PI * 220 * t)));
        }
    }
    return s;
}

struct Greffon
{
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audio;
    std::vector<float> controles;
    std::vector<uint64_t> atomes;
    std::vector<int> entrees, sorties, sequencesEntree, sequencesSortie;
    int32_t maxBloc = bloc, minBloc = 1;
    float fsFlottant = (float) fs;
    LV2_Options_Option options[5];
    LV2_Feature caracteristiques[4];
    LV2_Feature const* liste[5];

    Greffon (LilvWorld* monde, LilvPlugin const* p)
    {
        const LV2_URID entier = urids (LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), entier, &maxBloc };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), entier, &minBloc };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), entier, &maxBloc };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_PARAMETERS__sampleRate), sizeof (float), urids (LV2_ATOM__Float), &fsFlottant };
        options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        caracteristiques[0] = { LV2_URID__map, &urids.map };
        caracteristiques[1] = { LV2_URID__unmap, &urids.unmap };
        caracteristiques[2] = { LV2_OPTIONS__options, options };
        caracteristiques[3] = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        for (int i = 0; i < 4; ++i)
            liste[i] = &caracteristiques[i];
        liste[4] = nullptr;

        instance = lilv_plugin_instantiate (p, fs, liste);
        if (instance == nullptr)
            return;

        LilvNode* classeAudio = lilv_new_uri (monde, LV2_CORE__AudioPort);
        LilvNode* classeControle = lilv_new_uri (monde, LV2_CORE__ControlPort);
        LilvNode* classeAtome = lilv_new_uri (monde, LV2_ATOM__AtomPort);
        LilvNode* classeEntree = lilv_new_uri (monde, LV2_CORE__InputPort);
        const uint32_t nb = lilv_plugin_get_num_ports (p);
        std::vector<float> minimums (nb), maximums (nb), defauts (nb);
        lilv_plugin_get_port_ranges_float (p, minimums.data(), maximums.data(), defauts.data());
        audio.assign (nb, std::vector<float> (bloc, 0.0f));
        controles.assign (nb, 0.0f);
        atomes.assign ((std::size_t) nb * 1024, 0);
        for (uint32_t i = 0; i < nb; ++i)
        {
            auto const* port = lilv_plugin_get_port_by_index (p, i);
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
            seq->atom.type = urids (LV2_ATOM__Sequence);
            seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
        }
        for (int i : sequencesSortie)
        {
            auto* a = reinterpret_cast<LV2_Atom*> (atomes.data() + (std::size_t) i * 1024);
            a->type = urids (LV2_ATOM__Chunk);
            a->size = 1024 * sizeof (uint64_t) - sizeof (LV2_Atom);
        }
    }

    // Seconds spent inside run() over the whole material; the output kept when asked.
    double passer (std::vector<std::vector<float>> const& m, std::vector<float>* sortie = nullptr)
    {
        const std::size_t total = m[0].size();
        double secondes = 0;
        for (std::size_t debut = 0; debut < total; debut += bloc)
        {
            const std::size_t n = std::min<std::size_t> (bloc, total - debut);
            for (std::size_t c = 0; c < 2 && c < entrees.size(); ++c)
                std::memcpy (audio[(std::size_t) entrees[c]].data(), m[c].data() + debut, n * sizeof (float));
            preparerAtomes();
            const auto t0 = std::chrono::steady_clock::now();
            lilv_instance_run (instance, (uint32_t) n);
            secondes += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            if (sortie != nullptr)
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t c = 0; c < 2; ++c)
                        sortie->push_back (audio[(std::size_t) sorties[c]][i]);
        }
        return secondes;
    }
};

LilvPlugin const* trouver (LilvWorld* monde, char const* uri)
{
    LilvNode* u = lilv_new_uri (monde, uri);
    auto const* p = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (monde), u);
    lilv_node_free (u);
    return p;
}
} // namespace

int main (int argc, char** argv)
{
    double duree = 60.0;
    char const* aCote = nullptr;
    char const* fichierSortie = nullptr;
    int tours = 1;
    std::string chemin = VANTELOR_LV2;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--a-cote") == 0 && i + 1 < argc)
            aCote = argv[++i];
        else if (std::strcmp (argv[i], "--bundle") == 0 && i + 1 < argc)
            chemin = argv[++i];
        else if (std::strcmp (argv[i], "--secondes") == 0 && i + 1 < argc)
            duree = std::max (0.1, std::atof (argv[++i]));
        else if (std::strcmp (argv[i], "--bloc") == 0 && i + 1 < argc)
            bloc = std::clamp (std::atoi (argv[++i]), 1, 8192);
        else if (std::strcmp (argv[i], "--sortie") == 0 && i + 1 < argc)
            fichierSortie = argv[++i];
        else if (std::strcmp (argv[i], "--tours") == 0 && i + 1 < argc)
            tours = std::clamp (std::atoi (argv[++i]), 1, 100);
    }

    LilvWorld* monde = lilv_world_new();
    if (chemin.back() != '/')
        chemin += '/';
    LilvNode* bundle = lilv_new_file_uri (monde, nullptr, chemin.c_str());
    lilv_world_load_bundle (monde, bundle);
    lilv_node_free (bundle);
    if (aCote != nullptr)
        lilv_world_load_all (monde);

    auto const* vantelor = trouver (monde, "urn:quilmar:vantelor");
    if (vantelor == nullptr)
    {
        std::fprintf (stderr, "bundle not found in %s\n", chemin.c_str());
        return 1;
    }
    const auto m = materiau ((int) std::lround (duree * fs));
    const double trames = (double) m[0].size();

    auto mesurer = [&] (LilvPlugin const* p, char const* nom, std::vector<float>* sortie) {
        Greffon g (monde, p);
        if (g.instance == nullptr || g.entrees.size() < 2 || g.sorties.size() < 2)
        {
            std::printf ("%-10s not loadable as a stereo plug-in\n", nom);
            return -1.0;
        }
        const double s = g.passer (m, sortie);
        std::printf ("%-10s %7.2f ns per stereo frame, %7.1f x real time (%.0f s at 48 kHz, block %d)\n",
                     nom, s / trames * 1e9, trames / fs / s, trames / fs, bloc);
        return s;
    };

    std::vector<float> sortie;
    double nous = mesurer (vantelor, "Vantelor", fichierSortie != nullptr ? &sortie : nullptr);
    if (fichierSortie != nullptr)
    {
        std::FILE* f = std::fopen (fichierSortie, "wb");
        if (f == nullptr || std::fwrite (sortie.data(), sizeof (float), sortie.size(), f) != sortie.size())
            std::fprintf (stderr, "cannot write %s\n", fichierSortie);
        if (f != nullptr)
            std::fclose (f);
    }
    if (aCote != nullptr)
    {
        auto const* autre = trouver (monde, aCote);
        if (autre == nullptr)
            std::printf ("%s is not installed\n", aCote);
        else
        {
            // Alternated in one process, so both meet the same machine load; the best of each.
            double eux = mesurer (autre, "beside", nullptr);
            for (int t = 1; t < tours && nous > 0 && eux > 0; ++t)
            {
                nous = std::min (nous, mesurer (vantelor, "Vantelor", nullptr));
                eux = std::min (eux, mesurer (autre, "beside", nullptr));
            }
            if (eux > 0 && nous > 0)
                std::printf ("Vantelor / beside: %.2f (best of %d each)\n", nous / eux, tours);
        }
    }
    lilv_world_free (monde);
    return nous > 0 ? 0 : 1;
}
