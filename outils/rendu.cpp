#include "outils/rendu_lib.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char* argv[])
{
    // The parameter state runs a timer: the framework's singletons must exist.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    juce::String sortie, erreurs;
    const int code = rendu::executer (arguments, sortie, erreurs);
    std::cout << sortie.toStdString() << std::flush;
    std::cerr << erreurs.toStdString() << std::flush;
    return code;
}
