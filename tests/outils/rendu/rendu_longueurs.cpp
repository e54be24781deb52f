#include "aides_rendu.h"
#include "outils/rendu/entete_son.h"
#include "outils/rendu/passage.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>

// What "the whole input" is, per format: PCM containers hold what their header says or are
// refused as truncated; compressed streams are read to their real end, never cut at the
// decoder's estimate, and a decoder that stops before the file's end is not a success.
namespace
{
rendu::Son voix (int canaux, int n)
{
    rendu::Son s;
    s.frequence = 48000;
    s.audio.setSize (canaux, n);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            s.audio.setSample (c, i, 0.4f * std::sin ((float) i * 0.013f * (float) (c + 1)) * (((i / 9000) % 3) != 2 ? 1.0f : 0.01f));
    return s;
}

bool ecrireSndfile (juce::File const& f, rendu::Son const& s, int format)
{
    SF_INFO info {};
    info.channels = s.audio.getNumChannels();
    info.samplerate = (int) s.frequence;
    info.format = format;
    SNDFILE* sf = sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (sf == nullptr)
        return false;
    std::vector<float> entrelace ((size_t) (s.audio.getNumSamples() * info.channels));
    for (int i = 0; i < s.audio.getNumSamples(); ++i)
        for (int c = 0; c < info.channels; ++c)
            entrelace[(size_t) (i * info.channels + c)] = s.audio.getSample (c, i);
    sf_writef_float (sf, entrelace.data(), s.audio.getNumSamples());
    return sf_close (sf) == 0;
}

void couper (juce::File const& source, juce::File const& dest, double part)
{
    juce::MemoryBlock m;
    source.loadFileAsData (m);
    dest.replaceWithData (m.getData(), (size_t) ((double) m.getSize() * part));
}

void enchainer (juce::File const& a, juce::File const& dest)
{
    juce::MemoryBlock m;
    a.loadFileAsData (m);
    juce::MemoryBlock deux (m);
    deux.append (m.getData(), m.getSize());
    dest.replaceWithData (deux.getData(), deux.getSize());
}

juce::int64 trames (juce::File const& f)
{
    SF_INFO info {};
    SNDFILE* sf = sf_open (f.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sf == nullptr)
        return -1;
    sf_close (sf);
    return info.frames;
}
} // namespace

