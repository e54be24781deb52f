// The render tool's file reading: any bytes as a sound file, whatever decoder takes them.
#include "commun.h"
#include "outils/rendu/source.h"

#include <cstdlib>

// libsndfile's Ogg Vorbis reader leaks its vorbis_info on some malformed streams (a few
// kilobytes, once per file opened): not ours to fix, and not what this target looks for.
extern "C" char const* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    initialiserCadre();
    static const juce::File fichier = juce::File::createTempFile (".son");
    if (! fichier.replaceWithData (donnees, taille))
        return 0;
    std::unique_ptr<rendu::Source> source;
    if (rendu::ouvrirSource (fichier, "essai", source).failed())
        return 0;
    // A compressed stream may decode to far more than its bytes: the render streams it, the
    // fuzzer only reads a bounded start.
    rendu::Son son;
    if (rendu::lireDebut (*source, 1 << 20, son).failed())
        return 0;
    // what was accepted is mono or stereo sound at a real rate; a PCM container we parse
    // ourselves holds no more frames than its bytes allow
    const int c = son.audio.getNumChannels();
    const bool pcm = ! source->longueurEstimee && (source->format == "WAV" || source->format == "RF64" || source->format.startsWith ("AIF"));
    if (c < 1 || c > 2 || ! (son.frequence >= 8000.0 && son.frequence <= 768000.0)
        || (pcm && (std::size_t) son.audio.getNumSamples() * (std::size_t) c > taille))
        std::abort();
    return 0;
}
