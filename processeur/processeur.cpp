/*
 * Runs the host's audio through the gate engine in place and ties the engine to the display, the
 * automatic analyses, the network member and the parameters. Both process callbacks take a mono or
 * stereo view of the host's buffer, let the captures hear the input, look for a sidechain, then
 * hand everything to traiterMoteur, which works slice by slice and feeds the display when someone
 * is looking. prepareToPlay sizes the engine first, because the display needs its latency. Other
 * threads meet the audio thread through atomics, such as the count of open views and the display's
 * counters. Construction puts the callbacks in place before the member's thread starts, and
 * destruction cuts that link first.
 */
#include "processeur/processeur.h"

#include "commun/cpu.h"
#include "editeur/editeur.h"
#include "reseau/brancher.h"

#include <cmath>
#include <cstring>

namespace
{
// One pass over the input for the meters and the display: the block's peak over all n
// samples and channels, and each of its last m samples' peak over the channels (the display's
// input delay needs no more). Compiled twice, for any x86-64 and with AVX2 where the
// processor has it (the same bits either way). A NaN sample never makes the block's peak.
inline __attribute__ ((always_inline)) float picsCorps (float* dest, float const* const* canaux, int nbCanaux, int n,
                                                       int m) noexcept
{
    typedef float Huit __attribute__ ((vector_size (32)));
    typedef int Masque __attribute__ ((vector_size (32)));
    // All bits but the sign: the AND below gives an absolute value without a branch, and leaves a
    // NaN a NaN.
    const Masque sansSigne = Masque {} + 0x7fffffff;
    float const* a = canaux[0];
    float const* b = canaux[nbCanaux > 1 ? 1 : 0];   // mono: the channel against itself
    // std::max (|a|, |b|) lane by lane (written out, not returned: a vector return is ABI-bound)
    const auto huit = [&] (int i, Huit& p) __attribute__ ((always_inline)) {
        Huit u, v;
        // Copied by memcpy because a slice may start at an address that is not a multiple of 32.
        std::memcpy (&u, a + i, sizeof u);
        std::memcpy (&v, b + i, sizeof v);
        u = (Huit) ((Masque) u & sansSigne);
        v = (Huit) ((Masque) v & sansSigne);
        // Same operand order as std::max in the scalar version, so both agree even on a NaN: one
        // in a stays, one in b is dropped.
        p = u < v ? v : u;
    };
    const auto un = [&] (int i) __attribute__ ((always_inline)) { return std::max (std::abs (a[i]), std::abs (b[i])); };

    Huit vmax = {};
    float crete = 0.0f;
    // Samples before this index count for the block's peak only; from it on they are also written
    // to dest. Needs 0 <= m <= n. With n = 20 and m = 5 it is 15: one group of eight, seven single
    // samples, then samples 15 to 19 go to dest[0] to dest[4]. With m = 0 dest is never touched.
    const int garde = n - m;
    int i = 0;
    for (; i + 8 <= garde; i += 8)
    {
        Huit p;
        huit (i, p);
        // The running maximum stands on the left of the test: a comparison with NaN is false, so
        // the old maximum is kept. Swapping the operands would let a NaN in.
        vmax = vmax < p ? p : vmax;
    }
    for (; i < garde; ++i)
        crete = crete < un (i) ? un (i) : crete;
    // Starts exactly at garde, since the single steps above closed the gap, so dest fills from
    // index 0 without a hole.
    for (; i + 8 <= n; i += 8)
    {
        Huit p;
        huit (i, p);
        std::memcpy (dest + (i - garde), &p, sizeof p);
        vmax = vmax < p ? p : vmax;
    }
    for (; i < n; ++i)
    {
        const float p = un (i);
        dest[i - garde] = p;
        crete = crete < p ? p : crete;
    }
    // Folds the eight lanes into the scalar peak. Lanes never fed are still zero, so a block under
    // eight samples gives the right result too.
    for (int k = 0; k < 8; ++k)
        crete = crete < vmax[k] ? vmax[k] : crete;
    return crete;
}

float picsBase (float* dest, float const* const* canaux, int nbCanaux, int n, int m) noexcept
{
    return picsCorps (dest, canaux, nbCanaux, n, m);
}

#if defined(__x86_64__) || defined(__i386__)
// The body is forced inline, so it is compiled here with AVX2 instructions. Calling this on a
// processor without them would crash; pics is the one place that chooses.
__attribute__ ((target ("avx2"))) float picsAvx2 (float* dest, float const* const* canaux, int nbCanaux, int n, int m) noexcept
{
    return picsCorps (dest, canaux, nbCanaux, n, m);
}
// Asked while the library loads, so the audio thread never meets the first asking.
const bool avecAvx2 = quilmar::cpu::avx2();
#else
float picsAvx2 (float* dest, float const* const* canaux, int nbCanaux, int n, int m) noexcept
{
    return picsCorps (dest, canaux, nbCanaux, n, m);
}
const bool avecAvx2 = false;
#endif

float pics (float* dest, float const* const* canaux, int nbCanaux, int n, int m) noexcept
{
    return (avecAvx2 ? picsAvx2 : picsBase) (dest, canaux, nbCanaux, n, m);
}
} // namespace

