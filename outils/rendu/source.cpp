/*
 * Gives memory clips and audio files one forward-reading interface that delivers float samples,
 * one array per channel. ouvrirSource accepts regular files only, reads the header itself, then
 * picks a reader: raw access for little-endian float, the framework's decoder for the other
 * formats whose header it understands, libsndfile for the rest. lireDebut copies the start of a
 * source into a Son, and chargerSon uses it to load a whole file. The streams opened on one file
 * share a descriptor through dup, which is why they read by explicit position.
 */
#include "outils/rendu/source.h"

#include "commun/francais.h"
#include "outils/rendu/entete_son.h"
#include "outils/rendu/fichier_sortie.h"
#include "outils/rendu/source_sndfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace rendu
{
namespace
{
using quilmar::francais::fr;

// Holds a reference, not a copy: the Son must outlive the source and keep its size meanwhile.
class SourceMemoire : public Source
{
public:
    explicit SourceMemoire (Son const& s) : son (s)
    {
        canaux = s.audio.getNumChannels();
        frequence = s.frequence;
        longueur = s.audio.getNumSamples();
        format = "audio";
    }
    bool lire (float* const* dest, int n) override
    {
        // All or nothing: with 100 frames and position at 90, a request for 20 is refused, nothing
        // is copied and position stays at 90.
        if (n < 0 || position + n > longueur)
            return false;
        for (int c = 0; c < canaux; ++c)
            std::memcpy (dest[c], son.audio.getReadPointer (c, (int) position), sizeof (float) * (size_t) n);
        position += n;
        return true;
    }

private:
    Son const& son;
    juce::int64 position = 0;
};

// The constructor leaves canaux and longueur unset; ouvrirSource fills them in before handing the
// source over, and lire depends on both.
class SourceCadre : public Source
{
public:
    explicit SourceCadre (std::unique_ptr<juce::AudioFormatReader> l) : lecteur (std::move (l)) {}
    bool lire (float* const* dest, int n) override
    {
        if (position + n > longueur || ! lecteur->read (dest, canaux, position, n))
            return false;
        position += n;
        return true;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> lecteur;
    juce::int64 position = 0;
};

// A file already opened and checked as a regular file, read by position.
class FluxLecture : public juce::InputStream
{
public:
    // Takes over the descriptor and closes it in the destructor. A negative one, from a failed
    // dup, makes an empty stream whose reads return 0.
    explicit FluxLecture (int descripteur) : fd (descripteur)
    {
        struct stat etat {};
        if (fd >= 0 && ::fstat (fd, &etat) == 0)
            taille = (juce::int64) etat.st_size;
    }
    ~FluxLecture() override
    {
        if (fd >= 0)
            ::close (fd);
    }
    bool ouvert() const { return fd >= 0; }
    juce::int64 getTotalLength() override { return taille; }
    bool isExhausted() override { return position >= taille; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 p) override
    {
        // A position past the end is brought back to the end and still counts as a success.
        position = juce::jlimit<juce::int64> (0, taille, p);
        return fd >= 0;
    }
    int read (void* dest, int n) override
    {
        if (fd < 0 || n <= 0)
            return 0;
        int fait = 0;
        while (fait < n)
        {
            // pread leaves the descriptor's own offset alone. Descriptors made by dup share that
            // offset, so with plain read the header check and the sample readers would move each
            // other.
            const auto k = ::pread (fd, static_cast<char*> (dest) + fait, (size_t) (n - fait), (off_t) position);
            // A signal may interrupt the call before it has read a byte; that is no end of file,
            // so it is tried again.
            if (k < 0 && errno == EINTR)
                continue;
            // End of file or an error: the caller gets a short count and has to compare it with
            // what it asked for.
            if (k <= 0)
                break;
            fait += (int) k;
            position += k;
        }
        return fait;
    }

private:
    int fd;
    juce::int64 taille = 0, position = 0;
};

// Little-endian float frames read as they lie: the framework has no 64-bit float WAV reader,
// and for 32-bit float its reader goes through a small buffer and a generic conversion, which
// the render tool's own output format would pay on every frame of a long file.
class SourceFlottante : public Source
{
public:
    // The stream must already stand on the first sample byte. lire keeps no count of frames, so
    // staying within longueur is up to the caller; it fails only when the stream runs short.
    SourceFlottante (std::unique_ptr<FluxLecture> f, int octetsParEchantillon) : flux (std::move (f)), taille (octetsParEchantillon) {}
    bool lire (float* const* dest, int n) override
    {
        for (int fait = 0; fait < n;)
        {
            // Slices bound the byte buffer whatever n is: 40000 frames are read as 16384, 16384
            // and 7232.
            const int m = std::min (trancheBrute, n - fait);
            const int octets = m * canaux * taille;
            tampon.resize ((size_t) octets);
            // Slices before the failing one are already in dest, so its content is not to be used
            // after a false.
            if (flux->read (tampon.data(), octets) != octets)
                return false;
            auto const* p = tampon.data();
            // Samples are interleaved: in 64-bit stereo, the right sample of frame 3 starts at
            // byte (3 * 2 + 1) * 8 = 56.
            if (taille == 8)
                for (int i = 0; i < m; ++i)
                    for (int c = 0; c < canaux; ++c)
                        dest[c][fait + i] = (float) echantillon<double> (p + (size_t) (i * canaux + c) * 8);
            else if (canaux == 2)
                for (int i = 0; i < m; ++i)
                {
                    dest[0][fait + i] = echantillon<float> (p + (size_t) i * 8);
                    dest[1][fait + i] = echantillon<float> (p + (size_t) i * 8 + 4);
                }
            else
                for (int i = 0; i < m; ++i)
                    for (int c = 0; c < canaux; ++c)
                        dest[c][fait + i] = echantillon<float> (p + (size_t) (i * canaux + c) * 4);
            fait += m;
        }
        return true;
    }

private:
    // Builds the integer from little-endian bytes, then copies its bits into the float. This works
    // on any host byte order and for an address that is not aligned, which a pointer cast would
    // not.
    template <typename Flottant>
    static Flottant echantillon (unsigned char const* p)
    {
        Flottant x;
        if constexpr (sizeof (Flottant) == 8)
        {
            const auto brut = (juce::uint64) juce::ByteOrder::littleEndianInt64 (p);
            std::memcpy (&x, &brut, sizeof x);
        }
        else
        {
            const auto brut = (juce::uint32) juce::ByteOrder::littleEndianInt (p);
            std::memcpy (&x, &brut, sizeof x);
        }
        return x;
    }

    static constexpr int trancheBrute = 16384;   // frames a read
    std::unique_ptr<FluxLecture> flux;
    int taille;
    std::vector<unsigned char> tampon;
};
} // namespace

std::unique_ptr<Source> sourceMemoire (Son const& son) { return std::make_unique<SourceMemoire> (son); }

// fichier is what gets opened, nom is what the messages show. In the branches handled here, source
// is assigned only at the very end, so a failure leaves the caller's pointer as it was.
juce::Result ouvrirSource (juce::File const& fichier, juce::String const& nom, std::unique_ptr<Source>& source)
{
    auto pasOrdinaire = [&nom] {
        return juce::Result::fail (fr ("pas un fichier ordinaire : ") + nom
                                   + fr (" (tube, socket ou périphérique : Vantelor ne lit que des fichiers)"));
    };
    // A FIFO or a device would block open or read forever: never opened at all, and if one is
    // swapped in after this look, opened without waiting and refused all the same.
    struct stat avant {};
    // A failed stat is not reported here: open fails in turn and gives the reason. Directories
    // also pass, to be refused further down as not found.
    if (::stat (fichier.getFullPathName().toRawUTF8(), &avant) == 0 && ! S_ISREG (avant.st_mode) && ! S_ISDIR (avant.st_mode))
        return pasOrdinaire();
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal of the process.
    const int fd = ::open (fichier.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        // Copied at once, before another call can change errno.
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            return juce::Result::fail ("fichier introuvable : " + nom);
        return juce::Result::fail ("impossible de lire " + nom + " (" + raisonSysteme (e) + ")");
    }
    struct stat etat {};
    // This looks at what was really opened, not at the path again. etat starts zeroed, so if fstat
    // fails the file is not taken for a directory.
    if (::fstat (fd, &etat) != 0 || ! S_ISREG (etat.st_mode))
    {
        const bool dossier = S_ISDIR (etat.st_mode);
        ::close (fd);
        if (dossier)
            return juce::Result::fail ("fichier introuvable : " + nom);
        return pasOrdinaire();
    }
    // Each call gives a stream its own duplicate to close, so fd stays valid until this function
    // closes it.
    auto flux = [fd] { return std::make_unique<FluxLecture> (::dup (fd)); };

    Entete entete;
    if (lireEntete (*flux(), entete).failed())
    {
        // not WAV nor AIFF: libsndfile's, once what the header claims has been checked against the file
        if (auto r = verifierLongueurDeclaree (*flux(), nom); r.failed())
        {
            ::close (fd);
            return r;
        }
        // fd is passed on still open: past the checks above, this is the one path that does not
        // close it here.
        return ouvrirSndfile (fd, (juce::int64) etat.st_size, fichier, nom, source);
    }
    // Two streams, because the framework's reader takes one over while the raw reader may need the
    // other. Both duplicates exist before fd is closed and survive it.
    std::unique_ptr<FluxLecture> lecture (flux()), brute (flux());
    ::close (fd);

    // W64 and friends share no magic with these; libsndfile would pad a truncated file
    // silently, hence the check of our own first.
    if (auto r = verifierEntete (entete, nom); r.failed())
        return r;

    // Whole frames only: 1003 bytes at 8 bytes a frame give 125 frames, and the last 3 bytes are
    // left out.
    const auto trames = entete.octetsAnnonces / entete.octetsParTrame();
    if (trames == 0)
        return juce::Result::fail ("fichier vide : " + nom);

    std::unique_ptr<Source> s;
    const bool flottant = entete.codage == Entete::Codage::flottant && ! entete.grosBoutiste;
    // Moves brute away, so it can run only once; its two callers are in branches that exclude each
    // other.
    auto sourceBrute = [&] {
        if (! brute->ouvert() || ! brute->setPosition ((juce::int64) entete.debutDonnees))
            return juce::Result::fail ("lecture interrompue : " + nom);
        s = std::make_unique<SourceFlottante> (std::move (brute), (int) entete.bits / 8);
        return juce::Result::ok();
    };
    if (flottant && entete.bits == 64)
    {
        if (auto r = sourceBrute(); r.failed())
            return r;
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> lecteur (formats.createReaderFor (std::move (lecture)));
        if (lecteur == nullptr)
            return juce::Result::fail ("format illisible : " + nom + " (" + entete.conteneur + fr (" que le décodeur refuse)"));
        // The decoder must see the same sound the header announced, and no more than the file holds.
        if (lecteur->numChannels != entete.canaux || lecteur->lengthInSamples != (juce::int64) trames
            || lecteur->bitsPerSample != entete.bits)
            return juce::Result::fail ("format illisible : " + nom + fr (" (en-tête incohérent)"));
        // the framework's reader has seen the file as we did; its frames are read directly
        if (flottant && entete.bits == 32)
        {
            if (auto r = sourceBrute(); r.failed())
                return r;
        }
        else
            s = std::make_unique<SourceCadre> (std::move (lecteur));
    }
    // Common to the readers built above, whose constructors know none of this. It must be set
    // before the first lire, which loops over canaux.
    s->canaux = (int) entete.canaux;
    s->frequence = entete.frequence;
    s->longueur = (juce::int64) trames;
    s->format = entete.conteneur;
    source = std::move (s);
    return juce::Result::ok();
}

// Reads at most maximum frames from where the source stands, so a source already read from does
// not start again at its beginning. The messages carry no file name: the callers add it.
juce::Result lireDebut (Source& source, juce::int64 maximum, Son& son)
{
    // 2^31 - 1 less 2^20, that is 2146435071 frames, as buffers are indexed by int.
    const auto plafond = (juce::int64) std::numeric_limits<int>::max() - (1 << 20);
    // The source's own reason, when it has one, replaces the general message.
    auto lecture = [&source] (juce::String const& quoi) {
        return juce::Result::fail (source.raison.isNotEmpty() ? source.raison : quoi);
    };
    // Growing keeps the frames already read. A failed allocation becomes an ordinary failure, with
    // the buffer emptied.
    auto reserver = [&] (juce::int64 n) {
        try
        {
            son.audio.setSize (source.canaux, (int) n, true);
            return juce::Result::ok();
        }
        catch (std::bad_alloc const&)
        {
            son.audio.setSize (0, 0);
            return juce::Result::fail (fr ("mémoire insuffisante (") + juce::String ((double) n * source.canaux * 4.0 / (1 << 20), 0) + " Mo)");
        }
    };
    son.frequence = source.frequence;

    if (source.longueurEstimee)
    {
        // Grown as the decoder goes, up to `maximum`: the estimate may be short, long or absent.
        juce::int64 lues = 0, capacite = 0;
        const auto limite = std::min (maximum, plafond);
        for (;;)
        {
            // Falls to 0 once the limit is reached, which ends the loop without asking the decoder
            // for more.
            const int tranche = (int) std::min<juce::int64> (1 << 18, limite - lues);
            if (tranche <= 0)
                break;
            if (lues + tranche > capacite)
            {
                // Doubling limits the number of copies: the capacity goes 262144, 524288, 1048576
                // frames, and never beyond limite.
                capacite = std::min (limite, std::max (2 * capacite, lues + tranche));
                if (auto r = reserver (capacite); r.failed())
                    return r;
            }
            float* dest[2];
            // Fetched again for each slice, since growing the buffer may have moved its memory.
            for (int c = 0; c < source.canaux; ++c)
                dest[c] = son.audio.getWritePointer (c, (int) lues);
            // A negative count is an error; a count below tranche is the end of the sound, whose
            // frames are kept.
            const int k = source.lireJusqua (dest, tranche);
            if (k < 0)
                return lecture ("lecture interrompue");
            lues += k;
            if (k < tranche)
                break;
        }
        // A caller that wanted more than the ceiling gets a refusal instead of a sound cut short
        // without notice; one with a lower maximum simply stops there.
        if (lues >= plafond && maximum > plafond)
            return juce::Result::fail ("fichier trop long");
        // The last argument keeps the memory in place, so trimming the spare room needs no new
        // allocation outside reserver.
        son.audio.setSize (source.canaux, (int) lues, true, false, true);
        if (lues == 0)
            return juce::Result::fail ("fichier vide");
        return juce::Result::ok();
    }

    // Being shorter than maximum is no error: 10 s at 48000 Hz with a 25 s limit reads 480000
    // frames.
    const auto n = std::min (source.longueur, maximum);
    if (n > plafond)
        return juce::Result::fail ("fichier trop long");
    if (auto r = reserver (n); r.failed())
        return r;
    if (! source.lire (son.audio.getArrayOfWritePointers(), (int) n))
        return lecture ("lecture interrompue");
    return juce::Result::ok();
}

// Loads the whole sound. A known length that is too great is refused before memory is asked for;
// with an estimated one, the ceiling in lireDebut decides while reading.
juce::Result chargerSon (juce::File const& fichier, juce::String const& nomAffiche, Son& son)
{
    std::unique_ptr<Source> source;
    if (auto r = ouvrirSource (fichier, nomAffiche, source); r.failed())
        return r;
    // Room left for the latency tail in an int-indexed buffer.
    if (source->longueur > (juce::int64) std::numeric_limits<int>::max() - (1 << 20))
        return juce::Result::fail ("fichier trop long : " + nomAffiche);
    // an estimate is no limit: the decoder says where the sound ends
    const auto maximum = source->longueurEstimee ? std::numeric_limits<juce::int64>::max() : source->longueur;
    if (auto r = lireDebut (*source, maximum, son); r.failed())
        return juce::Result::fail (r.getErrorMessage() + " : " + nomAffiche);
    return juce::Result::ok();
}
} // namespace rendu
