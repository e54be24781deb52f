/*
 * Renders audio files, or a synthetic voice clip when none is given, through a GateProcessor and
 * reports in French. executer parses the command line, turns inputs and folders into tasks,
 * settles the output names and refuses clashes before anything is written. Worker threads then
 * take tasks from a shared atomic counter; rendreUn handles one file with its own processor,
 * source and writer, and fills one report. With the automatic option it first listens to the start
 * of the file and derives settings from it. Reports are merged in task order once the threads have
 * joined, and give the exit code.
 */
#include "outils/rendu_lib.h"

#include "outils/entete_son.h"
#include "outils/fichier_sortie.h"
#include "outils/flux_rendu.h"
#include "outils/interruption.h"
#include "outils/rendu_options.h"
#include "controleurs/instruments.h"
#include "reseau/messages.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>
#include <cmath>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <new>
#include <limits>
#include <memory>
#include <vector>

namespace rendu
{
namespace
{
// Wraps the accented literals, whose bytes are UTF-8; decoding them explicitly keeps the accents
// intact.
juce::String fr (char const* texte) { return juce::String::fromUTF8 (texte); }

// Read by the worker threads when they draw the progress line, and changed through
// reglerSortieProgres, hence the atomic.
std::atomic<int> descripteurProgres { STDERR_FILENO };

// The typographic minus serves both ways: parsing turns it into an ASCII hyphen, and nombre turns
// the hyphen back into it.
juce::String const moins = fr ("\u2212");

juce::String listeDesIds()
{
    juce::StringArray ids;
    for (auto* id : IDS)
        ids.add (id);
    return ids.joinIntoString (", ");
}

// Accepts "-50", "-50.5", "-50,5", "−50" and the parameter's unit glued or spaced
// after the number ("10ms", "-50 dB"); nothing else, so a typo never becomes 0.
bool nombreStrict (juce::String texte, juce::String const& unite, double& valeur)
{
    // The unit goes first, then the spaces it leaves: with the unit "ms", "10 ms" becomes "10 "
    // and then "10". What remains must be a bare number.
    texte = texte.trim();
    if (unite.isNotEmpty() && texte.endsWithIgnoreCase (unite))
        texte = texte.dropLastCharacters (unite.length()).trimEnd();
    // Both decimal marks become a point, so "1,234.5" holds two points and is refused below rather
    // than read as 1.234.
    texte = texte.replace (moins, "-").replaceCharacter (',', '.');

    auto p = texte.getCharPointer();
    // One sign at most is skipped; in "--5" the second hyphen is neither a digit nor a point and
    // fails the loop.
    if (*p == '-' || *p == '+')
        ++p;
    int chiffres = 0, points = 0;
    for (; ! p.isEmpty(); ++p)
    {
        if (juce::CharacterFunctions::isDigit (*p))
            ++chiffres;
        else if (*p == '.' && points == 0)
            ++points;
        else
            return false;
    }
    // Refuses the empty text, "-" and ".", which pass the loop yet hold no number.
    if (chiffres == 0)
        return false;
    // Converted once the whole text is known to be a plain decimal, since getDoubleValue would
    // stop quietly at the first odd character. The finite test catches a run of digits too long
    // for a double.
    valeur = texte.getDoubleValue();
    return std::isfinite (valeur);
}

// Words that the parameter's own text parser understands beyond plain numbers.
bool motDuParametre (juce::String const& id, juce::String const& texte)
{
    // Case and the typographic minus are evened out for the comparison alone; the caller's text is
    // left as typed.
    auto m = texte.trim().toLowerCase().replace (moins, "-");
    if (id == "plage")
        return m == "-inf" || m == "inf";
    if (id == "ratio")
        return m == "inf" || m == "1:inf";
    if (id == "lpf")
        return m == "off";
    return false;
}

juce::String etendue (juce::AudioParameterFloat const& p)
{
    // Zero decimals asks nombre for the digits the bound needs instead of a fixed count.
    auto const& r = p.getNormalisableRange();
    auto t = "de " + nombre (r.start, 0) + fr (" à ") + nombre (r.end, 0);
    if (p.getLabel().isNotEmpty())
        t << " " << p.getLabel();
    return t;
}

// Shown in the help and at the end of the error messages of lireValeur. The kinds are tested in
// the same order as there, so a form added to one function has to be added to the other.
juce::String formesAcceptees (juce::RangedAudioParameter const& p)
{
    auto id = p.getParameterID();
    if (dynamic_cast<juce::AudioParameterChoice const*> (&p) != nullptr)
        return "Peak ou RMS (ou 0, 1)";
    if (dynamic_cast<juce::AudioParameterBool const*> (&p) != nullptr)
        return "0 ou 1, off ou on";
    auto* f = dynamic_cast<juce::AudioParameterFloat const*> (&p);
    // A parameter of any other kind has no described form; lireValeur refuses it as well.
    if (f == nullptr)
        return {};
    auto t = etendue (*f);
    if (id == "plage")
        t << ", ou -inf (coupure totale)";
    else if (id == "ratio")
        t << ", ou 1:N, ou inf (gate franc)";
    else if (id == "lpf")
        t << ", ou off";
    return t;
}

// One option of the table, with what followed it when it takes something.
juce::Result appliquerOption (Option option, juce::String const& t, Options& o, bool& finDesOptions)
{
    // For an option that takes nothing, t arrives empty. A failed case returns its message before
    // it has stored its value in o.
    switch (option)
    {
        case Option::finDesOptions: finDesOptions = true; break;
        case Option::aide: o.aide = true; break;
        case Option::sortie: o.sortie = t; break;
        case Option::dossier: o.dossier = t; break;
        case Option::lateral: o.lateral = t; break;
        case Option::contourne: o.contourne = true; break;
        case Option::silencieux: o.silencieux = true; break;
        case Option::automatique: o.automatique = true; break;
        case Option::piste: o.piste = t; break;
        case Option::bloc:
        {
            // Nine digits at most keep the conversion inside an int (999999999 is below
            // 2147483647). Anything that is not a plain whole number becomes 0, which the range
            // test then refuses with the same message.
            const bool entier = t.isNotEmpty() && t.length() <= 9 && t.containsOnly ("0123456789");
            const int n = entier ? t.getIntValue() : 0;
            if (n < 1 || n > blocMaximum)
                return juce::Result::fail (fr ("taille de bloc invalide : ") + t + fr (" (un entier de 1 à ")
                                           + juce::String (blocMaximum) + ")");
            o.bloc = n;
            break;
        }
        case Option::format:
        {
            // Collects the names passed over, so that when no format matches the error can list
            // the whole table.
            juce::StringArray noms;
            for (auto const& f : formatsSortie())
            {
                // Only the typed text is lowered, so the names in the table have to be lower case
                // to be found.
                if (f.nom == t.toLowerCase())
                {
                    // Kept as an int in Options; executer and rendreUn cast it back to
                    // FormatSortie.
                    o.format = (int) f.format;
                    return juce::Result::ok();
                }
                noms.add (f.nom + " : " + f.description);
            }
            return juce::Result::fail (fr ("format de sortie inconnu : ") + t + " (" + noms.joinIntoString (", ") + ")");
        }
        case Option::taches:
        {
            // An empty text passes containsOnly but converts to 0, so the range test refuses it
            // too. Two digits are the limit: "04" is read as 4, "004" is refused.
            const int n = t.containsOnly ("0123456789") && t.length() <= 2 ? t.getIntValue() : 0;
            if (n < 1 || n > tachesMaximum)
                return juce::Result::fail (fr ("nombre de fichiers simultanés invalide : ") + t + fr (" (de 1 à ")
                                           + juce::String (tachesMaximum) + ")");
            o.taches = n;
            break;
        }
        case Option::instrument:
            // A negative type means an unknown name. It is checked at parsing time, so a typo
            // stops the run before any file is opened.
            if (quilmar::autoreglage::typeInstrumentChef (t) < 0)
                return juce::Result::fail (fr ("instrument inconnu : ") + t + fr (" (") + instrumentsConnus() + ")");
            o.instrument = t;
            break;
    }
    return juce::Result::ok();
}

// Two names of one file, whatever the spelling: links, "..", symbolic folders.
bool memeFichier (juce::File const& a, juce::File const& b)
{
    // The empty File stands for no file at all, such as the demo's input or an absent side file,
    // and so matches nothing.
    if (a == juce::File() || b == juce::File())
        return false;
    struct stat sa {}, sb {};
    // stat follows symbolic links, so a link and its target compare equal. It fails on a file that
    // does not exist yet, which therefore matches nothing here; memeSortie covers that case for
    // outputs.
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    // An inode number is unique only within its own file system, so the device has to agree as
    // well.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Two outputs land on one file: the same existing file, or the same name in the same folder
// reached through different spellings (links, "..").
bool memeSortie (juce::File const& a, juce::File const& b)
{
    if (memeFichier (a, b))
        return true;
    // For outputs still to be created: if "lien" is a link to "a", then "lien/x-gate.wav" and
    // "a/x-gate.wav" have equal names and parent folders with the same identity, so they count as
    // one file.
    struct stat da {}, db {};
    return a.getFileName() == b.getFileName()
           && ::stat (a.getParentDirectory().getFullPathName().toRawUTF8(), &da) == 0
           && ::stat (b.getParentDirectory().getFullPathName().toRawUTF8(), &db) == 0
           && da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}

// A relative path starts from the current folder; an absolute one is taken as it stands.
juce::File resoudre (juce::String const& chemin)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (chemin);
}

// The peak of the samples the gate hears; the others (NaN, infinite, 1e6 or more) are counted.
float crete (juce::AudioBuffer<float> const& b, juce::int64* illisibles = nullptr)
{
    // Stays at zero for an empty buffer or one with no usable sample; enDbfs then gives minus
    // infinity.
    float p = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        auto const* x = b.getReadPointer (c);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float a = std::abs (x[i]);
            if (a < 1e6f)
                p = std::max (p, a);
            else if (illisibles != nullptr)
                ++*illisibles;   // NaN fails the test too
        }
    }
    return p;
}

