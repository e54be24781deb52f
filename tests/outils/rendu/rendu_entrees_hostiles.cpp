/*
 * Drives the tool with damaged files, output paths that lead back to the input, unreadable samples
 * and arguments that could be taken two ways. A small byte builder makes headers that an ordinary
 * audio writer would not produce; the other inputs come from the fixture. Most tests then run the
 * command in process and check its exit code, its French message and the state of the files. In
 * the cases here, code 1 goes with an input that cannot be used and code 2 with a refused command
 * line.
 */
#include "aides_rendu.h"

#include <cmath>
#include <cstring>
#include <regex>
#include <limits>
#include <unistd.h>
#include <vector>

namespace
{
// A file made byte by byte, the way a damaged or hostile one arrives.
struct Octets
{
    // The appending methods return the object itself, so a file reads as one chain in byte order.
    // The le methods serve WAV and the be methods AIFF.
    std::vector<char> o;
    Octets& octet (int x) { o.push_back ((char) x); return *this; }
    // strlen leaves out the terminating zero, so a four-letter tag takes exactly four bytes.
    Octets& texte (char const* t) { o.insert (o.end(), t, t + std::strlen (t)); return *this; }
    // Lowest byte first: 96000, or 0x00017700, is written 00 77 01 00.
    Octets& le32 (juce::uint32 v) { for (int i = 0; i < 4; ++i) octet ((int) (v >> (8 * i)) & 0xff); return *this; }
    Octets& le16 (int v) { return octet (v & 0xff).octet ((v >> 8) & 0xff); }
    Octets& le64 (juce::uint64 v) { return le32 ((juce::uint32) v).le32 ((juce::uint32) (v >> 32)); }
    Octets& be32 (juce::uint32 v) { for (int i = 3; i >= 0; --i) octet ((int) (v >> (8 * i)) & 0xff); return *this; }
    Octets& be16 (int v) { return octet ((v >> 8) & 0xff).octet (v & 0xff); }
    Octets& zeros (int n) { o.insert (o.end(), (size_t) n, 0); return *this; }
    Octets& octets (std::initializer_list<int> l) { for (int x : l) octet (x); return *this; }
    void vers (juce::File const& f) { f.replaceWithData (o.data(), o.size()); }
};

// RIFF header and "fmt " chunk; the caller writes the data chunk.
Octets wav (int tag, int canaux, juce::uint32 frequence, int bits)
{
    Octets o;
    // The byte rate and frame size follow from the arguments: 48000 Hz, 2 channels and 16 bits
    // give 192000 bytes per second and 4 per frame. Values too large for their field keep only
    // their low bits, as with 65535 channels. The RIFF size does not match the real length in any
    // of these files.
    o.texte ("RIFF").le32 (0xffffffffu).texte ("WAVE").texte ("fmt ").le32 (16).le16 (tag).le16 (canaux)
        .le32 (frequence).le32 (frequence * (juce::uint32) canaux * (juce::uint32) bits / 8).le16 (canaux * bits / 8).le16 (bits);
    return o;
}

// AIFF "COMM" chunk for 16-bit sound at 48 kHz (or the 80-bit rate given).
Octets aiff (int canaux, juce::uint32 trames, std::initializer_list<int> frequence80 = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 })
{
    Octets o;
    // The COMM size of 18 is 2 bytes of channels, 4 of frames, 2 of bits and 10 of rate. The sound
    // chunk is left to the caller.
    o.texte ("FORM").be32 (0x7fffffff).texte ("AIFF").texte ("COMM").be32 (18).be16 (canaux).be32 (trames).be16 (16).octets (frequence80);
    return o;
}
} // namespace

