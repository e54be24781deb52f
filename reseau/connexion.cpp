/*
 * Joins a Liaison to its Membre: received frames are parsed and routed by type to the member's
 * callbacks, and a lost link clears the member's connected flag.
 */
#include "reseau/connexion.h"

#include "reseau/messages.h"

namespace quilmar::reseau
{

Membre::Connexion::Connexion (Membre& m) : membre (m), liaison (m.surFilMessages)
{
    // Both callbacks are set before connecter starts the reading thread that uses them.
    liaison.surTrame = [this] (juce::MemoryBlock const& bloc) { messageRecu (bloc); };
    liaison.surPerte = [this] { connexionPerdue(); };
}

bool Membre::Connexion::connecter (int port)
{
    return liaison.connecter ("127.0.0.1", port, 250);
}

void Membre::Connexion::connexionPerdue()
{
    membre.connecte.exchange (false);
}

void Membre::Connexion::messageRecu (juce::MemoryBlock const& bloc)
{
    const auto message = lireJson (bloc.getData(), bloc.getSize());
    const auto type = typeDe (message);
    if (type == "regler")
    {
        Regler r;
        // A "regler" message that cannot be read is dropped here and does not reach surMessage.
        if (! lireRegler (message, r))
            return;
        auto const& appliquer = r.brut ? membre.surReglerBrut : membre.surRegler;
        if (appliquer)
            appliquer (r.parametre, r.valeur);
    }
    else if (type != "bienvenue" && membre.surMessage)
        membre.surMessage (message);
}

} // namespace quilmar::reseau
