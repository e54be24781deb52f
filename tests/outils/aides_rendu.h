/*
 * Helpers for testing the rendering tool, either inside the test process or as a separate
 * executable. The fixture gives each test its own folder, writes and reads audio files there and
 * calls the tool's entry point directly through lancer. The free functions compare and measure
 * buffers, and start the real program when its process behaviour matters. demarrerOutil only
 * starts it, so its caller must wait for the pid; lancerOutil does both.
 */
#pragma once

#include "outils/rendu_lib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// POSIX leaves this declaration to the program; it passes the test's environment on to the child.
extern char** environ;

// A scratch folder per test, removed afterwards.
class DossierRendu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random 64-bit name keeps tests that run at the same time out of each other's files.
        dossier = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("vantelor-rendu-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        // If this fails, GoogleTest skips the test body but still calls TearDown.
        ASSERT_TRUE (dossier.createDirectory().wasOk());
    }

    void TearDown() override { dossier.deleteRecursively(); }

    juce::File fichier (juce::String const& nom) const { return dossier.getChildFile (nom); }

    enum class Format { wavFlottant, wav24, aiff24 };

    static void ecrire (juce::File const& f, juce::AudioBuffer<float> const& audio, double fs,
                        Format format = Format::wavFlottant)
    {
        // FileOutputStream appends to an existing file, so an old one has to go first.
        f.deleteFile();
        std::unique_ptr<juce::AudioFormat> type;
        if (format == Format::aiff24)
            type = std::make_unique<juce::AiffAudioFormat>();
        else
            type = std::make_unique<juce::WavAudioFormat>();
        auto flux = std::make_unique<juce::FileOutputStream> (f);
        ASSERT_TRUE (flux->openedOk());
        // The writer owns the stream only once it has been created. Until then flux keeps it, so a
        // failed creation does not leak; release() then prevents a double delete.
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
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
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
    // Comparing bytes is stricter than comparing values: 0.0 and -0.0 differ, while NaNs with the
    // same bits match.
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
    // The mean covers all channels together: one channel at 1 and one at 0 give 0.707. n must be
    // above zero and the range must lie inside the buffer.
    return std::sqrt (e / (n * b.getNumChannels()));
}

inline juce::String u8 (char const* t) { return juce::String::fromUTF8 (t); }

// The real executable in the background, its stdout and stderr into stdout.txt and stderr.txt
// of `ici`; returns its pid.
inline pid_t demarrerOutil (juce::StringArray const& arguments, juce::File const& ici)
{
    std::vector<std::string> textes { VANTELOR_RENDU };
    for (auto const& a : arguments)
        textes.push_back (a.toStdString());
    // Pointers are taken only once textes is complete, since growing the vector could move the
    // strings. textes must also outlive the spawn call.
    std::vector<char*> argv;
    for (auto& t : textes)
        argv.push_back (t.data());
    // The argument list has to end with a null pointer.
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, ici.getChildFile ("stdout.txt").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, ici.getChildFile ("stderr.txt").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns an error number, and pid is unspecified after a failure, hence the reset
    // to -1.
    if (posix_spawn (&pid, VANTELOR_RENDU, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

// The same, waited for: the exit code (-1 if it died of a signal).
inline int lancerOutil (juce::StringArray const& arguments, juce::File const& ici)
{
    const auto pid = demarrerOutil (arguments, ici);
    int etat = 0;
    // The pid is tested first because waitpid with -1 would wait for any child. A failed start
    // therefore gives -1 too.
    if (pid <= 0 || waitpid (pid, &etat, 0) != pid || ! WIFEXITED (etat))
        return -1;
    return WEXITSTATUS (etat);
}