// Full scale, 1.0, gives 0 dB and 0.5 about -6.02. Zero is set apart so that silence has a defined
// level that nombre can spell out.
double enDbfs (double lineaire)
{
    return lineaire > 0.0 ? 20.0 * std::log10 (lineaire) : -std::numeric_limits<double>::infinity();
}
} // namespace

//==============================================================================
juce::String nombre (double v, int decimales)
{
    // NaN and the infinities leave here, so the rounding and sign handling below deal with finite
    // values only.
    if (std::isnan (v))
        return "nan";
    if (std::isinf (v))
        return v > 0 ? juce::String ("inf") : moins + "inf";

    // Rounding comes first, because it is what can leave a bare sign: -0.04 with one decimal gives
    // "-0.0", nothing remains of it once the sign, zeros and point are removed, and the result is
    // "0,0".
    auto t = juce::String (v, decimales);
    // No "−0,0": a value that rounds to zero carries no sign.
    if (t.startsWithChar ('-') && t.substring (1).removeCharacters ("0.").isEmpty())
        t = t.substring (1);
    // Last, because the test above looks for an ASCII hyphen. -12.5 with one decimal comes out as
    // "−12,5".
    return t.replaceCharacter ('.', ',').replace ("-", moins);
}

juce::String decibels (double db) { return nombre (db, 1); }

//==============================================================================
juce::Result lireOptions (juce::StringArray const& arguments, Options& o)
{
    // Starts from the defaults, so a reused Options keeps nothing from an earlier command line.
    o = Options {};
    bool finDesOptions = false;
    for (int i = 0; i < arguments.size(); ++i)
    {
        auto const& a = arguments[i];
        // Past the end-of-options marker everything is an input, even a name that starts with a
        // hyphen or looks like a setting.
        if (finDesOptions)
        {
            o.entrees.add (a);
            continue;
        }
        // Takes the argument after the current one and moves i onto it, so the loop does not read
        // it a second time. The value is taken whatever it looks like, a leading hyphen included.
        auto suivant = [&] (juce::String& destination, juce::String const& quoi) {
            if (i + 1 >= arguments.size())
                return juce::Result::fail (fr ("il manque ") + quoi + fr (" après ") + a);
            destination = arguments[++i];
            return juce::Result::ok();
        };

        juce::Result r = juce::Result::ok();
        // The order decides the meaning: a known option, then anything else with a hyphen as an
        // error, then a setting, then an input. A hyphen alone is not an option and ends up among
        // the inputs.
        if (auto const* d = trouverOption (a))
        {
            // Stays empty when the table gives the option no argument.
            juce::String t;
            if (d->argument.isNotEmpty())
                r = suivant (t, d->manque);
            if (r.wasOk())
                r = appliquerOption (d->option, t, o, finDesOptions);
        }
        else if (a.startsWithChar ('-') && a.length() > 1)
            r = juce::Result::fail (fr ("option inconnue : ") + a);
        // a file of that name wins: "mix=final.wav" may well be an input
        else if (a.containsChar ('=')
                 && a.upToFirstOccurrenceOf ("=", false, false).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
                 && ! resoudre (a).existsAsFile())
            o.reglages.add (a);
        else
            o.entrees.add (a);

        // The first error ends the parsing; o then holds what was read up to that point.
        if (r.failed())
            return r;
    }
    // StringArray answers an index out of range with an empty string, so with no input entree is
    // simply empty.
    o.entree = o.entrees[0];
    return juce::Result::ok();
}

//==============================================================================
juce::Result lireValeur (juce::RangedAudioParameter const& p, juce::String const& texte, float& valeur)
{
    // Turns typed text into a value in the parameter's own unit, not the 0 to 1 scale the host
    // uses; appliquerReglage does that conversion. valeur is left alone on failure.
    auto const id = p.getParameterID();
    auto illisible = [&] {
        return juce::Result::fail (fr ("valeur illisible pour ") + id + " : " + texte + " (" + formesAcceptees (p) + ")");
    };
    // The lowered copy is for matching words; error messages quote the text as it was typed.
    auto const m = texte.trim().toLowerCase();
    double v = 0.0;

    // A choice is held by its index, so the two words map to 0 and 1.
    if (dynamic_cast<juce::AudioParameterChoice const*> (&p) != nullptr)
    {
        if (m == "peak" || m == "0")
            valeur = 0.0f;
        else if (m == "rms" || m == "1")
            valeur = 1.0f;
        else
            return illisible();
        return juce::Result::ok();
    }

    if (dynamic_cast<juce::AudioParameterBool const*> (&p) != nullptr)
    {
        if (m == "1" || m == "on" || m == "oui")
            valeur = 1.0f;
        else if (m == "0" || m == "off" || m == "non")
            valeur = 0.0f;
        else
            return illisible();
        return juce::Result::ok();
    }

    auto* f = dynamic_cast<juce::AudioParameterFloat const*> (&p);
    if (f == nullptr)
        return illisible();

    // Words go first, since the strict number reader below would refuse them. The parser answers
    // on the 0 to 1 scale, so its result is converted back to the unit this function returns.
    if (motDuParametre (id, texte))
    {
        // The parameter's own parser, so "-inf", "1:inf" and "Off" mean what the host means.
        valeur = p.convertFrom0to1 (p.getValueForText (texte.trim()));
        return juce::Result::ok();
    }

    // "1:8" leaves "8" for the number reader, and "1:" leaves nothing, which it refuses.
    auto nombreTexte = texte;
    if (id == "ratio" && m.startsWith ("1:"))
        nombreTexte = texte.trim().substring (2);
    if (! nombreStrict (nombreTexte, p.getLabel(), v))
        return illisible();

    auto const& r = f->getNormalisableRange();
    // Compared as a float because the bounds are floats: 0.1 as a double lies just below 0.1f, so
    // typing a lower bound of 0.1 would otherwise be refused as out of range.
    const float x = (float) v;
    // Both bounds are allowed. An out-of-range value is refused with the accepted range, not
    // pulled back to the nearest bound.
    if (! (x >= r.start && x <= r.end))
        return juce::Result::fail (fr ("valeur hors plage pour ") + id + " : " + texte + " (" + formesAcceptees (p) + ")");
    valeur = x;
    return juce::Result::ok();
}

