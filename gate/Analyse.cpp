/*
 * Turns a capture and its track name into a sound type, a noise floor, a useful level and gate
 * settings, or into a reason for not gating. The type comes first because its band decides which
 * frequencies the level curve measures; an imposed type wins over the name, and the name over the
 * sound. Percentiles of that curve then give the two levels, which percussive types read again
 * from their hits. Only a pair of levels that passes the check reaches deriver; otherwise the
 * result returns early with erreur filled.
 */
#include "gate/Analyse.h"

#include "gate/Derivation.h"
#include "gate/courbes.h"
#include "gate/decibels.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace quilmar::mixauto
{
bool contient (std::string_view texte, std::initializer_list<std::string_view> mots)
{
    for (auto mot : mots)
        if (texte.find (mot) != std::string_view::npos)
            return true;
    return false;
}
} // namespace quilmar::mixauto

namespace gate
{
namespace
{
using quilmar::mixauto::contient;

// The labels and messages hold accented letters, so the bytes must be decoded as UTF-8 rather than
// taken as plain ASCII.
juce::String utf8 (char const* texte) { return juce::String (juce::CharPointer_UTF8 (texte)); }

bool commencePar (std::string_view texte, std::initializer_list<std::string_view> mots)
{
    // substr clamps to the text's length, so a word longer than the text compares unequal instead
    // of reading past the end.
    for (auto mot : mots)
        if (texte.substr (0, mot.size()) == mot)
            return true;
    return false;
}

// Bytes of accented UTF-8 letters fall outside both ranges and so count as word breaks.
bool lettreAscii (unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "rim" only where a word starts, so that "trim" stays out.
bool rimEnDebutDeMot (std::string_view texte)
{
    // Each occurrence is tried in turn: in "trim rim" the one at 1 follows a "t" and is refused,
    // the one at 5 follows a space and is accepted.
    for (auto pos = texte.find ("rim"); pos != std::string_view::npos; pos = texte.find ("rim", pos + 1))
        if (pos == 0 || ! lettreAscii ((unsigned char) texte[pos - 1]))
            return true;
    return false;
}
} // namespace

// Rows are picked by the type:: constants, so their order must match that enum. The two numbers
// are the band limits that analyser copies to hpf and lpf and measures the levels in.
const std::array<TypeSon, 8> typesSon { {
    { "Voix",          false,  100.0f, 20000.0f },
    { "Batterie",      true,    40.0f, 20000.0f },
    { "Kick",          true,    30.0f,   150.0f },
    { "Caisse claire", true,   150.0f, 20000.0f },
    { "Charley",       true,  2000.0f, 20000.0f },
    { "Basse",         false,   20.0f, 20000.0f },
    { "Instrument",    false,   60.0f, 20000.0f },
    { "Toms",          true,    70.0f, 20000.0f },
} };

TypeSon const& typeSon (int indice) noexcept
{
    // The test is made on the signed value, before the cast, so -1 falls back to Instrument too.
    return (indice >= 0 && indice < (int) typesSon.size()) ? typesSon[(size_t) indice] : typesSon[type::instrument];
}

juce::String libelle (int indice) { return utf8 (typeSon (indice).libelle); }

bool percussif (int indice) noexcept { return typeSon (indice).percussif; }

int typeDuNom (juce::String const& nom)
{
    std::string s (nom.toRawUTF8());
    // Only ASCII letters are lowered; multibyte characters pass through unchanged, so the words
    // below must be written in lower case.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    const std::string_view n (s);

    // Sums, buses and outputs carry several sources: their name tells nothing.
    if (contient (n, { "st out", "stereo out", "master", "/", "bus", "aux", "somme", "sum", "stack", "group" })
        || commencePar (n, { "out ", "out1", "output", "grp", "fx bus" }))
        return nonReconnu;
    // From here the first matching group wins, so order matters: "Snare Loop" is a snare because
    // that test precedes "loop", and "Bass Drum" is drums because "drum" is tested before "bass".
    if (contient (n, { "kick", "kck", "kic" }) || commencePar (n, { "bd" }))
        return type::kick;
    if (contient (n, { "snare", "snr", "clap", "clp", "snap" }) || rimEnDebutDeMot (n) || commencePar (n, { "sn" }))
        return type::caisseClaire;
    if (contient (n, { "kit", "drum", "drm", "batterie", "loop", "break" }))
        return type::batterie;
    if (contient (n, { "hh", "h-h", "hat", "cym", "ride", "crash", "shak", "shk", "tamb", "perc", "conga", "bongo", "toms" }))
        return type::charley;
    if (contient (n, { "sub", "808" }))
        return type::basse;
    if (contient (n, { "bass", "bss" }))
        return type::basse;
    if (contient (n, { "choir", "choeur", "chœur", "bvox", "bgv", "back", "adlib", "ad lib", "harmo" }))
        return type::voix;
    if (contient (n, { "vox", "voc", "voix", "vocal", "chant", "rap" }))
        return type::voix;
    if (contient (n, { "fx", "riser", "sweep", "impact", "noise", "uplift", "downlift", "whoosh", "atmo", "amb" }))
        return type::instrument;
    if (contient (n, { "pad", "string", "str", "violin", "viol", "cello", "chord", "piano", "pno", "keys", "organ",
                       "orgue", "harp", "glsp", "glock", "bell", "orch", "rhodes" }))
        return type::instrument;
    if (contient (n, { "lead", "trmpt", "trump", "trp", "sax", "flute", "flsolo", "solo", "gtr", "guit", "pluck",
                       "brass", "brs", "horn", "tbn", "trombone", "melo", "arp" }))
        return type::instrument;
    return nonReconnu;
}

int typeDuSon (std::vector<double> const& niveaux)
{
    const auto trouves = coups (niveaux, 10.0);
    if (trouves.empty())
        return type::voix;

    double plusFort = niveaux[trouves.front()];
    for (auto i : trouves)
        plusFort = std::max (plusFort, niveaux[i]);

    // m counts the hits judged, d those that have dropped by at least 12 dB ten windows later.
    // Hits over 20 dB below the loudest, or too near the end to look ten windows ahead, are left
    // out.
    int m = 0, d = 0;
    for (auto i : trouves)
    {
        if (niveaux[i] < plusFort - 20.0 || i + 10 >= niveaux.size())
            continue;
        ++m;
        if (niveaux[i + 10] <= niveaux[i] - 12.0)
            ++d;
    }
    // Integer form of d / m >= 3/5, with at least three hits judged: 3 of 5 gives 15 >= 15, drums;
    // 2 of 4 gives 10 >= 12, voice.
    return (m >= 3 && 5 * d >= 3 * m) ? type::batterie : type::voix;
}

double centile (std::vector<std::pair<double, double>> paires, double part)
{
    if (paires.empty())
        return -200.0;

    double total = 0.0;
    for (auto const& p : paires)
        total += p.second;

    std::sort (paires.begin(), paires.end());
    // With ten pairs of weight 1 and a part of 0.9, the target is 9 and the ninth lowest level is
    // returned.
    const double cible = part * total;
    double somme = 0.0;
    for (auto const& p : paires)
    {
        somme += p.second;
        if (somme >= cible)
            return p.first;
    }
    // Reached when rounding leaves the running sum just short of the target; the highest level
    // then stands.
    return paires.back().first;
}

void niveauxFondEtUtile (std::vector<double> const& niveaux, double const* releve, double& bruit, double& utile)
{
    std::vector<std::pair<double, double>> fenetres;
    fenetres.reserve (niveaux.size());
    for (auto v : niveaux)
        fenetres.emplace_back (v, 1.0);

    // The survey goes into a copy, so long silences in it can lower the noise floor but not the
    // useful level. Each window weighs 1 and each survey entry its own value: 100 windows plus
    // releve[0] = 20 give a target of 12, met within the silence, so the floor reads -200.
    auto tout = fenetres;
    if (releve != nullptr)
    {
        if (releve[0] > 0)
            tout.emplace_back (-200.0, releve[0]);
        // Half a decibel under the band's lower edge: a quiet band must not read louder than it was.
        for (int k = 1; k <= 80; ++k)
            if (releve[k] > 0)
                tout.emplace_back ((double) k - 141.5, releve[k]);
    }

    bruit = centile (std::move (tout), 0.1);
    utile = centile (std::move (fenetres), 0.9);
}

void relireParCoups (std::vector<double> const& niveaux, double& bruit, double& utile)
{
    const auto trouves = coups (niveaux, 6.0);
    if (trouves.empty())
        return;

    std::vector<double> liste;
    liste.reserve (trouves.size() + 1);
    for (auto i : trouves)
        liste.push_back (niveaux[i]);
    std::sort (liste.begin(), liste.end(), std::greater<double>());
    // The old floor goes in after the sort, so it stays last and the quietest hit is compared with
    // it.
    liste.push_back (bruit);

    const double haut = liste.front();
    double meilleur = -1.0, nouvelUtile = utile, nouveauBruit = bruit;
    bool trouve = false;
    for (size_t k = 0; k + 1 < liste.size(); ++k)
    {
        // Only hits within 24 dB of the loudest may become the useful level. With hits at -10, -12
        // and -40 over a floor of -55, the drop of 28 after -12 wins: utile becomes -12 and bruit
        // -40.
        if (liste[k] < haut - 24.0)
            continue;
        const double ecart = liste[k] - liste[k + 1];
        // The strict comparison keeps the louder pair when two drops are equal.
        if (ecart > meilleur)
        {
            meilleur = ecart;
            nouvelUtile = liste[k];
            nouveauBruit = liste[k + 1];
            trouve = true;
        }
    }
    if (trouve)
    {
        utile = nouvelUtile;
        bruit = nouveauBruit;
    }
}

juce::String verifierNiveaux (double bruit, double utile, bool estPercussif)
{
    // The absolute tests come before the gap test: a very quiet floor is refused however far the
    // sound stands above it.
    if (bruit < -72.0)
    {
        if (bruit < -140.0)
            return utf8 ("pas de bruit à couper sur cette piste : ses silences sont déjà parfaitement muets");
        return utf8 ("pas de bruit à couper sur cette piste : son fond est déjà presque inaudible (") + enDb (bruit) + ")";
    }
    // A floor of -60 under a sound at -46 leaves 14 dB, enough for a percussive type but not for
    // the others.
    if (utile - bruit < (estPercussif ? 12.0 : 15.0))
        return utf8 ("pas de bruit à couper sur cette piste : pas d'écart net entre le fond (") + enDb (bruit)
               + ") et le son (" + enDb (utile) + ")";
    return {};
}

AnalyseAuto analyser (juce::AudioBuffer<float> const& tampon, double frequence, juce::String const& nomPiste,
                      std::array<double, 81> const* releve, Options const* options)
{
    return analyser (tampon, frequence, nomPiste, releve != nullptr ? releve->data() : nullptr, options);
}

AnalyseAuto analyser (juce::AudioBuffer<float> const& tampon, double frequence, juce::String const& nomPiste,
                      double const* releve, Options const* options)
{
    AnalyseAuto a;

    if (options != nullptr && options->instrumentImpose)
    {
        a.instrument = options->instrument;
        a.instrumentConnu = true;
    }
    else
    {
        a.instrumentConnu = true;
        const int t = typeDuNom (nomPiste);
        if (t == nonReconnu)
        {
            a.instrumentConnu = false;
            // No type is known yet, so the curve is taken over the full band; it is measured again
            // below in the chosen type's own band.
            a.instrument = typeDuSon (niveaux10ms (tampon, frequence, 20.0, 20000.0));
        }
        else
        {
            a.instrument = t;
        }
    }

    const double profondeurMin = options != nullptr ? options->profondeurMin : 12.0;
    const double profondeurMax = options != nullptr ? options->profondeurMax : 20.0;

    // An imposed index outside the table gets Instrument's band here, while a.instrument keeps the
    // raw number.
    const auto& ts = typeSon (a.instrument);
    a.reglages.hpf = ts.hpf;
    a.reglages.lpf = ts.lpf;

    const auto niveaux = niveaux10ms (tampon, frequence, ts.hpf, ts.lpf);
    // The type and band limits are already filled in on this return, but the levels keep their
    // defaults.
    if (niveaux.size() < 50)
    {
        a.erreur = utf8 ("je n'ai pas assez entendu : relance la lecture");
        return a;
    }

    // When given, releve must hold 81 values, since entries 0 to 80 are read.
    niveauxFondEtUtile (niveaux, releve, a.bruit, a.utile);
    if (ts.percussif)
        relireParCoups (niveaux, a.bruit, a.utile);

    a.erreur = verifierNiveaux (a.bruit, a.utile, ts.percussif);
    if (a.erreur.isNotEmpty())
        return a;

    // Must come last: it starts from the band limits, the type and the final levels stored in a.
    deriver (a, profondeurMin, profondeurMax, niveaux, tampon, frequence);
    return a;
}

} // namespace gate