// Every header that would have the decoder invent, lose or mis-size sound gets one French
// sentence and no output file.
TEST_F (DossierRendu, entetesRefusesSansSortie)
{
    // The message is a regular expression, hence the escaped dots and brackets; some patterns fix
    // only the start or a fragment.
    struct Cas { char const* nom; Octets octets; char const* message; };
    // The durations come from the byte rate: 0xfffffff0 bytes at 192000 per second is 22369.6 s,
    // and in "tronque" 96000 announced bytes against 48000 present, at 96000 per second, is 1.0 s
    // against 0.5 s.
    Cas cas[] = {
        { "enorme", wav (1, 2, 48000, 16).texte ("data").le32 (0xfffffff0u).zeros (40),
          "^fichier tronqué : enorme\\.wav \\(l'en-tête annonce 22369,6 s de son, le fichier n'en contient que 0,0 s\\)$" },
        { "cent-mo", wav (1, 1, 48000, 16).texte ("data").le32 (100u << 20).zeros (56), "^fichier tronqué : cent-mo\\.wav" },
        { "tronque", wav (1, 1, 48000, 16).texte ("data").le32 (96000).zeros (48000), "^fichier tronqué : tronque\\.wav \\(l'en-tête annonce 1,0 s de son, le fichier n'en contient que 0,5 s\\)$" },
        { "sans-fmt", Octets().texte ("RIFF").le32 (100).texte ("WAVE").texte ("data").le32 (4).zeros (4), "^en-tête incomplet : sans-fmt\\.wav \\(WAV sans bloc « fmt »\\)$" },
        { "douze-bits", wav (1, 1, 48000, 12).texte ("data").le32 (960).zeros (960), "^WAV PCM 12 bits non pris en charge : douze-bits\\.wav" },
        { "alaw", wav (6, 1, 48000, 8).texte ("data").le32 (960).zeros (960), "^WAV en codage n° 6 non pris en charge : alaw\\.wav" },
        { "canaux", wav (1, 65535, 48000, 16).texte ("data").le32 (0).zeros (4), "^canaux\\.wav a 65535 canaux : Vantelor traite du mono ou de la stéréo$" },
        { "trois-canaux", wav (1, 3, 48000, 16).texte ("data").le32 (6).zeros (6), "a 3 canaux" },
        { "frequence-nulle", wav (1, 1, 0, 16).texte ("data").le32 (2).zeros (2), "^fréquence d'échantillonnage non prise en charge : 0 Hz dans frequence-nulle\\.wav \\(de 8000 à 768000 Hz\\)$" },
        { "vide", wav (1, 1, 48000, 16).texte ("data").le32 (0), "^fichier vide : vide\\.wav$" },
    };
    // The SSND size includes 8 bytes of offset and block size: "giga" has 28 = 8 + 20 for its 10
    // frames, so only its rate is wrong, while "ssnd-court" announces 1000 frames but holds 100
    // bytes, or 50 frames.
    Cas casAiff[] = {
        { "sans-son", aiff (1, 100).zeros (200), "^pas de son dans sans-son\\.aiff \\(AIFF sans bloc « SSND »\\)$" },
        { "giga", aiff (1, 10, { 0x40, 0x1c, 0xee, 0x6b, 0x28, 0, 0, 0, 0, 0 }).texte ("SSND").be32 (28).be32 (0).be32 (0).zeros (20),
          "^fréquence d'échantillonnage non prise en charge : 1000000000 Hz dans giga\\.aiff" },
        { "ssnd-court", aiff (1, 1000).texte ("SSND").be32 (108).be32 (0).be32 (0).zeros (100), "^fichier tronqué : ssnd-court\\.aiff" },
    };
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end. The checks in between are EXPECTs, which do not return early and skip that step.
    const auto ici = juce::File::getCurrentWorkingDirectory();
    dossier.setAsCurrentWorkingDirectory();
    auto essayer = [this] (Cas& c, char const* extension) {
        auto entree = fichier (juce::String (c.nom) + extension);
        c.octets.vers (entree);
        auto sortie = fichier ("sortie.wav");
        auto r = lancer ({ entree.getFileName(), "-o", sortie.getFileName() });
        EXPECT_EQ (r.code, 1) << c.nom;
        const std::regex attendu (c.message);
        // Keeps what follows the program's prefix and drops the final line break, so that ^ and $
        // frame the sentence. Without the prefix the text is empty and matches no pattern.
        const auto message = r.erreurs.fromFirstOccurrenceOf ("vantelor-rendu : ", false, false).trimEnd().toStdString();
        EXPECT_TRUE (std::regex_search (message, attendu)) << c.nom << " : " << message;
        // The cases share this output name, so a file left by one would also fail those after it.
        EXPECT_FALSE (sortie.exists()) << c.nom;
    };
    for (auto& c : cas)
        essayer (c, ".wav");
    for (auto& c : casAiff)
        essayer (c, ".aiff");
    ici.setAsCurrentWorkingDirectory();
}

// 64-bit float WAV holds ordinary sound: it is read, not refused.
TEST_F (DossierRendu, wavFlottant64Lu)
{
    const int n = 4800;
    // Two channels of 8 bytes make 16 bytes per frame, 76800 in all.
    auto o = wav (3, 2, 48000, 64).texte ("data").le32 ((juce::uint32) n * 16);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const double x = (c == 0 ? 0.5 : -0.25) * std::sin (i * 0.01);
            juce::uint64 brut;
            // Copies the bits of the double into an integer, so that le64 can write them in file
            // order.
            std::memcpy (&brut, &x, sizeof brut);
            o.le64 (brut);
        }
    auto f = fichier ("d.wav");
    o.vers (f);
    auto son = lire (f);
    // These two stop the test, since the reads below would fall outside a smaller buffer.
    ASSERT_EQ (son.audio.getNumChannels(), 2);
    ASSERT_EQ (son.audio.getNumSamples(), n);
    EXPECT_EQ (son.frequence, 48000.0);
    // Exact equality holds because the sample is the same double narrowed once to float.
    EXPECT_EQ (son.audio.getSample (0, 100), (float) (0.5 * std::sin (100 * 0.01)));
    EXPECT_EQ (son.audio.getSample (1, 4000), (float) (-0.25 * std::sin (4000 * 0.01)));
}

