#include "processeur/processeur.h"

#include "commun/cpu.h"
#include "editeur/editeur.h"
#include "reseau/brancher.h"

#include <cmath>

namespace
{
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

// Each sample's peak over the channels, for the display; compiled twice, for any x86-64
// and with AVX2 where the processor has it (the same bits either way).
inline __attribute__ ((always_inline)) void picsCorps (float* dest, float* const* tranche, int nbCanaux, int n) noexcept
{
    if (nbCanaux > 1)
        for (int i = 0; i < n; ++i)
            dest[i] = std::max (std::abs (tranche[0][i]), std::abs (tranche[1][i]));
    else
        for (int i = 0; i < n; ++i)
            dest[i] = std::abs (tranche[0][i]);
}

void picsBase (float* dest, float* const* tranche, int nbCanaux, int n) noexcept { picsCorps (dest, tranche, nbCanaux, n); }

#if defined(__x86_64__) || defined(__i386__)
__attribute__ ((target ("avx2"))) void picsAvx2 (float* dest, float* const* tranche, int nbCanaux, int n) noexcept
{
    picsCorps (dest, tranche, nbCanaux, n);
}
// Asked while the library loads, so the audio thread never meets the first asking.
const bool avecAvx2 = quilmar::cpu::avx2();
#else
void picsAvx2 (float* dest, float* const* tranche, int nbCanaux, int n) noexcept { picsCorps (dest, tranche, nbCanaux, n); }
const bool avecAvx2 = false;
#endif

void pics (float* dest, float* const* tranche, int nbCanaux, int n) noexcept
{
    (avecAvx2 ? picsAvx2 : picsBase) (dest, tranche, nbCanaux, n);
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
    bruts.reserve (IDS.size());
    for (auto* id : IDS)
        bruts.push_back (parametres.getRawParameterValue (id));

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
    chef.stopTimer();
}

quilmar::autoreglage::Resultat GateProcessor::analyserPourAuto (juce::AudioBuffer<float> const& capture, double frequence)
{
    const auto releve = releveAuto.enTranches (frequence);
    return quilmar::autoreglage::analyserCapture (capture, frequence, membre.pisteActuelle(), releve, nullptr);
}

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

void GateProcessor::prepareToPlay (double sampleRate, int)
{
    moteur.preparer (sampleRate);
    if (moteur.latence() != getLatencySamples())
        setLatencySamples (moteur.latence());
    affichage.preparer (sampleRate, moteur.latence());

    auto* entree = getBus (true, 0);
    const int canaux = juce::jlimit (1, 2, entree != nullptr ? entree->getNumberOfChannels() : 1);
    automatique.preparer (sampleRate, canaux);
    chef.autoInterne.preparer (sampleRate, canaux);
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
        auto const& lat = layouts.getChannelSet (true, 1);
        if (lat.size() >= 1 && ! monoOuStereo (lat))
            return false;
    }
    return true;
}

gate::Reglages GateProcessor::reglagesDuMoment() const noexcept
{
    return reglagesDe ([this] (size_t i) { return bruts[i]->load (std::memory_order_relaxed); });
}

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
    releveAuto.noter (vue, nbCanaux, ecouteAuto(), arrete);
    releveChef.noter (vue, nbCanaux, ecouteChef(), arrete);
    automatique.ecouter (vue);
    chef.autoInterne.ecouter (vue);

    float const* lateraux[2] {};
    int nbLateraux = 0;
    lateral (tampon, lateraux, nbLateraux);

    affichage.noterEntree (pic (canaux, nbCanaux, n), juce::Time::getMillisecondCounterHiRes());

    traiterMoteur (vue, nbCanaux, reglagesDuMoment(), lateraux, nbLateraux);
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

    auto r = reglagesDuMoment();
    r.mix = 0.0f;
    r.sortie = 0.0f;
    r.ecoute = false;
    traiterMoteur (vue, nbCanaux, r, lateraux, nbLateraux);
}

void GateProcessor::lateral (juce::AudioBuffer<float>& tampon, float const* (&pointeurs)[2], int& nombre)
{
    nombre = 0;
    pointeurs[0] = pointeurs[1] = nullptr;
    if (getBusCount (true) < 2 || lateralDebranche.load (std::memory_order_relaxed))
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

    for (int debut = 0; debut < total; debut += tailleTranche)
    {
        const int n = std::min (tailleTranche, total - debut);
        float* tranche[2] = { vue.getWritePointer (0) + debut,
                              nbCanaux > 1 ? vue.getWritePointer (1) + debut : nullptr };
        float const* lat[2] = { nbLateraux > 0 ? lateraux[0] + debut : nullptr,
                                nbLateraux > 1 ? lateraux[1] + debut : nullptr };
        if (! alimenter)
        {
            moteur.traiter (tranche, nbCanaux, n, r, lat, nbLateraux, nullptr);
            continue;
        }
        if (! regarde)
        {
            const int m = std::min (n, retard);
            float* fin[2] = { tranche[0] + n - m, tranche[1] != nullptr ? tranche[1] + n - m : nullptr };
            pics (scratchEntree, fin, nbCanaux, m);
            moteur.traiter (tranche, nbCanaux, n, r, lat, nbLateraux, nullptr);
            affichage.reposer (scratchEntree, m, n);
            continue;
        }
        pics (scratchEntree, tranche, nbCanaux, n);
        moteur.traiter (tranche, nbCanaux, n, r, lat, nbLateraux, &traces);
        pics (scratchSortie, tranche, nbCanaux, n);
        affichage.ajouterBloc (scratchEntree, scratchSortie, scratchGain, scratchDetecteur, scratchOuvert, n);
    }
    if (alimenter && regarde)
        affichage.publier (total);
}

void GateProcessor::updateTrackProperties (TrackProperties const& proprietes)
{
    if (proprietes.name.isEmpty())
        return;
    membre.nommerPiste (proprietes.name);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GateProcessor();
}
