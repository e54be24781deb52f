/*
 * Records a few seconds of the playing track, analyses them on a worker thread and writes the
 * resulting settings into the parameters, keeping the old values so that another click restores
 * them. A click arms the listen, the audio thread fills the capture through ecouter, and a 100 ms
 * timer sees it end, starts the computation and later applies the result. The state in etat
 * decides what a click or a timer tick does. The audio path takes no lock and communicates through
 * atomics; the mutex covers the message, the sizing of the capture and its copy for the worker.
 */
#include "controleurs/autoreglage.h"

#include "commun/francais.h"

#include <cmath>

namespace quilmar::autoreglage
{
using francais::fr;

namespace
{
double maintenantMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

// Appends a block to the capture at position and returns the number of frames taken; 0 means the
// block was skipped or there was no room, and the caller leaves its position alone.
int capturer (juce::AudioBuffer<float> const& bloc, juce::AudioBuffer<float>& capture, int position) noexcept
{
    const int n = bloc.getNumSamples();
    const int canaux = bloc.getNumChannels();
    const int reste = capture.getNumSamples() - position;
    if (canaux <= 0 || n <= 0 || reste <= 0 || bloc.hasBeenCleared())
        return 0;

    float pic = 0.0f;
    for (int c = 0; c < canaux; ++c)
        pic = std::max (pic, bloc.getMagnitude (c, 0, n));
    // A block whose peak is under 0.001 (-60 dB) on every channel is skipped whole, so pauses take
    // no room in the capture.
    if (pic < 0.001f)
        return 0;

    // The last block is cut to fit: with 288000 samples and blocks of 512, 562 blocks fill 287744
    // and the next gives only 256.
    const int k = std::min (reste, n);
    // A mono block feeds both channels of a stereo capture; block channels beyond the capture's
    // are ignored.
    for (int c = 0; c < capture.getNumChannels(); ++c)
        capture.copyFrom (c, position, bloc, std::min (c, canaux - 1), 0, k);
    return k;
}

// Two seconds of sound are enough: 96000 frames at 48 kHz.
bool assezEntendu (int k, double frequence) noexcept { return k >= (int) (2.0 * frequence); }

Resultat analyserCapture (juce::AudioBuffer<float> const& capture, double frequence, juce::String const& piste,
                          std::array<double, 81> const& releve, gate::Options const* options)
{
    return resultatDe (gate::analyser (capture, frequence, piste, &releve, options));
}

void appliquer (juce::AudioProcessorValueTreeState& etat, Paires const& paires)
{
    // An id the tree does not know is skipped without a message. Values are in the parameter's own
    // units and are clamped to its range before being normalised.
    for (auto const& [id, valeur] : paires)
        if (auto* p = etat.getParameter (id))
        {
            auto const& plage = p->getNormalisableRange();
            const float v = valeur < plage.start ? plage.start : std::min (valeur, plage.end);
            // The gesture pair lets the host treat the change as one edit, for automation and
            // undo.
            p->beginChangeGesture();
            p->setValueNotifyingHost (plage.convertTo0to1 (v));
            p->endChangeGesture();
        }
}

//==============================================================================
class Auto::Fil : public juce::Thread
{
public:
    Fil (Auto& a, double f) : juce::Thread ("Vantelor Auto"), proprietaire (a), frequence (f) {}

