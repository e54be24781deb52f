#include "reseau/mesures.h"

#include "reseau/messages.h"

#include <cmath>

namespace quilmar::reseau
{
FilMesures::FilMesures (Membre& m, Sources s) : juce::Thread ("Vantelor mesures"), membre (m), sources (std::move (s))
{
}

FilMesures::~FilMesures()
{
    stopThread (2000);
}

void FilMesures::run()
{
    while (! threadShouldExit())
    {
        // Nobody to tell: asleep until the member links (it wakes this thread then).
        if (! membre.connecte.load())
        {
            wait (-1);
            if (threadShouldExit())
                break;
            // What gathered before the link is not news: a message covers one cycle at most.
            sources.relever();
            continue;
        }

        wait (300);
        if (threadShouldExit())
            break;
        const double maintenant = juce::Time::getMillisecondCounterHiRes();

        // Taken every cycle, so a message never covers more than one.
        const auto c = sources.relever();

        if (! membre.connecte.load())
            continue;

        const double demande = sources.dateDemande();
        const bool recente = demande > 0.0 && maintenant - demande < 120000.0;

        if (maintenant - c.dernierSignalMs < 1000.0 && c.nbColonnes > 0 && c.nbEchantillons > 0)
        {
            const float entree = c.creteEntree > 0.0f ? std::max (-150.0f, 20.0f * std::log10 (c.creteEntree)) : -150.0f;
            const auto etat = recente ? sources.etatEcoute() : juce::var();
            membre.envoyer (message::mesures (
                entree, (float) (c.cumulReduction / (double) c.nbColonnes), c.creteReduction,
                (float) (c.cumulOuvert * 100.0 / (double) c.nbEchantillons), recente ? &etat : nullptr));
        }
        else if (recente)
            membre.envoyer (message::ecouteChef (sources.etatEcoute()));
    }
}
} // namespace quilmar::reseau
