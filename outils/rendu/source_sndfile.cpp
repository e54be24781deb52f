#include "outils/rendu/source_sndfile.h"

#include "commun/francais.h"
#include "outils/rendu/entete_son.h"

#include <sndfile.h>

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace rendu
{
namespace
{
using quilmar::francais::fr;

// libsndfile reads through these, over a descriptor of our own: we see how far the decoder got,
// and a file's end is never sought, so mpg123 counts an MP3's frames instead of guessing them
// from its size and bit rate (a guess libsndfile would then cut the sound at).
struct LectureVirtuelle
{
    int fd = -1;
    sf_count_t debut = 0;   // a window on the file: one link of a chained Ogg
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
        l.position = p;
        return p;
    }
    static sf_count_t lire (void* dest, sf_count_t n, void* u)
    {
        auto& l = *static_cast<LectureVirtuelle*> (u);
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
            if (l.position > l.atteint.load (std::memory_order_relaxed))
                l.atteint.store (l.position, std::memory_order_relaxed);
            return k;
        }
    }
    static sf_count_t ecrire (void const*, sf_count_t, void*) { return 0; }
    static sf_count_t dire (void* u) { return static_cast<LectureVirtuelle*> (u)->position; }
};

class SourceSndfile : public Source
{
public:
    SourceSndfile (int descripteur, sf_count_t taille, sf_count_t debut = 0) : io (std::make_unique<LectureVirtuelle>())
    {
        io->fd = descripteur;
        io->taille = taille;
        io->debut = debut;
    }
    ~SourceSndfile() override
    {
        if (fichier != nullptr)
            sf_close (fichier);
        ::close (io->fd);
    }

    // What libsndfile noted while reading the header: some containers' own complaint that
    // they hold less than they announce ("… : 384000 (should be 191988)", "truncated").
    bool journalDitTronque() const
    {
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
            const auto avant = ligne.upToFirstOccurrenceOf ("should be", false, false).trimEnd().trimCharactersAtEnd ("(").trimEnd();
            const auto apres = ligne.fromFirstOccurrenceOf ("should be", false, false).trimStart();
            if (avant == ligne || apres.isEmpty())
                continue;
            const auto annonce = avant.fromLastOccurrenceOf (" ", false, false);
            const auto vrai = apres.upToFirstOccurrenceOf (")", false, false).trim();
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
            parNom = fichier != nullptr;
        }
        if (fichier == nullptr)
            return false;
        // Decoders like libsndfile's may keep float data as it is: never scale it.
        sf_command (fichier, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        return true;
    }

    bool lire (float* const* dest, int n) override
    {
        const int k = lireJusqua (dest, n);
        if (k == n)
            return true;
        if (! longueurEstimee && lues < longueur)
        {
            const auto t = secondesDistinctes ((double) longueur / frequence, (double) lues / frequence);
            raison = fr ("fichier tronqué (l'en-tête annonce ") + t[0] + fr (" s de son, le fichier n'en contient que ") + t[1] + " s)";
        }
        return false;
    }

    int lireJusqua (float* const* dest, int n) override
    {
        int fait = 0;
        while (fait < n && ! fin)
        {
            const int m = std::min (trancheLecture, n - fait);
            entrelace.resize ((size_t) (m * canaux));
            const auto k = sf_readf_float (fichier, entrelace.data(), m);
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
        if (fin && longueurEstimee && ! verifierFin())
            return -1;
        return fait;
    }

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
        const auto reste = parNom ? 0 : io->taille - io->atteint.load();
        if (reste > 128)
        {
            raison = fr ("le décodeur s'arrête avant la fin du fichier (à ")
                     + juce::String ((int) std::floor (100.0 * partLue())) + fr (" %)");
            return false;
        }
        return true;
    }

    std::unique_ptr<LectureVirtuelle> io;
    SNDFILE* fichier = nullptr;
    std::vector<float> entrelace;
    juce::int64 lues = 0;
    bool fin = false, parNom = false;
};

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
    std::vector<juce::int64> liens { 0 };
    juce::int64 position = 0;
    bool finVue = false;
    while (position + 27 <= taille)
    {
        unsigned char t[27 + 255];
        if (::pread (fd, t, 27, (off_t) position) != 27 || std::memcmp (t, "OggS", 4) != 0)
            break;   // not a page: whatever libsndfile makes of it
        const int segments = t[26];
        if (::pread (fd, t + 27, (size_t) segments, (off_t) (position + 27)) != segments)
            break;
        juce::int64 corps = 0;
        for (int i = 0; i < segments; ++i)
            corps += t[27 + i];
        if ((t[5] & 0x02) != 0 && finVue)
        {
            liens.push_back (position);
            finVue = false;
        }
        finVue = finVue || (t[5] & 0x04) != 0;
        position += 27 + segments + corps;
    }
    return liens;
}

// The links of a chained Ogg file one after the other, as one sound.
class SourceEnchainee : public Source
{
public:
    explicit SourceEnchainee (std::vector<std::unique_ptr<SourceSndfile>> l) : liens (std::move (l))
    {
        canaux = liens.front()->canaux;
        frequence = liens.front()->frequence;
        format = liens.front()->format;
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
            float* d[2] = { dest[0] + fait, canaux > 1 ? dest[1] + fait : nullptr };
            const int k = liens[courant]->lireJusqua (d, n - fait);
            if (k < 0)
            {
                raison = liens[courant]->raison;
                return -1;
            }
            fait += k;
            if (fait < n)
                ++courant;
        }
        return fait;
    }

private:
    std::vector<std::unique_ptr<SourceSndfile>> liens;
    size_t courant = 0;
};

} // namespace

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
    const auto liens = type == SF_FORMAT_OGG ? liensOgg (fd, taille) : std::vector<juce::int64> { 0 };
    // MP3 and Ogg announce what their decoder estimates, a stream from a pipe nothing at all:
    // they are read to their real end. FLAC's count is exact when given.
    const bool inconnue = info.frames == SF_COUNT_MAX;
    const bool estimee = inconnue || type == SF_FORMAT_MPEG || type == SF_FORMAT_OGG;
    if (! estimee && info.frames <= 0)
        return juce::Result::fail ("fichier vide : " + nom);
    if (! estimee && type != SF_FORMAT_FLAC && s->journalDitTronque())
        return juce::Result::fail (fr ("fichier tronqué : ") + nom + fr (" (le fichier contient moins de son que son en-tête n'en annonce)"));
    s->canaux = info.channels;
    s->frequence = info.samplerate;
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
        const auto fin = i + 1 < liens.size() ? liens[i + 1] : taille;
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
        lien->longueurEstimee = true;
        lien->format = format;
        sources.push_back (std::move (lien));
    }
    source = std::make_unique<SourceEnchainee> (std::move (sources));
    return juce::Result::ok();   // s closes the descriptor the links were copied from
}
} // namespace rendu
