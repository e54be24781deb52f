#pragma once

#include "processeur/processeur.h"

// Settings typed on the command line, "id=valeur", in each parameter's own units.
namespace rendu
{
// A value typed in the parameter's own units, checked against its range.
juce::Result lireValeur (juce::RangedAudioParameter const&, juce::String const& texte, float& valeur);
// "id=valeur": sets the parameter through the parameter state, as a host would.
juce::Result appliquerReglage (GateProcessor&, juce::String const& reglage);

// What lireValeur takes for this parameter, as the help and the refusals say it.
juce::String formesAcceptees (juce::RangedAudioParameter const&);
// Words that the parameter's own text parser understands beyond plain numbers ("-inf", "off"...).
bool motDuParametre (juce::String const& id, juce::String const& texte);
} // namespace rendu
