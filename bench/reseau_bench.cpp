// What the studio network costs its threads: the member's description every 250 ms, and
// the Auto listen's share of an audio block.
#include <benchmark/benchmark.h>

#include "processeur/processeur.h"
#include "reseau/brancher.h"
#include "reseau/messages.h"

#include <cmath>

static void descriptionDesParametres (benchmark::State& etat)
{
    GateProcessor p;
    for (auto _ : etat)
    {
        auto texte = quilmar::reseau::versJson (quilmar::reseau::decrireParametres (p.parametres));
        benchmark::DoNotOptimize (texte);
    }
}
BENCHMARK (descriptionDesParametres)->Unit (benchmark::kMicrosecond);

static void ecouteAutoParBloc (benchmark::State& etat)
{
    quilmar::autoreglage::Auto a;
    a.preparer (48000, 2);
    juce::AudioBuffer<float> bloc (2, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            bloc.setSample (c, i, 0.5f * std::sin ((float) i * 0.05f));
    for (auto _ : etat)
    {
        // a capture that never fills: every block is copied
        a.position.store (0);
        a.enCapture.store (true);
        a.ecouter (bloc);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (ecouteAutoParBloc);
