#pragma once

#include "reseau/Membre.h"
#include "reseau/liaison.h"

namespace quilmar::reseau
{
// The member's current link to the hub; passes each received message and the loss of the
// link on to its member.
class Membre::Connexion
{
public:
    explicit Connexion (Membre&);

    bool connecter (int port);
    bool envoyer (juce::MemoryBlock const& trame) { return liaison.envoyer (trame); }
    bool ouverte() const noexcept { return liaison.ouverte(); }
    int plusLongueAttente() const { return liaison.plusLongueAttente(); }

    // Message thread.
    void messageRecu (juce::MemoryBlock const&);
    // Reading thread: only the atomic flag moves, so a slow message thread cannot hold up
    // the next search.
    void connexionPerdue();

private:
    Membre& membre;
    Liaison liaison;
};
} // namespace quilmar::reseau
