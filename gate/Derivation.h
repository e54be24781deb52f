#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "gate/Analyse.h"

#include <functional>
#include <utility>
#include <vector>

namespace gate
{

// Second half of analyser: settings of the type's family, then a threshold tried on the capture.
// `niveaux` is the level curve through the type's filters.
void deriver (AnalyseAuto& analyse, double profondeurMin, double profondeurMax,
              std::vector<double> const& niveaux, juce::AudioBuffer<float> const& tampon, double frequence);

// Expansion ratio for voices, basses and instruments: steeper when the threshold sits close to the noise.
double ratioDe (double plage, double seuil, double bruit);

// Release of a percussive track from how long its loud hits take to fall under the closing level.
double relachePercussive (std::vector<double> const& niveaux, double utile, double seuil, double hysteresis);

// Windows that are quiet, and were quiet for the 400 ms before and the 10 ms after.
std::vector<bool> marquerBruit (std::vector<double> const& niveaux, double bruit);

struct Essai
{
    double ouvertBruit = 0.0;   // share of noise samples the gate let through
    double coupeUtile = 0.0;    // share of useful samples the gate turned down
};

// One simulated pass of the gate over the capture with these settings.
Essai essayerSeuil (juce::AudioBuffer<float> const& tampon, double frequence, Reglages const& reglages,
                    std::vector<double> const& niveaux, std::vector<bool> const& bruitees, double utile);

// Moves the threshold 2 dB at a time, at most eight trials, and returns the one decided.
// `dernier` receives the outcome of the last trial that ran.
double chercherSeuil (double seuil, double utile, double bruit, double hysteresis,
                      std::function<Essai (double)> const& essayer, Essai& dernier);

} // namespace gate
