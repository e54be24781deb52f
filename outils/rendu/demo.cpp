/*
 * Synthesises six seconds of stereo from sums of sines and seeded noise. Twelve syllables in three
 * phrases are added into one mono buffer, which is scaled as a whole and then copied to both
 * channels with hiss on top. The scale needs the peak of the finished voice, so the channels are
 * filled last.
 */
#include "outils/rendu/demo.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rendu
{
Son clipDemo()
{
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
    struct Phrase
    {
        double debut;
        int syllabes;
        double f0;
    };
    constexpr Phrase phrases[] = { { 0.40, 4, 190.0 }, { 2.30, 3, 150.0 }, { 4.05, 5, 210.0 } };

    std::vector<double> voix ((size_t) n, 0.0);
    for (int ph = 0; ph < 3; ++ph)
    {
        double t0 = phrases[ph].debut;
        for (int s = 0; s < phrases[ph].syllabes; ++s)
        {
            // The remainder cycles through 0, 1 and 2, so syllables last 0.17, 0.20 or 0.23 s; ph
            // shifts where the cycle starts.
            const double d = 0.17 + 0.03 * ((s * 7 + ph) % 3);
            // Pitch falls along the phrase: with 4 syllables from 190 Hz, the last one starts from
            // 190 * 0.94 = 178.6 Hz.
            const double f0 = phrases[ph].f0 * (1.0 - 0.08 * s / phrases[ph].syllabes);
            auto const& formants = voyelles[(s + 2 * ph) % 5];
            const int debut = (int) std::lround (t0 * fs);
            const int longueur = (int) std::lround (d * fs);
            double phase = 0.0;
            for (int i = 0; i < longueur && debut + i < n; ++i)
            {
                const double t = i / fs;
                // Soft 20 ms onset, 60 ms decay, a slight sag in between.
                double env = 1.0 - 0.25 * t / d;
                if (t < 0.020)
                    env *= std::pow (std::sin (0.5 * juce::MathConstants<double>::pi * t / 0.020), 2.0);
                if (d - t < 0.060)
                    env *= std::pow (std::sin (0.5 * juce::MathConstants<double>::pi * (d - t) / 0.060), 2.0);

                // A glide from +3 % to -3 % with a 1 % vibrato. The phase is accumulated because f
                // changes at each sample; computing it from f * t would bend the pitch.
                const double f = f0 * (1.0 + 0.06 * (0.5 - t / d)) * (1.0 + 0.01 * std::sin (pi2 * 5.5 * t));
                phase += pi2 * f / fs;
                double x = 0.0;
                // Harmonics stop below 4500 Hz, far under the 24 kHz Nyquist limit, so none folds
                // back.
                for (int h = 1; h * f < 4500.0; ++h)
                {
                    const double fh = h * f;
                    const double a1 = (fh - formants[0]) / 150.0, a2 = (fh - formants[1]) / 250.0;
                    const double amp = (0.3 + std::exp (-a1 * a1) + 0.7 * std::exp (-a2 * a2)) / h;
                    x += amp * std::sin (h * phase);
                }
                voix[(size_t) (debut + i)] += env * x;
            }
            t0 += d + 0.05;
        }
    }

    double maxVoix = 0.0;
    for (auto v : voix)
        maxVoix = std::max (maxVoix, std::abs (v));
    const double echelle = maxVoix > 0.0 ? 0.5 / maxVoix : 0.0;   // voice peaks at -6 dBFS

    // White hiss at -60 dBFS RMS: uniform on [-a, a] has RMS a / sqrt 3.
    const float a = (float) (0.001 * std::sqrt (3.0));
    // One generator serves both channels in turn, so their hiss differs while the fixed seed keeps
    // the clip repeatable.
    juce::Random alea (0x56414e54);
    const float gains[2] = { 0.9f, 0.8f };
    for (int c = 0; c < 2; ++c)
    {
        auto* y = son.audio.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            y[i] = (float) (voix[(size_t) i] * echelle) * gains[c] + (alea.nextFloat() * 2.0f - 1.0f) * a;
    }
    return son;
}
} // namespace rendu
