/*
 * Runs a whole recording through a fresh engine in chunks and hands the output back in the
 * recording's own time. The engine's latency is made up by feeding that many extra zeros at the
 * end and dropping as many samples at the start. The receiver thus gets consecutive passages
 * covering each input sample once, in order.
 */
#include "gate/parcours.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gate
{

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
        // The engine writes its output over its input, so the last chunk's output must go; the
        // zeros also serve as the flushing tail.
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
        // These pointers lead into buffers the next chunk overwrites: the receiver must copy what
        // it keeps.
        p.sorties[0] = ptr[0] + jDebut;
        p.sorties[1] = canaux == 2 ? ptr[1] + jDebut : nullptr;
        p.gain = gain.data() + jDebut;
        recevoir (p);
    }
}

} // namespace gate
