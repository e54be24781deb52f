#include <benchmark/benchmark.h>

#include "controleurs/resultat.h"
#include "gate/Analyse.h"
#include "gate/Derivation.h"
#include "gate/parcours.h"

#include "tests/gate/fixtures.h"

namespace
{
// What the worker does after a 6 s stereo listen at 48 kHz: analysis, trials and result.
void analyseComplete (benchmark::State& etat, juce::AudioBuffer<float> const& capture)
{
    const std::array<double, 81> releve {};
    int reussites = 0;
    for (auto _ : etat)
    {
        auto a = gate::analyser (capture, essais::fe, "", &releve);
        auto r = quilmar::autoreglage::resultatDe (a);
        benchmark::DoNotOptimize (r);
        reussites += a.erreur.isEmpty() ? 1 : 0;
    }
    etat.counters["reussites"] = (double) reussites / (double) etat.iterations();
}

// Two level curves and one trial.
void analyseVoix (benchmark::State& etat) { analyseComplete (etat, essais::voix()); }

// Two level curves and two trials.
void analyseBatterie (benchmark::State& etat) { analyseComplete (etat, essais::batterie()); }

// Worst case: strokes 65 dB over their spill, whose onsets keep cutting useful sound,
// so the threshold is lowered trial after trial: two level curves and eight trials.
void analyseHuitEssais (benchmark::State& etat)
{
    essais::Batterie b;
    b.repisseDb = -70.0;
    b.coupsDb = 0.0;
    analyseComplete (etat, essais::batterie (b));
}

// One private engine pass over the 6 s capture, the unit the analysis is made of.
void passeMoteur (benchmark::State& etat)
{
    const auto capture = essais::voix();
    const gate::Reglages r;
    for (auto _ : etat)
        gate::parcourirMoteur (capture, essais::fe, r, [] (gate::PassageAligne const& p) { benchmark::DoNotOptimize (p.gain); });
}
} // namespace

BENCHMARK (analyseVoix)->Unit (benchmark::kMillisecond);
BENCHMARK (analyseBatterie)->Unit (benchmark::kMillisecond);
BENCHMARK (analyseHuitEssais)->Unit (benchmark::kMillisecond);
BENCHMARK (passeMoteur)->Unit (benchmark::kMillisecond);