juce::Result appliquerReglage (GateProcessor& processeur, juce::String const& reglage)
{
    // "Seuil = -50" gives the id "seuil" and the text "-50". Splitting at the first equals sign
    // leaves any later one in the value, where the parser refuses it.
    auto const id = reglage.upToFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
    auto const texte = reglage.fromFirstOccurrenceOf ("=", false, false).trim();
    if (id.isEmpty() || texte.isEmpty() || ! reglage.containsChar ('='))
        return juce::Result::fail (fr ("réglage illisible : ") + reglage + fr (" (forme attendue id=valeur, par exemple seuil=-50)"));

    // A null pointer means that no parameter has this id, so the message lists the ones that
    // exist.
    auto* p = processeur.parametres.getParameter (id);
    if (p == nullptr)
        return juce::Result::fail (fr ("paramètre inconnu : ") + id + fr (" (les quinze : ") + listeDesIds() + ")");

    // The parameter is touched only once the text has been read and checked, so a refused setting
    // leaves the processor as it was.
    float valeur = 0.0f;
    auto r = lireValeur (*p, texte, valeur);
    if (r.failed())
        return r;
    // The processor takes values on the 0 to 1 scale, hence the conversion from the unit the user
    // typed.
    p->setValueNotifyingHost (p->convertTo0to1 (valeur));
    return juce::Result::ok();
}

//==============================================================================
juce::Result chargerSon (juce::File const& fichier, juce::String const& nomAffiche, Son& son)
{
    // The length test below stops at the largest int less 1048576, that is 2146435071 frames, and
    // it applies to an estimated length too.
    std::unique_ptr<Source> source;
    if (auto r = ouvrirSource (fichier, nomAffiche, source); r.failed())
        return r;
    // Room left for the latency tail in an int-indexed buffer.
    if (source->longueur > (juce::int64) std::numeric_limits<int>::max() - (1 << 20))
        return juce::Result::fail ("fichier trop long : " + nomAffiche);
    // an estimate is no limit: the decoder says where the sound ends
    const auto maximum = source->longueurEstimee ? std::numeric_limits<juce::int64>::max() : source->longueur;
    // The reader does not know the displayed name, so it is added to the message here.
    if (auto r = lireDebut (*source, maximum, son); r.failed())
        return juce::Result::fail (r.getErrorMessage() + " : " + nomAffiche);
    return juce::Result::ok();
}

//==============================================================================
Son clipDemo()
{
    // 6 s at 48000 Hz make 288000 frames. The voice is built once in mono, scaled to a known peak,
    // then copied to two channels with separate hiss.
    constexpr double fs = 48000.0;
    constexpr double duree = 6.0;
    constexpr double pi2 = 2.0 * juce::MathConstants<double>::pi;
    const int n = (int) (duree * fs);

    Son son;
    son.frequence = fs;
    son.audio.setSize (2, n);
    son.audio.clear();

    // Vowel formants (F1, F2), cycled over the syllables.
    constexpr double voyelles[][2] = { { 730, 1090 }, { 270, 2290 }, { 530, 1840 }, { 570, 840 }, { 300, 870 } };
    // A start in seconds, a number of syllables and a base pitch in Hz.
    struct Phrase
    {
        double debut;
        int syllabes;
        double f0;
    };
    // With the lengths worked out below, the phrases run from 0.40 to 1.32 s, from 2.30 to 3.00 s
    // and from 4.05 to 5.25 s. Between them and after the last one only the hiss is left.
    constexpr Phrase phrases[] = { { 0.40, 4, 190.0 }, { 2.30, 3, 150.0 }, { 4.05, 5, 210.0 } };

    // Summed in double precision and without a level limit; the peak is measured and scaled
    // afterwards.
    std::vector<double> voix ((size_t) n, 0.0);
    for (int ph = 0; ph < 3; ++ph)
    {
        double t0 = phrases[ph].debut;
        for (int s = 0; s < phrases[ph].syllabes; ++s)
        {
            // Cycles through 0.17, 0.20 and 0.23 s, starting at a different point in each phrase,
            // so neighbouring syllables differ in length.
            const double d = 0.17 + 0.03 * ((s * 7 + ph) % 3);
            // The pitch falls along the phrase: the fourth syllable of the first one starts from
            // 190 × (1 - 0.08 × 3 / 4) = 178.6 Hz.
            const double f0 = phrases[ph].f0 * (1.0 - 0.08 * s / phrases[ph].syllabes);
            // The three phrases start on vowels 0, 2 and 4 of the table, and the modulo keeps the
            // index inside its five rows.
            auto const& formants = voyelles[(s + 2 * ph) % 5];
            const int debut = (int) std::lround (t0 * fs);
            const int longueur = (int) std::lround (d * fs);
            // The phase is accumulated sample by sample because the pitch moves; computing it as
            // frequency times time would bend the wave with each change.
            double phase = 0.0;
            // The second condition keeps a syllable from writing past the end of the clip if the
            // table is changed.
            for (int i = 0; i < longueur && debut + i < n; ++i)
            {
                const double t = i / fs;
                // Soft 20 ms onset, 60 ms decay, a slight sag in between.
                double env = 1.0 - 0.25 * t / d;
                // A squared sine starts from zero with no slope, so there is no click. The onset
                // and the decay cannot overlap: together they take 80 ms and the shortest syllable
                // lasts 170.
                if (t < 0.020)
                    env *= std::pow (std::sin (0.5 * juce::MathConstants<double>::pi * t / 0.020), 2.0);
                if (d - t < 0.060)
                    env *= std::pow (std::sin (0.5 * juce::MathConstants<double>::pi * (d - t) / 0.060), 2.0);

                // The pitch glides from 3 % above f0 to 3 % below it over the syllable, with a 1 %
                // vibrato at 5.5 Hz on top.
                const double f = f0 * (1.0 + 0.06 * (0.5 - t / d)) * (1.0 + 0.01 * std::sin (pi2 * 5.5 * t));
                phase += pi2 * f / fs;
                double x = 0.0;
                // Harmonics stop below 4500 Hz, far under the 24000 Hz limit of the sample rate,
                // so none folds back. At 200 Hz there are 22 of them, up to 4400 Hz.
                for (int h = 1; h * f < 4500.0; ++h)
                {
                    const double fh = h * f;
                    // Distances from the two formants, counted in their widths of 150 and 250 Hz.
                    // The harmonic's level is a floor of 0.3 plus a bell around each formant,
                    // divided by its rank so that the high ones fade.
                    const double a1 = (fh - formants[0]) / 150.0, a2 = (fh - formants[1]) / 250.0;
                    const double amp = (0.3 + std::exp (-a1 * a1) + 0.7 * std::exp (-a2 * a2)) / h;
                    x += amp * std::sin (h * phase);
                }
                voix[(size_t) (debut + i)] += env * x;
            }
            // A gap of 50 ms separates the syllables, added after the length this one really had.
            t0 += d + 0.05;
        }
    }

    // The absolute peak over the whole voice, so one factor scales all the phrases and keeps their
    // proportions.
    double maxVoix = 0.0;
    for (auto v : voix)
        maxVoix = std::max (maxVoix, std::abs (v));
    const double echelle = maxVoix > 0.0 ? 0.5 / maxVoix : 0.0;   // voice peaks at -6 dBFS

    // White hiss at -60 dBFS RMS: uniform on [-a, a] has RMS a / sqrt 3.
    const float a = (float) (0.001 * std::sqrt (3.0));
    // The fixed seed makes the clip identical from one run to the next.
    juce::Random alea (0x56414e54);
    // These act on the voice after scaling, so its peaks end at 0.45 and 0.40, about -6.9 and -8.0
    // dBFS. The hiss is added after them at the same level on both channels, from different draws.
    const float gains[2] = { 0.9f, 0.8f };
    for (int c = 0; c < 2; ++c)
    {
        auto* y = son.audio.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            y[i] = (float) (voix[(size_t) i] * echelle) * gains[c] + (alea.nextFloat() * 2.0f - 1.0f) * a;
    }
    return son;
}

