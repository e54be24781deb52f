#include "outils/rendu/mesure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace rendu
{
Mesureur::Mesureur (int c, double frequence)
    : canaux (c), w (std::max (1, (int) std::lround (fenetreReduction * frequence))),
      fenetreEntree ((size_t) c, std::vector<float> ((size_t) w)), fenetreSortie ((size_t) c, std::vector<float> ((size_t) w))
{
}

void Mesureur::ajouter (float const* const* entree, float const* const* sortie, int n)
{
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
        {
            const float a = std::abs (entree[c][i]);
            if (a < 1e6f)
                creteEntree = std::max (creteEntree, a);
            else
                ++illisibles;   // NaN fails the test too
            creteSortie = std::max (creteSortie, std::abs (sortie[c][i]));
        }

    for (int i = 0; i < n;)
    {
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
    remplie = 0;
    if (! (ei > 0.0))
        return;   // digital silence: no gain to speak of
    somme += eo > 0.0 ? std::min (reductionMaximum, 10.0 * std::log10 (ei / eo)) : reductionMaximum;
    ++fenetres;
}

Bilan Mesureur::bilan()
{
    if (remplie > 0)
        fermerFenetre();
    auto enDbfs = [] (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -std::numeric_limits<double>::infinity(); };
    Bilan b;
    b.creteEntree = enDbfs (creteEntree);
    b.creteSortie = enDbfs (creteSortie);
    b.reduction = fenetres > 0 ? somme / fenetres : 0.0;
    b.illisibles = illisibles;
    return b;
}
} // namespace rendu
