// The built LV2 bundle timed the way a host runs it: loaded by path through lilv, 60 s of
// stereo voice-like material at 48 kHz in blocks of 512, one instance, default settings.
// Prints ns per stereo frame and the real-time factor. With --a-cote URI, another
// installed stereo LV2 plug-in (audio ports in order: two in, two out) runs beside it on
// the same material and the ratio is printed; without it nothing else is needed.
// --bundle PATH times another build of the bundle, --secondes S a shorter run, --bloc N
// another block length (the host's nominal and largest), --sortie FILE writes our output
// (raw interleaved float) to compare builds bit for bit. With --a-cote, --tours K alternates
// K runs of each in the same process and prints the ratio of their best times.

#include "greffon.h"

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
using namespace hote_lv2;
int bloc = BLOC;   // the host's nominal and largest block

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

// Seconds spent inside run() over the whole material; the output kept when asked.
double passer (Greffon& g, std::vector<std::vector<float>> const& m, std::vector<float>* sortie = nullptr)
{
    const std::size_t total = m[0].size();
    double secondes = 0;
    for (std::size_t debut = 0; debut < total; debut += (std::size_t) bloc)
    {
        const std::size_t n = std::min<std::size_t> ((std::size_t) bloc, total - debut);
        for (std::size_t c = 0; c < 2 && c < g.entrees.size(); ++c)
            std::memcpy (g.audio[(std::size_t) g.entrees[c]].data(), m[c].data() + debut, n * sizeof (float));
        g.preparerAtomes();
        const auto t0 = std::chrono::steady_clock::now();
        lilv_instance_run (g.instance, (uint32_t) n);
        secondes += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        if (sortie != nullptr)
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t c = 0; c < 2; ++c)
                    sortie->push_back (g.audio[(std::size_t) g.sorties[c]][i]);
    }
    return secondes;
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
        Greffon g (monde, p, bloc);
        if (g.instance == nullptr || g.entrees.size() < 2 || g.sorties.size() < 2)
        {
            std::printf ("%-10s not loadable as a stereo plug-in\n", nom);
            return -1.0;
        }
        const double s = passer (g, m, sortie);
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
