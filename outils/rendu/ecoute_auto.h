#pragma once

#include "gate/Derivation.h"
#include "outils/rendu/source.h"
#include "processeur/processeur.h"

#include <array>

// `--auto`: a file heard, analysed and set the way the Auto button does it live.
namespace rendu
{
// What the Auto button would hear of a file: the first 6 s of sounding blocks (peak at or
// above -60 dBFS) in the capture, the quieter blocks in the survey, 25 s at most.
struct Ecoute
{
    juce::AudioBuffer<float> capture;   // only the captured samples
    std::array<double, 81> releve {};
};
juce::Result ecouterCommeAuto (Son const& entree, int bloc, Ecoute&);

// Analyses what was heard and sets the fifteen parameters as the Auto button does.
// Fills the summary; fails with the analysis's French sentence.
juce::Result reglerCommeAuto (GateProcessor&, Ecoute const&, double frequence, juce::String const& piste,
                              juce::String const& instrument, quilmar::autoreglage::Resultat&);

// The button's sentence for a failure, said of a file (`entendu`: the listen heard enough).
juce::String messageAutoPourFichier (juce::String const& message, bool entendu);
} // namespace rendu
