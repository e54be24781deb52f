#pragma once

#include "outils/rendu/rendu_fichier.h"

#include <vector>

// A batch: the inputs as typed, folders opened, each given its output, then rendered -j at a time.
namespace rendu
{
struct Tache
{
    juce::String nom;     // as the messages name the input
    juce::File fichier;   // none for the demo clip
    juce::File cible;
    juce::String refus;   // planned output clashes with a file the batch reads
};

struct Plan
{
    std::vector<Tache> taches;
    juce::StringArray illisibles;   // in a folder, audio files whose names are not UTF-8
};

// Fills `plan` and returns 0, or returns the exit code with its reason in `erreurs`, before
// anything is written. The folder files left out for their names are told in `erreurs` too.
int planifier (OptionsRendu const&, Plan&, juce::String& erreurs);

// Renders every task, o.taches at once; after a signal no new one starts. The reports come in
// the tasks' order.
std::vector<Rapport> rendreLot (OptionsRendu const&, std::vector<Tache> const&, Progres*);
} // namespace rendu
