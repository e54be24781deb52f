#pragma once

#include "outils/rendu_lib.h"

#include <gtest/gtest.h>

// A scratch folder per test, removed afterwards.
class DossierRendu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dossier = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("vantelor-rendu-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (dossier.createDirectory().wasOk());
    }

    void TearDown() override { dossier.deleteRecursively(); }

    juce::File fichier (juce::String const& nom) const { return dossier.getChildFile (nom); }

    enum class Format { wavFlottant, wav24, aiff24 };

    static void ecrire (juce::File const& f, juce::AudioBuffer<float> const& audio, double fs,
                        Format format = Format::wavFlottant)
    {
        f.deleteFile();
        std::unique_ptr<juce::AudioFormat> type;
        if (format == Format::aiff24)
            type = std::make_unique<juce::AiffAudioFormat>();
        else
            type = std::make_unique<juce::WavAudioFormat>();
        auto flux = std::make_unique<juce::FileOutputStream> (f);
        ASSERT_TRUE (flux->openedOk());
        std::unique_ptr<juce::AudioFormatWriter> w (type->createWriterFor (
            flux.get(), fs, (unsigned int) audio.getNumChannels(), format == Format::wavFlottant ? 32 : 24, {}, 0));
        ASSERT_NE (w, nullptr);
        flux.release();
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    static rendu::Son lire (juce::File const& f)
    {
        rendu::Son s;
        auto r = rendu::chargerSon (f, f.getFileName(), s);
        EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
        return s;
    }

    struct Resultat
    {
        int code = 0;
        juce::String sortie, erreurs;
    };

    static Resultat lancer (juce::StringArray const& arguments)
    {
        Resultat r;
        r.code = rendu::executer (arguments, r.sortie, r.erreurs);
        return r;
    }

    juce::File dossier;
};

inline bool identiques (juce::AudioBuffer<float> const& a, juce::AudioBuffer<float> const& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

inline double rms (juce::AudioBuffer<float> const& b, int debut, int n)
{
    double e = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = debut; i < debut + n; ++i)
            e += (double) b.getSample (c, i) * b.getSample (c, i);
    return std::sqrt (e / (n * b.getNumChannels()));
}

inline juce::String u8 (char const* t) { return juce::String::fromUTF8 (t); }