//==============================================================================
juce::Result rendre (GateProcessor& processeur, Son const& entree, Son const* lateral, int bloc, bool contourne,
                     juce::AudioBuffer<float>& sortie)
{
    // The in-memory form of the streaming render: both sounds are wrapped as sources and the
    // blocks that come back are gathered in one buffer.
    auto source = sourceMemoire (entree);
    auto sourceLaterale = lateral != nullptr ? sourceMemoire (*lateral) : nullptr;
    // Sized from the input before the render, so the blocks received must not add up to more
    // frames than the input has. At least one channel is allocated, even for an empty input.
    juce::AudioBuffer<float> rendu (std::max (1, entree.audio.getNumChannels()), std::max (0, entree.audio.getNumSamples()));
    int position = 0;
    auto r = rendreFlux (processeur, *source, sourceLaterale.get(), bloc, contourne, [&] (float const* const* canaux, int n) {
        for (int c = 0; c < rendu.getNumChannels(); ++c)
            rendu.copyFrom (c, position, canaux[c], n);
        // Blocks arrive in order and are laid end to end; position is where the next one starts.
        position += n;
        return true;
    }, nullptr);
    // The caller's buffer changes only on success, so a failed render leaves its former content in
    // place.
    if (r.wasOk())
        sortie = std::move (rendu);
    return r;
}

//==============================================================================
Bilan mesurer (juce::AudioBuffer<float> const& entree, juce::AudioBuffer<float> const& sortie, double frequence)
{
    Bilan b;
    // The unreadable samples are counted on the input alone; the output's peak is taken without
    // the counter.
    b.creteEntree = enDbfs (crete (entree, &b.illisibles));
    b.creteSortie = enDbfs (crete (sortie));

    // Compares what the two buffers share, so a difference in channels or length cannot lead to a
    // read past the end.
    const int canaux = std::min (entree.getNumChannels(), sortie.getNumChannels());
    const int n = std::min (entree.getNumSamples(), sortie.getNumSamples());
    // The window in frames: the 10 ms given in the help make 480 at 48000 Hz. At least 1, or the
    // loop below would not advance.
    const int w = std::max (1, (int) std::lround (fenetreReduction * frequence));
    double somme = 0.0;
    int fenetres = 0;
    for (int debut = 0; debut < n; debut += w)
    {
        // The last window may be shorter, yet it weighs as much in the mean as a full one.
        const int m = std::min (w, n - debut);
        double ei = 0.0, eo = 0.0;
        for (int c = 0; c < canaux; ++c)
        {
            auto const* x = entree.getReadPointer (c, debut);
            auto const* y = sortie.getReadPointer (c, debut);
            for (int i = 0; i < m; ++i)
            {
                const double xi = std::abs (x[i]) < 1e6f ? (double) x[i] : 0.0;   // as the gate hears it
                ei += xi * xi;
                eo += (double) y[i] * y[i];
            }
        }
        if (! (ei > 0.0))
            continue;   // digital silence: no gain to speak of
        // An energy ratio of 100 is a reduction of 20 dB. A silent output would divide by zero, so
        // it counts directly as the maximum, which also caps the finite ratios and keeps a few
        // closed windows from swamping the mean.
        somme += eo > 0.0 ? std::min (reductionMaximum, 10.0 * std::log10 (ei / eo)) : reductionMaximum;
        ++fenetres;
    }
    // A mean of decibels, not the decibels of a mean. An input that is silent throughout has no
    // window to count and reports 0.
    b.reduction = fenetres > 0 ? somme / fenetres : 0.0;
    return b;
}

//==============================================================================
juce::Result ecrireWav (juce::File const& cible, juce::AudioBuffer<float> const& audio, double frequence)
{
    Ecrivain ecrivain;
    if (auto r = ecrivain.ouvrir (cible, FormatSortie::flottant32, audio.getNumChannels(), frequence); r.failed())
        return r;
    // Leaving here skips terminer, the step that completes the file.
    if (! ecrivain.ecrire (audio.getArrayOfReadPointers(), audio.getNumSamples()))
        return juce::Result::fail (juce::String::fromUTF8 ("écriture interrompue : ") + cible.getFullPathName());
    // The last step can fail as well, so its result is the one returned.
    return ecrivain.terminer();
}

//==============================================================================
juce::String resume (juce::String const& nomEntree, juce::String const& nomSortie, int echantillons,
                     double frequence, Bilan const& b, bool contourne)
{
    juce::String t;
    // The frame count is divided by a double: 72000 frames at 48000 Hz give "1,5 s".
    t << (contourne ? fr ("Vantelor (contourné) : ") : juce::String ("Vantelor : "))
      << nomEntree << fr (" \u2192 ") << nomSortie << ", "
      << nombre (echantillons / frequence, 1) << fr (" s à ") << juce::String (std::lround (frequence)) << " Hz, "
      << fr ("crête entrée ") << decibels (b.creteEntree) << " dBFS, sortie " << decibels (b.creteSortie)
      << fr (" dBFS, réduction moyenne ") << nombre (b.reduction, 1) << " dB";
    // Absent when nothing was ignored; 1 takes the singular sentence and larger counts the plural.
    if (b.illisibles > 0)
        t << ", " << juce::String (b.illisibles)
          << (b.illisibles > 1 ? fr (" échantillons d'entrée illisibles (NaN, infinis ou démesurés) traités comme du silence")
                               : fr (" échantillon d'entrée illisible (NaN, infini ou démesuré) traité comme du silence"));
    return t;
}

namespace
{
// "  gauche   texte…", the text folded at a terminal's width under its own column.
juce::String deuxColonnes (juce::String const& gauche, juce::String const& texte)
{
    // Two spaces, a left part padded to 20 characters and one more space put the text at column
    // 23. A left part longer than 20 stays on a line of its own and the text starts underneath, at
    // the same column.
    constexpr int colonne = 23, largeur = 100;
    const auto marge = juce::String::repeatedString (" ", colonne);
    juce::String t = "  " + gauche.paddedRight (' ', colonne - 3) + " ";
    if (gauche.length() > colonne - 3)
        t = "  " + gauche + "\n" + marge;
    int position = colonne;
    bool debut = true;
    for (auto const& mot : juce::StringArray::fromTokens (texte, " \n", ""))
    {
        // Runs of spaces or line breaks give empty tokens; skipping them leaves single spaces
        // between words.
        if (mot.isEmpty())
            continue;
        // The 1 is the space before the word. The first word of a line is exempt, so one too long
        // for the column is printed whole rather than pushed down after an empty line.
        if (! debut && position + 1 + mot.length() > largeur)
        {
            t << "\n" << marge;
            position = colonne;
            debut = true;
        }
        if (! debut)
        {
            t << " ";
            ++position;
        }
        t << mot;
        position += mot.length();
        debut = false;
    }
    return t + "\n";
}
} // namespace

