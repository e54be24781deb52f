/*
 * Connects the host to the gate engine: declares buses and parameters, reports the latency and
 * processes audio in place. For each block, vueDuBus picks out the main channels, the two
 * listening taps and the input meter read them, and traiterMoteur runs the engine slice by slice
 * while feeding the display flux. The bypassed path uses the same engine with neutral settings and
 * skips the taps and the meter. prepareToPlay must come before either path, and settings are read
 * from cached atomics once per block.
 */
#include "plugin/processeur.h"

#include "plugin/PluginEditor.h"

#include <cmath>

namespace
{
// Quantise to the parameter's step, half away from zero, in single precision.
inline float auPas (float v, float pas) noexcept { return std::round (v / pas) * pas; }

// Takes the larger of -min and max, so a channel running from -0.8 to 0.5 gives 0.8.
float pic (float const* const* canaux, int nbCanaux, int n) noexcept
{
    float p = 0.0f;
    for (int c = 0; c < nbCanaux; ++c)
    {
        auto mm = juce::FloatVectorOperations::findMinAndMax (canaux[c], n);
        p = std::max (p, std::max (-mm.getStart(), mm.getEnd()));
    }
    return p;
}
} // namespace

GateProcessor::GateProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Entree", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Sortie", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parametres (*this, nullptr, "VANTELOR", reglages()),
      membre ("Vantelor", "plugin", "1.0.0")
{
    // Cached in the order of IDS, because instantane reads them by position: moving an identifier
    // in IDS without changing the indices there would feed the wrong setting.
    bruts.reserve (IDS.size());
    for (auto* id : IDS)
        bruts.push_back (parametres.getRawParameterValue (id));

    juce::PluginHostType hote;
    juce::String nom = hote.getHostDescription();
    membre.logiciel = nom.isEmpty() ? juce::String ("Unknown") : nom;
}

GateProcessor::~GateProcessor() = default;

juce::AudioProcessorEditor* GateProcessor::createEditor()
{
    return new GateEditor (*this);
}

void GateProcessor::prepareToPlay (double sampleRate, int)
{
    // The host's block size is ignored, since traiterMoteur cuts blocks of whatever length into
    // slices. The engine is prepared first because the latency and the rate given to flux are read
    // back from it.
    moteur.preparer (sampleRate, 0, 0);
    if (moteur.latence() != getLatencySamples())
        setLatencySamples (moteur.latence());
    flux.preparer (moteur.frequence(), moteur.latence());
}

bool GateProcessor::isBusesLayoutSupported (BusesLayout const& layouts) const
{
    auto const& entree = layouts.getMainInputChannelSet();
    auto const& sortie = layouts.getMainOutputChannelSet();
    auto monoOuStereo = [] (juce::AudioChannelSet const& s) {
        return s == juce::AudioChannelSet::mono() || s == juce::AudioChannelSet::stereo();
    };

    if (entree != sortie || entree.size() < 1 || ! monoOuStereo (entree))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        // A size of 0 is a disabled sidechain and is accepted. An enabled one may be mono or
        // stereo whatever the main bus is.
        auto const& lat = layouts.getChannelSet (true, 1);
        if (lat.size() >= 1 && ! monoOuStereo (lat))
            return false;
    }
    return true;
}

gate::Reglages GateProcessor::instantane() const noexcept
{
    // Each load stands alone, so a snapshot taken while the host changes several parameters can
    // mix old and new values.
    auto v = [this] (int i) { return bruts[(size_t) i]->load (std::memory_order_relaxed); };
    gate::Reglages r;
    // -40.04 is -400.4 steps of 0.1, rounded to -400, so the engine gets -40.0.
    r.seuil = auPas (v (0), 0.1f);
    r.plage = auPas (v (1), 0.1f);
    r.ratio = auPas (v (2), 0.01f);
    r.attaque = auPas (v (3), 0.01f);
    r.maintien = auPas (v (4), 0.1f);
    r.relache = auPas (v (5), 0.1f);
    r.hysteresis = auPas (v (6), 0.1f);
    r.anticipation = auPas (v (7), 0.1f);
    // A raw value above 0.5 gives 1; exactly 0.5 rounds to even, hence 0.
    r.detection = std::nearbyint ((double) v (8)) > 0 ? 1 : 0;
    r.hpf = auPas (v (9), 1.0f);
    r.lpf = auPas (v (10), 1.0f);
    r.ecoute = v (11) > 0.5f;
    r.externe = v (12) > 0.5f;
    r.mix = auPas (v (13), 1.0f);
    r.sortie = auPas (v (14), 0.1f);
    return r;
}

// On success `canaux` points into the host's own buffer, so writing through it is the output. On
// false the buffer is left as it came and the callers return at once.
bool GateProcessor::vueDuBus (juce::AudioBuffer<float>& tampon, float* (&canaux)[2], int& nbCanaux, int& n)
{
    n = tampon.getNumSamples();
    auto* entree = getBus (true, 0);
    const int c = std::min (entree != nullptr ? entree->getNumberOfChannels() : 0, tampon.getNumChannels());
    if (n <= 0 || c <= 0)
        return false;

    // Hosts may hand null channels (an unconnected LV2 port): nothing to process then.
    for (int ch = 0; ch < c; ++ch)
        if (tampon.getReadPointer (ch) == nullptr)
            return false;

    nbCanaux = std::min (c, 2);
    // Only two channels reach the engine; further ones are silenced rather than passed on
    // unprocessed.
    for (int ch = 2; ch < c; ++ch)
        juce::FloatVectorOperations::clear (tampon.getWritePointer (ch), n);
    canaux[0] = tampon.getWritePointer (0);
    canaux[1] = nbCanaux > 1 ? tampon.getWritePointer (1) : nullptr;
    return true;
}

