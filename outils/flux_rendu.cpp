/*
 * Turns sound files into streams of float frames, runs them through a gate processor and writes
 * the result as WAV or FLAC. ouvrirSource chooses a decoder from the header and hands back a
 * Source; rendreFlux pulls lots of frames from it, processes them on the caller's thread and
 * passes them to a sink while a second thread reads and writes. Ecrivain puts blocks of frames
 * into the output file and needs ouvrir, then ecrire, then terminer, which closes the encoder
 * before the file is put in place. Mesureur receives matching input and output frames for peaks
 * and mean reduction, and lireDebut loads the start of a source into memory instead. Sources of
 * estimated length are read with lireJusqua until they end, the others with lire and an exact
 * count.
 */
#include "outils/flux_rendu.h"

#include "outils/entete_son.h"
#include "outils/rendu_lib.h"

#include "outils/fichier_sortie.h"
#include "outils/interruption.h"

#include <sndfile.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>

namespace rendu
{
namespace
{
// juce::String's plain char constructor expects ASCII, so messages with accents or other UTF-8
// characters go through here.
juce::String fr (char const* texte) { return juce::String::fromUTF8 (texte); }

// Frames decoded per turn. It bounds the scratch buffers whatever n the caller asks for: 4096
// stereo frames of doubles take 4096 * 2 * 8 = 65536 bytes.
constexpr int trancheLecture = 4096;

// Serves a sound already in memory. It holds a reference to the Son and copies from it on each
// read, so the Son must outlive the source and keep its size.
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
        // A request running past the end is refused whole, with nothing copied and the position
        // unchanged.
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

// Wraps a framework reader and owns it. lire depends on canaux and longueur, which ouvrirSource
// fills in after construction.
class SourceCadre : public Source
{
public:
    explicit SourceCadre (std::unique_ptr<juce::AudioFormatReader> l) : lecteur (std::move (l)) {}
    bool lire (float* const* dest, int n) override
    {
        // The bound is tested here because the framework's reader fills frames past its end with
        // silence and would still report success.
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
    // Takes ownership of the descriptor and closes it on destruction. A failed dup may be passed
    // in as -1: the length then stays 0, read returns 0 and ouvert says false.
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
        // Clamped to the file: asking for 500 in a file of 300 bytes lands on 300, where
        // isExhausted is true.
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
            // pread keeps to our own position. Descriptors made by dup share one file offset, so
            // plain read calls from two streams on the same file would move each other.
            const auto k = ::pread (fd, static_cast<char*> (dest) + fait, (size_t) (n - fait), (off_t) position);
            if (k < 0 && errno == EINTR)
                continue;
            // End of file and a read error both stop the loop; the caller sees either as a count
            // below n.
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

// The framework has no 64-bit float WAV reader: the frames are plain little-endian doubles.
class SourceDouble : public Source
{
public:
    explicit SourceDouble (std::unique_ptr<FluxLecture> f) : flux (std::move (f)) {}
    // The stream must already stand at the first data byte, where ouvrirSource puts it. longueur
    // is not consulted here, so n must stay within the frames left; rendreFlux and lireDebut cap
    // their requests for that reason.
    bool lire (float* const* dest, int n) override
    {
        for (int fait = 0; fait < n;)
        {
            const int m = std::min (trancheLecture, n - fait);
            const int octets = m * canaux * 8;
            tampon.resize ((size_t) octets);
            // A partly read chunk counts as a failure, although chunks converted earlier in the
            // same call are already in dest.
            if (flux->read (tampon.data(), octets) != octets)
                return false;
            for (int i = 0; i < m; ++i)
                for (int c = 0; c < canaux; ++c)
                {
                    // Samples are interleaved, 8 bytes each: in stereo, frame 3 of channel 1
                    // starts at byte (3 * 2 + 1) * 8 = 56. The bits are then copied into a double
                    // with memcpy, which avoids reading an integer through a double pointer.
                    const auto brut = (juce::uint64) juce::ByteOrder::littleEndianInt64 (tampon.data() + (size_t) (i * canaux + c) * 8);
                    double x;
                    std::memcpy (&x, &brut, sizeof x);
                    dest[c][fait + i] = (float) x;
                }
            fait += m;
        }
        return true;
    }

private:
    std::unique_ptr<FluxLecture> flux;
    std::vector<unsigned char> tampon;
};

// libsndfile reads through these, over a descriptor of our own: we see how far the decoder got,
// and a file's end is never sought, so mpg123 counts an MP3's frames instead of guessing them
// from its size and bit rate (a guess libsndfile would then cut the sound at).
struct LectureVirtuelle
{
    int fd = -1;
    sf_count_t debut = 0;   // a window on the file: one link of a chained Ogg
    // Counted from debut, not from the start of the file; taille is the length of the window.
    sf_count_t position = 0, taille = 0;
    std::atomic<sf_count_t> atteint { 0 };   // the progress line reads it from the gate's thread

    static sf_count_t longueur (void* u) { return static_cast<LectureVirtuelle*> (u)->taille; }
    static sf_count_t chercher (sf_count_t decalage, int depuis, void* u)
    {
        auto& l = *static_cast<LectureVirtuelle*> (u);
        if (depuis != SEEK_SET && depuis != SEEK_CUR)
            return -1;
        const auto p = depuis == SEEK_SET ? decalage : l.position + decalage;
        if (p < 0)
            return -1;
        // A position past taille is accepted; lire then finds no bytes left and returns 0, as at
        // an end of file.
        l.position = p;
        return p;
    }
    static sf_count_t lire (void* dest, sf_count_t n, void* u)
    {
        auto& l = *static_cast<LectureVirtuelle*> (u);
        // Cut at the window's end, so that a link's decoder meets an end of file where the next
        // link begins. With debut 1000, taille 500 and position 450, a request for 100 bytes reads
        // 50 from file offset 1450.
        n = std::min (n, l.taille - l.position);
        if (n <= 0)
            return 0;
        for (;;)
        {
            const auto k = ::pread (l.fd, dest, (size_t) n, (off_t) (l.debut + l.position));
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return 0;
            l.position += k;
            // A high-water mark: seeking back does not lower it, and verifierFin compares it with
            // the file's size. Relaxed order is enough because no other data is published through
            // it.
            if (l.position > l.atteint.load (std::memory_order_relaxed))
                l.atteint.store (l.position, std::memory_order_relaxed);
            return k;
        }
    }
    static sf_count_t ecrire (void const*, sf_count_t, void*) { return 0; }
    static sf_count_t dire (void* u) { return static_cast<LectureVirtuelle*> (u)->position; }
};

// Decodes through libsndfile. Construct, call ouvrir, then fill in canaux, frequence, longueur and
// longueurEstimee before the first read: they size the interleaved buffer and decide how an early
// end is judged.
class SourceSndfile : public Source
{
public:
    // The descriptor belongs to this object from here on and is closed by the destructor even when
    // ouvrir fails. debut and taille select the part of the file the decoder sees.
    SourceSndfile (int descripteur, sf_count_t taille, sf_count_t debut = 0) : io (std::make_unique<LectureVirtuelle>())
    {
        io->fd = descripteur;
        io->taille = taille;
        io->debut = debut;
    }
    ~SourceSndfile() override
    {
        // libsndfile is closed first, since its callbacks reach the descriptor through io; io is
        // still alive here because members are destroyed after this body.
        if (fichier != nullptr)
            sf_close (fichier);
        ::close (io->fd);
    }

    // What libsndfile noted while reading the header: some containers' own complaint that
    // they hold less than they announce ("… : 384000 (should be 191988)", "truncated").
    bool journalDitTronque() const
    {
        // One byte is held back from the size given to libsndfile, so the text keeps its final
        // zero.
        char journal[16384] {};
        sf_command (fichier, SFC_GET_LOG_INFO, journal, (int) sizeof journal - 1);
        for (auto& c : journal)
            if ((unsigned char) c >= 0x80)
                c = '?';   // names copied from the file's header: any bytes
        const auto texte = juce::String (juce::CharPointer_ASCII (journal)).toLowerCase();
        if (texte.contains ("truncated"))
            return true;
        for (auto const& ligne : juce::StringArray::fromLines (texte))
        {
            // Traced on "data : 384000 (should be 191988)": avant becomes "data : 384000" once the
            // bracket is trimmed, apres is "191988)", annonce is its last word "384000" and vrai
            // is "191988". As 384000 exceeds 191988, the file is reported truncated. A line
            // without "should be" leaves apres empty and is passed over.
            const auto avant = ligne.upToFirstOccurrenceOf ("should be", false, false).trimEnd().trimCharactersAtEnd ("(").trimEnd();
            const auto apres = ligne.fromFirstOccurrenceOf ("should be", false, false).trimStart();
            if (avant == ligne || apres.isEmpty())
                continue;
            const auto annonce = avant.fromLastOccurrenceOf (" ", false, false);
            const auto vrai = apres.upToFirstOccurrenceOf (")", false, false).trim();
            // Both must be plain decimal numbers of at most 18 digits, which fit in 64 bits. A
            // header announcing less than the file holds is no truncation, hence the strict
            // comparison.
            if (annonce.containsOnly ("0123456789") && vrai.containsOnly ("0123456789") && annonce.isNotEmpty() && vrai.isNotEmpty()
                && annonce.length() < 19 && vrai.length() < 19 && annonce.getLargeIntValue() > vrai.getLargeIntValue())
                return true;
        }
        return false;
    }

    bool ouvrir (SF_INFO& info, juce::File const& chemin)
    {
        SF_VIRTUAL_IO v { LectureVirtuelle::longueur, LectureVirtuelle::chercher, LectureVirtuelle::lire,
                          LectureVirtuelle::ecrire, LectureVirtuelle::dire };
        fichier = sf_open_virtual (&v, SFM_READ, &info, io.get());
        if (fichier == nullptr)
        {
            // Sound Designer II keeps its header in a resource fork found by the file's name.
            info = {};
            fichier = sf_open (chemin.getFullPathName().toRawUTF8(), SFM_READ, &info);
            // When the file was opened by name, libsndfile reads it on its own and atteint says
            // nothing about progress: partLue then answers -1 and verifierFin skips the check on
            // remaining bytes.
            parNom = fichier != nullptr;
        }
        if (fichier == nullptr)
            return false;
        // Decoders like libsndfile's may keep float data as it is: never scale it.
        sf_command (fichier, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        return true;
    }

    // All or nothing, on top of lireJusqua: fewer than n frames is a failure.
    bool lire (float* const* dest, int n) override
    {
        const int k = lireJusqua (dest, n);
        if (k == n)
            return true;
        // For an exact length, a shortfall is told as a truncation, replacing any reason
        // lireJusqua left. With 480000 frames announced at 48000 Hz and 240000 decoded, the two
        // durations given are 10 s and 5 s.
        if (! longueurEstimee && lues < longueur)
        {
            const auto t = secondesDistinctes ((double) longueur / frequence, (double) lues / frequence);
            raison = fr ("fichier tronqué (l'en-tête annonce ") + t[0] + fr (" s de son, le fichier n'en contient que ") + t[1] + " s)";
        }
        return false;
    }

    // Returns the frames decoded, fewer than n when the sound is over, or -1 with raison set. A
    // sound of exactly 8192 frames asked for 8192 returns them all with fin still false; the next
    // call decodes nothing, sets fin and returns 0.
    int lireJusqua (float* const* dest, int n) override
    {
        int fait = 0;
        while (fait < n && ! fin)
        {
            const int m = std::min (trancheLecture, n - fait);
            entrelace.resize ((size_t) (m * canaux));
            const auto k = sf_readf_float (fichier, entrelace.data(), m);
            // The error state is looked at as well as the count, because a failed decode may
            // return a short count that would otherwise pass for the end of the sound.
            if (k < 0 || sf_error (fichier) != SF_ERR_NO_ERROR)
            {
                raison = fr ("décodage impossible après ") + secondesDistinctes ((double) lues / frequence, -1.0)[0]
                         + fr (" s (fichier tronqué ou abîmé)");
                return -1;
            }
            for (sf_count_t i = 0; i < k; ++i)
                for (int c = 0; c < canaux; ++c)
                    dest[c][fait + i] = entrelace[(size_t) (i * canaux + c)];
            fait += (int) k;
            lues += k;
            if (k < m)
                fin = true;
        }
        // Applies to estimated lengths, where no announced count can reveal a decoder that gave up
        // early. For exact lengths lire compares lues with longueur instead.
        if (fin && longueurEstimee && ! verifierFin())
            return -1;
        return fait;
    }

    // Share of the file's bytes the decoder has reached, or -1 when unknown. It may be called
    // while another thread decodes: parNom and taille no longer change after opening, and atteint
    // is atomic. The lower bound of 1 avoids dividing by zero on an empty file.
    double partLue() const override
    {
        return parNom ? -1.0 : (double) io->atteint.load (std::memory_order_relaxed) / (double) std::max<sf_count_t> (1, io->taille);
    }

private:
    // The decoder stopped: it must have gone through the file, not left a second stream or a
    // remainder behind (decoders read trailing tags as they go; 128 bytes is an ID3v1 tag).
    bool verifierFin()
    {
        if (fin && lues == 0)
        {
            raison = "fichier vide";
            return false;
        }
        // Measured from the furthest byte read, not the current position. In a file of 1000000
        // bytes where the decoder reached 600000, 400000 remain and the message says 60 %.
        const auto reste = parNom ? 0 : io->taille - io->atteint.load();
        if (reste > 128)
        {
            // Rounded down so that stopping at 99.9 % is not announced as 100 %.
            raison = fr ("le décodeur s'arrête avant la fin du fichier (à ")
                     + juce::String ((int) std::floor (100.0 * partLue())) + fr (" %)");
            return false;
        }
        return true;
    }

    // On the heap because libsndfile holds its address as callback data for as long as fichier is
    // open.
    std::unique_ptr<LectureVirtuelle> io;
    SNDFILE* fichier = nullptr;
    std::vector<float> entrelace;
    juce::int64 lues = 0;
    // fin latches: once set, lireJusqua no longer calls the decoder.
    bool fin = false, parNom = false;
};

// Keeps the first word of libsndfile's name for the container, so "WAV (Microsoft)" gives "WAV".
// The mask removes the sample encoding and byte order, which this query does not take.
juce::String nomFormat (int format)
{
    SF_FORMAT_INFO info {};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
        return juce::String (info.name).upToFirstOccurrenceOf (" ", false, false);
    return "audio";
}

// Where each link of a chained Ogg file begins (streams joined end to end: a stream that
// starts after another has ended); libsndfile plays the first link only. {0} for one stream.
std::vector<juce::int64> liensOgg (int fd, juce::int64 taille)
{
    // The first link starts at 0 without any test, so the list is never empty and a file that is
    // not Ogg gives one entry.
    std::vector<juce::int64> liens { 0 };
    juce::int64 position = 0;
    bool finVue = false;
    // 27 bytes is the fixed part of an Ogg page header; a shorter remainder cannot hold a page.
    while (position + 27 <= taille)
    {
        unsigned char t[27 + 255];
        if (::pread (fd, t, 27, (off_t) position) != 27 || std::memcmp (t, "OggS", 4) != 0)
            break;   // not a page: whatever libsndfile makes of it
        // One byte, so at most 255 segments: the table that follows fits in the space kept for it
        // in t.
        const int segments = t[26];
        if (::pread (fd, t + 27, (size_t) segments, (off_t) (position + 27)) != segments)
            break;
        // The page body is the sum of its segment sizes. Segments of 255, 255 and 90 give 600
        // bytes, so the next page starts 27 + 3 + 600 = 630 bytes further on.
        juce::int64 corps = 0;
        for (int i = 0; i < segments; ++i)
            corps += t[27 + i];
        // 0x02 marks the first page of a stream. Streams played together also have several such
        // pages, one after another; a new link is counted when an end has been seen before it.
        // Clearing finVue then keeps the other opening pages of that link from being counted
        // again.
        if ((t[5] & 0x02) != 0 && finVue)
        {
            liens.push_back (position);
            finVue = false;
        }
        // 0x04 marks a stream's last page. It is looked at after the start flag, so a page
        // carrying both opens its link first and then ends it.
        finVue = finVue || (t[5] & 0x04) != 0;
        position += 27 + segments + corps;
    }
    return liens;
}

// The links of a chained Ogg file one after the other, as one sound.
class SourceEnchainee : public Source
{
public:
    // The list must hold at least one link, all with the same channels and rate, which
    // ouvrirSndfile checks; the first one then speaks for the whole.
    explicit SourceEnchainee (std::vector<std::unique_ptr<SourceSndfile>> l) : liens (std::move (l))
    {
        canaux = liens.front()->canaux;
        frequence = liens.front()->frequence;
        format = liens.front()->format;
        // The sum below may count a link of unknown length as 0, so it is an estimate, and callers
        // must read with lireJusqua to the real end.
        longueurEstimee = true;
        for (auto const& x : liens)
            longueur += x->longueur;
    }
    bool lire (float* const* dest, int n) override { return lireJusqua (dest, n) == n; }
    int lireJusqua (float* const* dest, int n) override
    {
        int fait = 0;
        while (fait < n && courant < liens.size())
        {
            // A link writes from the start of the pointers it is given, hence the shift past the
            // frames already filled.
            float* d[2] = { dest[0] + fait, canaux > 1 ? dest[1] + fait : nullptr };
            const int k = liens[courant]->lireJusqua (d, n - fait);
            if (k < 0)
            {
                raison = liens[courant]->raison;
                return -1;
            }
            fait += k;
            // A short count means this link is over. With n = 1000 and 300 frames left in link 0,
            // the loop moves to link 1 and asks it for 700, written from frame 300. A link that
            // ends exactly on n stays current and yields 0 on the next call.
            if (fait < n)
                ++courant;
        }
        return fait;
    }

private:
    std::vector<std::unique_ptr<SourceSndfile>> liens;
    size_t courant = 0;
};

// Opens what the header parser did not recognise. It takes over fd: the first source built closes
// it on failure, while a plain single-stream file keeps it open inside the returned source.
juce::Result ouvrirSndfile (int fd, juce::int64 taille, juce::File const& chemin, juce::String const& nom, std::unique_ptr<Source>& source)
{
    auto s = std::make_unique<SourceSndfile> (fd, (sf_count_t) taille);
    SF_INFO info {};
    if (! s->ouvrir (info, chemin))
        return juce::Result::fail ("format illisible : " + nom + fr (" (ni WAV, ni AIFF, ni un format que libsndfile décode : "
                                                                     "FLAC, Ogg, MP3, W64, CAF…)"));
    const auto format = nomFormat (info.format);
    if (info.channels < 1 || info.channels > 2)
        return juce::Result::fail (nom + " a " + juce::String (info.channels) + fr (" canaux : Vantelor traite du mono ou de la stéréo"));
    if (! (info.samplerate >= frequenceMinimum && info.samplerate <= frequenceMaximum))
        return juce::Result::fail (fr ("fréquence d'échantillonnage non prise en charge : ") + juce::String (info.samplerate) + fr (" Hz dans ")
                                   + nom + fr (" (de 8000 à 768000 Hz)"));
    const int type = info.format & SF_FORMAT_TYPEMASK;
    // The page walk reads by position, so it does not disturb the decoder already open on the same
    // descriptor.
    const auto liens = type == SF_FORMAT_OGG ? liensOgg (fd, taille) : std::vector<juce::int64> { 0 };
    // MP3 and Ogg announce what their decoder estimates, a stream from a pipe nothing at all:
    // they are read to their real end. FLAC's count is exact when given.
    const bool inconnue = info.frames == SF_COUNT_MAX;
    const bool estimee = inconnue || type == SF_FORMAT_MPEG || type == SF_FORMAT_OGG;
    // An estimated count of 0 is let through, since it may mean unknown; a stream that really is
    // empty is caught by verifierFin once decoding ends.
    if (! estimee && info.frames <= 0)
        return juce::Result::fail ("fichier vide : " + nom);
    // Refuses a truncated file before any of it is rendered. A FLAC shorter than its count is
    // caught later by lire, when the frames run out.
    if (! estimee && type != SF_FORMAT_FLAC && s->journalDitTronque())
        return juce::Result::fail (fr ("fichier tronqué : ") + nom + fr (" (le fichier contient moins de son que son en-tête n'en annonce)"));
    s->canaux = info.channels;
    s->frequence = info.samplerate;
    // 0 stands for unknown, and rendreFlux then bases its progress on bytes read.
    s->longueur = inconnue ? 0 : info.frames;
    s->longueurEstimee = estimee;
    s->format = format;
    if (liens.size() == 1)
    {
        source = std::move (s);
        return juce::Result::ok();
    }

    // Each link read through its own window on the file, as a file of its own.
    std::vector<std::unique_ptr<SourceSndfile>> sources;
    for (size_t i = 0; i < liens.size(); ++i)
    {
        // A link ends where the next begins, the last one at the end of the file: with links at 0
        // and 5000 in 12000 bytes, the windows are 0 to 5000 and 5000 to 12000.
        const auto fin = i + 1 < liens.size() ? liens[i + 1] : taille;
        // Each link gets its own duplicate because each source closes its descriptor when
        // destroyed.
        auto lien = std::make_unique<SourceSndfile> (::dup (fd), (sf_count_t) (fin - liens[i]), (sf_count_t) liens[i]);
        SF_INFO infoLien {};
        if (! lien->ouvrir (infoLien, juce::File()))
            return juce::Result::fail (fr ("flux Ogg enchaînés illisibles : ") + nom + fr (" (partie ") + juce::String ((int) i + 1) + ")");
        if (infoLien.channels != info.channels || infoLien.samplerate != info.samplerate)
            return juce::Result::fail (fr ("flux Ogg enchaînés de formats différents : ") + nom + fr (" (partie ")
                                       + juce::String ((int) i + 1) + fr (" : ") + juce::String (infoLien.channels) + fr (" canaux à ")
                                       + juce::String (infoLien.samplerate) + fr (" Hz ; il faut les mêmes que la première)"));
        lien->canaux = infoLien.channels;
        lien->frequence = infoLien.samplerate;
        lien->longueur = infoLien.frames == SF_COUNT_MAX ? 0 : infoLien.frames;
        // Makes lireJusqua run verifierFin at the end of every link, so a link the decoder
        // abandons halfway is an error, not a silent jump to the next.
        lien->longueurEstimee = true;
        lien->format = format;
        sources.push_back (std::move (lien));
    }
    source = std::make_unique<SourceEnchainee> (std::move (sources));
    return juce::Result::ok();   // s closes the descriptor the links were copied from
}
} // namespace

std::unique_ptr<Source> sourceMemoire (Son const& son) { return std::make_unique<SourceMemoire> (son); }

// Opens a file whatever its format. source is assigned on success alone; on failure the result
// carries the message to show. WAV and AIFF go through our own header check, everything else
// through ouvrirSndfile.
juce::Result ouvrirSource (juce::File const& fichier, juce::String const& nom, std::unique_ptr<Source>& source)
{
    auto pasOrdinaire = [&nom] {
        return juce::Result::fail (fr ("pas un fichier ordinaire : ") + nom
                                   + fr (" (tube, socket ou périphérique : Vantelor ne lit que des fichiers)"));
    };
    // A FIFO or a device would block open or read forever: never opened at all, and if one is
    // swapped in after this look, opened without waiting and refused all the same.
    struct stat avant {};
    // A failed stat is not reported here: open fails too and gives the reason. Directories are let
    // through to get their own answer below.
    if (::stat (fichier.getFullPathName().toRawUTF8(), &avant) == 0 && ! S_ISREG (avant.st_mode) && ! S_ISDIR (avant.st_mode))
        return pasOrdinaire();
    const int fd = ::open (fichier.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        // Saved at once, as building the message may call functions that change errno.
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            return juce::Result::fail ("fichier introuvable : " + nom);
        return juce::Result::fail ("impossible de lire " + nom + " (" + raisonSysteme (e) + ")");
    }
    struct stat etat {};
    // Asked of the open descriptor rather than the path, so the answer is about the very file that
    // will be read. If fstat fails, etat is still zero and the file is refused as not regular.
    if (::fstat (fd, &etat) != 0 || ! S_ISREG (etat.st_mode))
    {
        const bool dossier = S_ISDIR (etat.st_mode);
        ::close (fd);
        if (dossier)
            return juce::Result::fail ("fichier introuvable : " + nom);
        return pasOrdinaire();
    }
    // Each call gives a fresh stream at position 0 with its own duplicate descriptor, so header
    // parsing leaves no trace on the stream used for decoding, and fd itself still has to be
    // closed or handed over.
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
        // fd changes owner here and must not be closed again in this function.
        return ouvrirSndfile (fd, (juce::int64) etat.st_size, fichier, nom, source);
    }
    // Duplicated before fd is closed; the copy stays valid afterwards.
    std::unique_ptr<FluxLecture> lecture (flux());
    ::close (fd);

    // W64 and friends share no magic with these; libsndfile would pad a truncated file
    // silently, hence the check of our own first.
    if (auto r = verifierEntete (entete, nom); r.failed())
        return r;

    const auto trames = entete.octetsAnnonces / entete.octetsParTrame();
    if (trames == 0)
        return juce::Result::fail ("fichier vide : " + nom);

    std::unique_ptr<Source> s;
    if (entete.codage == Entete::Codage::flottant && entete.bits == 64)
    {
        // ouvert is false if the duplication failed. The position must be set here because
        // SourceDouble reads raw frames and knows nothing of the header.
        if (! lecture->ouvert() || ! lecture->setPosition ((juce::int64) entete.debutDonnees))
            return juce::Result::fail ("lecture interrompue : " + nom);
        s = std::make_unique<SourceDouble> (std::move (lecture));
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The stream goes to the format manager, which deletes it if no format accepts it.
        std::unique_ptr<juce::AudioFormatReader> lecteur (formats.createReaderFor (std::move (lecture)));
        if (lecteur == nullptr)
            return juce::Result::fail ("format illisible : " + nom + " (" + entete.conteneur + fr (" que le décodeur refuse)"));
        // The decoder must see the same sound the header announced, and no more than the file holds.
        if (lecteur->numChannels != entete.canaux || lecteur->lengthInSamples != (juce::int64) trames
            || lecteur->bitsPerSample != entete.bits)
            return juce::Result::fail ("format illisible : " + nom + fr (" (en-tête incohérent)"));
        s = std::make_unique<SourceCadre> (std::move (lecteur));
    }
    // Filled in before the source is handed out: both classes use canaux and SourceCadre checks
    // its bounds against longueur.
    s->canaux = (int) entete.canaux;
    s->frequence = entete.frequence;
    s->longueur = (juce::int64) trames;
    s->format = entete.conteneur;
    source = std::move (s);
    return juce::Result::ok();
}

// Loads at most maximum frames from the current position of the source, replacing the size of
// son.audio. A source of exact length takes one allocation and one read; an estimated one grows
// the buffer as it is decoded.
juce::Result lireDebut (Source& source, juce::int64 maximum, Son& son)
{
    // The buffer counts samples in an int. 2^20 frames are kept in reserve below its limit:
    // 2147483647 - 1048576 = 2146435071.
    const auto plafond = (juce::int64) std::numeric_limits<int>::max() - (1 << 20);
    auto lecture = [&source] (juce::String const& quoi) {
        return juce::Result::fail (source.raison.isNotEmpty() ? source.raison : quoi);
    };
    auto reserver = [&] (juce::int64 n) {
        try
        {
            // The last argument keeps the frames already decoded when the buffer grows.
            son.audio.setSize (source.canaux, (int) n, true);
            return juce::Result::ok();
        }
        catch (std::bad_alloc const&)
        {
            // Gives back what was held before reporting. The size is 4 bytes per sample: 13107200
            // stereo frames make 100 Mo.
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
            // At most 262144 frames per turn, and 0 once the limit is reached, which ends the
            // loop.
            const int tranche = (int) std::min<juce::int64> (1 << 18, limite - lues);
            if (tranche <= 0)
                break;
            if (lues + tranche > capacite)
            {
                // Doubling keeps copies rare: capacity goes 262144, 524288, 1048576, so the fourth
                // turn needs no new buffer. It is cut at limite so that no more than the permitted
                // size is reserved.
                capacite = std::min (limite, std::max (2 * capacite, lues + tranche));
                if (auto r = reserver (capacite); r.failed())
                    return r;
            }
            // Taken again each turn, since growing the buffer may have moved it. There is room for
            // two channels.
            float* dest[2];
            for (int c = 0; c < source.canaux; ++c)
                dest[c] = son.audio.getWritePointer (c, (int) lues);
            const int k = source.lireJusqua (dest, tranche);
            if (k < 0)
                return lecture ("lecture interrompue");
            lues += k;
            if (k < tranche)
                break;
        }
        // Reaching the ceiling is an error when the caller wanted more than it allows; stopping at
        // a smaller maximum is the normal outcome.
        if (lues >= plafond && maximum > plafond)
            return juce::Result::fail ("fichier trop long");
        // Cuts the buffer to the frames really decoded, keeping them and reusing the same memory.
        son.audio.setSize (source.canaux, (int) lues, true, false, true);
        if (lues == 0)
            return juce::Result::fail ("fichier vide");
        return juce::Result::ok();
    }

    // The whole source when it is shorter than maximum.
    const auto n = std::min (source.longueur, maximum);
    if (n > plafond)
        return juce::Result::fail ("fichier trop long");
    if (auto r = reserver (n); r.failed())
        return r;
    if (! source.lire (son.audio.getArrayOfWritePointers(), (int) n))
        return lecture ("lecture interrompue");
    return juce::Result::ok();
}

//==============================================================================
juce::String extension (FormatSortie f)
{
    return f == FormatSortie::flac16 || f == FormatSortie::flac24 ? "flac" : "wav";
}

namespace
{
// The framework's WAV writer over our file: no buffer of its own, every byte checked.
class FluxSortie : public juce::OutputStream
{
public:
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
    static sf_count_t chercher (sf_count_t decalage, int depuis, void* u)
    {
        auto& f = *static_cast<FichierSortie*> (u);
        // FLAC's encoder goes back to complete its header when it closes, so all three origins are
        // supported.
        const auto p = depuis == SEEK_SET ? decalage : depuis == SEEK_CUR ? f.position() + decalage : f.longueur() + decalage;
        return f.positionner (p) ? p : -1;
    }
    static sf_count_t lire (void* dest, sf_count_t n, void* u) { return static_cast<FichierSortie*> (u)->lire (dest, n); }
    static sf_count_t ecrire (void const* octets, sf_count_t n, void* u)
    {
        // Reports all n bytes or none, so that a failed write reaches libsndfile as a short count.
        return n > 0 && static_cast<FichierSortie*> (u)->ecrire (octets, (size_t) n) ? n : 0;
    }
    static sf_count_t dire (void* u) { return static_cast<FichierSortie*> (u)->position(); }
};
} // namespace

struct Ecrivain::Impl
{
    // Declared first, so destroyed last: wav and flac write into it until they are closed.
    FichierSortie fichier;
    // At most one of wav and flac is set, by ouvrir; ecrire and terminer use whichever is there.
    std::unique_ptr<juce::AudioFormatWriter> wav;
    SNDFILE* flac = nullptr;
    std::vector<float> entrelace;
    int canaux = 0;
    // Latched by the first failed write: later blocks are refused and terminer will not put the
    // file in place.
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
Ecrivain::~Ecrivain() = default;

void Ecrivain::limiterEssai (juce::int64 octets) { impl->fichier.limiteEssai = octets; }

// Empty while the file itself has recorded no failure, even if an encoder has reported one.
juce::String Ecrivain::raisonEchec() const { return impl->fichier.enEchec() ? impl->fichier.messageEchec() : juce::String(); }

// Checks the destination, opens the file, then builds the encoder on top of it. It must succeed
// before ecrire, which fails when no encoder exists.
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
        impl->flac = sf_open_virtual (&v, SFM_WRITE, &info, &impl->fichier);
        if (impl->flac == nullptr)
            return juce::Result::fail (impl->fichier.enEchec() ? impl->fichier.messageEchec()
                                                               : fr ("impossible d'écrire dans ") + cible.getParentDirectory().getFullPathName());
        // Overs are clipped, never wrapped round.
        sf_command (impl->flac, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return juce::Result::ok();
    }

