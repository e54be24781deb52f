// The editor's cost on the message thread: a full repaint with the display full of columns,
// and the 33 ms tick when nothing changed.
#include <benchmark/benchmark.h>

#include "editeur/editeur.h"
#include "processeur/processeur.h"

namespace
{
void remplir (GateProcessor& p)
{
    p.setRateAndBufferSizeDetails (48000.0, 480);
    p.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> b (p.getTotalNumInputChannels(), 480);
    juce::MidiBuffer m;
    juce::Random hasard (5);
    // 6 s of phrases and pauses: more than the plot's 880 columns.
    for (int k = 0; k < 600; ++k)
    {
        const float niveau = (k / 40) % 2 == 0 ? 0.4f : 0.003f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
                b.setSample (c, i, niveau * (hasard.nextFloat() * 2.0f - 1.0f));
        p.processBlock (b, m);
    }
}

// One full repaint, out of line so callgrind can count it alone:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*repeindreTout*' ...
__attribute__ ((noinline)) void repeindreTout (juce::Component& c, juce::Image& image)
{
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
}

// One tick and the repaint of the display's area as the window would do it (callgrind: '*uneImage*').
__attribute__ ((noinline)) void uneImage (GateEditor& editeur, juce::Image& image)
{
    editeur.timerCallback();
    juce::Graphics g (image);
    g.reduceClipRegion (editeur.ecran->getBounds());
    editeur.paintEntireComponent (g, true);
}

// VANTELOR_IMAGE_BANC=file.png keeps the last picture that was timed, to compare two builds: one
// benchmark at a time (--benchmark_filter), --benchmark_min_time=0 for the same number of frames.
void garderImage (juce::Image const& image)
{
    const auto chemin = juce::SystemStats::getEnvironmentVariable ("VANTELOR_IMAGE_BANC", {});
    if (chemin.isEmpty())
        return;
    juce::File fichier (juce::File::getCurrentWorkingDirectory().getChildFile (chemin));
    fichier.deleteFile();
    juce::FileOutputStream sortie (fichier);
    juce::PNGImageFormat().writeImageToStream (image, sortie);
}
} // namespace

static void editeurRepeintTout (benchmark::State& etat)
{
    GateProcessor p;
    remplir (p);
    GateEditor editeur (p);
    juce::Image image (juce::Image::ARGB, 1040, 680, true);
    {
        juce::Graphics g (image);
        editeur.paintEntireComponent (g, true);   // the decor's first rendering is not a repaint
    }
    for (auto _ : etat)
    {
        repeindreTout (editeur, image);
        benchmark::ClobberMemory();
    }
    garderImage (image);
}
BENCHMARK (editeurRepeintTout)->Unit (benchmark::kMillisecond);

static void ecranRepeint (benchmark::State& etat)
{
    GateProcessor p;
    remplir (p);
    GateEditor editeur (p);
    juce::Image image (juce::Image::ARGB, 1008, 236, true);
    for (auto _ : etat)
    {
        juce::Graphics g (image);
        editeur.ecran->paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (ecranRepeint)->Unit (benchmark::kMillisecond);

// What the window costs at 30 frames a second while audio plays: 33 ms of audio (7 new columns),
// the tick, and the repaint of the display's area as the window would do it.
static void ecranDefile (benchmark::State& etat)
{
    GateProcessor p;
    remplir (p);
    GateEditor editeur (p);
    juce::Image image (juce::Image::ARGB, 1040, 680, true);
    repeindreTout (editeur, image);
    juce::AudioBuffer<float> b (p.getTotalNumInputChannels(), 1584);
    juce::MidiBuffer m;
    juce::Random hasard (7);
    int bloc = 0;
    for (auto _ : etat)
    {
        etat.PauseTiming();
        const float niveau = (bloc++ / 30) % 2 == 0 ? 0.4f : 0.003f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1584; ++i)
                b.setSample (c, i, niveau * (hasard.nextFloat() * 2.0f - 1.0f));
        p.processBlock (b, m);
        etat.ResumeTiming();
        uneImage (editeur, image);
        benchmark::ClobberMemory();
    }
    garderImage (image);
}
BENCHMARK (ecranDefile)->Unit (benchmark::kMillisecond);

static void editeurTicSansChangement (benchmark::State& etat)
{
    GateProcessor p;
    remplir (p);
    GateEditor editeur (p);
    for (int k = 0; k < 80; ++k)   // let the meter settle
        editeur.timerCallback();
    int repeints = 0;
    for (auto _ : etat)
    {
        editeur.timerCallback();
        repeints += editeur.ecran->rafraichir() ? 1 : 0;
    }
    etat.counters["repeints"] = repeints;
}
BENCHMARK (editeurTicSansChangement)->Unit (benchmark::kMicrosecond);