juce::String aide (GateProcessor& processeur)
{
    // Options, parameter names, ranges and defaults are taken from the table and the processor, so
    // they follow the code. The paragraphs around them are plain text and have to be kept in step
    // by hand.
    juce::String t;
    t << fr ("vantelor-rendu : passe des fichiers audio dans le gate Vantelor, hors temps réel, comme un hôte.\n\n"
             "Utilisation : vantelor-rendu [option ...] [entrée ou dossier ...] [id=valeur ...]\n\n"
             "Entrées :\n"
             "  Un ou plusieurs fichiers, et des dossiers (leurs fichiers audio, sans les sous-dossiers, les\n"
             "  sorties *-gate.* ni les fichiers temporaires .vantelor-…). Mono ou stéréo, de 8000 à 768000 Hz :\n"
             "  WAV (PCM 8 à 32 bits, flottant 32 ou 64 bits, RF64), AIFF et AIFC, FLAC, Ogg Vorbis et Opus, MP3,\n"
             "  W64, CAF et les autres formats que libsndfile décode. Seuls les fichiers ordinaires sont lus ;\n"
             "  un fichier tronqué ou dont l'en-tête ment est refusé.\n"
             "  Sans entrée, tu rends le clip de démonstration intégré (6 s de voix sur un souffle à\n"
             "  \u2212" "60 dBFS, 48000 Hz, stéréo) dans vantelor-demo.wav, dans le dossier courant.\n\n"
             "Sorties :\n"
             "  Pour chaque entrée, <nom>-gate.wav à côté d'elle, ou dans le dossier de --dossier, ou le fichier\n"
             "  de -o : même fréquence, mêmes canaux, même longueur. La latence du plug-in (5 ms) est retirée,\n"
             "  la sortie est calée sur l'entrée. Une sortie ne remplace jamais une entrée ni le fichier latéral,\n"
             "  et deux entrées ne donnent jamais la même sortie : c'est vérifié avant d'écrire quoi que ce soit.\n"
             "  Sur la sortie standard, une ligne de résumé par fichier (avec --auto, d'abord le résumé de\n"
             "  l'écoute et les valeurs), puis le compte quand il y a plusieurs fichiers ; sur un terminal, la\n"
             "  progression sur la sortie d'erreur ; les erreurs sur la sortie d'erreur. Un fichier en échec\n"
             "  n'arrête pas les autres.\n\n"
             "Options :\n");

    for (auto const& o : optionsRendu())
    {
        auto gauche = o.noms.joinIntoString (", ");
        if (o.argument.isNotEmpty())
            gauche << " " << o.argument;
        t << deuxColonnes (gauche, o.texte);
    }

    t << fr ("\nParamètres : id=valeur dans l'unité du paramètre, point ou virgule décimale, par exemple\n"
             "seuil=-50 plage=-inf ratio=1:8 attaque=0,5 detection=RMS externe=on. Ici : l'id, le nom que\n"
             "montre l'hôte, les valeurs acceptées et la valeur par défaut.\n");

    for (auto* id : IDS)
    {
        auto* p = processeur.parametres.getParameter (id);
        if (p == nullptr)
            continue;
        // The default is held on the 0 to 1 scale; converting it gives the index of a choice or
        // the value in the parameter's unit.
        const float defaut = p->convertFrom0to1 (p->getDefaultValue());
        juce::String texteDefaut;
        if (auto* choix = dynamic_cast<juce::AudioParameterChoice*> (p))
            texteDefaut = choix->choices[(int) defaut];
        else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
            texteDefaut = defaut > 0.5f ? "on" : "off";
        else if (auto mot = p->getText (p->getDefaultValue(), 0); motDuParametre (id, mot))
            texteDefaut = mot.toLowerCase();
        else
            texteDefaut = nombre (defaut, 0);
        t << "  " << juce::String (id).paddedRight (' ', 14) << p->getName (40).paddedRight (' ', 12) << formesAcceptees (*p)
          << fr (" ; défaut ") << texteDefaut << "\n";
    }

    t << fr ("\nCodes de sortie :\n");
    t << deuxColonnes ("0", fr ("tout est rendu."))
      << deuxColonnes ("1", fr ("au moins un fichier n'est pas rendu (introuvable, illisible, nom qui n'est pas en "
                                "UTF-8, rien entendu par --auto, disque plein…) ; les autres le sont. Ou un dossier "
                                "donné n'a aucun fichier audio : rien n'est rendu."))
      << deuxColonnes ("2", fr ("ligne de commande refusée (option, paramètre ou valeur inconnus, -o avec plusieurs "
                                "entrées, dossier de --dossier introuvable…) : rien n'est écrit ; ou une sortie "
                                "remplacerait un fichier lu : cette entrée n'est pas rendue, les autres si."))
      << deuxColonnes ("130, 143, 129", fr ("interrompu par Ctrl-C, SIGTERM ou SIGHUP."));
    // The 10 ms, 80 dB and 1e6 below are typed in the text, while mesurer works from
    // fenetreReduction, reductionMaximum and its own test. A change to one of these needs the same
    // change here.
    t << fr ("\n"
             "Erreurs et interruptions :\n"
             "  Chaque sortie s'écrit dans un fichier temporaire caché posé à côté d'elle,\n"
             "  .vantelor-<pid>-<n>-<t>.tmp, et n'est mise à sa place qu'une fois complète : après une erreur\n"
             "  (disque plein…), aucun fichier n'est créé ni modifié et le temporaire est effacé.\n"
             "  Ctrl-C, SIGTERM ou SIGHUP : les rendus en cours sont abandonnés et leurs temporaires effacés,\n"
             "  les fichiers déjà finis restent, complets. Le même signal une seconde fois arrête tout\n"
             "  sur-le-champ.\n"
             "  Après kill -9, une coupure de courant ou ce second signal, rien ne peut faire le ménage :\n"
             "  un .vantelor-….tmp peut rester à côté de la cible. Il n'est jamais pris pour une entrée et tu\n"
             "  peux l'effacer. La cible, elle, n'est jamais à moitié écrite : tant que son rendu n'est pas\n"
             "  fini, c'est l'ancien fichier, ou rien.\n\n"
             "Réduction moyenne : la moyenne, sur des fenêtres de 10 ms où l'entrée n'est pas muette, de\n"
             "10·log10(énergie entrée / énergie sortie) tous canaux confondus ; une fenêtre compte au plus 80 dB.\n"
             "Les échantillons que le gate ne peut entendre (NaN, infinis, 1e6 ou plus) comptent comme du\n"
             "silence ; le résumé dit combien il y en avait.\n");
    return t;
}

//==============================================================================
juce::Result ecouterCommeAuto (Son const& entree, int bloc, Ecoute& ecoute)
{
    const double fs = entree.frequence;
    const int total = entree.audio.getNumSamples();
    const int canauxSon = entree.audio.getNumChannels();
    // Two limits end the listen: 6 s of captured sound, or 25 s of input gone through. At 48000 Hz
    // that is 288000 and 1200000 frames.
    const int longueur = (int) std::ceil (6.0 * fs);
    const int canaux = canauxSon < 2 ? 1 : 2;
    const int limite = (int) std::min<double> (total, std::floor (25.0 * fs));

    // Fed with the same blocks as the capture, then turned into slices for the analysis once the
    // listen is over.
    gate::ReleveCalmes releve;
    juce::AudioBuffer<float> capture (canaux, longueur);
    int position = 0;
    for (int debut = 0; debut < limite && position < longueur; debut += bloc)
    {
        const int n = std::min (bloc, total - debut);
        // A view on the caller's samples, without a copy. The const_cast is there because
        // AudioBuffer wants writable pointers; the input is const, so nothing may write through
        // this view.
        juce::AudioBuffer<float> vue (const_cast<float* const*> (entree.audio.getArrayOfReadPointers()), canauxSon, debut, n);
        releve.noter (vue, std::min (canauxSon, 2), true, false);
        // Advances by what capturer reports, not by the block's length, so position can lag behind
        // debut; this is why the loop tests both.
        position += quilmar::autoreglage::capturer (vue, capture, position);
    }

    // Judged on the captured length, not on the length of the file. For the command line,
    // messageAutoPourFichier rewords this sentence.
    if (! quilmar::autoreglage::assezEntendu (position, fs))
        return juce::Result::fail (fr ("je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto"));
    // Cuts the capture to the part that was filled, so the analysis does not see the unused end of
    // the buffer.
    ecoute.capture.setSize (canaux, position);
    for (int c = 0; c < canaux; ++c)
        ecoute.capture.copyFrom (c, 0, capture, c, 0, position);
    ecoute.releve = releve.enTranches (fs);
    return juce::Result::ok();
}

// Second half of the automatic setting: it needs the Ecoute filled by a successful
// ecouterCommeAuto, with the sample rate of that same sound. An analysis that ends in error
// returns before any parameter has changed.
juce::Result reglerCommeAuto (GateProcessor& processeur, Ecoute const& ecoute, double frequence, juce::String const& piste,
                              juce::String const& instrument, quilmar::autoreglage::Resultat& resultat)
{
    // with an instrument, as a listen the hub asks for
    const auto options = quilmar::autoreglage::optionsChef (instrument);
    // Without an instrument the analysis gets a null pointer instead of options; options is a
    // local that lives until the call returns.
    resultat = quilmar::autoreglage::analyserCapture (ecoute.capture, frequence, piste, ecoute.releve,
                                                      instrument.isNotEmpty() ? &options : nullptr);
    if (resultat.erreur.isNotEmpty())
        return juce::Result::fail (resultat.erreur);
    quilmar::autoreglage::appliquer (processeur.parametres, resultat.reglages);
    return juce::Result::ok();
}

