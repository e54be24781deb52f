#include "gate/Releve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gate
{

static_assert (std::atomic<std::int64_t>::is_always_lock_free, "the audio thread must never wait on a counter");

ReleveCalmes::ReleveCalmes() noexcept
{
    for (auto& c : compteurs)
        c.store (0, std::memory_order_relaxed);
}

void ReleveCalmes::noter (juce::AudioBuffer<float> const& bloc, int nbCanaux, bool ecoute, bool transportArrete) noexcept
{
    if (! ecoute)
    {
        actif = false;
        return;
    }

    if (! actif)
    {
        // The controller cannot start a worker on this listen before this block has gone by.
        for (auto& c : compteurs)
            c.store (0, std::memory_order_relaxed);
        actif = true;
    }

    if (transportArrete)
        return;

    const int n = bloc.getNumSamples();
    if (bloc.getNumChannels() <= 0 || bloc.hasBeenCleared())
    {
        compteurs[0].fetch_add (n, std::memory_order_relaxed);
        return;
    }

    // NaN must survive the scan so that a corrupt block is left out rather than misfiled.
    const int canaux = std::min (nbCanaux, bloc.getNumChannels());
    float crete = 0.0f;
    bool nonFini = false;
    for (int ch = 0; ch < canaux; ++ch)
    {
        const float* x = bloc.getReadPointer (ch);
        float bas = 0.0f, haut = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            bas = std::min (bas, v);
            haut = std::max (haut, v);
            nonFini |= (v != v);
        }
        crete = std::max (crete, std::max (-bas, haut));
    }

    if (nonFini || ! std::isfinite (crete) || ! (crete < 0.001))
        return;

    if (crete < 1e-7f)
    {
        compteurs[0].fetch_add (n, std::memory_order_relaxed);
        return;
    }

    const double g = std::floor (20.0 * (double) std::log10 (crete) + 140.0);
    const int indice = g < 0 ? 1 : (int) std::min (g, 79.0) + 1;
    compteurs[indice].fetch_add (n, std::memory_order_relaxed);
}

std::array<double, ReleveCalmes::nbTranches> ReleveCalmes::enTranches (double frequence) const noexcept
{
    const double tranche = std::max (frequence * 0.01, 1.0);
    std::array<double, nbTranches> d {};
    for (int k = 0; k < nbTranches; ++k)
        d[(size_t) k] = (double) compteurs[k].load (std::memory_order_relaxed) / tranche;
    return d;
}

int longueurFenetre (double frequence) noexcept
{
    const double w = std::round (frequence * 0.01);
    if (! (w >= 2.0))
        return 1;
    return (int) std::min (w, 1.0e9);
}

void parcourirMoteur (juce::AudioBuffer<float> const& tampon, double frequence, Reglages const& reglages,
                      std::function<void (PassageAligne const&)> const& recevoir)
{
    constexpr int taille = 4096;

    const int N = tampon.getNumSamples();
    const int canaux = tampon.getNumChannels() < 2 ? 1 : 2;
    const bool muet = tampon.hasBeenCleared();

    Moteur moteur;
    moteur.preparer (frequence);
    const int L = moteur.latence();

    std::vector<float> bloc ((size_t) (canaux * taille));
    std::vector<float> gain ((size_t) taille);
    float* ptr[2] = { bloc.data(), canaux == 2 ? bloc.data() + taille : nullptr };
    Traces traces;
    traces.gain = gain.data();

    const std::int64_t total = (std::int64_t) N + L;
    for (std::int64_t s = 0; s < total; s += taille)
    {
        const int n = (int) std::min<std::int64_t> (taille, total - s);
        std::fill (bloc.begin(), bloc.end(), 0.0f);

        const std::int64_t restants = (std::int64_t) N - s;
        if (restants > 0 && ! muet)
        {
            const int aCopier = (int) std::min<std::int64_t> (n, restants);
            for (int c = 0; c < canaux && c < tampon.getNumChannels(); ++c)
                std::copy_n (tampon.getReadPointer (c, (int) s), aCopier, ptr[c]);
        }

        moteur.traiter (ptr, canaux, n, reglages, nullptr, 0, &traces);

        // Output sample j stands for input sample s + j - L.
        // The chunk never runs past the flushed end, so only the start needs trimming.
        const int jDebut = (int) std::max<std::int64_t> (0, L - s);
        const int jFin = n;
        if (jFin <= jDebut)
            continue;

        PassageAligne p;
        p.debut = (int) (s + jDebut - L);
        p.nombre = jFin - jDebut;
        p.nbCanaux = canaux;
        p.sorties[0] = ptr[0] + jDebut;
        p.sorties[1] = canaux == 2 ? ptr[1] + jDebut : nullptr;
        p.gain = gain.data() + jDebut;
        recevoir (p);
    }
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

juce::String enDb (double db)
{
    const double v = std::round (2.0 * db) / 2.0;
    const double a = std::fabs (v);
    const bool demi = std::fabs (v - std::round (v)) > 0.01;

    char nombre[64];
    std::snprintf (nombre, sizeof (nombre), demi ? "%.1f" : "%.0f", a);
    for (char* c = nombre; *c != 0; ++c)
        if (*c == '.')
            *c = ',';

    juce::String texte;
    if (v < -0.01)
        texte = juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));   // U+2212
    return texte + juce::String (nombre) + " dB";
}

} // namespace gate
