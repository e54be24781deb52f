#include "aides_rendu.h"

#include <cmath>
#include <limits>

namespace
{
// Speech-like bursts over a faint hiss, some windows silent, a few unreadable input samples;
// the output quieter here, muted there, with a NaN of its own.
void remplir (juce::AudioBuffer<float>& entree, juce::AudioBuffer<float>& sortie, int graine)
{
    juce::Random alea (graine);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int c = 0; c < entree.getNumChannels(); ++c)
        for (int i = 0; i < entree.getNumSamples(); ++i)
        {
            const int phase = (i / 1500) % 5;
            float x = phase == 4 ? 0.0f : (phase == 3 ? -0.0f : 0.4f * std::sin (0.05f * (float) i + (float) c));
            x += phase >= 3 ? 0.0f : 0.003f * (alea.nextFloat() - 0.5f);
            float y = phase == 1 ? 0.0f : x * (phase == 2 ? 0.07f : 0.9f);
            if (i % 3001 == 17)
                x = (i / 3001) % 3 == 0 ? nan : (i / 3001) % 3 == 1 ? -inf : 2.5e6f;
            if (i == 4321 + c)
                y = nan;
            entree.setSample (c, i, x);
            sortie.setSample (c, i, y);
        }
}
} // namespace

// Fed in pieces of any length, with AVX2 or without, the summary's figures are exactly those
// of one plain pass over the whole sound, to the last bit, whatever the window's length
// against the pieces'.
TEST (RenduMesure, parMorceauxCommeEnUnePasse)
{
    struct Cas
    {
        double frequence;
        int longueur;
    };
    const Cas cas[] = { { 48000.0, 40000 }, { 44100.0, 39999 }, { 8000.0, 12345 }, { 22050.0, 3 } };
    for (int canaux : { 1, 2 })
        for (auto const& c : cas)
        {
            juce::AudioBuffer<float> entree (canaux, c.longueur), sortie (canaux, c.longueur);
            remplir (entree, sortie, canaux * 7 + c.longueur);
            const auto attendu = mesurer (entree, sortie, c.frequence);

            for (int morceau : { 1, 7, 240, 441, 1920, 4097, 65536, 0 })
                for (bool avx2 : { false, quilmar::cpu::avx2() })
                {
                    rendu::Mesureur mesureur (canaux, c.frequence, avx2);
                    juce::Random alea (morceau);
                    for (int debut = 0; debut < c.longueur;)
                    {
                        // 0: pieces of random lengths, as a stream's reads and latency give them
                        const int m = std::min (c.longueur - debut, morceau > 0 ? morceau : 1 + alea.nextInt (5000));
                        float const* x[2] = { entree.getReadPointer (0, debut), entree.getReadPointer (canaux - 1, debut) };
                        float const* y[2] = { sortie.getReadPointer (0, debut), sortie.getReadPointer (canaux - 1, debut) };
                        mesureur.ajouter (x, y, m);
                        debut += m;
                    }
                    const auto b = mesureur.bilan();
                    const auto message = juce::String (canaux) + " canaux, " + juce::String (c.frequence) + " Hz, morceaux de "
                                         + juce::String (morceau) + (avx2 ? ", AVX2" : "");
                    EXPECT_EQ (b.creteEntree, attendu.creteEntree) << message;
                    EXPECT_EQ (b.creteSortie, attendu.creteSortie) << message;
                    EXPECT_EQ (b.reduction, attendu.reduction) << message;
                    EXPECT_EQ (b.illisibles, attendu.illisibles) << message;
                }
        }
}
