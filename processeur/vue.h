#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processeur/affichage.h"

#include <functional>
#include <memory>

// What the editor shows of the processor, and the Auto click it asks for: the processor fills
// these in, so the editor never holds the engine, the network member or the controllers.
struct Vue
{
    juce::AudioProcessorValueTreeState& parametres;
    Affichage const& affichage;                  // written by the audio thread, read without a lock

    std::function<bool()> relie;                 // linked to the hub
    std::function<bool()> lateralBranche;        // the host feeds the sidechain input
    std::function<bool()> porteOuverte;

    // The Auto button: its state (quilmar::autoreglage::Etat) and how far its capture got.
    struct Auto
    {
        int etat = 0;
        int longueur = 0, position = 0;
    };
    std::function<Auto()> etatAuto;
    std::function<juce::String()> texteAuto;     // the status line
    std::function<void()> cliquerAuto;

    // Held by the view and its copies: the display feed runs while any of them lives.
    std::shared_ptr<void> regard;
};
