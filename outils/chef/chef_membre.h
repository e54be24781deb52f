#pragma once

#include "outils/chef/chef_lib.h"
#include "outils/chef/chef_trames.h"

// One link of the hub, as its loop and its commands share it.
namespace chef
{
struct Chef::Membre
{
    int fd = -1;
    double arriveeMs = 0;

    // The loop's own.
    Decoupeur decoupeur;
    bool vu = false;   // a line was printed for it, so its end gets one too

    // Set by any thread, under verrou; the loop removes the link at the end of its turn.
    std::atomic<bool> ferme { false };
    juce::String raison;   // why the hub closed it, empty when the member left

    // Guarded by verrou.
    bool salue = false;
    std::vector<char> sortie;   // frames not yet taken by the socket, from sortieDebut
    size_t sortieDebut = 0;
    double sortieMs = 0;        // since when the queue has not moved
    juce::String id, piste, logiciel;
    juce::String ecoute;        // the listen state as the table shows it, empty for none
    double entree = 0, reduction = 0, ouvert = 0;
    double mesuresMs = 0;       // 0: no "mesures" yet

    size_t enAttente() const noexcept { return sortie.size() - sortieDebut; }
};
} // namespace chef