    // Formats other than pcm16 and pcm24 reach here as 32 bits, which the framework's WAV writer
    // stores as floating point.
    const int bits = format == FormatSortie::pcm16 ? 16 : format == FormatSortie::pcm24 ? 24 : 32;
    juce::WavAudioFormat wav;
    auto flux = std::make_unique<FluxSortie> (impl->fichier);
    impl->wav.reset (wav.createWriterFor (flux.get(), frequence, (unsigned int) canaux, bits, {}, 0));
    if (impl->wav == nullptr)
        return juce::Result::fail (fr ("impossible d'écrire un WAV de ce format : ") + cible.getFileName());
    // The writer owns the stream from here and deletes it. Until it existed, the stream stayed
    // ours, so the failure path above frees it once.
    flux.release();
    // The writer puts out a first header while being constructed and has no way to return an
    // error, so the file is asked.
    if (impl->fichier.enEchec())
        return juce::Result::fail (impl->fichier.messageEchec());
    return juce::Result::ok();
}

// Takes n frames as one pointer per channel, with at least as many pointers as ouvrir was given
// channels. Returns false from the first failure on.
bool Ecrivain::ecrire (float const* const* canaux, int n)
{
    if (impl->echec)
        return false;
    if (impl->wav != nullptr)
        impl->echec = ! impl->wav->writeFromFloatArrays (canaux, impl->canaux, n);
    else if (impl->flac != nullptr)
    {
        // libsndfile wants interleaved frames: in stereo, frame 2 of channel 1 goes to index 2 * 2
        // + 1 = 5.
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

// Closing the encoders writes their last bytes, so it comes before the file's state is examined,
// and the file is put in place once nothing has failed. Without this call the destructor closes
// the encoders but does not place the file.
juce::Result Ecrivain::terminer()
{
    bool ok = ! impl->echec;
    if (impl->wav != nullptr)
        impl->wav.reset();   // writes the final header
    if (impl->flac != nullptr)
    {
        // sf_close stands first in the condition so that it runs even when ok is already false.
        ok = sf_close (impl->flac) == 0 && ok;
        // Cleared so that Impl's destructor does not close it a second time.
        impl->flac = nullptr;
    }
    if (impl->fichier.enEchec())
        return juce::Result::fail (impl->fichier.messageEchec());
    // Here an encoder failed although the file recorded nothing, so a general message is given.
    if (! ok)
    {
        impl->fichier.abandonner();
        return juce::Result::fail (fr ("écriture interrompue : ") + impl->cible.getFullPathName());
    }
    return impl->fichier.mettreEnPlace();
}

//==============================================================================
Mesureur::Mesureur (int c, double frequence)
    : canaux (c), w (std::max (1, (int) std::lround (fenetreReduction * frequence))),
      fenetreEntree ((size_t) c, std::vector<float> ((size_t) w)), fenetreSortie ((size_t) c, std::vector<float> ((size_t) w))
{
}

// entree and sortie must be aligned frame for frame, which rendreFlux ensures by delaying the
// input. Frames are gathered into windows of w, so the result does not depend on the block sizes
// received.
void Mesureur::ajouter (float const* const* entree, float const* const* sortie, int n)
{
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
        {
            // Input samples of magnitude 1e6 or more, infinity included, are counted apart and
            // kept out of the peak; fermerFenetre takes them as 0.
            const float a = std::abs (entree[c][i]);
            if (a < 1e6f)
                creteEntree = std::max (creteEntree, a);
            else
                ++illisibles;   // NaN fails the test too
            // With the running peak as first argument, a NaN output sample compares false and
            // leaves the peak as it was.
            creteSortie = std::max (creteSortie, std::abs (sortie[c][i]));
        }

    for (int i = 0; i < n;)
    {
        // Fills up to the end of the window or of the block, whichever comes first. With w = 480,
        // 400 frames waiting and n = 512, it takes 80, closes the window, then keeps 432 for the
        // next.
        const int k = std::min (w - remplie, n - i);
        for (int c = 0; c < canaux; ++c)
        {
            std::memcpy (fenetreEntree[(size_t) c].data() + remplie, entree[c] + i, sizeof (float) * (size_t) k);
            std::memcpy (fenetreSortie[(size_t) c].data() + remplie, sortie[c] + i, sizeof (float) * (size_t) k);
        }
        remplie += k;
        i += k;
        if (remplie == w)
            fermerFenetre();
    }
}

// The same sums in the same order as over a whole buffer: channel after channel.
void Mesureur::fermerFenetre()
{
    double ei = 0.0, eo = 0.0;
    for (int c = 0; c < canaux; ++c)
    {
        auto const* x = fenetreEntree[(size_t) c].data();
        auto const* y = fenetreSortie[(size_t) c].data();
        for (int i = 0; i < remplie; ++i)
        {
            const double xi = std::abs (x[i]) < 1e6f ? (double) x[i] : 0.0;   // as the gate hears it
            ei += xi * xi;
            eo += (double) y[i] * y[i];
        }
    }
    // Reset before the early return, so that a silent window is emptied too.
    remplie = 0;
    if (! (ei > 0.0))
        return;   // digital silence: no gain to speak of
    // Ratio of energies in decibels: input energy 100 times the output's gives 10 * log10 (100) =
    // 20 dB. A silent output counts as the maximum, which also avoids dividing by zero. An output
    // louder than the input gives a negative value.
    somme += eo > 0.0 ? std::min (reductionMaximum, 10.0 * std::log10 (ei / eo)) : reductionMaximum;
    ++fenetres;
}

Bilan Mesureur::bilan()
{
    // The last, shorter window weighs as much as a full one in the mean. Call this once all frames
    // have been added, because it closes the window in progress.
    if (remplie > 0)
        fermerFenetre();
    // Amplitude to decibels: 0.5 gives about -6.02, and 0 gives minus infinity instead of a
    // logarithm of zero.
    auto enDbfs = [] (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -std::numeric_limits<double>::infinity(); };
    Bilan b;
    b.creteEntree = enDbfs (creteEntree);
    b.creteSortie = enDbfs (creteSortie);
    // Mean of the windows' decibel values, silent inputs left out; 0 when there was nothing to
    // measure.
    b.reduction = fenetres > 0 ? somme / fenetres : 0.0;
    b.illisibles = illisibles;
    return b;
}

//==============================================================================
namespace
{
// A second thread that runs one job at a time while the caller works on something else:
// reading and writing overlap the gate, which stays on the caller's thread.
class Equipier
{
public:
    Equipier() : fil ([this] { boucle(); }) {}
    // A job already handed over is still run before the thread ends, because boucle leaves when
    // travail is empty and not merely when fin is set.
    ~Equipier()
    {
        {
            std::lock_guard<std::mutex> garde (verrou);
            fin = true;
        }
        signal.notify_all();
        fil.join();
    }

    // Call attendre before launching another job: boucle runs travail with the lock released, so
    // it must not be replaced meanwhile.
    void lancer (std::function<void()> j)
    {
        {
            std::lock_guard<std::mutex> garde (verrou);
            travail = std::move (j);
        }
        signal.notify_all();
    }

    // Returns once the job has finished, or at once if there is none. Passing through the lock
    // makes what the job wrote visible to the caller.
    void attendre()
    {
        std::unique_lock<std::mutex> garde (verrou);
        signal.wait (garde, [this] { return ! travail; });
    }

private:
    void boucle()
    {
        std::unique_lock<std::mutex> garde (verrou);
        for (;;)
        {
            signal.wait (garde, [this] { return fin || travail; });
            if (! travail)
                return;
            // Released while the job runs, so the lock is not held for the length of a read or a
            // write.
            garde.unlock();
            travail();
            garde.lock();
            // An empty travail is the sign that the job is done, so it is cleared after the run
            // and under the lock, then announced to attendre.
            travail = nullptr;
            signal.notify_all();
        }
    }

    std::mutex verrou;
    std::condition_variable signal;
    std::function<void()> travail;
    bool fin = false;
    // Declared last: the thread starts in the constructor and uses the members above, which must
    // exist by then.
    std::thread fil;
};

// A run of consecutive host blocks: read ahead, processed, then written, each by its turn.
struct Lot
{
    // hote holds the channels the processor works on in place; entree keeps the input as it was
    // before, for the measure.
    juce::AudioBuffer<float> hote, entree;
    // Counted on the input followed by the latency's silence, so it can lie past the input's end.
    juce::int64 debut = 0;
    // 0 marks the end of the render and stops the main loop.
    int longueur = 0;
};
} // namespace

// Renders the whole input, with an optional sidechain, and gives sortie exactly as many frames as
// the input has. With 100000 frames and a latency of 480, the processor receives 100480 and the
// first 480 it returns are dropped. progres and the processor run on the caller's thread, sortie
// on the second one except for the last lot. Checks come first, so a refused request leaves the
// processor unprepared.
juce::Result rendreFlux (GateProcessor& processeur, Source& entree, Source* lateral, int bloc, bool contourne,
                         Puits const& sortie, Mesureur* mesureur, std::function<void (double)> const& progres)
{
    const int canaux = entree.canaux;
    // The input's length, or -1 until a source of estimated length has reached its end.
    juce::int64 n = entree.longueurEstimee ? -1 : entree.longueur;
    const int canauxLateral = lateral != nullptr ? lateral->canaux : 0;
    const double fs = entree.frequence;

    if (canaux < 1 || canaux > 2 || canauxLateral > 2)
        return juce::Result::fail (fr ("Vantelor traite du mono ou de la stéréo"));
    // An unknown length is -1 and passes; lireLot reports an empty input when it meets the end.
    if (n == 0)
        return juce::Result::fail (fr ("rien à rendre : l'entrée est vide"));
    if (bloc < 1 || bloc > blocMaximum)
        return juce::Result::fail (fr ("taille de bloc invalide : ") + juce::String (bloc));
    // Frames of both files are paired one to one without resampling, so the rates must be equal.
    if (lateral != nullptr && lateral->frequence != fs)
        return juce::Result::fail (fr ("le fichier latéral est à ") + nombre (lateral->frequence, 0)
                                   + fr (" Hz et l'entrée à ") + nombre (fs, 0) + fr (" Hz : il faut la même fréquence"));

    auto ensemble = [] (int c) {
        return c == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
    // Input and output have the same channels, bus 1 carries the sidechain if there is one, and
    // further inputs are switched off.
    juce::AudioProcessor::BusesLayout disposition;
    disposition.inputBuses.add (ensemble (canaux));
    disposition.outputBuses.add (ensemble (canaux));
    for (int b = 1; b < processeur.getBusCount (true); ++b)
        disposition.inputBuses.add (b == 1 && canauxLateral > 0 ? ensemble (canauxLateral)
                                                                : juce::AudioChannelSet::disabled());
    if (canauxLateral > 0 && processeur.getBusCount (true) < 2)
        return juce::Result::fail (fr ("le plug-in n'a pas d'entrée sidechain"));
    if (! processeur.setBusesLayout (disposition))
        return juce::Result::fail (fr ("le plug-in refuse cette disposition de canaux"));

    // Done after the layout is accepted and before the latency and channel counts are read, since
    // these may depend on it.
    processeur.setRateAndBufferSizeDetails (fs, bloc);
    processeur.prepareToPlay (fs, bloc);
    // No window watches an offline render.
    const bool affichage = processeur.alimenterAffichage.exchange (false);

    // The host feeds L more samples of silence and drops the first L it gets back.
    const int latence = std::max (0, processeur.getLatencySamples());
    // Input and output share one buffer, which needs the larger count. A mono input with a stereo
    // sidechain has 3 channels in and 1 out, so 3; the sidechain then starts at channel 1.
    const int canauxHote = std::max (processeur.getTotalNumInputChannels(), processeur.getTotalNumOutputChannels());
    const int premierLateral = canauxLateral > 0 ? processeur.getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;
    // For the progress only: what the decoder announced when the length is not known yet, or
    // when it announced nothing, how far into the file it is.
    const auto totalPrevu = std::max<juce::int64> (1, (n >= 0 ? n : entree.longueur) + latence);
    const bool parOctets = n < 0 && entree.longueur <= 0;

    // Lots of whole host blocks, large enough that handing them between threads costs nothing.
    const int tailleLot = std::max (1, 32768 / bloc) * bloc;
    // Three lots in rotation: one being written, one processed, one read. With blocks of 480
    // frames a lot holds 68 * 480 = 32640; a block above 32768 makes a lot by itself.
    Lot lots[3];
    for (auto& lot : lots)
    {
        lot.hote.setSize (canauxHote, tailleLot);
        lot.entree.setSize (canaux, tailleLot);
    }

    // Reading and writing run on the other thread, one after the other: n is theirs while the
    // gate runs, and the gate's thread only looks at it between steps.
    juce::int64 lateralLu = 0;
    bool lateralFini = lateral == nullptr;
    // Fills lot number numero with input, sidechain and trailing silence, and sets its length.
    // Lots must be asked for in order, because the sources advance as they are read.
    auto lireLot = [&] (Lot& lot, juce::int64 numero) -> juce::Result {
        lot.debut = numero * tailleLot;
        // The lot still holds output from an earlier turn. Whatever the sources do not fill must
        // be silence, for the latency's tail and for a sidechain that has ended.
        lot.hote.clear();
        if (n >= 0 && lot.debut >= n + latence)
        {
            lot.longueur = 0;
            return juce::Result::ok();
        }
        if (n < 0)
        {
            const int k = entree.lireJusqua (lot.hote.getArrayOfWritePointers(), tailleLot);
            if (k < 0)
                return juce::Result::fail (entree.raison.isNotEmpty() ? entree.raison : fr ("lecture interrompue"));
            // A short count reveals the real length. With lots of 32768 and an input of 40000, lot
            // 1 returns 7232 and n becomes 32768 + 7232 = 40000. An input ending on a lot's edge
            // returns 0 on the next read, with the same result.
            if (k < tailleLot)
            {
                n = lot.debut + k;
                entree.longueur = n;
                if (n == 0)
                    return juce::Result::fail (fr ("rien à rendre : l'entrée est vide"));
            }
        }
        else
        {
            // 0 for a lot that lies wholly in the latency's tail, where the cleared buffer is the
            // input.
            const int k = (int) juce::jlimit<juce::int64> (0, tailleLot, n - lot.debut);
            if (k > 0 && ! entree.lire (lot.hote.getArrayOfWritePointers(), k))
                return juce::Result::fail (entree.raison.isNotEmpty() ? entree.raison : fr ("lecture interrompue"));
        }
        // While the end is unknown a lot is full. With n = 40000 and a latency of 480, the lot
        // starting at 32768 holds 40480 - 32768 = 7712 frames.
        lot.longueur = n < 0 ? tailleLot : (int) std::min<juce::int64> (tailleLot, n + latence - lot.debut);

        // The sidechain: never past the input's end plus the latency, silence after its own end.
        const auto finLateral = n < 0 ? lot.debut + lot.longueur : std::min (lot.debut + lot.longueur, n + latence);
        const int kl = lateralFini ? 0 : (int) juce::jlimit<juce::int64> (0, lot.longueur, finLateral - lot.debut);
        if (kl > 0)
        {
            float* dest[2] = { lot.hote.getWritePointer (premierLateral), canauxLateral > 1 ? lot.hote.getWritePointer (premierLateral + 1) : nullptr };
            int lus = kl;
            // A source of exact length refuses to read past its end, so its request is first cut
            // to the frames left; an estimated one stops by itself.
            if (lateral->longueurEstimee)
                lus = lateral->lireJusqua (dest, kl);
            else
            {
                lus = (int) std::min<juce::int64> (kl, lateral->longueur - lateralLu);
                if (lus > 0 && ! lateral->lire (dest, lus))
                    lus = -1;
            }
            if (lus < 0)
                return juce::Result::fail (fr ("lecture interrompue du fichier latéral")
                                           + (lateral->raison.isNotEmpty() ? " (" + lateral->raison + ")" : juce::String()));
            lateralLu += lus;
            // Once it has come up short, the sidechain is no longer read and stays silent.
            lateralFini = lus < kl;
        }
        // Copied now because traiterLot overwrites hote with the output.
        for (int c = 0; c < canaux; ++c)
            lot.entree.copyFrom (c, 0, lot.hote, c, 0, lot.longueur);
        return juce::Result::ok();
    };

    // The processor's interface demands a MIDI buffer. It is emptied after each block so that
    // events a block puts out are not fed to the next.
    juce::MidiBuffer midi;
    auto traiterLot = [&] (Lot& lot) {
        for (int dans = 0; dans < lot.longueur; dans += bloc)
        {
            const int m = std::min (bloc, lot.longueur - dans);
            // A view on the lot's own memory: the output replaces the input without a copy. The
            // last block may be shorter than bloc.
            juce::AudioBuffer<float> vue (lot.hote.getArrayOfWritePointers(), canauxHote, dans, m);
            if (contourne)
                processeur.processBlockBypassed (vue, midi);
            else
                processeur.processBlock (vue, midi);
            midi.clear();
            // Capped at 1, as an estimated total may turn out too small. partLue is read here
            // while the other thread may be decoding.
            if (progres)
                progres (parOctets && entree.partLue() >= 0.0 ? std::min (1.0, entree.partLue())
                                                              : std::min (1.0, (double) (lot.debut + dans + m) / (double) totalPrevu));
        }
    };

    // The input as it went in, held back by the latency for the measure.
    juce::AudioBuffer<float> retard (canaux, latence + tailleLot);
    retard.clear();
    // Input frames waiting at the front of retard. Between calls they do not exceed the latency,
    // so one more lot fits in its capacity.
    int enRetard = 0;
    juce::int64 rendus = 0;
    // Drops the latency, measures, passes the lot on and updates the delayed input. Lots must come
    // in order, since saut, rendus and enRetard follow from those before.
    auto ecrireLot = [&] (Lot const& lot) -> juce::Result {
        const int m = lot.longueur;
        for (int c = 0; c < canaux; ++c)
            retard.copyFrom (c, enRetard, lot.entree, c, 0, m);
        enRetard += m;

        // Frames before the latency are dropped; those past the input's end never come out.
        const int saut = (int) juce::jlimit<juce::int64> (0, m, latence - lot.debut);
        // With a latency of 480, n = 40000 and lots of 32768: lot 0 skips 480 and gives 32288; lot
        // 1 holds 7712, skips none and gives 40000 - 32288 = 7712, for 40000 in all.
        const int utiles = (int) (n < 0 ? m - saut : std::min<juce::int64> (m - saut, n - rendus));
        if (utiles <= 0)
            return juce::Result::ok();
        // Output is taken after the skipped frames and input from the front of retard, which pairs
        // output frame 480 with input frame 0 at a latency of 480. In mono both pointers name
        // channel 0, so two readable channels are handed over either way.
        float const* sortis[2] = { lot.hote.getReadPointer (0, saut), lot.hote.getReadPointer (std::min (1, canaux - 1), saut) };
        float const* entres[2] = { retard.getReadPointer (0), retard.getReadPointer (std::min (1, canaux - 1)) };
        if (mesureur != nullptr)
            mesureur->ajouter (entres, sortis, utiles);
        if (! sortie (sortis, utiles))
            return juce::Result::fail (fr ("écriture interrompue"));
        rendus += utiles;
        // The frames not yet matched move to the front: of 32768 with 32288 used, 480 remain.
        // memmove is needed as the two ranges may overlap.
        for (int c = 0; c < canaux; ++c)
            std::memmove (retard.getWritePointer (c), retard.getReadPointer (c, utiles), sizeof (float) * (size_t) (enRetard - utiles));
        enRetard -= utiles;
        return juce::Result::ok();
    };

    // Step s: the gate runs lot s while the other thread writes lot s - 1, then reads lot s + 1.
    auto resultat = lireLot (lots[0], 0);
    {
        // Scoped so that its thread is joined before the processor is released, and declared after
        // the lots and lambdas its jobs use.
        Equipier equipier;
        juce::int64 s = 0;
        for (; resultat.wasOk() && lots[s % 3].longueur > 0; ++s)
        {
            // Looked at once per lot, between steps, when no job is running and resultat can be
            // set without a race.
            if (interruption() != 0)
            {
                resultat = juce::Result::fail ("interrompu");
                break;
            }
            // At s = 4 the gate has lot 1, the writer lot 0 and the reader lot 2. Adding 2 rather
            // than subtracting 1 keeps the index from going negative at s = 0.
            auto& courant = lots[s % 3];
            auto& precedent = lots[(s + 2) % 3];
            auto& suivant = lots[(s + 1) % 3];
            juce::Result aCote = juce::Result::ok();
            // The references captured are locals of this turn, so the job must be over before the
            // turn ends; attendre below sees to that.
            equipier.lancer ([&, s] {
                if (s > 0)
                    aCote = ecrireLot (precedent);
                // A failed write stops the reading too, and its reason is the one kept.
                if (aCote.wasOk())
                    aCote = lireLot (suivant, s + 1);
            });
            traiterLot (courant);
            // Both halves of the step must be finished before aCote, n or the next lot's length
            // are looked at.
            equipier.attendre();
            resultat = aCote;
        }
        // Inside the loop each lot is written one step after it is processed, so the last one is
        // still waiting when the loop ends.
        if (resultat.wasOk() && s > 0)
            resultat = ecrireLot (lots[(s - 1) % 3]);
        // Last check that the frames delivered match the input's length; a shortfall is a failure,
        // not a shorter file.
        if (resultat.wasOk() && rendus != n)
            resultat = juce::Result::fail (fr ("lecture interrompue"));
    }
    // Failures after prepareToPlay travel in resultat instead of returning early, so that the
    // processor is released and its display flag restored on those paths too.
    processeur.releaseResources();
    processeur.alimenterAffichage = affichage;
    return resultat;
}
} // namespace rendu