// The counterpart of fichiersAudio: one takes the names that are valid UTF-8, the other reports
// the rest. Both keep their own list of extensions, and a format added to one belongs in the
// other.
juce::StringArray nomsIllisibles (juce::File const& dossier)
{
    // The framework's listing cannot name such files (it skips or garbles them): read the
    // folder's raw names, and show each byte past ASCII as \xNN.
    static const char* const extensions[] = { "wav", "wave", "aif", "aiff", "aifc", "flac", "ogg", "oga", "opus",
                                              "mp3", "w64", "rf64", "caf" };
    juce::StringArray noms;
    // Owning the handle closes the folder on each way out. One that cannot be opened gives an
    // empty list.
    std::unique_ptr<DIR, int (*) (DIR*)> d (opendir (dossier.getFullPathName().toRawUTF8()), closedir);
    if (d == nullptr)
        return noms;
    while (auto* e = readdir (d.get()))
    {
        const char* nom = e->d_name;
        const size_t n = std::strlen (nom);
        if (quilmar::reseau::utf8Valide (nom, n))
            continue;
        // The last dot starts the extension, so "a.b.wav" counts as wav; a name without a dot is
        // passed over.
        const char* point = std::strrchr (nom, '.');
        if (point == nullptr)
            continue;
        bool audio = false;
        for (auto* x : extensions)
            audio = audio || strcasecmp (point + 1, x) == 0;
        if (! audio)
            continue;
        juce::String lisible;
        for (size_t i = 0; i < n; ++i)
        {
            const auto c = (unsigned char) nom[i];
            // A name made of "caf", the byte E9 and ".wav" is shown as "caf\xe9.wav", which can be
            // printed and still tells which file is meant.
            if (c < 0x80)
                lisible << (char) c;
            else
                lisible << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        }
        noms.add (lisible);
    }
    // readdir promises no order, so the names are sorted to give the same report each time.
    noms.sort (false);
    return noms;
}

// To be called before executer, which checks once whether this descriptor is a terminal and
// otherwise draws no progress.
void reglerSortieProgres (int descripteur) { descripteurProgres = descripteur; }

// Looks in the folder itself, not in its subfolders, and sorts the result, which fixes the order
// of the tasks and of their reports.
juce::Array<juce::File> fichiersAudio (juce::File const& dossier)
{
    static const juce::StringArray extensions { "wav", "wave", "aif", "aiff", "aifc", "flac", "ogg", "oga", "opus",
                                                "mp3", "w64", "rf64", "caf" };
    juce::Array<juce::File> fichiers;
    for (auto const& f : dossier.findChildFiles (juce::File::findFiles, false))
    {
        // Names that are not strict UTF-8 are reported by nomsIllisibles, not handled here:
        // the framework's strings mis-measure overlong forms.
        const auto nom = f.getFileName();
        if (! quilmar::reseau::utf8Valide (nom.toRawUTF8(), std::strlen (nom.toRawUTF8())))   // the framework mis-counts overlong forms
            continue;
        // Names ending in "-gate" and temporaries are left out, so a second run on the same folder
        // does not take "voix-gate.wav" for a new input and make "voix-gate-gate.wav".
        if (extensions.contains (f.getFileExtension().substring (1).toLowerCase())
            && ! f.getFileNameWithoutExtension().endsWith ("-gate") && ! estTemporaire (nom))
            fichiers.add (f);
    }
    fichiers.sort();
    return fichiers;
}

namespace
{
// What one task has to say. Its worker fills it alone and executer prints it after the threads
// have joined, so lines from different files do not mix.
struct Rapport
{
    int code = 0;
    juce::String sortie, erreurs;
    // The task was dropped because of a signal; executer then leaves its texts out and prints one
    // sentence for the run.
    bool interrompu = false;
};

// write may take part of the text, so the loop goes on with the rest. On an error the remainder is
// dropped, since a lost progress line must not stop a render.
void ecrireProgres (juce::String const& texte)
{
    const auto* p = texte.toRawUTF8();
    auto n = std::strlen (p);
    while (n > 0)
    {
        const auto k = ::write (descripteurProgres.load(), p, n);
        if (k <= 0)
            return;
        p += k;
        n -= (size_t) k;
    }
}

// One line on a terminal's stderr, redrawn a few times a second, for every file at once.
class Progres
{
public:
    // The vector gets its final size here, because atomics cannot be moved if it has to grow.
    Progres (int fichiers, double secondesAudio) : parts ((size_t) fichiers), duree (secondesAudio) {}

    void noter (int fichier, double part)
    {
        // Stored before the time check, so a share is counted even when this call draws nothing.
        // The lock that follows lets one thread at a time redraw.
        parts[(size_t) fichier] = part;
        const auto maintenant = juce::Time::getMillisecondCounterHiRes();
        std::lock_guard<std::mutex> verrou (ecriture);
        // At most one drawing every 250 ms, whatever the number of threads calling.
        if (maintenant - dernier < 250.0)
            return;
        dernier = maintenant;
        double fait = 0.0;
        for (auto const& p : parts)
            fait += p.load();
        // A plain mean: a short file weighs as much as a long one, so the estimates built on it
        // are rough when lengths differ.
        fait /= (double) parts.size();
        const double ecoule = (maintenant - debut) / 1000.0;
        // With a quarter done after 10 s, 10 × 0.75 / 0.25 leaves 30 s. At zero there is nothing
        // to extrapolate from.
        const double reste = fait > 0.0 ? ecoule * (1.0 - fait) / fait : 0.0;
        // Seconds of audio per second of work: a quarter of 600 s done in 10 s makes 15.
        const double vitesse = ecoule > 0.0 ? fait * duree / ecoule : 0.0;
        // whole numbers: nombre (x, 0) would print every decimal there is
        auto ligne = "\r" + nombre (std::floor (100.0 * fait), 0) + fr (" %, ") + nombre (std::round (ecoule), 0)
                     + fr (" s écoulées, encore ") + nombre (std::round (reste), 0) + " s";
        if (vitesse > 0.0)   // unknown when no file said how long it is
            ligne << ", " << nombre (std::round (vitesse), 0) << fr (" × temps réel");
        // The line is redrawn over the last one; these spaces cover the end of a slightly longer
        // one.
        ligne << "   ";
        ecrireProgres (ligne);
        affiche = true;
    }