void GateProcessor::processBlock (juce::AudioBuffer<float>& tampon, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals sansDenormaux;

    float* canaux[2] {};
    int nbCanaux = 0, n = 0;
    if (! vueDuBus (tampon, canaux, nbCanaux, n))
        return;
    juce::AudioBuffer<float> vue (canaux, nbCanaux, n);

    // No play head, or no position: counted as running.
    bool arrete = false;
    if (auto* tete = getPlayHead())
        if (auto position = tete->getPosition())
            arrete = ! position->getIsPlaying() && ! position->getIsRecording();
    // The taps, and the peak taken below, must read the block before traiterMoteur, which
    // overwrites the same samples.
    releveAuto.noter (vue, nbCanaux, ecouteAuto(), arrete);
    releveChef.noter (vue, nbCanaux, ecouteChef(), arrete);

    float const* lateraux[2] {};
    int nbLateraux = 0;
    lateral (tampon, lateraux, nbLateraux);

    flux.noterEntree (pic (canaux, nbCanaux, n), juce::Time::getMillisecondCounterHiRes());

    traiterMoteur (vue, nbCanaux, instantane(), lateraux, nbLateraux);
}

void GateProcessor::processBlockBypassed (juce::AudioBuffer<float>& tampon, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals sansDenormaux;

    float* canaux[2] {};
    int nbCanaux = 0, n = 0;
    if (! vueDuBus (tampon, canaux, nbCanaux, n))
        return;
    juce::AudioBuffer<float> vue (canaux, nbCanaux, n);

    float const* lateraux[2] {};
    int nbLateraux = 0;
    lateral (tampon, lateraux, nbLateraux);

    auto r = instantane();
    // Bypass still goes through the engine: returning the input untouched would put it ahead of
    // the latency reported to the host. Only this local copy of the settings changes, not the
    // parameters.
    r.mix = 0.0f;
    r.sortie = 0.0f;
    r.ecoute = false;
    traiterMoteur (vue, nbCanaux, r, lateraux, nbLateraux);
}

void GateProcessor::lateral (juce::AudioBuffer<float>& tampon, float const* (&pointeurs)[2], int& nombre)
{
    nombre = 0;
    pointeurs[0] = pointeurs[1] = nullptr;
    if (getBusCount (true) < 2)
        return;
    auto* bus = getBus (true, 1);
    if (bus == nullptr || bus->getNumberOfChannels() == 0)
        return;

    const int premier = getChannelIndexInProcessBlockBuffer (true, 1, 0);
    const int voulu = std::min (bus->getNumberOfChannels(), 2);
    for (int k = 0; k < voulu; ++k)
    {
        const int index = premier + k;
        // An LV2 host may leave the optional sidechain ports unconnected.
        if (index >= tampon.getNumChannels() || tampon.getReadPointer (index) == nullptr)
            break;
        pointeurs[k] = tampon.getReadPointer (index);
        nombre = k + 1;
    }
    // All or nothing: a stereo sidechain whose right channel is missing stops at nombre = 1, below
    // voulu = 2, and is treated as no sidechain at all.
    if (nombre < voulu)
    {
        nombre = 0;
        pointeurs[0] = pointeurs[1] = nullptr;
    }
}

void GateProcessor::traiterMoteur (juce::AudioBuffer<float>& vue, int nbCanaux, gate::Reglages const& r,
                                   float const* const* lateraux, int nbLateraux)
{
    const int total = vue.getNumSamples();
    gate::Traces traces;
    // The engine writes its traces into these same buffers for every slice, so flux.ajouterBloc
    // has to consume them before the next slice starts.
    traces.gain = scratchGain;
    traces.detecteur = scratchDetecteur;
    traces.ouvert = scratchOuvert;

    for (int debut = 0; debut < total; debut += tailleTranche)
    {
        const int n = std::min (tailleTranche, total - debut);
        float* tranche[2] = { vue.getWritePointer (0) + debut,
                              nbCanaux > 1 ? vue.getWritePointer (1) + debut : nullptr };
        // The input level is taken now because moteur.traiter replaces the samples in place. In
        // stereo the louder channel counts: -0.6 and 0.2 give 0.6.
        for (int i = 0; i < n; ++i)
            scratchEntree[i] = nbCanaux > 1 ? std::max (std::abs (tranche[0][i]), std::abs (tranche[1][i]))
                                            : std::abs (tranche[0][i]);

        // The sidechain advances with the main signal; a channel that is absent stays null.
        float const* lat[2] = { nbLateraux > 0 ? lateraux[0] + debut : nullptr,
                                nbLateraux > 1 ? lateraux[1] + debut : nullptr };
        moteur.traiter (tranche, nbCanaux, n, r, lat, nbLateraux, &traces);

        for (int i = 0; i < n; ++i)
            scratchSortie[i] = nbCanaux > 1 ? std::max (std::abs (tranche[0][i]), std::abs (tranche[1][i]))
                                            : std::abs (tranche[0][i]);
        flux.ajouterBloc (scratchEntree, scratchSortie, scratchGain, scratchDetecteur, scratchOuvert, n);
    }
    // Once for the whole block, after the last slice, so the totals are published together with
    // its full sample count.
    flux.publier (total);
}

void GateProcessor::updateTrackProperties (TrackProperties const& proprietes)
{
    membre.changerPiste (proprietes.name);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plug-in wrapper calls this to create an instance and takes ownership of it.
    return new GateProcessor();
}
