// What the display feed adds to the audio thread, per sample, and what resting saves.
#include <benchmark/benchmark.h>

#include "processeur/affichage.h"
#include "processeur/processeur.h"

#include <memory>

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

// The processor at block 512, watched (an editor's view held: the feed runs) or not (it
// rests): the difference is what the feed costs a host with no editor open and no hub.
static void affichageAuRepos (benchmark::State& etat)
{
    const bool regarde = etat.range (0) != 0;
    const int bloc = 512;
    GateProcessor p (false);
    const auto vue = regarde ? std::make_unique<Vue> (p.vue()) : nullptr;
    p.prepareToPlay (48000, bloc);
    juce::AudioBuffer<float> source (2, 48000), tampon (2, bloc);
    juce::Random hasard (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, ((i / 9600) % 2 == 0 ? 0.5f : 0.001f) * (hasard.nextFloat() * 2.0f - 1.0f));
    juce::MidiBuffer midi;
    int pos = 0;
    double trames = 0;
    for (auto _ : etat)
    {
        for (int c = 0; c < 2; ++c)
            tampon.copyFrom (c, 0, source, c, pos, bloc);
        p.processBlock (tampon, midi);
        benchmark::DoNotOptimize (tampon.getReadPointer (0));
        pos = (pos + bloc) % (source.getNumSamples() - bloc);
        trames += bloc;
    }
    etat.counters["ns/trame"] = benchmark::Counter (trames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 0: nobody looks, 1: an editor is open
BENCHMARK (affichageAuRepos)->Arg (0)->Arg (1);