// Spellings of one path never let the output replace what is read.
TEST_F (DossierRendu, sortieJamaisSurUneEntree)
{
    juce::AudioBuffer<float> a (1, 4800);
    for (int i = 0; i < a.getNumSamples(); ++i)
        a.setSample (0, i, 0.3f * std::sin (i * 0.05f));
    auto entree = fichier ("in.wav");
    ecrire (entree, a, 48000);
    juce::MemoryBlock avant;
    entree.loadFileAsData (avant);

    // The first link makes the folder reachable through itself, the second is an alias of the
    // file. The hard link is a different case: its path has nothing to resolve, and only the
    // file's identity shows that it is the input.
    ASSERT_EQ (::symlink (".", fichier ("lien").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("in.wav", fichier ("alias.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::link (entree.getFullPathName().toRawUTF8(), fichier ("dur.wav").getFullPathName().toRawUTF8()), 0);
    for (auto* cible : { "lien/in.wav", "alias.wav", "dur.wav", "./lien/../in.wav" })
    {
        auto r = lancer ({ entree.getFullPathName(), "-o", dossier.getFullPathName() + "/" + cible });
        EXPECT_EQ (r.code, 2) << cible;
        EXPECT_TRUE (r.erreurs.contains (fr ("la sortie remplacerait un fichier lu"))) << cible << r.erreurs;
        juce::MemoryBlock apres;
        entree.loadFileAsData (apres);
        // A refusal alone is not enough: the input's bytes must also be unchanged after each
        // attempt.
        EXPECT_EQ (avant, apres) << cible;
    }
}

// The summary says what the gate did with samples it cannot hear.
TEST_F (DossierRendu, resumeEchantillonsIllisibles)
{
    juce::AudioBuffer<float> a (1, 4800);
    for (int i = 0; i < a.getNumSamples(); ++i)
        a.setSample (0, i, 0.5f * std::sin (i * 0.05f));
    // These three are the count expected below; the remaining sine peaks at 0.5, hence the -6.0
    // dBFS.
    a.setSample (0, 10, std::numeric_limits<float>::infinity());
    a.setSample (0, 20, -std::numeric_limits<float>::infinity());
    a.setSample (0, 30, std::numeric_limits<float>::quiet_NaN());
    auto entree = fichier ("bruite.wav");
    // The default float format is needed here: 24-bit integers cannot hold NaN or infinity.
    ecrire (entree, a, 48000);
    auto r = lancer ({ entree.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.erreurs;
    EXPECT_TRUE (r.sortie.contains (fr ("crête entrée −6,0 dBFS"))) << r.sortie;
    EXPECT_TRUE (r.sortie.contains (fr (", 3 échantillons d'entrée illisibles (NaN, infinis ou démesurés) traités comme du silence\n"))) << r.sortie;

    a.clear();
    for (int i = 0; i < a.getNumSamples(); ++i)
        a.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
    ecrire (entree, a, 48000);
    r = lancer ({ entree.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.erreurs;
    // With no readable sample the peak stays at zero, yet the render still succeeds.
    EXPECT_TRUE (r.sortie.contains (fr ("crête entrée −inf dBFS"))) << r.sortie;
    EXPECT_TRUE (r.sortie.contains (fr ("4800 échantillons d'entrée illisibles"))) << r.sortie;
}

TEST_F (DossierRendu, argumentsAmbigus)
{
    juce::AudioBuffer<float> a (1, 4800);
    for (int i = 0; i < a.getNumSamples(); ++i)
        a.setSample (0, i, 0.3f * std::sin (i * 0.05f));
    // One name has the form of a setting, the other that of an option.
    ecrire (fichier ("mix=final.wav"), a, 48000);
    ecrire (fichier ("-tiret.wav"), a, 48000);
    const auto ici = juce::File::getCurrentWorkingDirectory();
    dossier.setAsCurrentWorkingDirectory();

    auto r = lancer ({ "mix=final.wav", "-o", "a.wav" });
    EXPECT_EQ (r.code, 0) << r.erreurs;
    EXPECT_TRUE (fichier ("a.wav").existsAsFile());
    // After the lone "--" a leading dash no longer marks an option, while mix=50 before it is
    // still a setting.
    r = lancer ({ "-o", "b.wav", "mix=50", "--", "-tiret.wav" });
    EXPECT_EQ (r.code, 0) << r.erreurs;
    EXPECT_TRUE (fichier ("b.wav").existsAsFile());

    // The unknown instrument is refused as a command-line error, and the message lists the
    // accepted names in order.
    r = lancer ({ "mix=final.wav", "--auto", "--instrument", "xyz" });
    EXPECT_EQ (r.code, 2);
    EXPECT_TRUE (r.erreurs.startsWith (fr ("vantelor-rendu : instrument inconnu : xyz (voix, choeurs, batterie, kick, caisse, "
                                           "charley, basse, sub, instrument, lead, accords, effets, tom)\n"))) << r.erreurs;
    ici.setAsCurrentWorkingDirectory();
}
