#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Pictures of the editor with no display: a real processor fed an audio file in real time by
// a host thread, the editor offscreen with its timers running, written as PNG at scale 1 and 2.
namespace instantane
{

struct OptionsInstantane
{
    juce::String entree;            // empty: the built-in demo clip
    bool bruit = false;             // --bruit: steady hiss instead (nothing for Auto to gate)
    bool boucle = false;            // --boucle: the input starts again at its end
    juce::String lateral;           // sidechain file; empty: no sidechain input
    juce::String sortie = "vantelor";   // writes <sortie>.png and <sortie>@2x.png
    double duree = -1.0;            // seconds until the picture; < 0: the input's length
    double clicAuto = -1.0;         // seconds at which the Auto button is clicked; < 0: never
    bool chef = false;              // --chef: a hub on the loopback port, so the member links
    bool sombre = false;            // --sombre: the dark palette
    int bloc = 512;
    bool aide = false;
    juce::StringArray reglages;     // "id=valeur"
};

juce::Result lireOptions (juce::StringArray const& arguments, OptionsInstantane&);
juce::String aide();

// Runs the message loop until the picture is taken. Returns the exit code.
int executer (juce::StringArray const& arguments, juce::String& sortie, juce::String& erreurs);

} // namespace instantane
