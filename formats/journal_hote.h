#pragma once

// A record of a host's calls, kept on demand: an environment variable names the file, and
// without it nothing but one flag is read. Any thread, the audio one included, fills a line
// of a fixed table without locking or allocating; ecrire() appends the lines not yet written,
// on a thread where opening a file is acceptable. Declare one as a namespace-scope object:
// its table then sits in .bss, costing no memory while the journal is off and leaving nothing
// behind when a host unloads the library.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace quilmar::hote
{
template <std::size_t nbValeurs, uint32_t capacite>
class Journal
{
public:
    struct Ligne
    {
        int64_t microsecondes;
        uintptr_t fil, instance;
        int32_t appel;
        int32_t resultat;
        int32_t v[nbValeurs];
        float niveaux[4];
    };

    // noms: one per call kind; traiter: the kind whose lines carry peaks; legende: the
    // file's first line.
    Journal (char const* const* n, int32_t t, char const* l) : noms (n), traiter (t), legende (l) {}

    // Once, before any instance exists or runs.
    void ouvrir (char const* variable)
    {
        std::call_once (une, [&] {
            if (const char* c = std::getenv (variable); c != nullptr && *c != 0 && std::strlen (c) < sizeof (chemin))
            {
                std::strcpy (chemin, c);
                // Every page written now, off the audio thread, whose lines would otherwise
                // be the first to touch each one and fault.
                std::memset (static_cast<void*> (lignes), 0, sizeof (lignes));
                actif = true;
            }
        });
    }

    Ligne* nouvelle (void const* instance, int32_t appel, int32_t resultat)
    {
        if (! actif.load (std::memory_order_relaxed))
            return nullptr;
        const auto i = suivante.fetch_add (1, std::memory_order_relaxed);
        if (i >= capacite)
            return nullptr;
        auto& l = lignes[i];
        l = {};
        l.microsecondes = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - origine).count();
        l.fil = (uintptr_t) pthread_self();
        l.instance = (uintptr_t) instance;
        l.appel = appel;
        l.resultat = resultat;
        return &l;
    }

    // Appends the lines not yet written (a call still under way may show half filled).
    void ecrire()
    {
        if (! actif.load())
            return;
        std::lock_guard<std::mutex> verrou (verrouEcriture);
        const auto fin = std::min (suivante.load(), capacite);
        auto debut = ecrites.exchange (fin);
        if (debut >= fin)
            return;
        auto* f = std::fopen (chemin, "a");
        if (f == nullptr)
            return;
        if (debut == 0)
            std::fprintf (f, "%s\n", legende);
        for (; debut < fin; ++debut)
        {
            const auto& l = lignes[debut];
            std::fprintf (f, "%10lld us  fil %012lx  inst %012lx  %-18s -> %d :", (long long) l.microsecondes,
                          (unsigned long) l.fil, (unsigned long) l.instance, noms[l.appel], (int) l.resultat);
            for (auto v : l.v)
                std::fprintf (f, " %d", (int) v);
            if (l.appel == traiter)
                std::fprintf (f, "  peaks in %.6f %.6f out %.6f %.6f", l.niveaux[0], l.niveaux[1], l.niveaux[2], l.niveaux[3]);
            std::fprintf (f, "\n");
        }
        std::fclose (f);
    }

private:
    char const* const* const noms;
    const int32_t traiter;
    char const* const legende;
    Ligne lignes[capacite];
    std::atomic<uint32_t> suivante { 0 };
    std::atomic<uint32_t> ecrites { 0 };
    std::atomic<bool> actif { false };
    std::once_flag une;
    std::mutex verrouEcriture;
    char chemin[1024] = {};
    const std::chrono::steady_clock::time_point origine = std::chrono::steady_clock::now();
};
} // namespace quilmar::hote
