#pragma once

#include "outils/rendu/options.h"
#include "outils/rendu/progres.h"

// One input to one output, start to end.
namespace rendu
{
// What a file's render has to say, kept until the batch is over so that the lines come out
// in the order of the inputs.
struct Rapport
{
    int code = 0;
    juce::String sortie, erreurs;
    bool interrompu = false;
};

// Settings, input and sidechain opened, the Auto listen when asked, the render written to
// `cible` and its summary. An empty `entree` is the demo clip. `progres` may be null.
Rapport rendreFichier (OptionsRendu const&, juce::String const& nomTape, juce::File const& entree, juce::File const& cible,
                       Progres* progres, int indice);
} // namespace rendu
