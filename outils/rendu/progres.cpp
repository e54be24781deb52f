/*
 * Keeps one terminal line up to date for a whole batch. Each call to noter stores one file's share
 * in an atomic; under the mutex, at most one call per 250 ms averages the shares and redraws the
 * line. effacer reads affiche without that mutex, so it belongs after the last call to noter.
 */
#include "outils/rendu/progres.h"

#include "commun/francais.h"

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace rendu
{
namespace
{
using quilmar::francais::fr;
using quilmar::francais::nombre;

std::atomic<int> descripteurProgres { STDERR_FILENO };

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
} // namespace

void reglerSortieProgres (int descripteur) { descripteurProgres = descripteur; }

bool progresVisible() { return isatty (descripteurProgres.load()) != 0; }

Progres::Progres (int fichiers, double secondesAudio) : parts ((size_t) fichiers), duree (secondesAudio) {}

void Progres::noter (int fichier, double part)
{
    parts[(size_t) fichier] = part;
    const auto maintenant = juce::Time::getMillisecondCounterHiRes();
    std::lock_guard<std::mutex> verrou (ecriture);
    // A thread that waited for the lock holds an older time than dernier; the difference is then
    // negative and it leaves too.
    if (maintenant - dernier < 250.0)
        return;
    dernier = maintenant;
    double fait = 0.0;
    for (auto const& p : parts)
        fait += p.load();
    fait /= (double) parts.size();
    const double ecoule = (maintenant - debut) / 1000.0;
    // With fait = 0.25 after 10 s, 10 * 0.75 / 0.25 leaves 30 s; for 400 s of audio the speed is
    // 0.25 * 400 / 10 = 10.
    const double reste = fait > 0.0 ? ecoule * (1.0 - fait) / fait : 0.0;
    const double vitesse = ecoule > 0.0 ? fait * duree / ecoule : 0.0;
    // whole numbers: the percentage is floored, the seconds rounded
    auto ligne = "\r" + nombre (std::floor (100.0 * fait), 0) + fr (" %, ") + nombre (std::round (ecoule), 0)
                 + fr (" s écoulées, encore ") + nombre (std::round (reste), 0) + " s";
    if (vitesse > 0.0)   // unknown when no file said how long it is
        ligne << ", " << nombre (std::round (vitesse), 0) << fr (" × temps réel");
    // The spaces cover the tail of a longer line drawn before.
    ligne << "   ";
    ecrireProgres (ligne);
    affiche = true;
}

void Progres::effacer()
{
    if (affiche)
        ecrireProgres ("\r\033[K");
}
} // namespace rendu
