#pragma once

// Seeded, deterministic test signals for the level survey and the track analysis.
// Header only so that the benchmarks can use the same material.

#include <juce_audio_basics/juce_audio_basics.h>

#include "gate/Releve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace essais
{

constexpr double fe = 48000.0;

// Silence with one sample per channel, halfway, set to the given values.
inline juce::AudioBuffer<float> constant (int canaux, int n, std::vector<float> const& valeurs)
{
    juce::AudioBuffer<float> b (canaux, n);
    for (int c = 0; c < canaux; ++c)
        b.clear (c, 0, n);   // leaves the buffer not marked clear
    for (int c = 0; c < canaux; ++c)
        b.setSample (c, n / 2, valeurs[(size_t) c]);
    return b;
}

inline double lin (double db) { return std::pow (10.0, db / 20.0); }

struct Voix
{
    double secondes = 6.0;
    int canaux = 2;
    double souffleDb = -55.0;        // peak of the hiss
    double phrasesDb = -20.0;        // peak of the phrases
    bool souffleEntrePhrases = true; // false: digital silence between phrases
    unsigned graine = 7;
};

// Phrases of sung syllables over a steady hiss: slow onsets, long notes, gaps of hiss or of silence.
inline juce::AudioBuffer<float> voix (Voix const& v = {})
{
    const int n = (int) std::lround (v.secondes * fe);
    juce::AudioBuffer<float> b (v.canaux, n);
    b.clear();

    std::mt19937 gen (v.graine);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    const double souffle = lin (v.souffleDb), crete = lin (v.phrasesDb);

    std::vector<double> enveloppe ((size_t) n, 0.0);
    std::vector<bool> dansPhrase ((size_t) n, false);
    double t = 0.35 + 0.2 * u (gen);
    while (t < v.secondes)
    {
        const double finPhrase = std::min (v.secondes, t + 0.9 + 0.7 * u (gen));
        double s = t;
        while (s < finPhrase - 0.1)
        {
            const double duree = std::min (0.12 + 0.16 * u (gen), finPhrase - s);
            const double force = 0.6 + 0.4 * u (gen);
            const int i0 = (int) (s * fe), i1 = std::min (n, (int) ((s + duree) * fe));
            for (int i = i0; i < i1; ++i)
            {
                const double x = (double) (i - i0) / (double) (i1 - i0);
                enveloppe[(size_t) i] = force * std::sqrt (std::sin (juce::MathConstants<double>::pi * x));
            }
            s += duree + 0.01 + 0.03 * u (gen);
        }
        for (int i = (int) (t * fe); i < std::min (n, (int) (finPhrase * fe)); ++i)
            dansPhrase[(size_t) i] = true;
        t = finPhrase + 0.4 + 0.4 * u (gen);
    }

    // Six harmonics with a gliding fundamental, normalised so that full envelope reaches `crete`.
    double phase = 0.0;
    double harmoniques[6];
    double somme = 0.0;
    for (int k = 0; k < 6; ++k)
    {
        harmoniques[k] = 2.0 * juce::MathConstants<double>::pi * u (gen);
        somme += 1.0 / (k + 1);
    }
    for (int i = 0; i < n; ++i)
    {
        const double f0 = 160.0 + 40.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * i / fe);
        phase += 2.0 * juce::MathConstants<double>::pi * f0 / fe;
        double x = 0.0;
        for (int k = 0; k < 6; ++k)
            x += std::sin ((k + 1) * phase + harmoniques[k]) / (k + 1);
        const double chant = crete * enveloppe[(size_t) i] * x / somme;
        const bool avecSouffle = v.souffleEntrePhrases || dansPhrase[(size_t) i];
        for (int c = 0; c < v.canaux; ++c)
        {
            const double h = avecSouffle ? souffle * (2.0 * u (gen) - 1.0) : 0.0;
            b.setSample (c, i, (float) (chant * (c == 0 ? 1.0 : 0.9) + h));
        }
    }
    return b;
}

struct Batterie
{
    double secondes = 6.0;
    int canaux = 2;
    double repisseDb = -45.0;   // peak of the spill between strokes
    double coupsDb = -8.0;      // peak of the loudest strokes
    double intervalle = 0.25;   // seconds between strokes
    double declin = 0.02;       // time constant of a stroke's decay, seconds
    unsigned graine = 11;
};

// Short noise strokes that decay fast, over a low bed of spill.
inline juce::AudioBuffer<float> batterie (Batterie const& d = {})
{
    const int n = (int) std::lround (d.secondes * fe);
    juce::AudioBuffer<float> b (d.canaux, n);
    b.clear();

    std::mt19937 gen (d.graine);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    const double repisse = lin (d.repisseDb);

    std::vector<double> enveloppe ((size_t) n, 0.0);
    for (double t = 0.2; t < d.secondes; t += d.intervalle * (0.9 + 0.2 * u (gen)))
    {
        const double force = lin (d.coupsDb - 4.0 * u (gen));
        const int i0 = (int) (t * fe);
        for (int i = i0; i < n && i < i0 + (int) (10 * d.declin * fe); ++i)
            enveloppe[(size_t) i] = std::max (enveloppe[(size_t) i], force * std::exp (-(i - i0) / (d.declin * fe)));
    }
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < d.canaux; ++c)
        {
            const double coup = enveloppe[(size_t) i] * (2.0 * u (gen) - 1.0);
            b.setSample (c, i, (float) (coup + repisse * (2.0 * u (gen) - 1.0)));
        }
    return b;
}

// What a listen hands to the analysis: the blocks that sounded, and the survey of the others.
struct Capture
{
    juce::AudioBuffer<float> tampon;
    std::array<double, 81> releve {};
};

inline Capture capturer (juce::AudioBuffer<float> const& signal, int taille = 512)
{
    gate::ReleveCalmes releve;
    Capture c;
    c.tampon.setSize (signal.getNumChannels(), signal.getNumSamples());
    int rempli = 0;
    for (int s = 0; s < signal.getNumSamples(); s += taille)
    {
        const int n = std::min (taille, signal.getNumSamples() - s);
        juce::AudioBuffer<float> bloc (signal.getNumChannels(), n);
        float crete = 0.0f;
        for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        {
            bloc.copyFrom (ch, 0, signal, ch, s, n);
            crete = std::max (crete, bloc.getMagnitude (ch, 0, n));
        }
        releve.noter (bloc, signal.getNumChannels(), true, false);
        if (crete >= 0.001f)
        {
            for (int ch = 0; ch < signal.getNumChannels(); ++ch)
                c.tampon.copyFrom (ch, rempli, bloc, ch, 0, n);
            rempli += n;
        }
    }
    c.tampon.setSize (signal.getNumChannels(), rempli, true);
    c.releve = releve.enTranches (fe);
    return c;
}

} // namespace essais
