// The render tool's file reading: any bytes as a .wav or .aiff file.
#include "commun.h"
#include "outils/rendu_lib.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    initialiserCadre();
    static const juce::File fichier = juce::File::createTempFile (".son");
    if (! fichier.replaceWithData (donnees, taille))
        return 0;
    rendu::Son son;
    auto r = rendu::chargerSon (fichier, "essai", son);
    if (r.wasOk())
    {
        // what was accepted is mono or stereo sound at a real rate, no longer than the file allows
        const int c = son.audio.getNumChannels();
        if (c < 1 || c > 2 || ! (son.frequence >= 8000.0 && son.frequence <= 768000.0)
            || (std::size_t) son.audio.getNumSamples() * (std::size_t) c > taille)
            std::abort();
    }
    return 0;
}