TEST_F (DossierRendu, conteneursTronquesRefuses)
{
    const auto son = voix (1, 48000);
    struct Cas
    {
        char const* extension;
        int format;
    };
    const Cas cas[] = {
        { "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16 },   { "au", SF_FORMAT_AU | SF_FORMAT_PCM_16 },
        { "nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16 }, { "sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16 },
        { "avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16 },   { "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16 },
        { "svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16 },   { "voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16 },
        { "mat", SF_FORMAT_MAT4 | SF_FORMAT_PCM_16 },  { "w64", SF_FORMAT_W64 | SF_FORMAT_MS_ADPCM },
        { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
    };
    auto const sortie = fichier ("sortie.wav");
    for (auto const& c : cas)
    {
        SCOPED_TRACE (juce::String (c.extension) + " " + juce::String::toHexString (c.format));
        auto const entier = fichier (juce::String ("entier.") + c.extension), coupe = fichier (juce::String ("coupe.") + c.extension);
        ASSERT_TRUE (ecrireSndfile (entier, son, c.format));
        auto r = lancer ({ entier.getFullPathName(), "-o", sortie.getFullPathName() });
        EXPECT_EQ (r.code, 0) << r.erreurs;
        EXPECT_TRUE (r.sortie.contains (fr (", 1,0 s à 48000 Hz"))) << r.sortie;
        sortie.deleteFile();

        for (double part : { 0.5, 0.97 })
        {
            couper (entier, coupe, part);
            r = lancer ({ coupe.getFullPathName(), "-o", sortie.getFullPathName() });
            EXPECT_EQ (r.code, 1) << part << " : " << r.sortie;
            EXPECT_TRUE (r.erreurs.startsWith (fr ("vantelor-rendu : fichier tronqué"))) << part << " : " << r.erreurs;
            EXPECT_FALSE (sortie.exists());
        }
    }
}

// A FLAC written to a pipe does not know its length: it is read to its end, and gives the
// same output as the one that knows.
TEST_F (DossierRendu, flacSansLongueurLuJusquAuBout)
{
    const auto son = voix (2, 100000);
    auto const connu = fichier ("connu.flac"), inconnu = fichier ("inconnu.flac");
    ASSERT_TRUE (ecrireSndfile (connu, son, SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
    juce::MemoryBlock m;
    connu.loadFileAsData (m);
    auto* o = static_cast<unsigned char*> (m.getData());
    ASSERT_EQ (std::memcmp (o, "fLaC", 4), 0);
    // STREAMINFO's 36-bit sample count, left at zero by an encoder that cannot seek back
    o[21] &= 0xf0;
    std::memset (o + 22, 0, 4);
    inconnu.replaceWithData (m.getData(), m.getSize());
    ASSERT_EQ (trames (inconnu), SF_COUNT_MAX);

    for (auto const& f : { connu, inconnu })
    {
        auto r = lancer ({ f.getFullPathName(), "-o", fichier (f.getFileNameWithoutExtension() + "-gate.wav").getFullPathName() });
        ASSERT_EQ (r.code, 0) << r.erreurs;
    }
    EXPECT_TRUE (identiques (lire (fichier ("connu-gate.wav")).audio, lire (fichier ("inconnu-gate.wav")).audio));
    EXPECT_EQ (lire (fichier ("inconnu-gate.wav")).audio.getNumSamples(), 100000);
}

// Streams one after the other in one file, where libsndfile would play the first and stop:
// chained Ogg streams are read link after link; joined MP3s whose first header counts only
// the first part are refused, the decoder stopping short of the file's end.
TEST_F (DossierRendu, fluxEnchaines)
{
    const auto son = voix (1, 48000);
    struct Cas
    {
        char const* nom;
        int format;
        char const* refus;   // nullptr: both parts rendered
    };
    const Cas cas[] = {
        { "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, nullptr },
        { "a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, nullptr },
        { "a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "le décodeur s'arrête avant la fin du fichier" },
    };
    auto const sortie = fichier ("sortie.wav");
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        auto const seul = fichier (c.nom), deux = fichier (juce::String ("deux-") + c.nom);
        ASSERT_TRUE (ecrireSndfile (seul, son, c.format));
        auto r = lancer ({ seul.getFullPathName(), "-o", sortie.getFullPathName() });
        ASSERT_EQ (r.code, 0) << r.erreurs;
        const auto un = lire (sortie).audio.getNumSamples();
        sortie.deleteFile();
        enchainer (seul, deux);
        r = lancer ({ deux.getFullPathName(), "-o", sortie.getFullPathName() });
        if (c.refus == nullptr)
        {
            ASSERT_EQ (r.code, 0) << r.erreurs;
            EXPECT_EQ (lire (sortie).audio.getNumSamples(), 2 * un);
            sortie.deleteFile();
            continue;
        }
        EXPECT_EQ (r.code, 1) << r.sortie;
        EXPECT_TRUE (r.erreurs.contains (fr (c.refus))) << r.erreurs;
        EXPECT_FALSE (sortie.exists());
    }

    // links that disagree on the rate are not one sound
    rendu::Son autre = son;
    autre.frequence = 44100;
    ASSERT_TRUE (ecrireSndfile (fichier ("b.ogg"), autre, SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    juce::MemoryBlock m;
    fichier ("a.ogg").loadFileAsData (m);
    juce::MemoryBlock b;
    fichier ("b.ogg").loadFileAsData (b);
    m.append (b.getData(), b.getSize());
    fichier ("melange.ogg").replaceWithData (m.getData(), m.getSize());
    auto r = lancer ({ fichier ("melange.ogg").getFullPathName(), "-o", sortie.getFullPathName() });
    EXPECT_EQ (r.code, 1);
    EXPECT_TRUE (r.erreurs.contains (fr ("flux Ogg enchaînés de formats différents : "))) << r.erreurs;
    EXPECT_FALSE (sortie.exists());
}

// MP3s as ffmpeg writes them without the header that counts their frames: libsndfile's guess
// from the file's size was 14 s for 60 s of VBR, and a few frames too many for CBR.
TEST_F (DossierRendu, mp3SansEnTeteLuJusquAuBout)
{
    if (! juce::File ("/usr/bin/ffmpeg").existsAsFile())
        GTEST_SKIP() << "ffmpeg absent";
    struct Cas
    {
        char const* nom;
        juce::StringArray codage;
    };
    const Cas cas[] = { { "vbr.mp3", { "-q:a", "6" } }, { "cbr.mp3", { "-b:a", "128k" } } };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        juce::StringArray commande { "/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=60:r=44100", "-c:a", "libmp3lame" };
        commande.addArray (c.codage);
        commande.addArray ({ "-write_xing", "0", fichier (c.nom).getFullPathName() });
        juce::ChildProcess p;
        ASSERT_TRUE (p.start (commande, 0));
        p.waitForProcessToFinish (60000);
        ASSERT_TRUE (fichier (c.nom).existsAsFile());
        auto const sortie = fichier ("sortie.wav");
        auto r = lancer ({ fichier (c.nom).getFullPathName(), "-o", sortie.getFullPathName() });
        ASSERT_EQ (r.code, 0) << r.erreurs;
        // 60 s, plus the encoder's delay and padding that no header lets the decoder remove
        const auto n = lire (sortie).audio.getNumSamples();
        EXPECT_GE (n, 60 * 44100);
        EXPECT_LT (n, 60 * 44100 + 3 * 1152);
        sortie.deleteFile();
    }
}

// The decoders' English never reaches the user, on stderr or stdout; only our French does.
TEST_F (DossierRendu, pasDAnglaisDesDecodeurs)
{
    // libsndfile's SDS reader prints a damaged packet's first byte on stdout
    auto const sds = fichier ("abime.sds");
    ASSERT_TRUE (ecrireSndfile (sds, voix (1, 4000), SF_FORMAT_SDS | SF_FORMAT_PCM_16));
    juce::MemoryBlock octets;
    sds.loadFileAsData (octets);
    static_cast<unsigned char*> (octets.getData())[21] = 0x44;
    sds.replaceWithData (octets.getData(), octets.getSize());
    EXPECT_EQ (lancerOutil ({ sds.getFullPathName(), "-o", fichier ("s.wav").getFullPathName() }, dossier), 0);
    EXPECT_TRUE (fichier ("stdout.txt").loadFileAsString().startsWith (fr ("Vantelor : abime.sds → s.wav, ")))
        << fichier ("stdout.txt").loadFileAsString();
    EXPECT_EQ (fichier ("stderr.txt").loadFileAsString(), "");

    auto const bon = fichier ("bon.mp3"), abime = fichier ("abime.mp3");
    ASSERT_TRUE (ecrireSndfile (bon, voix (1, 96000), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III));
    juce::MemoryBlock m;
    bon.loadFileAsData (m);
    juce::Random alea (3);
    for (size_t i = 2000; i + 200 < m.getSize(); i += 97)
        static_cast<unsigned char*> (m.getData())[i] = (unsigned char) alea.nextInt (256);
    abime.replaceWithData (m.getData(), m.getSize());
    // mpg123 skips what it cannot decode, and says so in English
    const int code = lancerOutil ({ abime.getFullPathName(), "-o", fichier ("x.wav").getFullPathName() }, dossier);
    EXPECT_GE (code, 0);
    const auto erreurs = fichier ("stderr.txt").loadFileAsString();
    for (auto const& ligne : juce::StringArray::fromLines (erreurs.trimEnd()))
        EXPECT_TRUE (ligne.startsWith ("vantelor-rendu : ")) << ligne;
    EXPECT_EQ (code == 0, erreurs.isEmpty()) << erreurs;
}

// A few bytes short: both durations are shown with the decimals that tell them apart.
TEST (RenduTextes, dureesDistinguees)
{
    struct Cas
    {
        double a, b;
        char const* ta;
        char const* tb;
    };
    const Cas cas[] = {
        { 22369.6, 0.0, "22369,6", "0,0" },
        { 2.7, 129599.0 / 48000.0, "2,70000", "2,69998" },
        { 1.0, 0.5, "1,0", "0,5" },
        { 3.25, 3.2, "3,25", "3,20" },
    };
    for (auto const& c : cas)
    {
        const auto t = rendu::secondesDistinctes (c.a, c.b);
        EXPECT_EQ (t[0], c.ta);
        EXPECT_EQ (t[1], c.tb);
    }

    rendu::Entete e;
    e.conteneur = "WAV";
    e.codage = rendu::Entete::Codage::entier;
    e.bits = 16;
    e.canaux = 1;
    e.frequence = 48000;
    e.donnees = e.format = true;
    e.octetsAnnonces = 129600 * 2;
    e.octetsPresents = 129599 * 2;
    EXPECT_EQ (rendu::verifierEntete (e, "x.wav").getErrorMessage(),
               fr ("fichier tronqué : x.wav (l'en-tête annonce 2,70000 s de son, le fichier n'en contient que 2,69998 s)"));
}

namespace
{
// Sound whose decoder announced a length that is wrong, or none.
struct SourceEstimee : rendu::Source
{
    SourceEstimee (rendu::Son const& s, juce::int64 annonce) : son (s)
    {
        canaux = s.audio.getNumChannels();
        frequence = s.frequence;
        longueur = annonce;
        longueurEstimee = true;
        format = "essai";
    }
    bool lire (float* const* dest, int n) override { return lireJusqua (dest, n) == n; }
    int lireJusqua (float* const* dest, int n) override
    {
        const int k = (int) std::min<juce::int64> (n, son.audio.getNumSamples() - position);
        for (int c = 0; c < canaux; ++c)
            if (dest[c] != nullptr && k > 0)
                std::memcpy (dest[c], son.audio.getReadPointer (c, (int) position), sizeof (float) * (size_t) k);
        position += k;
        return k;
    }
    rendu::Son const& son;
    juce::int64 position = 0;
};
} // namespace

// However wrong the announced length (short, long, absent) and wherever the real end falls
// against the lots, the render covers exactly the sound there is, bit for bit as when the
// length is known; a sidechain of estimated length is padded with silence after its end.
TEST (RenduPassage, longueurEstimeeLueJusquAuBout)
{
    const int lot = 32768;
    struct Cas
    {
        int reelle;
        juce::int64 annoncee;
    };
    const Cas cas[] = { { 100000, 0 }, { 100000, 40000 }, { 100000, 250000 }, { 3 * lot, 0 }, { 3 * lot - 240, 0 }, { 1, 0 }, { 1, 5 } };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (juce::String (c.reelle) + " trames, " + juce::String (c.annoncee) + " annoncées");
        const auto son = voix (2, c.reelle), cle = voix (1, c.reelle / 2 + 1);
        auto rendre = [&] (rendu::Source& entree, rendu::Source& lateral) {
            GateProcessor p { false };
            juce::AudioBuffer<float> sortie (2, c.reelle + 10);
            juce::int64 ecrits = 0;
            auto r = rendu::passer (p, entree, &lateral, 512, false, [&] (float const* const* x, int k) {
                for (int ch = 0; ch < 2; ++ch)
                    sortie.copyFrom (ch, (int) ecrits, x[ch], k);
                ecrits += k;
                return true;
            }, nullptr);
            EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
            EXPECT_EQ (ecrits, c.reelle);
            sortie.setSize (2, (int) ecrits, true);
            return sortie;
        };
        auto exacte = rendu::sourceMemoire (son), cleExacte = rendu::sourceMemoire (cle);
        const auto reference = rendre (*exacte, *cleExacte);
        SourceEstimee estimee (son, c.annoncee), cleEstimee (cle, 7);
        const auto obtenu = rendre (estimee, cleEstimee);
        EXPECT_TRUE (identiques (obtenu, reference));
        EXPECT_EQ (estimee.longueur, c.reelle);
    }
}
