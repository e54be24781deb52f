#include "outils/rendu/passage.h"

#include "commun/francais.h"
#include "outils/rendu/interruption.h"
#include "outils/rendu/textes.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace rendu
{
namespace
{
using quilmar::francais::fr;

// A second thread that runs one job at a time while the caller works on something else:
// reading and writing overlap the gate, which stays on the caller's thread.
class Equipier
{
public:
    Equipier() : fil ([this] { boucle(); }) {}
    ~Equipier()
    {
        {
            std::lock_guard<std::mutex> garde (verrou);
            fin = true;
        }
        signal.notify_all();
        fil.join();
    }

    void lancer (std::function<void()> j)
    {
        {
            std::lock_guard<std::mutex> garde (verrou);
            travail = std::move (j);
        }
        signal.notify_all();
    }

    void attendre()
    {
        std::unique_lock<std::mutex> garde (verrou);
        signal.wait (garde, [this] { return ! travail; });
    }

private:
    void boucle()
    {
        std::unique_lock<std::mutex> garde (verrou);
        for (;;)
        {
            signal.wait (garde, [this] { return fin || travail; });
            if (! travail)
                return;
            garde.unlock();
            travail();
            garde.lock();
            travail = nullptr;
            signal.notify_all();
        }
    }

    std::mutex verrou;
    std::condition_variable signal;
    std::function<void()> travail;
    bool fin = false;
    std::thread fil;
};

// A run of consecutive host blocks: read ahead, processed, then written, each by its turn.
struct Lot
{
    juce::AudioBuffer<float> hote, entree;
    juce::int64 debut = 0;
    int longueur = 0;
};
} // namespace

juce::Result passer (GateProcessor& processeur, Source& entree, Source* lateral, int bloc, bool contourne,
                     Puits const& sortie, Mesureur* mesureur, std::function<void (double)> const& progres)
{
    const int canaux = entree.canaux;
    // The input's length, or -1 until a source of estimated length has reached its end.
    juce::int64 n = entree.longueurEstimee ? -1 : entree.longueur;
    const int canauxLateral = lateral != nullptr ? lateral->canaux : 0;
    const double fs = entree.frequence;

    if (canaux < 1 || canaux > 2 || canauxLateral > 2)
        return juce::Result::fail (fr ("Vantelor traite du mono ou de la stéréo"));
    if (n == 0)
        return juce::Result::fail (fr ("rien à rendre : l'entrée est vide"));
    if (bloc < 1 || bloc > blocMaximum)
        return juce::Result::fail (fr ("taille de bloc invalide : ") + juce::String (bloc));
    if (lateral != nullptr && lateral->frequence != fs)
        return juce::Result::fail (fr ("le fichier latéral est à ") + texteNombre (lateral->frequence, 0)
                                   + fr (" Hz et l'entrée à ") + texteNombre (fs, 0) + fr (" Hz : il faut la même fréquence"));

    auto ensemble = [] (int c) {
        return c == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
    juce::AudioProcessor::BusesLayout disposition;
    disposition.inputBuses.add (ensemble (canaux));
    disposition.outputBuses.add (ensemble (canaux));
    for (int b = 1; b < processeur.getBusCount (true); ++b)
        disposition.inputBuses.add (b == 1 && canauxLateral > 0 ? ensemble (canauxLateral)
                                                                : juce::AudioChannelSet::disabled());
    if (canauxLateral > 0 && processeur.getBusCount (true) < 2)
        return juce::Result::fail (fr ("le plug-in n'a pas d'entrée sidechain"));
    if (! processeur.setBusesLayout (disposition))
        return juce::Result::fail (fr ("le plug-in refuse cette disposition de canaux"));

    processeur.setRateAndBufferSizeDetails (fs, bloc);
    processeur.prepareToPlay (fs, bloc);
    // No window watches an offline render.
    const bool affichage = processeur.alimenterAffichage.exchange (false);

    // The host feeds L more samples of silence and drops the first L it gets back.
    const int latence = std::max (0, processeur.getLatencySamples());
    const int canauxHote = std::max (processeur.getTotalNumInputChannels(), processeur.getTotalNumOutputChannels());
    const int premierLateral = canauxLateral > 0 ? processeur.getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;
    // For the progress only: what the decoder announced when the length is not known yet, or
    // when it announced nothing, how far into the file it is.
    const auto totalPrevu = std::max<juce::int64> (1, (n >= 0 ? n : entree.longueur) + latence);
    const bool parOctets = n < 0 && entree.longueur <= 0;

    // Lots of whole host blocks, large enough that handing them between threads costs nothing.
    const int tailleLot = std::max (1, 32768 / bloc) * bloc;
    Lot lots[3];
    for (auto& lot : lots)
    {
        lot.hote.setSize (canauxHote, tailleLot);
        lot.entree.setSize (canaux, tailleLot);
    }

    // Reading and writing run on the other thread, one after the other: n is theirs while the
    // gate runs, and the gate's thread only looks at it between steps.
    juce::int64 lateralLu = 0;
    bool lateralFini = lateral == nullptr;
    auto lireLot = [&] (Lot& lot, juce::int64 numero) -> juce::Result {
        lot.debut = numero * tailleLot;
        // Only what the readers leave is cleared: the input's end and the latency, a short
        // sidechain, the channels nobody reads.
        auto effacer = [&lot, tailleLot] (int premier, int nombre, int depuis) {
            for (int c = premier; c < premier + nombre; ++c)
                juce::FloatVectorOperations::clear (lot.hote.getWritePointer (c, depuis), tailleLot - depuis);
        };
        if (n >= 0 && lot.debut >= n + latence)
        {
            lot.longueur = 0;
            return juce::Result::ok();
        }
        if (n < 0)
        {
            const int k = entree.lireJusqua (lot.hote.getArrayOfWritePointers(), tailleLot);
            if (k < 0)
                return juce::Result::fail (entree.raison.isNotEmpty() ? entree.raison : fr ("lecture interrompue"));
            effacer (0, canaux, k);
            if (k < tailleLot)
            {
                n = lot.debut + k;
                entree.longueur = n;
                if (n == 0)
                    return juce::Result::fail (fr ("rien à rendre : l'entrée est vide"));
            }
        }
        else
        {
            const int k = (int) juce::jlimit<juce::int64> (0, tailleLot, n - lot.debut);
            if (k > 0 && ! entree.lire (lot.hote.getArrayOfWritePointers(), k))
                return juce::Result::fail (entree.raison.isNotEmpty() ? entree.raison : fr ("lecture interrompue"));
            effacer (0, canaux, k);
        }
        lot.longueur = n < 0 ? tailleLot : (int) std::min<juce::int64> (tailleLot, n + latence - lot.debut);

        // The sidechain: never past the input's end plus the latency, silence after its own end.
        const auto finLateral = n < 0 ? lot.debut + lot.longueur : std::min (lot.debut + lot.longueur, n + latence);
        const int kl = lateralFini ? 0 : (int) juce::jlimit<juce::int64> (0, lot.longueur, finLateral - lot.debut);
        int lateralDansLot = 0;
        if (kl > 0)
        {
            float* dest[2] = { lot.hote.getWritePointer (premierLateral), canauxLateral > 1 ? lot.hote.getWritePointer (premierLateral + 1) : nullptr };
            int lus = kl;
            if (lateral->longueurEstimee)
                lus = lateral->lireJusqua (dest, kl);
            else
            {
                lus = (int) std::min<juce::int64> (kl, lateral->longueur - lateralLu);
                if (lus > 0 && ! lateral->lire (dest, lus))
                    lus = -1;
            }
            if (lus < 0)
                return juce::Result::fail (fr ("lecture interrompue du fichier latéral")
                                           + (lateral->raison.isNotEmpty() ? " (" + lateral->raison + ")" : juce::String()));
            lateralLu += lus;
            lateralFini = lus < kl;
            lateralDansLot = lus;
        }
        effacer (premierLateral, canauxLateral, lateralDansLot);
        for (int c = canaux; c < canauxHote; ++c)
            if (c < premierLateral || c >= premierLateral + canauxLateral)
                effacer (c, 1, 0);
        for (int c = 0; c < canaux; ++c)
            lot.entree.copyFrom (c, 0, lot.hote, c, 0, lot.longueur);
        return juce::Result::ok();
    };

    juce::MidiBuffer midi;
    auto traiterLot = [&] (Lot& lot) {
        for (int dans = 0; dans < lot.longueur; dans += bloc)
        {
            const int m = std::min (bloc, lot.longueur - dans);
            juce::AudioBuffer<float> vue (lot.hote.getArrayOfWritePointers(), canauxHote, dans, m);
            if (contourne)
                processeur.processBlockBypassed (vue, midi);
            else
                processeur.processBlock (vue, midi);
            midi.clear();
            if (progres)
                progres (parOctets && entree.partLue() >= 0.0 ? std::min (1.0, entree.partLue())
                                                              : std::min (1.0, (double) (lot.debut + dans + m) / (double) totalPrevu));
        }
    };

    // The input as it went in, held back by the latency for the measure: the frames of the
    // lots before that are still owed, then the lot's own.
    juce::AudioBuffer<float> retard (canaux, latence + tailleLot);
    retard.clear();
    int enRetard = 0;
    juce::int64 rendus = 0;
    auto ecrireLot = [&] (Lot const& lot) -> juce::Result {
        const int m = lot.longueur;
        // Frames before the latency are dropped; those past the input's end never come out.
        const int saut = (int) juce::jlimit<juce::int64> (0, m, latence - lot.debut);
        const int utiles = std::max (0, (int) (n < 0 ? m - saut : std::min<juce::int64> (m - saut, n - rendus)));
        const int duRetard = std::min (utiles, enRetard), duLot = utiles - duRetard;
        float const* sortis[2] = { lot.hote.getReadPointer (0, saut), lot.hote.getReadPointer (std::min (1, canaux - 1), saut) };
        if (mesureur != nullptr && duRetard > 0)
        {
            float const* entres[2] = { retard.getReadPointer (0), retard.getReadPointer (std::min (1, canaux - 1)) };
            mesureur->ajouter (entres, sortis, duRetard);
        }
        if (mesureur != nullptr && duLot > 0)
        {
            float const* entres[2] = { lot.entree.getReadPointer (0), lot.entree.getReadPointer (std::min (1, canaux - 1)) };
            float const* suite[2] = { sortis[0] + duRetard, sortis[1] + duRetard };
            mesureur->ajouter (entres, suite, duLot);
        }
        for (int c = 0; c < canaux; ++c)
        {
            std::memmove (retard.getWritePointer (c), retard.getReadPointer (c, duRetard), sizeof (float) * (size_t) (enRetard - duRetard));
            retard.copyFrom (c, enRetard - duRetard, lot.entree, c, duLot, m - duLot);
        }
        enRetard += m - utiles;
        if (utiles == 0)
            return juce::Result::ok();
        if (! sortie (sortis, utiles))
            return juce::Result::fail (fr ("écriture interrompue"));
        rendus += utiles;
        return juce::Result::ok();
    };

    // Step s: the gate runs lot s while the other thread writes lot s - 1, then reads lot s + 1.
    auto resultat = lireLot (lots[0], 0);
    {
        Equipier equipier;
        juce::int64 s = 0;
        for (; resultat.wasOk() && lots[s % 3].longueur > 0; ++s)
        {
            if (interruption() != 0)
            {
                resultat = juce::Result::fail ("interrompu");
                break;
            }
            auto& courant = lots[s % 3];
            auto& precedent = lots[(s + 2) % 3];
            auto& suivant = lots[(s + 1) % 3];
            juce::Result aCote = juce::Result::ok();
            equipier.lancer ([&, s] {
                if (s > 0)
                    aCote = ecrireLot (precedent);
                if (aCote.wasOk())
                    aCote = lireLot (suivant, s + 1);
            });
            traiterLot (courant);
            equipier.attendre();
            resultat = aCote;
        }
        if (resultat.wasOk() && s > 0)
            resultat = ecrireLot (lots[(s - 1) % 3]);
        if (resultat.wasOk() && rendus != n)
            resultat = juce::Result::fail (fr ("lecture interrompue"));
    }
    processeur.releaseResources();
    processeur.alimenterAffichage = affichage;
    return resultat;
}
} // namespace rendu
