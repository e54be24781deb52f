/*
 * Runs an interleaved stream through a GateProcessor in blocks of at most `bloc` frames. preparer
 * fixes the layout and the number of frames to drop; traiter cuts a piece into blocks for
 * passerBloc, which copies in, processes, and writes out at the running position rendus. finir
 * pushes silence down the same path and closes the stream. No method here takes verrou, so callers
 * sharing a gate between threads must hold it.
 */
#include "python/porte.h"

#include "commun/francais.h"
#include "outils/rendu/reglages.h"

#include <algorithm>

namespace vantelor
{
using quilmar::francais::fr;

Porte::Porte (double frequence, int canaux, bool aligne, int tailleBloc)
    : processeur (std::make_unique<GateProcessor> (false)), fs (frequence), nCanaux (canaux), bloc (tailleBloc), aligner (aligne)
{
    // Starts without a sidechain; traiter prepares again when the first piece brings one.
    preparer (0);
}

juce::Result Porte::preparer (int canauxLateral)
{
    auto ensemble = [] (int c) {
        return c == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
    if (prepare)
    {
        // Another layout before the first sample: a fresh processor with the same settings, so
        // nothing of the first preparation is left in it.
        auto neuf = std::make_unique<GateProcessor> (false);
        for (auto* id : IDS)
        {
            auto* p = neuf->parametres.getParameter (id);
            p->setValueNotifyingHost (processeur->parametres.getParameter (id)->getValue());
        }
        processeur = std::move (neuf);
    }
    juce::AudioProcessor::BusesLayout disposition;
    disposition.inputBuses.add (ensemble (nCanaux));
    disposition.outputBuses.add (ensemble (nCanaux));
    // JUCE expects one layout entry per input bus, so those not in use are listed as disabled.
    for (int b = 1; b < processeur->getBusCount (true); ++b)
        disposition.inputBuses.add (b == 1 && canauxLateral > 0 ? ensemble (canauxLateral) : juce::AudioChannelSet::disabled());
    if (! processeur->setBusesLayout (disposition))
        return juce::Result::fail (fr ("le plug-in refuse cette disposition de canaux"));

    // prepareToPlay does not store the rate and block size in the JUCE base class, so they are set
    // first.
    processeur->setRateAndBufferSizeDetails (fs, bloc);
    processeur->prepareToPlay (fs, bloc);
    processeur->alimenterAffichage = false;   // no window watches it

    canauxLat = canauxLateral;
    lat = std::max (0, processeur->getLatencySamples());
    // processBlock shares one buffer for input and output, so it needs the larger count: a mono
    // main with a stereo sidechain and a mono output takes 3 channels.
    canauxHote = std::max (processeur->getTotalNumInputChannels(), processeur->getTotalNumOutputChannels());
    premierLateral = canauxLateral > 0 ? processeur->getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;
    hote.setSize (canauxHote, bloc);
    aRetirer = aligner ? lat : 0;
    prepare = true;
    return juce::Result::ok();
}

juce::Result Porte::regler (juce::String const& reglage)
{
    return rendu::appliquerReglage (*processeur, reglage);
}

float Porte::valeur (juce::String const& id)
{
    auto* p = processeur->parametres.getParameter (id);
    return p == nullptr ? 0.0f : p->convertFrom0to1 (p->getValue());
}

int Porte::latence() { return lat; }

// Ask before traiter, which lowers aRetirer. Aligned with a latency of 480, two pieces of 300
// return 0 then 120 frames, and finir returns 480: 600 in, 600 out. Unaligned, aRetirer is 0 and
// the output is 480 frames longer than the input.
int64_t Porte::sortiesPour (int64_t n) const { return n - std::min (aRetirer, n); }

// A stream shorter than the latency still owes frames here: after 300 in with a latency of 480,
// aRetirer is 180 and 300 come out.
int64_t Porte::sortiesFinales() const { return lat - std::min<int64_t> (aRetirer, lat); }

void Porte::passerBloc (float const* entree, float const* lateral, int m, float* sortie)
{
    // Clearing the buffer turns an absent main or sidechain input into silence; otherwise the last
    // block's samples would be processed again.
    hote.clear();
    if (entree != nullptr)
        for (int c = 0; c < nCanaux; ++c)
        {
            auto* d = hote.getWritePointer (c);
            for (int i = 0; i < m; ++i)
                d[i] = entree[(size_t) i * (size_t) nCanaux + (size_t) c];
        }
    if (lateral != nullptr)
        for (int c = 0; c < canauxLat; ++c)
        {
            auto* d = hote.getWritePointer (premierLateral + c);
            for (int i = 0; i < m; ++i)
                d[i] = lateral[(size_t) i * (size_t) canauxLat + (size_t) c];
        }
    // The view covers just m frames, so a short last block is processed at its own length, without
    // padding.
    juce::AudioBuffer<float> vue (hote.getArrayOfWritePointers(), canauxHote, 0, m);
    processeur->processBlock (vue, midi);
    midi.clear();

    // Frames still owed to the latency are dropped, as a host drops them.
    const int saut = (int) std::min<int64_t> (aRetirer, m);
    aRetirer -= saut;
    for (int c = 0; c < nCanaux; ++c)
    {
        auto const* s = hote.getReadPointer (c);
        for (int i = saut; i < m; ++i)
            sortie[(size_t) (rendus + i - saut) * (size_t) nCanaux + (size_t) c] = s[i];
    }
    rendus += m - saut;
}

juce::Result Porte::traiter (float const* entree, int64_t n, float const* lateral, int canauxLateral, float* sortie)
{
    if (termine)
        return juce::Result::fail (fr ("ce flux est fini : crée un nouveau Gate pour un autre"));
    if (lateral != nullptr && canauxLateral != canauxLat)
    {
        // Preparing again would lose the gate's state in mid-stream. A stream begun without a
        // sidechain has canauxLat at 0, so adding one later fails here as well; a null sidechain
        // is accepted at any point.
        if (entres > 0)
            return juce::Result::fail (fr ("le latéral garde le nombre de canaux de son premier morceau"));
        if (auto r = preparer (canauxLateral); r.failed())
            return r;
    }
    // Each call gets its own output buffer, so the write position restarts, while aRetirer carries
    // over between calls.
    rendus = 0;
    for (int64_t fait = 0; fait < n;)
    {
        const int m = (int) std::min<int64_t> (bloc, n - fait);
        passerBloc (entree + fait * nCanaux, lateral != nullptr ? lateral + fait * canauxLat : nullptr, m, sortie);
        fait += m;
    }
    entres += n;
    return juce::Result::ok();
}

juce::Result Porte::finir (float* sortie)
{
    if (termine)
        return juce::Result::fail (fr ("ce flux est fini : crée un nouveau Gate pour un autre"));
    rendus = 0;
    for (int fait = 0; fait < lat;)
    {
        const int m = std::min (bloc, lat - fait);
        passerBloc (nullptr, nullptr, m, sortie);
        fait += m;
    }
    termine = true;
    return juce::Result::ok();
}
} // namespace vantelor