GateProcessor::GateProcessor (bool rejoindreLeReseau)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Entree", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Sortie", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parametres (*this, nullptr, "VANTELOR", reglages()),
      membre ("Vantelor", "plugin", JucePlugin_VersionString)
{
    // Reading takes the counters: each exchange puts zero back, so a reading covers only what came
    // since the previous one. The date of the last signal is merely loaded, as it has to survive
    // from one reading to the next. The sources capture this object, so the thread must end before
    // the members it reads.
    filMesures = std::make_unique<quilmar::reseau::FilMesures> (membre, quilmar::reseau::FilMesures::Sources {
        [this] {
            quilmar::reseau::Compteurs c;
            c.creteEntree = affichage.creteEntree.exchange (0.0f);
            c.creteReduction = affichage.creteReduction.exchange (0.0f);
            c.cumulReduction = affichage.cumulReduction.exchange (0.0);
            c.cumulOuvert = affichage.cumulOuvert.exchange (0.0);
            c.nbColonnes = affichage.nbColonnes.exchange (0);
            c.nbEchantillons = affichage.nbEchantillons.exchange (0);
            c.dernierSignalMs = affichage.dernierSignalMs.load();
            return c;
        },
        [this] { return chef.dateDemande(); },
        [this] { return chef.etat(); } });
    filMesures->startThread (juce::Thread::Priority::low);

    juce::PluginHostType hote;
    juce::String nom = hote.getHostDescription();
    membre.logiciel = nom.isEmpty() ? juce::String ("Unknown") : nom;

    // Every callback is in place before the member's thread can deliver anything.
    quilmar::reseau::brancher (membre, parametres);
    automatique.calcul = [this] (juce::AudioBuffer<float> const& b, double f) { return analyserPourAuto (b, f); };
    chef.mesure = [this] (juce::AudioBuffer<float> const& b, double f, juce::var const& d) {
        return analyserPourChef (b, f, d);
    };
    membre.surMessage = [this] (juce::var const& m) { chef.recevoir (m, parametres); };
    membre.surLiaison = [this] { filMesures->notify(); };
    // Without the network everything above is still wired; only the member's thread is not
    // started.
    if (rejoindreLeReseau)
        membre.startThread (juce::Thread::Priority::low);
}

GateProcessor::~GateProcessor()
{
    // The link goes before the controllers, so no hub message reaches one being destroyed;
    // the member itself (track name, lock) lives on for their last analysis. It goes before
    // the measurement thread too, which it wakes when it links.
    membre.arreter();
    filMesures.reset();
    // Stopped by hand while the members are all still alive, so no later tick starts during their
    // destruction.
    chef.stopTimer();
}

// Works on the notes that processBlock gathers in releveAuto, cut into slices at the capture's
// rate, and on the track name as it stands when the analysis runs.
quilmar::autoreglage::Resultat GateProcessor::analyserPourAuto (juce::AudioBuffer<float> const& capture, double frequence)
{
    const auto releve = releveAuto.enTranches (frequence);
    return quilmar::autoreglage::analyserCapture (capture, frequence, membre.pisteActuelle(), releve, nullptr);
}

// The hub's counterpart of analyserPourAuto, with its own notes so that neither analysis disturbs
// the other. A demand without "instrument" gives an empty text to optionsChef. The analysis is
// kept in a variable because the record needs both it and the result drawn from it.
juce::var GateProcessor::analyserPourChef (juce::AudioBuffer<float> const& capture, double frequence,
                                          juce::var const& demande)
{
    const auto releve = releveChef.enTranches (frequence);
    const auto piste = membre.pisteActuelle();
    const auto options = quilmar::autoreglage::optionsChef (demande.getProperty ("instrument", {}).toString());
    const auto analyse = gate::analyser (capture, frequence, piste, &releve, &options);
    return quilmar::autoreglage::enregistrement (analyse, quilmar::autoreglage::resultatDe (analyse));
}