    void run() override
    {
        Resultat r;
        try
        {
            // The worker reads its own copy, so the capture can be resized or refilled meanwhile.
            r = proprietaire.calcul (proprietaire.copieCalcul, frequence);
        }
        catch (...)
        {
            // An exception must not leave the thread; it becomes an error text that the timer
            // shows like any other failure.
            r = {};
            r.erreur = fr ("le calcul a échoué");
        }
        proprietaire.resultat = std::move (r);
        // Stored last, with release: once the timer reads true with acquire, it also sees the
        // complete result.
        proprietaire.calculFini.store (true, std::memory_order_release);
    }

private:
    Auto& proprietaire;
    double const frequence;
};

Auto::Auto() = default;

Auto::~Auto()
{
    // The timer goes first so that no tick can start another computation, then the wait has no
    // limit, because the worker holds a reference to this object.
    stopTimer();
    if (fil != nullptr)
        fil->waitForThreadToExit (-1);
}

void Auto::preparer (double f, int nbCanaux)
{
    // Six seconds of room: 288000 samples at 48 kHz. A rate of zero or less gives an empty
    // capture.
    const int lon = std::max (0, (int) std::ceil (6.0 * f));
    const int canaux = nbCanaux < 2 ? 1 : 2;
    std::lock_guard<std::mutex> garde (verrou);
    // A repeated call with the same setup returns here and leaves a listen in progress untouched.
    if (std::abs (f - frequence) <= 0.5 && canaux == capture.getNumChannels() && lon == capture.getNumSamples())
        return;
    enCapture.store (false);
    if (canaux != capture.getNumChannels() || lon != capture.getNumSamples())
    {
        capture.setSize (canaux, lon);
        captureEcrite = false;
    }
    frequence = f;
    position.store (0);
    longueur.store (lon);
}

// Does nothing until a click arms the capture. It disarms itself when the capture is full, and the
// timer reads the position to notice.
void Auto::ecouter (juce::AudioBuffer<float> const& bloc) noexcept
{
    if (! enCapture.load (std::memory_order_acquire))
        return;
    const int p = position.load (std::memory_order_relaxed);
    const int k = capturer (bloc, capture, p);
    if (k == 0)
        return;
    // Published after the samples are copied, so the position never counts frames not yet written.
    position.store (p + k, std::memory_order_release);
    if (p + k >= capture.getNumSamples())
        enCapture.store (false, std::memory_order_release);
}

void Auto::annoncer (juce::String const& texte)
{
    std::lock_guard<std::mutex> garde (verrou);
    message = texte;
}

juce::String Auto::texte()
{
    std::lock_guard<std::mutex> garde (verrou);
    return message;
}

void Auto::cliquer (juce::AudioProcessorValueTreeState& arbre)
{
    parametres = &arbre;
    switch (etat.load())
    {
        case repos:
        case echec:
            if (longueurCapture() == 0 || ! calcul)
            {
                echouer (fr ("le plugin n'est pas encore prêt : relance la lecture"));
                return;
            }
            // The position is reset and the pages are written before enCapture is raised, since
            // the audio thread may start copying at once.
            position.store (0);
            ecrireCapture();
            annoncer ({});
            debutMs = maintenantMs();
            etat.exchange (enEcoute);
            enCapture.store (true, std::memory_order_release);
            startTimer (100);
            return;

        case enEcoute:
            enCapture.store (false);
            etat.exchange (repos);
            stopTimer();
            annoncer (fr ("Auto arrêté."));
            return;

        case pose:
            // A click after a success works as an undo: the values saved just before the result
            // was applied go back.
            poser (avant);
            avant.clear();
            etat.exchange (repos);
            annoncer (fr ("Réglages d'avant l'Auto remis."));
            return;

        default:
            return;   // computing: the click waits for nothing
    }
}

void Auto::timerCallback()
{
    const int e = etat.load();
    if (e == enEcoute)
    {
        const int lon = longueurCapture();
        // Keeps waiting while the capture has room and 25 s have not passed. A listen that times
        // out is still used if it holds the two seconds required.
        if ((lon == 0 || position.load() < lon) && maintenantMs() - debutMs < 25000.0)
            return;
        enCapture.store (false);
        const int k = position.load();
        double f;
        {
            std::lock_guard<std::mutex> garde (verrou);
            f = frequence;
        }
        if (! assezEntendu (k, f))
        {
            echouer (fr ("je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto"));
            return;
        }
        // The state changes before the launch, so that if the thread cannot start, the failure
        // state set there is the one that stays.
        etat.exchange (enCalcul);
        lancerCalcul (k);
        return;
    }

    if (e == enCalcul)
    {
        if (! calculFini.load (std::memory_order_acquire))
            return;
        // The flag is raised just before run() returns; this waits for the thread to be truly
        // over.
        fil->waitForThreadToExit (-1);
        calculFini.store (false);
        if (resultat.erreur.isNotEmpty())
        {
            echouer (resultat.erreur);
            return;
        }
        // The present values are saved before they are overwritten, converted to the parameter's
        // own units because poser expects those.
        avant.clear();
        if (parametres != nullptr)
            for (auto const& [id, valeur] : resultat.reglages)
                if (auto* p = parametres->getParameter (id))
                    avant.emplace_back (id, p->convertFrom0to1 (p->getValue()));
        poser (resultat.reglages);
        annoncer (resultat.resume);
        etat.exchange (pose);
        stopTimer();
        return;
    }

    stopTimer();
}

void Auto::lancerCalcul (int k)
{
    double f;
    {
        std::lock_guard<std::mutex> garde (verrou);
        // preparer may have shortened the capture since k was read, so it is bounded again under
        // the lock.
        k = std::min (k, capture.getNumSamples());
        copieCalcul.setSize (capture.getNumChannels(), k, false, false, true);
        for (int c = 0; c < capture.getNumChannels(); ++c)
            copieCalcul.copyFrom (c, 0, capture, c, 0, k);
        f = frequence;
    }
    // The previous thread must have ended before its object is replaced and before the flag it
    // sets is lowered.
    if (fil != nullptr)
        fil->waitForThreadToExit (-1);

    calculFini.store (false);
    fil = std::make_unique<Fil> (*this, f);
    // Without a thread there is no analysis: the user sees it as a failed computation.
    if (! fil->startThread (juce::Thread::Priority::low))
        echouer (fr ("le calcul a échoué"));
}

void Auto::echouer (juce::String const& raison)
{
    // Capture is stopped before the failure is shown; the next click then starts a fresh listen,
    // as from rest.
    enCapture.store (false);
    annoncer ("Auto : " + raison + ".");
    etat.exchange (echec);
    stopTimer();
}

// A sized capture is memory the system has not yet given: the first write to each page
// faults. Written here, on the thread that arms the listen, those faults never fall on the
// audio thread's copies. Once per sizing, so an instance that never listens keeps none of it.
void Auto::ecrireCapture()
{
    std::lock_guard<std::mutex> garde (verrou);
    if (captureEcrite)
        return;
    // getWritePointer, not clear(): clear() skips a buffer it takes to be clear already,
    // which fresh pages may be.
    for (int c = 0; c < capture.getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (capture.getWritePointer (c), capture.getNumSamples());
    captureEcrite = true;
}

void Auto::poser (Paires const& paires)
{
    if (parametres != nullptr)
        appliquer (*parametres, paires);
}

} // namespace quilmar::autoreglage
