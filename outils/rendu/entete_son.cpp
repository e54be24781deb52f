/*
 * Reads the headers of sound files, without decoding any sound, to learn their format and to spot
 * files cut short. lireEntete fills an Entete for the WAV and AIFF families and verifierEntete
 * then judges it, while verifierLongueurDeclaree checks other containers straight from the stream.
 * Both routes compare the amount of sound declared with the bytes that follow the header. The
 * parsers move the stream's position and do not restore it, so a later reader has to seek for
 * itself.
 */
#include "outils/rendu/entete_son.h"

#include "commun/francais.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

namespace rendu
{
namespace
{
using quilmar::francais::fr;

// Bounds each walk over chunks, so a file made of countless tiny chunks cannot hold it for long.
constexpr int chunksMaximum = 4096;

std::uint32_t le32 (unsigned char const* p) { return (std::uint32_t) juce::ByteOrder::littleEndianInt (p); }
std::uint32_t be32 (unsigned char const* p) { return (std::uint32_t) juce::ByteOrder::bigEndianInt (p); }
unsigned le16 (unsigned char const* p) { return juce::ByteOrder::littleEndianShort (p); }
unsigned be16 (unsigned char const* p) { return juce::ByteOrder::bigEndianShort (p); }
std::uint64_t le64 (unsigned char const* p) { return (std::uint64_t) juce::ByteOrder::littleEndianInt64 (p); }

// A short read counts as a failure, so callers never interpret bytes that were not filled.
bool lireOctets (juce::InputStream& in, unsigned char* dest, int n) { return in.read (dest, n) == n; }

// The 80-bit extended float of an AIFF "COMM" chunk.
double etendu (unsigned char const* p)
{
    // The 15-bit exponent has a bias of 16383 and the 64-bit mantissa keeps its leading 1, which
    // accounts for the further 63. For 48000 Hz the exponent is 16398 and the mantissa 0xBB80
    // shifted left by 48, so the scale is 2^-48 and the result 0xBB80 = 48000.
    const int exposant = ((p[0] & 0x7f) << 8) | p[1];
    std::uint64_t mantisse = 0;
    for (int i = 2; i < 10; ++i)
        mantisse = (mantisse << 8) | p[i];
    // This exponent marks infinities and NaN. The NaN returned later fails the range test on the
    // frequency in verifierEntete.
    if (exposant == 0x7fff)
        return std::numeric_limits<double>::quiet_NaN();
    const double v = std::ldexp ((double) mantisse, exposant - 16383 - 63);
    return (p[0] & 0x80) ? -v : v;
}

// Records where the sound starts, how much is declared and how much is there. With a size of 1000
// and a start at 44, 956 bytes are present; a start beyond the end gives 0 instead of wrapping
// round.
void donnees (Entete& e, std::uint64_t debut, std::uint64_t annonces, std::int64_t taille)
{
    e.donnees = true;
    e.debutDonnees = debut;
    e.octetsAnnonces = annonces;
    e.octetsPresents = taille > (std::int64_t) debut ? (std::uint64_t) taille - debut : 0;
}

// Walks the chunks after the 12-byte file header, in whatever order they come. A missing "fmt " or
// "data" is no error here: the flags format and donnees stay false and verifierEntete reports it.
juce::Result wav (juce::InputStream& in, Entete& e, bool rf64)
{
    const auto taille = in.getTotalLength();
    std::uint64_t donneesRf64 = 0;
    std::int64_t position = 12;
    for (int n = 0; n < chunksMaximum && position + 8 <= taille; ++n)
    {
        unsigned char t[8];
        if (! in.setPosition (position) || ! lireOctets (in, t, 8))
            break;
        // Held in 64 bits because a size from "ds64" may replace this 32-bit one below.
        std::uint64_t longueur = le32 (t + 4);
        const auto corps = position + 8;

        if (std::memcmp (t, "ds64", 4) == 0 && longueur >= 16)
        {
            unsigned char d[16];
            // The first 8 bytes hold the size of the whole file, the next 8 that of the sound. The
            // value serves only a "data" chunk met afterwards.
            if (lireOctets (in, d, 16))
                donneesRf64 = le64 (d + 8);
        }
        else if (std::memcmp (t, "fmt ", 4) == 0 && longueur >= 16)
        {
            // Takes up to 40 bytes, enough to reach the sub-format of the extensible form; the
            // condition above guarantees the 16 that the plain fields need.
            unsigned char f[40] {};
            if (! lireOctets (in, f, (int) std::min<std::uint64_t> (longueur, 40)))
                return juce::Result::fail ("fmt");
            unsigned tag = le16 (f);
            e.canaux = le16 (f + 2);
            e.frequence = le32 (f + 4);
            e.bits = le16 (f + 14);
            if (tag == 0xfffe && longueur >= 40)
                tag = le16 (f + 24);   // the sub-format's first two bytes are the plain tag
            e.format = true;
            e.codage = tag == 1 ? Entete::Codage::entier : tag == 3 ? Entete::Codage::flottant : Entete::Codage::autre;
            if (e.codage == Entete::Codage::autre)
                e.nomCodage = fr ("codage n° ") + juce::String (tag);
        }
        else if (std::memcmp (t, "data", 4) == 0 && ! e.donnees)
        {
            // In RF64 a 32-bit size of all ones means that the real one is in "ds64"; in a plain
            // WAV it is taken literally.
            if (rf64 && longueur == 0xffffffffu)
                longueur = donneesRf64;
            donnees (e, (std::uint64_t) corps, longueur, taille);
        }
        // a chunk claiming more than the file holds ends the list
        position = corps + (std::int64_t) longueur + (std::int64_t) (longueur & 1);
        // A 64-bit size beyond the signed range turns negative in the cast; stopping here keeps
        // the walk from going backwards.
        if (position < corps)
            break;
    }
    return juce::Result::ok();
}

// Walks the chunks as wav does, with big-endian sizes. "COMM" and "SSND" may come in either order,
// so the declared and present byte counts are settled only after the loop.
juce::Result aiff (juce::InputStream& in, Entete& e, bool aifc)
{
    const auto taille = in.getTotalLength();
    e.grosBoutiste = true;
    std::uint64_t trames = 0, corpsSon = 0;
    std::int64_t position = 12;
    for (int n = 0; n < chunksMaximum && position + 8 <= taille; ++n)
    {
        unsigned char t[8];
        if (! in.setPosition (position) || ! lireOctets (in, t, 8))
            break;
        const std::uint64_t longueur = be32 (t + 4);
        const auto corps = position + 8;

        if (std::memcmp (t, "COMM", 4) == 0 && longueur >= 18)
        {
            unsigned char c[22] {};
            if (! lireOctets (in, c, (int) std::min<std::uint64_t> (longueur, 22)))
                return juce::Result::fail ("COMM");
            e.canaux = be16 (c);
            trames = be32 (c + 2);
            e.bits = be16 (c + 6);
            e.frequence = etendu (c + 8);
            e.format = true;
            e.codage = Entete::Codage::entier;
            // Only AIFC names a compression. "sowt" is integer PCM in little-endian order, "NONE"
            // and "twos" keep the big-endian integers set above, and the float names change only
            // the coding.
            if (aifc && longueur >= 22)
            {
                const juce::String type ((char const*) c + 18, 4);
                if (type == "sowt")
                    e.grosBoutiste = false;
                else if (type == "fl32" || type == "FL32")
                    e.codage = Entete::Codage::flottant;
                else if (type != "NONE" && type != "twos")
                {
                    // The name comes from the file and goes into a message, so only letters,
                    // digits and spaces are kept.
                    e.codage = Entete::Codage::autre;
                    e.nomCodage = fr ("compression « ")
                                  + type.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ") + fr (" »");
                }
            }
        }
        else if (std::memcmp (t, "SSND", 4) == 0 && longueur >= 8 && ! e.donnees)
        {
            unsigned char s[4];
            if (! lireOctets (in, s, 4))
                break;
            // The chunk body opens with an offset and a block size of 4 bytes each, and the sound
            // starts after those 8 bytes plus the offset. A chunk of 1008 bytes with offset 0
            // holds 1000; an offset larger than the chunk leaves 0.
            const std::uint64_t decalage = be32 (s);
            corpsSon = longueur - 8 >= decalage ? longueur - 8 - decalage : 0;
            donnees (e, (std::uint64_t) corps + 8 + decalage, 0, taille);
        }
        // Chunks start on even offsets: a 5-byte body at 20 is followed by one pad byte, so the
        // next header is at 26.
        position = corps + (std::int64_t) longueur + (std::int64_t) (longueur & 1);
        if (position < corps)
            break;
    }
    // The frame count of "COMM" is the claim; the sound chunk has to hold it, and the file the chunk.
    e.octetsAnnonces = trames * e.octetsParTrame();
    // The smaller of what the file holds and what the chunk holds, so a shortage in either shows
    // up as truncation.
    e.octetsPresents = std::min (e.octetsPresents, corpsSon);
    return juce::Result::ok();
}
} // namespace

juce::Result lireEntete (juce::InputStream& in, Entete& e)
{
    // Cleared first, so an Entete used for an earlier file leaves no values behind.
    e = Entete {};
    unsigned char t[12];
    if (! in.setPosition (0) || ! lireOctets (in, t, 12))
        return juce::Result::fail ("court");
    if (std::memcmp (t + 8, "WAVE", 4) == 0)
    {
        const bool rf64 = std::memcmp (t, "RF64", 4) == 0 || std::memcmp (t, "BW64", 4) == 0;
        if (! rf64 && std::memcmp (t, "RIFF", 4) != 0)
            return juce::Result::fail ("riff");
        e.conteneur = rf64 ? "RF64" : "WAV";
        return wav (in, e, rf64);
    }
    if (std::memcmp (t, "FORM", 4) == 0 && (std::memcmp (t + 8, "AIFF", 4) == 0 || std::memcmp (t + 8, "AIFC", 4) == 0))
    {
        // Both accepted names differ only in their last letter, so that one byte is enough.
        const bool aifc = t[11] == 'C';
        e.conteneur = aifc ? "AIFC" : "AIFF";
        return aiff (in, e, aifc);
    }
    return juce::Result::fail ("inconnu");
}

// The order of the tests matters. Format and sound must have been found before their fields mean
// anything, and channels, depth and frequency are checked before the last step divides by the
// frame size and the frequency.
juce::Result verifierEntete (Entete const& e, juce::String const& nom)
{
    if (! e.format)
        return juce::Result::fail (fr ("en-tête incomplet : ") + nom + " (" + e.conteneur
                                   + (e.conteneur.startsWith ("AIF") ? fr (" sans bloc « COMM »)") : fr (" sans bloc « fmt »)")));
    if (! e.donnees)
        return juce::Result::fail (fr ("pas de son dans ") + nom + " (" + e.conteneur
                                   + (e.conteneur.startsWith ("AIF") ? fr (" sans bloc « SSND »)") : fr (" sans bloc « data »)")));
    if (e.canaux < 1 || e.canaux > 2)
        return juce::Result::fail (nom + " a " + juce::String (e.canaux) + fr (" canaux : Vantelor traite du mono ou de la stéréo"));
    if (e.codage == Entete::Codage::autre)
        return juce::Result::fail (e.conteneur + fr (" en ") + e.nomCodage + fr (" non pris en charge : ") + nom
                                   + fr (" (PCM 8, 16, 24 ou 32 bits, ou flottant 32 ou 64 bits)"));
    const bool entierLisible = e.codage == Entete::Codage::entier && (e.bits == 8 || e.bits == 16 || e.bits == 24 || e.bits == 32);
    // Float of 64 bits is accepted only in little-endian order, float of 32 bits in both.
    const bool flottantLisible = e.codage == Entete::Codage::flottant && (e.bits == 32 || (e.bits == 64 && ! e.grosBoutiste));
    if (! entierLisible && ! flottantLisible)
        return juce::Result::fail (e.conteneur + " " + (e.codage == Entete::Codage::flottant ? fr ("flottant ") : juce::String ("PCM "))
                                   + juce::String (e.bits) + fr (" bits non pris en charge : ") + nom
                                   + fr (" (PCM 8, 16, 24 ou 32 bits, ou flottant 32 ou 64 bits)"));
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too. In the message, llround receives only finite values below 1e15; the others read
    // "illisible".
    if (! (e.frequence >= frequenceMinimum && e.frequence <= frequenceMaximum))
        return juce::Result::fail (fr ("fréquence d'échantillonnage non prise en charge : ")
                                   + (std::isfinite (e.frequence) && std::abs (e.frequence) < 1e15 ? juce::String ((juce::int64) std::llround (e.frequence))
                                                                                 : juce::String ("illisible"))
                                   + fr (" Hz dans ") + nom + fr (" (de 8000 à 768000 Hz)"));
    // Only a shortage is an error: bytes left over after the sound, such as further chunks, are
    // accepted.
    if (e.octetsAnnonces > e.octetsPresents)
    {
        auto secondes = [&e] (std::uint64_t octets) { return (double) (octets / e.octetsParTrame()) / e.frequence; };
        const auto t = secondesDistinctes (secondes (e.octetsAnnonces), secondes (e.octetsPresents));
        return juce::Result::fail (fr ("fichier tronqué : ") + nom + fr (" (l'en-tête annonce ") + t[0]
                                   + fr (" s de son, le fichier n'en contient que ") + t[1] + " s)");
    }
    return juce::Result::ok();
}

juce::StringArray secondesDistinctes (double a, double b)
{
    // A frame at 768 kHz is 1.3 µs: six decimals always tell two frame counts apart.
    auto texte = [] (double s, int d) { return quilmar::francais::nombre (s, d); };
    // Adds decimals until the two texts differ: if 10.04 and 10.01 both read 10.0, d goes to 2.
    // Without this, the message could claim that a file lacks sound while showing the same
    // duration twice.
    int d = 1;
    while (d < 6 && texte (a, d) == texte (b, d))
        ++d;
    return { texte (a, d), texte (b, d) };
}

namespace
{
// Shared by the containers whose declared length is compared in bytes, with no Entete and so no
// frequency to turn it into seconds.
juce::Result tronque (juce::String const& nom, char const* conteneur, std::uint64_t annonces, std::uint64_t presents)
{
    return juce::Result::fail (fr ("fichier tronqué : ") + nom + " (" + conteneur + fr (" : l'en-tête annonce ")
                               + juce::String ((juce::int64) annonces) + fr (" octets de son, le fichier n'en contient que ")
                               + juce::String ((juce::int64) presents) + ")");
}

// Bytes from debut to the end of the file, or 0 when debut lies at or past the end, so the
// unsigned result cannot wrap.
std::uint64_t apres (std::int64_t taille, std::uint64_t debut)
{
    return taille > (std::int64_t) debut ? (std::uint64_t) taille - debut : 0;
}

std::uint64_t be64 (unsigned char const* p) { return (std::uint64_t) juce::ByteOrder::bigEndianInt64 (p); }

juce::Result w64 (juce::InputStream& in, juce::String const& nom, std::int64_t taille)
{
    // Chunks: a 16-byte GUID whose first four bytes name it, a 64-bit size that counts the
    // 24-byte chunk header, aligned on 8 bytes.
    std::uint64_t position = 40;
    // The walk starts at 40, past the file's GUID (16 bytes), its size (8) and the "wave" GUID
    // (16).
    for (int n = 0; n < chunksMaximum && (std::int64_t) position + 24 <= taille; ++n)
    {
        unsigned char t[24];
        if (! in.setPosition ((juce::int64) position) || ! lireOctets (in, t, 24))
            break;
        const auto longueur = le64 (t + 16);
        // A size below 24 would not even cover the chunk's own header, and the subtraction for
        // "data" would wrap round.
        if (longueur < 24)
            break;
        if (std::memcmp (t, "data", 4) == 0)
        {
            const auto presents = apres (taille, position + 24);
            return longueur - 24 > presents ? tronque (nom, "W64", longueur - 24, presents) : juce::Result::ok();
        }
        // Rounds up to a multiple of 8: a size of 30 moves on by 32. A huge size wraps the sum,
        // and the test that follows then ends the walk.
        const auto suivant = position + ((longueur + 7) & ~(std::uint64_t) 7);
        if (suivant <= position)
            break;
        position = suivant;
    }
    return juce::Result::ok();
}

// Starts after the 8-byte file header. Each chunk has a 4-byte name and a 64-bit big-endian size
// which, unlike that of W64, leaves out the 12-byte chunk header; there is no padding to skip.
juce::Result caf (juce::InputStream& in, juce::String const& nom, std::int64_t taille)
{
    std::uint64_t position = 8;
    for (int n = 0; n < chunksMaximum && (std::int64_t) position + 12 <= taille; ++n)
    {
        unsigned char t[12];
        if (! in.setPosition ((juce::int64) position) || ! lireOctets (in, t, 12))
            break;
        const auto longueur = be64 (t + 4);
        if (std::memcmp (t, "data", 4) == 0)
        {
            if (longueur == ~(std::uint64_t) 0)
                return juce::Result::ok();   // "up to the end of the file"
            const auto presents = apres (taille, position + 12);
            return longueur > presents ? tronque (nom, "CAF", longueur, presents) : juce::Result::ok();
        }
        const auto suivant = position + 12 + longueur;
        // Catches a sum that wrapped round as well as a chunk that claims more than the whole
        // file; the walk ends without an error.
        if (suivant <= position || longueur > (std::uint64_t) taille)
            break;
        position = suivant;
    }
    return juce::Result::ok();
}

juce::Result nist (juce::InputStream& in, juce::String const& nom, std::int64_t taille)
{
    // A text header of a size given on its second line: "sample_count -i N" and friends.
    char texte[4097] {};
    in.setPosition (0);
    // One byte of the buffer is left unread so that the text stays zero-terminated.
    const int lu = in.read (texte, 4096);
    if (lu <= 16)
        return juce::Result::ok();
    // Zeros and bytes outside ASCII become spaces, so the text is not cut short by a zero and
    // stays valid for CharPointer_ASCII.
    for (int i = 0; i < lu; ++i)
        if ((unsigned char) texte[i] >= 0x80 || texte[i] == 0)
            texte[i] = ' ';
    const juce::String entete (juce::CharPointer_ASCII (texte), (size_t) lu);
    // Looks for a line of exactly three words: the key, "-i" and at most 12 digits, which fits 64
    // bits easily. Anything else gives -1, which the test below treats as a missing field.
    auto champ = [&entete] (char const* cle) -> std::int64_t {
        auto lignes = juce::StringArray::fromLines (entete);
        for (auto const& l : lignes)
        {
            auto mots = juce::StringArray::fromTokens (l, " ", "");
            if (mots.size() == 3 && mots[0] == cle && mots[1] == "-i" && mots[2].containsOnly ("0123456789") && mots[2].length() <= 12)
                return mots[2].getLargeIntValue();
        }
        return -1;
    };
    // The first line, "NIST_1A" and its line break, takes 8 characters; the number after it is the
    // size of the header and so the start of the sound.
    const auto debut = entete.substring (8).trimStart().getLargeIntValue();
    const auto trames = champ ("sample_count"), canaux = champ ("channel_count"), octets = champ ("sample_n_bytes");
    if (debut <= 0 || trames < 0 || canaux <= 0 || octets <= 0)
        return juce::Result::ok();
    // 16000 frames of one channel at 2 bytes declare 32000 bytes; with a header of 1024, a file of
    // 31024 bytes holds only 30000 and is reported.
    const auto annonces = (std::uint64_t) trames * (std::uint64_t) canaux * (std::uint64_t) octets;
    const auto presents = apres (taille, (std::uint64_t) debut);
    return annonces > presents ? tronque (nom, "NIST", annonces, presents) : juce::Result::ok();
}

// Reads the fixed big-endian fields of a 128-byte header. A nonzero word at 12 means two channels.
juce::Result avr (juce::InputStream& in, juce::String const& nom, std::int64_t taille)
{
    unsigned char t[30];
    if (! in.setPosition (0) || ! lireOctets (in, t, 30))
        return juce::Result::ok();
    const std::uint64_t canaux = be16 (t + 12) != 0 ? 2 : 1;
    const std::uint64_t bits = be16 (t + 14);
    // Bits are rounded up to whole bytes: 12 bits count as (12 + 7) / 8 = 2.
    const std::uint64_t annonces = (std::uint64_t) be32 (t + 26) * canaux * ((bits + 7) / 8);
    const auto presents = apres (taille, 128);
    return annonces > presents ? tronque (nom, "AVR", annonces, presents) : juce::Result::ok();
}

juce::Result sds (juce::InputStream& in, juce::String const& nom, std::int64_t taille)
{
    // A MIDI sample dump: a 21-byte header with the length in words (three 7-bit bytes), then
    // packets of 127 bytes carrying 120 bytes of 7-bit groups each.
    unsigned char t[21];
    if (! in.setPosition (0) || ! lireOctets (in, t, 21))
        return juce::Result::ok();
    const std::uint64_t bits = t[6];
    // Seven useful bits per byte, lowest group first: the bytes 0, 2, 0 give 2 * 128 = 256 words.
    const std::uint64_t mots = (std::uint64_t) (t[10] & 0x7f) | ((std::uint64_t) (t[11] & 0x7f) << 7) | ((std::uint64_t) (t[12] & 0x7f) << 14);
    // Outside this range the header is not judged. It also keeps the division below sound, as 8 to
    // 28 bits take 2 to 4 bytes a word.
    if (bits < 8 || bits > 28)
        return juce::Result::ok();
    // A 16-bit word takes (16 + 6) / 7 = 3 bytes, so a packet carries 40 words, and 100 words need
    // 139 / 40 = 3 packets. Packets present are rounded down, so one that is cut short counts as
    // missing.
    const std::uint64_t parPaquet = 120 / ((bits + 6) / 7);
    const auto paquets = (mots + parPaquet - 1) / parPaquet;
    const auto presents = apres (taille, 21) / 127;
    return paquets > presents ? tronque (nom, "SDS", paquets * 127, presents * 127) : juce::Result::ok();
}
} // namespace

// Picks a parser from the first bytes and fails only when more sound is declared than the file
// holds. Unknown signatures, unreadable headers and files under 16 bytes pass, so success does not
// mean that the file can be decoded.
juce::Result verifierLongueurDeclaree (juce::InputStream& in, juce::String const& nom)
{
    const auto taille = in.getTotalLength();
    unsigned char t[16];
    if (! in.setPosition (0) || ! lireOctets (in, t, 16))
        return juce::Result::ok();
    static const unsigned char riffW64[16] = { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
    // All 16 bytes are compared, so a file that merely starts with "riff" is not taken for W64.
    if (std::memcmp (t, riffW64, 16) == 0)
        return w64 (in, nom, taille);
    if (std::memcmp (t, ".snd", 4) == 0 || std::memcmp (t, "dns.", 4) == 0)
    {
        // The signature gives the byte order: ".snd" is big-endian, and "dns.", the same letters
        // reversed, is little-endian.
        const bool gros = t[0] == '.';
        const std::uint64_t debut = gros ? be32 (t + 4) : le32 (t + 4);
        const std::uint64_t annonces = gros ? be32 (t + 8) : le32 (t + 8);
        if (annonces == 0xffffffffu)
            return juce::Result::ok();   // "unknown": up to the end
        const auto presents = apres (taille, debut);
        return annonces > presents ? tronque (nom, "AU", annonces, presents) : juce::Result::ok();
    }
    if (std::memcmp (t, "caff", 4) == 0)
        return caf (in, nom, taille);
    if (std::memcmp (t, "NIST_1A", 7) == 0)
        return nist (in, nom, taille);
    if (std::memcmp (t, "2BIT", 4) == 0)
        return avr (in, nom, taille);
    // The third byte of a sample dump carries the MIDI channel, so it may hold any value and is
    // left out of the test.
    if (t[0] == 0xf0 && t[1] == 0x7e && t[3] == 0x01)
        return sds (in, nom, taille);
    return juce::Result::ok();
}
} // namespace rendu
