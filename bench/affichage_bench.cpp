// What the display feed adds to the audio thread, per sample.
#include <benchmark/benchmark.h>

#include "processeur/affichage.h"

#include <vector>

static void affichage (benchmark::State& etat)
{
    const bool parColonne = etat.range (0) != 0;
    Affichage f;
    f.preparer (48000, 240);
    const int n = 4096;
    std::vector<float> e ((size_t) n), s ((size_t) n), g ((size_t) n), d ((size_t) n), o ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        e[(size_t) i] = (float) (i % 97) / 97.0f;
        s[(size_t) i] = e[(size_t) i] * 0.5f;
        g[(size_t) i] = (float) (i % 13) / 13.0f;
        d[(size_t) i] = e[(size_t) i];
        o[(size_t) i] = (float) (i % 2);
    }
    double echantillons = 0;
    for (auto _ : etat)
    {
        if (parColonne)
            f.ajouterBloc (e.data(), s.data(), g.data(), d.data(), o.data(), n);
        else
            for (int i = 0; i < n; ++i)
                f.ajouter (e[(size_t) i], s[(size_t) i], g[(size_t) i], d[(size_t) i], o[(size_t) i]);
        f.publier (n);
        benchmark::ClobberMemory();
        echantillons += n;
    }
    etat.counters["ns/echantillon"] = benchmark::Counter (echantillons, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 0: one sample at a time, 1: a column run at a time (what the processor does)
BENCHMARK (affichage)->Arg (0)->Arg (1);
