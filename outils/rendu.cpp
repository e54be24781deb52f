#include "outils/interruption.h"
#include "outils/rendu_lib.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace
{
void ecrireTout (int fd, std::string const& texte)
{
    for (size_t fait = 0; fait < texte.size();)
    {
        const auto k = ::write (fd, texte.data() + fait, texte.size() - fait);
        if (k <= 0)
            return;
        fait += (size_t) k;
    }
}
} // namespace

int main (int argc, char* argv[])
{
    // Decoders (mpg123 above all) print English warnings on stderr: they go to /dev/null, our
    // own messages to the real stderr through a copy of it.
    int erreurs = ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nul = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    if (erreurs >= 0 && nul >= 0 && ::dup2 (nul, STDERR_FILENO) >= 0)
        rendu::reglerSortieProgres (erreurs);
    else
        erreurs = STDERR_FILENO;
    if (nul >= 0)
        ::close (nul);
    rendu::installerInterruptions();

    // The parameter state runs a timer: the framework's singletons must exist.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    juce::String sortie, messages;
    const int code = rendu::executer (arguments, sortie, messages);
    std::cout << sortie.toStdString() << std::flush;
    ecrireTout (erreurs, messages.toStdString());
    return code;
}
