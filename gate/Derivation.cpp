/*
 * Chooses the gate settings for a sound type and its two levels, then corrects the threshold by
 * running the engine on the capture. deriver fixes the settings of the type's family and a
 * starting threshold, and marks the noise windows once. chercherSeuil then calls back into it for
 * each trial: the threshold is written into a.reglages, and essayerSeuil measures how much noise
 * passes and how much useful sound is cut. The trials share that one settings structure, so
 * everything but threshold and ratio must be set before the search.
 */
#include "gate/Derivation.h"

#include "gate/courbes.h"
#include "gate/decibels.h"
#include "gate/parcours.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace gate
{
namespace
{
// Halves round away from zero: -13.25 with a step of 0.5 gives -13.5.
double arrondi (double x, double pas) { return std::round (x / pas) * pas; }

constexpr int nbEssaisMax = 8;
} // namespace

double ratioDe (double plage, double seuil, double bruit)
{
    // The divisor is held at 3 or more, so a threshold at or below the noise cannot divide by zero
    // or turn the sign. A range of -20 with the threshold 10 dB above the noise gives 23 / 10 + 1
    // = 3.3; results stay between 2 and 4.
    const double r = (std::fabs (plage) + 3.0) / std::max (seuil - bruit, 3.0) + 1.0;
    return r < 2.0 ? 2.0 : arrondi (std::min (r, 4.0), 0.1);
}

double relachePercussive (std::vector<double> const& niveaux, double utile, double seuil, double hysteresis)
{
    const double fermeture = seuil - hysteresis;
    std::vector<double> declins;
    for (auto i : coups (niveaux, 6.0))
    {
        // Only hits at the useful level, less half a decibel, are timed; weaker ones, such as
        // spill, would distort the release.
        if (niveaux[i] < utile - 0.5)
            continue;
        size_t j = i;
        while (j < niveaux.size() && ! (niveaux[j] < fermeture))
            ++j;
        // A hit still above the closing level at the end of the curve is timed up to the last
        // window.
        if (j == niveaux.size())
            j = niveaux.size() - 1;
        declins.push_back ((double) (j - i) * 10.0);
    }

    double relache = 50.0;
    if (! declins.empty())
    {
        std::sort (declins.begin(), declins.end());
        // Half the median decay, so one long ring has little weight: 120, 200 and 300 give 100. An
        // even count takes the upper of the two middle values.
        relache = declins[declins.size() / 2] / 2.0;
    }
    relache = arrondi (relache, 5.0);
    return relache < 40.0 ? 40.0 : std::min (relache, 150.0);
}

std::vector<bool> marquerBruit (std::vector<double> const& niveaux, double bruit)
{
    const size_t n = niveaux.size();
    std::vector<bool> marques (n, false);
    for (size_t k = 0; k < n; ++k)
    {
        // A window counts as noise if it lies within 3 dB of the floor and its neighbours, 40
        // before and one after, stay within 6 dB. This leaves out quiet windows just after a
        // sound, where the gate may still be closing.
        if (niveaux[k] > bruit + 3.0)
            continue;
        bool calme = true;
        const size_t fin = std::min (k + 1, n - 1);
        for (size_t j = k >= 40 ? k - 40 : 0; j <= fin && calme; ++j)
            calme = niveaux[j] <= bruit + 6.0;
        marques[k] = calme;
    }
    return marques;
}

Essai essayerSeuil (juce::AudioBuffer<float> const& tampon, double frequence, Reglages const& reglages,
                    std::vector<double> const& niveaux, std::vector<bool> const& bruitees, double utile)
{
    const std::int64_t w = longueurFenetre (frequence);
    // The first 0.3 s are not judged: the engine is still settling there.
    const std::int64_t debut = (std::int64_t) std::trunc (frequence * 0.3);
    const double niveauUtile = utile - 6.0;
    const std::int64_t nbFenetres = (std::int64_t) niveaux.size();

    std::int64_t bruit = 0, ouvert = 0, utiles = 0, coupes = 0;
    parcourirMoteur (tampon, frequence, reglages, [&] (PassageAligne const& p)
    {
        // Window by window: the verdicts are per window, the gains per sample.
        std::int64_t k = std::max<std::int64_t> (0, debut - p.debut);
        while (k < p.nombre)
        {
            const std::int64_t pos = (std::int64_t) p.debut + k;
            const std::int64_t f = pos / w;
            if (f >= nbFenetres)
                break;
            // Stops at the end of the window or of the pass, whichever comes first: with w = 480
            // and pos = 1000, f is 2 and at most 440 samples are taken.
            const std::int64_t m = std::min<std::int64_t> (p.nombre - k, (f + 1) * w - pos);
            const bool estBruit = bruitees[(size_t) f];
            const bool estUtile = niveaux[(size_t) f] >= niveauUtile;
            if (estBruit || estUtile)
            {
                std::int64_t ouverts = 0, bas = 0;
                for (const float* g = p.gain + k, *fin = g + m; g < fin; ++g)
                {
                    ouverts += *g > 0.5f;
                    bas += (double) *g < 0.9;   // 0.9f itself lies below 0.9
                }
                if (estBruit)
                {
                    bruit += m;
                    ouvert += ouverts;
                }
                if (estUtile)
                {
                    utiles += m;
                    coupes += bas;
                }
            }
            k += m;
        }
    });

    Essai e;
    // With no noise or no useful samples the share is 0, which gives the search no reason to move.
    e.ouvertBruit = bruit > 0 ? (double) ouvert / (double) bruit : 0.0;
    e.coupeUtile = utiles > 0 ? (double) coupes / (double) utiles : 0.0;
    return e;
}

double chercherSeuil (double seuil, double utile, double bruit, double hysteresis,
                      std::function<Essai (double)> const& essayer, Essai& dernier)
{
    double T = seuil;
    bool hausse = false;
    for (int n = 0; n < nbEssaisMax; ++n)
    {
        // Trials run on a half-decibel grid, and dernier keeps the measures of the latest one.
        const double t = arrondi (T, 0.5);
        dernier = essayer (t);

        // Letting noise through is dealt with before cutting sound. With utile at -20, a threshold
        // of -28 may still rise to -26, but -26 may not rise further.
        if (dernier.ouvertBruit > 0.05 && t + 2.0 <= utile - 6.0)
        {
            T = t + 2.0;
            hausse = true;
        }
        // Once raised, going back down would only reopen on the noise that caused the raise.
        else if (dernier.coupeUtile > 0.02 && ! hausse && t - 2.0 >= bruit + hysteresis + 2.0)
        {
            T = t - 2.0;
        }
        else
        {
            return t;
        }
    }
    return T;   // decided by the last trial, not tried
}

void deriver (AnalyseAuto& a, double profondeurMin, double profondeurMax,
              std::vector<double> const& niveaux, juce::AudioBuffer<float> const& tampon, double frequence)
{
    const bool perc = percussif (a.instrument);
    const double h = perc ? 6.0 : 4.0;
    const double ecart = a.utile - a.bruit;

    Reglages& r = a.reglages;
    r.hysteresis = (float) h;
    r.detection = 0;
    r.ecoute = false;
    r.externe = false;
    r.mix = 100.0f;
    r.sortie = 0.0f;

    double T;
    if (perc)
    {
        r.plage = a.instrument == type::charley ? -30.0f : -40.0f;
        r.ratio = 30.0f;
        r.attaque = 0.5f;
        r.maintien = 15.0f;
        r.anticipation = 2.0f;
        // With bruit -50 and utile -10, 0.35 * 40 = 14 puts the start at -36. With -30 and -18 the
        // minimum of 10 dB would give -20, so the cap of 6 dB under utile applies: -24.
        T = std::min (a.utile - 6.0, a.bruit + std::max (0.35 * ecart, 4.0 + h));
        r.relache = (float) relachePercussive (niveaux, a.utile, T, h);
    }
    else
    {
        if (a.instrument == type::voix)
        {
            // The smaller the gap, the deeper the cut: 45 dB gives 12, 30 dB gives 18, before the
            // caller's limits.
            double profondeur = (45.0 - ecart) * 0.4 + 12.0;
            if (profondeur < profondeurMin)
                profondeur = profondeurMin;
            else if (profondeur > profondeurMax)
                profondeur = profondeurMax;
            r.plage = (float) arrondi (-profondeur, 0.5);
        }
        else
        {
            r.plage = -20.0f;
        }
        r.attaque = 2.0f;
        r.maintien = 40.0f;
        r.anticipation = 3.0f;
        // Falls from 250 at a gap of 25 dB to 150 from 45 dB up; a gap of 30 gives 225, rounded to
        // 230.
        r.relache = ecart < 25.0 ? 250.0f
                                 : (float) (std::round ((150.0 + 5.0 * (45.0 - std::min (ecart, 45.0))) / 10.0) * 10.0);
        T = std::min (a.utile - 12.0, a.bruit + std::max (0.3 * ecart, 6.0 + h));
    }

    const auto bruitees = marquerBruit (niveaux, a.bruit);

    auto poser = [&] (double t)
    {
        r.seuil = (float) t;
        // The ratio of sustained types depends on the threshold, so it is worked out again for
        // each trial; percussive types keep 30.
        if (! perc)
            r.ratio = (float) ratioDe (r.plage, t, a.bruit);
    };

    Essai dernier;
    T = chercherSeuil (T, a.utile, a.bruit, h, [&] (double t)
    {
        poser (t);
        return essayerSeuil (tampon, frequence, r, niveaux, bruitees, a.utile);
    }, dernier);

    a.seuil = arrondi (T, 0.5);
    // If the trials ran out, T is one step away from the last threshold tried, so threshold and
    // ratio are written once more.
    poser (a.seuil);
    a.ouvertBruit = dernier.ouvertBruit;
    a.coupeUtile = dernier.coupeUtile;
}

} // namespace gate
