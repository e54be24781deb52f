/*
 * Measures a recording as a curve of window peaks in decibels, then finds sharp rises in that
 * curve. The recording goes through the engine in packets, and a callback folds each packet into
 * the peaks of the windows it touches. The peak picker works on the finished curve alone, so its
 * results are window indices, to be multiplied by the window length for a sample position.
 */
#include "gate/courbes.h"

#include "gate/parcours.h"

#include <algorithm>
#include <cmath>

namespace gate
{

int longueurFenetre (double frequence) noexcept
{
    const double w = std::round (frequence * 0.01);
    // Written as a negation so that a NaN rate also gives 1.
    if (! (w >= 2.0))
        return 1;
    return (int) std::min (w, 1.0e9);
}

std::vector<double> niveaux10ms (juce::AudioBuffer<float> const& tampon, double frequence, double hpf, double lpf)
{
    const int N = tampon.getNumSamples();
    if (! (frequence > 0) || ! std::isfinite (frequence) || N <= 0)
        return {};

    const int w = longueurFenetre (frequence);

    // The plug-in's defaults with the given filters, listening to the key: the output
    // becomes what the detector hears.
    Reglages r;
    r.hpf = (float) hpf;
    r.lpf = (float) lpf;
    r.ecoute = true;

    // Rounded up to keep a partial last window: 1000 samples in windows of 441 give 3, the last
    // holding 118.
    const size_t nbFenetres = ((size_t) N + (size_t) w - 1) / (size_t) w;
    std::vector<double> cretes (nbFenetres, 0.0);

    parcourirMoteur (tampon, frequence, r, [&] (PassageAligne const& p)
    {
        // Walk window by window rather than dividing at every sample.
        for (int k = 0; k < p.nombre;)
        {
            const int pos = p.debut + k;
            const int f = pos / w;
            const int m = std::min (p.nombre - k, (f + 1) * w - pos);
            float crete = 0.0f;
            for (int c = 0; c < p.nbCanaux; ++c)
            {
                const float* y = p.sorties[c] + k;
                for (int i = 0; i < m; ++i)
                    crete = std::max (crete, std::fabs (y[i]));
            }
            // A window can straddle two packets, so its peak is merged with what the earlier one
            // left.
            cretes[(size_t) f] = std::max (cretes[(size_t) f], (double) crete);
            k += m;
        }
    });

    for (auto& c : cretes)
        c = c > 1e-10 ? 20.0 * std::log10 (c) : -200.0;
    return cretes;
}

std::vector<std::size_t> coups (std::vector<double> const& niveaux, double montee)
{
    std::vector<std::size_t> trouves;
    const std::size_t n = niveaux.size();
    if (n < 4)
        return trouves;

    for (std::size_t i = 3; i < n; ++i)
    {
        const double a = niveaux[i];
        if (a < -70.0)
            continue;

        // On a plateau only the first window counts.
        bool sommet = true;
        // Strictly above the five windows before, at least equal to the five after: two hits are
        // therefore never closer than six windows.
        const std::size_t debut = i >= 5 ? i - 5 : 0;
        const std::size_t fin = std::min (i + 5, n - 1);
        for (std::size_t k = debut; k < i && sommet; ++k)
            sommet = niveaux[k] < a;
        for (std::size_t k = i + 1; k <= fin && sommet; ++k)
            sommet = niveaux[k] <= a;
        if (! sommet)
            continue;

        const double creux = std::min ({ niveaux[i - 3], niveaux[i - 2], niveaux[i - 1] });
        if (a - creux >= montee)
            trouves.push_back (i);
    }
    return trouves;
}

} // namespace gate
