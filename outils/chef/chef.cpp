/*
 * Hands the command-line arguments, read as UTF-8, and the standard streams to chef::executer.
 */
#include "outils/chef/chef_lib.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return chef::executer (arguments, std::cin, std::cout, std::cerr);
}
