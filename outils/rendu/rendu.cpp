#include "outils/rendu/commande.h"
#include "outils/rendu/interruption.h"
#include "outils/rendu/progres.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <unistd.h>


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
    // Decoders print English on stderr (mpg123's warnings) and even on stdout (libsndfile's SDS
    // reader): both go to /dev/null, our own texts to copies of the real ones.
    const int nul = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    auto detourner = [nul] (int fd) {
        const int copie = ::fcntl (fd, F_DUPFD_CLOEXEC, 3);
        if (copie >= 0 && nul >= 0 && ::dup2 (nul, fd) >= 0)
            return copie;
        if (copie >= 0)
            ::close (copie);
        return fd;
    };
    const int sortieVraie = detourner (STDOUT_FILENO);
    const int erreurs = detourner (STDERR_FILENO);
    rendu::reglerSortieProgres (erreurs);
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
    ecrireTout (sortieVraie, sortie.toStdString());
    ecrireTout (erreurs, messages.toStdString());
    return code;
}