Vue GateProcessor::vue()
{
    regards.fetch_add (1);
    // Owns nothing: the pointer serves only to run its deleter, which takes the count back down
    // when the last copy of the view goes. Two calls to vue() give 2, and dropping one view leaves
    // 1, so traiterMoteur keeps feeding the display. The view must not outlive the processor,
    // since the deleter and the callbacks both reach into it.
    std::shared_ptr<void> regard (&regards, [] (std::atomic<int>* r) { r->fetch_sub (1); });
    return { parametres,
             affichage,
             [this] { return membre.connecte.load(); },
             [this] { return moteur.lateralBranche.load (std::memory_order_relaxed); },
             [this] { return moteur.porteOuverte.load (std::memory_order_relaxed); },
             [this] { return Vue::Auto { automatique.etat.load(), automatique.longueurCapture(), automatique.position.load() }; },
             [this] { return automatique.texte(); },
             [this] { automatique.cliquer (parametres); },
             std::move (regard) };
}

juce::AudioProcessorEditor* GateProcessor::createEditor()
{
    return new GateEditor (*this);
}

// The host's block size is not used, as traiterMoteur cuts blocks of any length into slices. The
// engine comes first: its latency is known only once it has the sample rate.
void GateProcessor::prepareToPlay (double sampleRate, int)
{
    moteur.preparer (sampleRate);
    if (moteur.latence() != getLatencySamples())
        setLatencySamples (moteur.latence());
    affichage.preparer (sampleRate, moteur.latence());

    auto* entree = getBus (true, 0);
    // A missing main bus counts as mono, and more than two channels as stereo, matching what
    // vueDuBus hands out.
    const int canaux = juce::jlimit (1, 2, entree != nullptr ? entree->getNumberOfChannels() : 1);
    automatique.preparer (sampleRate, canaux);
    chef.autoInterne.preparer (sampleRate, canaux);
}

// Main input and output must be the same, mono or stereo. The sidechain may be off, or be mono or
// stereo whatever the main bus is: a mono track with a stereo sidechain passes, mono in with
// stereo out does not.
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
        auto const& lat = layouts.getChannelSet (true, 1);
        if (lat.size() >= 1 && ! monoOuStereo (lat))
            return false;
    }
    return true;
}

gate::Reglages GateProcessor::reglagesDuMoment() const noexcept
{
    return suivi.calculer();
}

// Gives pointers into the host's own buffer, so whatever is written through them is the output. On
// false the caller returns at once and the buffer stays as it came. In mono canaux[1] is null.
bool GateProcessor::vueDuBus (juce::AudioBuffer<float>& tampon, float* (&canaux)[2], int& nbCanaux, int& n)
{
    n = tampon.getNumSamples();
    auto* entree = getBus (true, 0);
    // The smaller of the two counts, so neither a short buffer nor a sidechain channel is taken
    // for a main one.
    const int c = std::min (entree != nullptr ? entree->getNumberOfChannels() : 0, tampon.getNumChannels());
    if (n <= 0 || c <= 0)
        return false;

    // Hosts may hand null channels (an unconnected LV2 port): nothing to process then.
    for (int ch = 0; ch < c; ++ch)
        if (tampon.getReadPointer (ch) == nullptr)
            return false;

    nbCanaux = std::min (c, 2);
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
    // Refers to the host's samples without copying them.
    juce::AudioBuffer<float> vue (canaux, nbCanaux, n);

    // No play head, or no position: counted as running.
    bool arrete = false;
    if (auto* tete = getPlayHead())
        if (auto position = tete->getPosition())
            arrete = ! position->getIsPlaying() && ! position->getIsRecording();
    // The notes and captures must come before traiterMoteur, which overwrites these same samples
    // with the output.
    releveAuto.noter (vue, nbCanaux, ecouteAuto(), arrete);
    releveChef.noter (vue, nbCanaux, ecouteChef(), arrete);
    automatique.ecouter (vue);
    chef.autoInterne.ecouter (vue);

    float const* lateraux[2] {};
    int nbLateraux = 0;
    lateral (tampon, lateraux, nbLateraux);

    const float crete = traiterMoteur (vue, nbCanaux, suivi.courants(), lateraux, nbLateraux);
    // The clock is read only when the input's peak passes the threshold; otherwise the date given
    // is zero.
    affichage.noterEntree (crete, crete > Affichage::seuilSignal ? juce::Time::getMillisecondCounterHiRes() : 0.0);
}

