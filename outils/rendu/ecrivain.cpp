/*
 * Sends float audio to one output file through either a WAV or a FLAC encoder. Two small adapters
 * turn the stream calls of each library into calls on the same FichierSortie, whose failure state
 * is consulted after opening, writing and closing. The order is ouvrir, ecrire for each block,
 * then terminer, which closes the encoder before the file is put in place.
 */
#include "outils/rendu/ecrivain.h"

#include "commun/francais.h"
#include "outils/rendu/fichier_sortie.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace rendu
{
juce::String extension (FormatSortie f)
{
    return f == FormatSortie::flac16 || f == FormatSortie::flac24 ? "flac" : "wav";
}

namespace
{
using quilmar::francais::fr;

// The framework's WAV writer over our file: no buffer of its own, every byte checked.
class FluxSortie : public juce::OutputStream
{
public:
    // Only a reference is kept, so the FichierSortie has to outlive the stream and the WAV writer
    // that owns it.
    explicit FluxSortie (FichierSortie& f) : fichier (f) {}
    void flush() override {}
    bool setPosition (juce::int64 p) override { return fichier.positionner (p); }
    juce::int64 getPosition() override { return fichier.position(); }
    bool write (const void* octets, size_t n) override { return fichier.ecrire (octets, n); }

private:
    FichierSortie& fichier;
};

// libsndfile's FLAC writer over the same file.
struct EcritureVirtuelle
{
    static sf_count_t longueur (void* u) { return static_cast<FichierSortie*> (u)->longueur(); }
    // Turns the three seek origins into an absolute position: from position 100, SEEK_CUR with -20
    // gives 80. A refused move returns -1, which libsndfile takes as an error.
    static sf_count_t chercher (sf_count_t decalage, int depuis, void* u)
    {
        auto& f = *static_cast<FichierSortie*> (u);
        const auto p = depuis == SEEK_SET ? decalage : depuis == SEEK_CUR ? f.position() + decalage : f.longueur() + decalage;
        return f.positionner (p) ? p : -1;
    }
    static sf_count_t lire (void* dest, sf_count_t n, void* u) { return static_cast<FichierSortie*> (u)->lire (dest, n); }
    // All or nothing: a failed write reports 0 bytes, so libsndfile sees a short count.
    static sf_count_t ecrire (void const* octets, sf_count_t n, void* u)
    {
        return n > 0 && static_cast<FichierSortie*> (u)->ecrire (octets, (size_t) n) ? n : 0;
    }
    static sf_count_t dire (void* u) { return static_cast<FichierSortie*> (u)->position(); }
};
} // namespace

struct Ecrivain::Impl
{
    // Declared before wav so that it is destroyed after it; closing either encoder still writes
    // through this file.
    FichierSortie fichier;
    std::unique_ptr<juce::AudioFormatWriter> wav;
    SNDFILE* flac = nullptr;
    std::vector<float> entrelace;
    int canaux = 0;
    // Stays set once a write has failed: later calls to ecrire return at once and terminer refuses
    // to put the file in place.
    bool echec = false;
    juce::File cible;

    ~Impl()
    {
        // Whatever happened, the writers let go of the file before it is removed.
        if (flac != nullptr)
            sf_close (flac);
        wav.reset();
    }
};

Ecrivain::Ecrivain() : impl (std::make_unique<Impl>()) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
Ecrivain::~Ecrivain() = default;

void Ecrivain::limiterEssai (juce::int64 octets) { impl->fichier.limiteEssai = octets; }

// Empty when only the encoder failed, since the text comes from the file's own error.
juce::String Ecrivain::raisonEchec() const { return impl->fichier.enEchec() ? impl->fichier.messageEchec() : juce::String(); }

juce::Result Ecrivain::ouvrir (juce::File const& cible, FormatSortie format, int canaux, double frequence)
{
    if (cible.isDirectory())
        return juce::Result::fail ("la sortie est un dossier : " + cible.getFullPathName());
    if (! cible.getParentDirectory().isDirectory())
        return juce::Result::fail ("dossier introuvable : " + cible.getParentDirectory().getFullPathName());

    impl->cible = cible;
    impl->canaux = canaux;
    if (auto r = impl->fichier.ouvrir (cible); r.failed())
        return r;

    if (format == FormatSortie::flac16 || format == FormatSortie::flac24)
    {
        SF_INFO info {};
        info.channels = canaux;
        info.samplerate = (int) std::lround (frequence);
        info.format = SF_FORMAT_FLAC | (format == FormatSortie::flac16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        SF_VIRTUAL_IO v { EcritureVirtuelle::longueur, EcritureVirtuelle::chercher, EcritureVirtuelle::lire,
                          EcritureVirtuelle::ecrire, EcritureVirtuelle::dire };
        // The file's address is the user pointer that libsndfile hands back to each callback,
        // which is why they can cast it to FichierSortie.
        impl->flac = sf_open_virtual (&v, SFM_WRITE, &info, &impl->fichier);
        if (impl->flac == nullptr)
            return juce::Result::fail (impl->fichier.enEchec() ? impl->fichier.messageEchec()
                                                               : fr ("impossible d'écrire dans ") + cible.getParentDirectory().getFullPathName());
        // Overs are clipped, never wrapped round.
        sf_command (impl->flac, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return juce::Result::ok();
    }

    // What is neither pcm16 nor pcm24 gets 32 bits, which the framework's WAV writer stores as
    // float.
    const int bits = format == FormatSortie::pcm16 ? 16 : format == FormatSortie::pcm24 ? 24 : 32;
    juce::WavAudioFormat wav;
    auto flux = std::make_unique<FluxSortie> (impl->fichier);
    // The writer takes the stream over only on success. flux therefore keeps ownership until the
    // null test has passed, and frees the stream itself if creation failed.
    impl->wav.reset (wav.createWriterFor (flux.get(), frequence, (unsigned int) canaux, bits, {}, 0));
    if (impl->wav == nullptr)
        return juce::Result::fail (fr ("impossible d'écrire un WAV de ce format : ") + cible.getFileName());
    flux.release();
    // Creating the writer already puts a header in the file, so a write may have failed before any
    // sound arrives.
    if (impl->fichier.enEchec())
        return juce::Result::fail (impl->fichier.messageEchec());
    return juce::Result::ok();
}

bool Ecrivain::ecrire (float const* const* canaux, int n)
{
    if (impl->echec)
        return false;
    if (impl->wav != nullptr)
        impl->echec = ! impl->wav->writeFromFloatArrays (canaux, impl->canaux, n);
    else if (impl->flac != nullptr)
    {
        // libsndfile wants interleaved samples: in stereo, frame 3 of the right channel lands at 3
        // * 2 + 1 = 7. sf_writef_float counts frames, not samples, hence the comparison with n.
        impl->entrelace.resize ((size_t) (n * impl->canaux));
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < impl->canaux; ++c)
                impl->entrelace[(size_t) (i * impl->canaux + c)] = canaux[c][i];
        impl->echec = sf_writef_float (impl->flac, impl->entrelace.data(), n) != n;
    }
    else
        impl->echec = true;
    // libsndfile and the framework may keep a failed write to themselves: the file knows.
    impl->echec = impl->echec || impl->fichier.enEchec();
    return ! impl->echec;
}

// Closes the encoder first, because closing may still write, and only then asks the file about
// errors. A file error gives the most precise message. An encoder error the file knows nothing of
// abandons the output, and mettreEnPlace is reached only when both are content.
juce::Result Ecrivain::terminer()
{
    bool ok = ! impl->echec;
    if (impl->wav != nullptr)
        impl->wav.reset();   // writes the final header
    if (impl->flac != nullptr)
    {
        // sf_close stands on the left of && so that it runs even when an earlier write had failed.
        ok = sf_close (impl->flac) == 0 && ok;
        impl->flac = nullptr;
    }
    if (impl->fichier.enEchec())
        return juce::Result::fail (impl->fichier.messageEchec());
    if (! ok)
    {
        impl->fichier.abandonner();
        return juce::Result::fail (fr ("écriture interrompue : ") + impl->cible.getFullPathName());
    }
    return impl->fichier.mettreEnPlace();
}
} // namespace rendu
