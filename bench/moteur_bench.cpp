// Engine and processor cost per stereo frame at 48 kHz.
#include <benchmark/benchmark.h>

#include "gate/Moteur.h"
#include "processeur/processeur.h"

#include <cmath>
#include <vector>

namespace
{
constexpr int tailleBloc = 512;
constexpr double fs = 48000.0;

// Noise at a level that keeps the gate either open or closed for the whole run.
std::vector<float> bruit (int n, float niveau, unsigned graine)
{
    std::vector<float> v ((size_t) n);
    juce::Random alea ((juce::int64) graine);
    for (auto& x : v)
        x = niveau * (alea.nextFloat() * 2.0f - 1.0f);
    return v;
}

void compter (benchmark::State& etat, double trames)
{
    // The rate is frames per second and kInvert turns it over into seconds per frame: 1,000,000
    // frames in 0.02 s give 20e-9.
    etat.counters["ns/trame"] = benchmark::Counter (trames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Real time covered per second of computing: frames / 48000 per wall second.
    etat.counters["x temps reel"] = benchmark::Counter (trames / fs, benchmark::Counter::kIsRate);
}

void moteur (benchmark::State& etat, float niveau, int detection)
{
    const int n = 48000;
    auto g = bruit (n, niveau, 1), d = bruit (n, niveau, 2);
    gate::Moteur m;
    m.preparer (fs);
    gate::Reglages r;
    r.detection = detection;
    std::vector<float> bg (tailleBloc), bd (tailleBloc);
    double trames = 0;
    int pos = 0;
    for (auto _ : etat)
    {
        // The engine is handed these buffers to work on in place, so each pass starts again from
        // the untouched noise. The copy is part of the time measured.
        std::copy_n (g.begin() + pos, tailleBloc, bg.begin());
        std::copy_n (d.begin() + pos, tailleBloc, bd.begin());
        float* canaux[2] = { bg.data(), bd.data() };
        m.traiter (canaux, 2, tailleBloc, r, nullptr, 0, nullptr);
        benchmark::DoNotOptimize (bg.data());
        // The modulus keeps pos below 47488, so a block of 512 never reads past the 48000 samples.
        // After 47104 comes 47616, which wraps to 128: the next lap cuts the noise at other
        // points.
        pos = (pos + tailleBloc) % (n - tailleBloc);
        trames += tailleBloc;
    }
    compter (etat, trames);
}

void processeur (benchmark::State& etat)
{
    const int bloc = (int) etat.range (0);
    GateProcessor p;
    p.prepareToPlay (fs, bloc);
    juce::AudioBuffer<float> tampon (2, bloc);
    auto g = bruit (bloc, 0.5f, 3), d = bruit (bloc, 0.5f, 4);
    juce::MidiBuffer midi;
    double trames = 0;
    for (auto _ : etat)
    {
        // Refilled on each pass, since processBlock works on the buffer it is given and would
        // otherwise take its own output as input.
        tampon.copyFrom (0, 0, g.data(), bloc);
        tampon.copyFrom (1, 0, d.data(), bloc);
        p.processBlock (tampon, midi);
        benchmark::DoNotOptimize (tampon.getReadPointer (0));
        trames += bloc;
    }
    compter (etat, trames);
}
} // namespace

BENCHMARK_CAPTURE (moteur, ouvert_pic, 0.5f, 0);
BENCHMARK_CAPTURE (moteur, ferme_pic, 0.0001f, 0);
BENCHMARK_CAPTURE (moteur, ouvert_rms, 0.5f, 1);
BENCHMARK_CAPTURE (moteur, ferme_rms, 0.0001f, 1);
// Each Arg is a block length, read back through range (0), and shows how the fixed cost per call
// spreads over more frames.
BENCHMARK (processeur)->Arg (32)->Arg (512)->Arg (4096);