    // Called once the workers have joined, so it takes no lock. It returns to the start of the
    // line and clears it, and writes nothing if no line was drawn.
    void effacer()
    {
        if (affiche)
            ecrireProgres ("\r\033[K");
    }

private:
    std::vector<std::atomic<double>> parts;
    double duree;
    std::mutex ecriture;
    double debut = juce::Time::getMillisecondCounterHiRes(), dernier = 0.0;
    bool affiche = false;
};

juce::String messageAutoPourFichier (juce::String const& message, bool entendu)
{
    // The button's sentences ask for playback and clicks; here there is only the file.
    if (! entendu)
        return fr ("je n'ai rien entendu : il faut au moins 2 s au-dessus de \u2212" "60 dBFS "
                   "dans les 25 premières secondes du fichier");
    // Recognised by the first words of the analyser's sentence. If that wording changes, the
    // message simply goes through as it is.
    if (message.startsWith (fr ("je n'ai pas assez entendu")))
        return fr ("je n'ai pas assez entendu : le fichier ne sonne pas assez longtemps dans ses 25 premières secondes");
    return message;
}

// One task from start to end: settings, sources, clash check, automatic setting if asked, then the
// render. The writer is opened last, so any earlier failure leaves the target untouched. It runs
// on several threads at once, which is why the processor and the sources are local.
Rapport rendreUn (Options const& o, juce::String const& nomTape, juce::File const& fichierEntree, juce::File const& cible,
                  Progres* progres, int indice)
{
    Rapport rapport;
    auto echec = [&rapport] (juce::Result const& r, int code) {
        rapport.erreurs << "vantelor-rendu : " << r.getErrorMessage() << "\n";
        if (code == 2)
            rapport.erreurs << fr ("(vantelor-rendu --aide pour l'aide)\n");
        rapport.code = code;
        return rapport;
    };

    GateProcessor processeur { false };
    // executer has already tried these settings on a processor of its own; here they are applied
    // to the one that renders.
    for (auto const& reglage : o.reglages)
        if (auto r = appliquerReglage (processeur, reglage); r.failed())
            return echec (r, 2);

    const bool demo = fichierEntree == juce::File();
    // Declared before the sources, so it outlives the one built on it. It is filled just before
    // the first opening, through the reference the lambda holds.
    Son sonDemo;
    // Used a second time after an automatic listen, to start again from the first frame.
    auto ouvrir = [&] (std::unique_ptr<Source>& source) {
        if (demo)
        {
            source = sourceMemoire (sonDemo);
            return juce::Result::ok();
        }
        return ouvrirSource (fichierEntree, nomTape, source);
    };
    if (demo)
        sonDemo = clipDemo();
    std::unique_ptr<Source> entree;
    if (auto r = ouvrir (entree); r.failed())
        return echec (r, 1);

    juce::File fichierLateral;
    std::unique_ptr<Source> lateral;
    if (o.lateral.isNotEmpty())
    {
        fichierLateral = resoudre (o.lateral);
        if (auto r = ouvrirSource (fichierLateral, o.lateral, lateral); r.failed())
            return echec (r, 1);
    }

    // executer made this check for the whole batch; repeating it here sees the disk as it is when
    // this file's turn comes, with files or links that appeared in between.
    if (cible == fichierEntree || cible == fichierLateral || memeFichier (cible, fichierEntree)
        || memeFichier (cible, fichierLateral))
        return echec (juce::Result::fail (fr ("la sortie remplacerait un fichier lu : ") + cible.getFullPathName()), 2);

    if (o.automatique)
    {
        // The listen needs 25 s at most: the file is read twice rather than kept.
        Son debut;
        Ecoute ecoute;
        quilmar::autoreglage::Resultat resultat;
        // At 44100 Hz this loads at most 1102500 frames, fewer if the file is shorter.
        auto r = lireDebut (*entree, (juce::int64) std::floor (25.0 * entree->frequence), debut);
        if (r.failed())
            return echec (juce::Result::fail (r.getErrorMessage() + " : " + nomTape), 1);
        r = ecouterCommeAuto (debut, o.bloc, ecoute);
        // Kept apart from r because the two failures get different sentences: nothing heard at
        // all, or an analysis that could not conclude.
        const bool entendu = r.wasOk();
        if (entendu)
            r = reglerCommeAuto (processeur, ecoute, debut.frequence, o.piste, o.instrument, resultat);
        if (r.failed())
        {
            rapport.erreurs << (o.entrees.size() > 1 ? nomTape + " : " : juce::String()) << "Auto : "
                            << messageAutoPourFichier (r.getErrorMessage(), entendu) << fr (". Aucun fichier écrit.\n");
            rapport.code = 1;
            return rapport;
        }
        // what was typed on the command line still has the last word
        for (auto const& reglage : o.reglages)
            appliquerReglage (processeur, reglage);

        // Printed after the typed settings are applied again, so the list shows the values the
        // render will use.
        if (! o.silencieux)
        {
            rapport.sortie << resultat.resume << "\n";
            for (auto* id : IDS)
            {
                auto* p = processeur.parametres.getParameter (id);
                const float v = p->convertFrom0to1 (p->getValue());
                rapport.sortie << "  " << id << "=" << juce::String ((double) v, 0).replace ("-", moins).replace (".", ",") << "\n";
            }
        }
        // The listen has used up the start of the source, and without a new one the render would
        // begin after it.
        if (auto r2 = ouvrir (entree); r2.failed())
            return echec (r2, 1);
    }

    // Takes its channels and sample rate from the source, so the output has the same as the input.
    Ecrivain ecrivain;
    if (auto r = ecrivain.ouvrir (cible, (FormatSortie) o.format, entree->canaux, entree->frequence); r.failed())
        return echec (r, 1);
    Mesureur mesureur (entree->canaux, entree->frequence);
    // The writer's answer goes back to the render loop, which can stop when the disk refuses a
    // block; the measurer follows the same pass, so no second reading is needed.
    auto r = rendreFlux (processeur, *entree, lateral.get(), o.bloc, o.contourne,
                         [&ecrivain] (float const* const* canaux, int n) { return ecrivain.ecrire (canaux, n); },
                         &mesureur, [progres, indice] (double part) {
                             if (progres != nullptr)
                                 progres->noter (indice, part);
                         });
    // The order of these three tests matters. An interruption also shows up as a failed render and
    // must not be blamed on the file; next comes the writer's own reason, more precise than the
    // general one.
    if (r.failed() && interruption() != 0)
    {
        rapport.interrompu = true;   // said once for the whole run
        rapport.code = 1;
        return rapport;
    }
    if (r.failed() && ecrivain.raisonEchec().isNotEmpty())
        return echec (juce::Result::fail (ecrivain.raisonEchec()), 1);
    if (r.failed())
        return echec (juce::Result::fail (r.getErrorMessage() + " : " + nomTape), 1);
    // Reached only by a complete render; each failure above returns without it, so a partial
    // result is not finished into the target.
    if (auto t = ecrivain.terminer(); t.failed())
        return echec (t, 1);

    // The length is read after the render because an estimated one is then replaced by the real
    // count. resume takes an int, so it is capped; at 48000 Hz the cap is a little over 12 hours.
    if (! o.silencieux)
        rapport.sortie << resume (demo ? fr ("démo") : fichierEntree.getFileName(), cible.getFileName(),
                                  (int) std::min<juce::int64> (entree->longueur, std::numeric_limits<int>::max()),
                                  entree->frequence, mesureur.bilan(), o.contourne)
                       << "\n";
    return rapport;
}
} // namespace