void GateProcessor::processBlockBypassed (juce::AudioBuffer<float>& tampon, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals sansDenormaux;

    float* canaux[2] {};
    int nbCanaux = 0, n = 0;
    if (! vueDuBus (tampon, canaux, nbCanaux, n))
        return;
    juce::AudioBuffer<float> vue (canaux, nbCanaux, n);
    automatique.ecouter (vue);
    chef.autoInterne.ecouter (vue);

    float const* lateraux[2] {};
    int nbLateraux = 0;
    lateral (tampon, lateraux, nbLateraux);

    // A copy, so the three changes last for this block and the followed settings stay as they are.
    // The engine still runs on the signal and the sidechain, and its state goes on through the
    // bypass.
    auto r = suivi.courants();
    r.mix = 0.0f;
    r.sortie = 0.0f;
    r.ecoute = false;
    traiterMoteur (vue, nbCanaux, r, lateraux, nbLateraux);
}

// All or nothing: either each channel wanted, two at most, is found, or the count is 0 and both
// pointers are null. The pointers aim into the host's buffer and hold for this block only.
void GateProcessor::lateral (juce::AudioBuffer<float>& tampon, float const* (&pointeurs)[2], int& nombre)
{
    nombre = 0;
    pointeurs[0] = pointeurs[1] = nullptr;
    if (getBusCount (true) < 2 || lateralDebranche.load (std::memory_order_relaxed))
        return;
    auto* bus = getBus (true, 1);
    if (bus == nullptr || bus->getNumberOfChannels() == 0)
        return;

    // The sidechain's channels follow the main input's in the same buffer: with a stereo main bus
    // the first is at index 2.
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
    // A stereo sidechain with only its left port connected stops at 1 of 2, and is then treated as
    // no sidechain.
    if (nombre < voulu)
    {
        nombre = 0;
        pointeurs[0] = pointeurs[1] = nullptr;
    }
}

// Returns the peak of the input, not of the output. The scratch arrays are filled again for each
// slice, so a slice must be passed to the display before the next one begins.
float GateProcessor::traiterMoteur (juce::AudioBuffer<float>& vue, int nbCanaux, gate::Reglages const& r,
                                    float const* const* lateraux, int nbLateraux)
{
    const int total = vue.getNumSamples();
    // This and regarde are read once per block: an editor opening halfway cannot make some slices
    // go to ajouterBloc and others to reposer.
    const bool alimenter = alimenterAffichage.load (std::memory_order_relaxed);
    // Nobody looks without an editor or a hub: the columns wait, only their phase and the
    // input delay move on, so the display takes up where it would have been.
    const bool regarde = regards.load (std::memory_order_relaxed) > 0 || membre.connecte.load (std::memory_order_relaxed);
    if (alimenter && regarde)
        affichage.reprendre();
    const int retard = (int) affichage.retardEntree.size();
    gate::Traces traces;
    traces.gain = scratchGain;
    traces.detecteur = scratchDetecteur;
    traces.ouvert = scratchOuvert;

    float crete = 0.0f;
    for (int debut = 0; debut < total; debut += tailleTranche)
    {
        const int n = std::min (tailleTranche, total - debut);
        float* tranche[2] = { vue.getWritePointer (0) + debut,
                              nbCanaux > 1 ? vue.getWritePointer (1) + debut : nullptr };
        float const* lat[2] = { nbLateraux > 0 ? lateraux[0] + debut : nullptr,
                                nbLateraux > 1 ? lateraux[1] + debut : nullptr };
        // the display's input peaks, when it takes them, come out of the same pass
        const int m = ! alimenter ? 0 : regarde ? n : std::min (n, retard);
        // Has to precede moteur.traiter, which replaces the input in place.
        crete = std::max (crete, pics (scratchEntree, tranche, nbCanaux, n, m));
        if (! alimenter)
        {
            moteur.traiter (tranche, nbCanaux, n, r, lat, nbLateraux, nullptr);
            continue;
        }
        if (! regarde)
        {
            moteur.traiter (tranche, nbCanaux, n, r, lat, nbLateraux, nullptr);
            affichage.reposer (scratchEntree, m, n);
            continue;
        }
        moteur.traiter (tranche, nbCanaux, n, r, lat, nbLateraux, &traces);
        // The same samples now hold the output; only the peaks per sample matter here, so the
        // returned one is dropped.
        pics (scratchSortie, tranche, nbCanaux, n, n);
        affichage.ajouterBloc (scratchEntree, scratchSortie, scratchGain, scratchDetecteur, scratchOuvert, n);
    }
    if (alimenter && regarde)
        affichage.publier (total);
    return crete;
}

void GateProcessor::updateTrackProperties (TrackProperties const& proprietes)
{
    // An empty name is ignored, and the member keeps the last one it was given.
    if (proprietes.name.isEmpty())
        return;
    membre.nommerPiste (proprietes.name);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller becomes the owner. The default argument decides whether this instance joins the
    // network.
    return new GateProcessor();
}
