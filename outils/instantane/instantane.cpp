/*
 * Passes the command line to instantane::executer as UTF-8 strings, prints its two texts on stdout
 * and stderr, and returns its code.
 */
#include "outils/instantane/instantane_lib.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    juce::String sortie, erreurs;
    const int code = instantane::executer (arguments, sortie, erreurs);
    std::cout << sortie.toRawUTF8();
    std::cerr << erreurs.toRawUTF8();
    return code;
}