// Runs a whole command line and returns the process's exit code; the texts go into the two strings
// for the caller to print. Apart from unreadable names in folders, problems found while planning
// stop the run before any render starts.
int executer (juce::StringArray const& arguments, juce::String& sortie, juce::String& erreurs)
{
    auto echec = [&erreurs] (juce::Result const& r, int code) {
        erreurs << "vantelor-rendu : " << r.getErrorMessage() << "\n";
        if (code == 2)
            erreurs << fr ("(vantelor-rendu --aide pour l'aide)\n");
        return code;
    };

    Options o;
    if (auto r = lireOptions (arguments, o); r.failed())
        return echec (r, 2);

    if (o.aide)
    {
        GateProcessor processeur { false };
        sortie << aide (processeur);
        return 0;
    }
    {
        GateProcessor essai { false };   // settings are checked once, before any file is touched
        for (auto const& reglage : o.reglages)
            if (auto r = appliquerReglage (essai, reglage); r.failed())
                return echec (r, 2);
    }
    // These two options only feed the automatic analysis, so they are refused without it rather
    // than ignored.
    if (! o.automatique && (o.piste.isNotEmpty() || o.instrument.isNotEmpty()))
        return echec (juce::Result::fail (fr ("--piste et --instrument vont avec --auto")), 2);

    // Folders give their audio files; each input its own output.
    struct Tache
    {
        // The name for messages: as typed for a file, the bare file name for one found in a
        // folder.
        juce::String nom;
        // An empty fichier marks the demo, in the planning below and in rendreUn.
        juce::File fichier, cible;
        juce::String refus;   // planned output clashes with a file the batch reads
    };
    std::vector<Tache> taches;
    juce::StringArray illisibles;   // in a folder, audio files whose names are not UTF-8
    for (auto const& e : o.entrees)
    {
        auto f = resoudre (e);
        if (f.isDirectory())
        {
            // The folder is read twice, once for the names that can be handled and once for those
            // that can only be reported.
            auto fichiers = fichiersAudio (f);
            const auto sansNom = nomsIllisibles (f);
            for (auto const& x : sansNom)
                illisibles.add (f.getFullPathName() + "/" + x);
            // A folder with nothing to offer stops the run. One that holds only unreadable names
            // goes on, since they are reported and counted as failures.
            if (fichiers.isEmpty() && sansNom.isEmpty())
                return echec (juce::Result::fail (fr ("aucun fichier audio dans le dossier ") + e), 1);
            for (auto const& x : fichiers)
                taches.push_back ({ x.getFileName(), x, {}, {} });
        }
        else
            taches.push_back ({ e, f, {}, {} });
    }
    for (auto const& x : illisibles)
        erreurs << fr ("vantelor-rendu : nom de fichier illisible (pas en UTF-8), laissé de côté : ") << x << "\n";
    // Without this return the empty list would be taken for a command line with no input, and the
    // demo would be rendered instead.
    if (taches.empty() && ! illisibles.isEmpty())
        return 1;
    const bool demo = taches.empty();
    if (demo)
        taches.push_back ({ fr ("démo"), {}, {}, {} });
    // Counted after the folders are expanded, so -o with a folder is accepted when it holds a
    // single audio file.
    if (o.sortie.isNotEmpty() && taches.size() > 1)
        return echec (juce::Result::fail (fr ("-o ne nomme qu'une sortie : avec plusieurs entrées, utilise --dossier")), 2);

    const auto ext = extension ((FormatSortie) o.format);
    juce::File dossier;
    if (o.dossier.isNotEmpty())
    {
        dossier = resoudre (o.dossier);
        if (! dossier.isDirectory())
            return echec (juce::Result::fail ("dossier introuvable : " + o.dossier), 2);
    }
    for (auto& t : taches)
    {
        // The name comes from -o if given; otherwise the file goes to the --dossier folder, the
        // current folder for the demo, or beside its input. "voix.flac" gives "voix-gate" with the
        // extension of the chosen format.
        if (o.sortie.isNotEmpty())
            t.cible = resoudre (o.sortie);
        else
        {
            auto nom = demo ? juce::String ("vantelor-demo") : t.fichier.getFileNameWithoutExtension() + "-gate";
            t.cible = dossier != juce::File() ? dossier.getChildFile (nom + "." + ext)
                      : demo                  ? resoudre (nom + "." + ext)
                                              : t.fichier.getSiblingFile (nom + "." + ext);
        }
        // Mostly for a name typed after -o: its extension has to agree with the format, which is
        // not deduced from it.
        if (! t.cible.hasFileExtension (ext))
            return echec (juce::Result::fail (fr ("la sortie doit être un fichier .") + ext + " : " + t.cible.getFullPathName()), 2);
    }
    // Each pair is compared once. "voix.wav" and "voix.flac" in the same folder would both give
    // "voix-gate.wav", and the second would replace the first.
    for (size_t i = 0; i < taches.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (taches[i].cible == taches[j].cible || memeSortie (taches[i].cible, taches[j].cible))
                return echec (juce::Result::fail (fr ("deux entrées donneraient la même sortie : ") + taches[i].cible.getFullPathName()), 2);

    // Before anything is written: no output may land on a file the batch reads, whichever
    // file reads it and whenever (with -j the other file may be read at that very moment).
    const auto lateral = o.lateral.isNotEmpty() ? resoudre (o.lateral) : juce::File();
    for (auto& t : taches)
    {
        // Compared by path and by identity on disk: the path covers a file that cannot be reached
        // yet, the identity covers links.
        bool lu = t.cible == lateral || memeFichier (t.cible, lateral);
        for (auto const& autre : taches)
            lu = lu || t.cible == autre.fichier || memeFichier (t.cible, autre.fichier);
        // Noted on the task instead of ending the run, so the other files are still rendered.
        if (lu)
            t.refus = fr ("la sortie remplacerait un fichier lu : ") + t.cible.getFullPathName();
    }

    std::unique_ptr<Progres> progres;
    if (! o.silencieux && isatty (descripteurProgres.load()))
    {
        // Opens the files once to add up their lengths, which only feed the speed display. A file
        // that fails here is skipped silently, because its own task will report the error; an
        // unknown length adds nothing.
        double duree = 0.0;
        for (auto const& t : taches)
        {
            std::unique_ptr<Source> s;
            if (t.fichier != juce::File() && ouvrirSource (t.fichier, t.nom, s).wasOk())
                duree += (double) s->longueur / s->frequence;
        }
        progres = std::make_unique<Progres> ((int) taches.size(), duree);
    }

    // Sized before the threads start and not resized after; each worker writes only at the index
    // it drew, so no lock is needed.
    std::vector<Rapport> rapports (taches.size());
    std::atomic<size_t> suivante { 0 };
    auto travailler = [&] {
        // The atomic increment gives each index to one worker, and a worker stops when it draws
        // one past the end.
        for (size_t i; (i = suivante++) < taches.size();)
        {
            // After a signal the tasks still waiting are marked without being opened, so the
            // counter runs out quickly.
            if (interruption() != 0)
                rapports[i].interrompu = true;
            else if (taches[i].refus.isNotEmpty())
            {
                rapports[i].erreurs << "vantelor-rendu : " << taches[i].refus << "\n" << fr ("(vantelor-rendu --aide pour l'aide)\n");
                rapports[i].code = 2;
            }
            else
                rapports[i] = rendreUn (o, taches[i].nom, taches[i].fichier, taches[i].cible, progres.get(), (int) i);
        }
    };
    {
        std::vector<std::thread> fils;
        // Starts at 1 because the calling thread works too: with 4 tasks allowed and 3 files, two
        // threads are added.
        for (int k = 1; k < std::min<int> (o.taches, (int) taches.size()); ++k)
            fils.emplace_back (travailler);
        travailler();
        // Joined before the reports are read and before the locals captured by reference go away.
        for (auto& f : fils)
            f.join();
    }
    // Cleared before the reports are handed over, so they do not land on the end of the progress
    // line.
    if (progres != nullptr)
        progres->effacer();

    if (const int signal = interruption(); signal != 0)
    {
        // What was finished stays, complete; what was under way left nothing behind.
        for (auto const& r : rapports)
            if (! r.interrompu)
            {
                sortie << r.sortie;
                erreurs << r.erreurs;
            }
        erreurs << fr ("vantelor-rendu : interrompu (") << (signal == SIGINT ? juce::String ("Ctrl-C") : signal == SIGHUP ? juce::String ("SIGHUP") : juce::String ("SIGTERM"))
                << fr (") : les rendus en cours sont abandonnés, leurs fichiers temporaires effacés\n");
        // The shell's convention: 130 for Ctrl-C (signal 2), 143 for SIGTERM (15) and 129 for
        // SIGHUP (1), as the help lists them.
        return 128 + signal;
    }

    // Unreadable names count as failures from the start, although they have no task or report.
    int code = illisibles.isEmpty() ? 0 : 1, rates = illisibles.size();
    for (auto const& r : rapports)
    {
        sortie << r.sortie;
        erreurs << r.erreurs;
        if (r.code != 0)
        {
            ++rates;
            // The highest code wins, so a refused output (2) shows even when other files failed
            // with 1.
            code = std::max (code, r.code);
        }
    }
    // Printed when there was more than one file, unreadable names included. With 3 tasks, 1
    // unreadable name and 1 failed render, rates is 2 and the line reads "2 fichiers rendus, 2 en
    // échec".
    if (taches.size() + (size_t) illisibles.size() > 1 && ! o.silencieux)
        sortie << juce::String ((int) taches.size() + illisibles.size() - rates) << " fichier" << (taches.size() + (size_t) illisibles.size() - (size_t) rates > 1 ? "s" : "")
               << fr (" rendu") << (taches.size() + (size_t) illisibles.size() - (size_t) rates > 1 ? "s" : "") << ", " << juce::String (rates)
               << fr (" en échec") << "\n";
    return code;
}

} // namespace rendu
