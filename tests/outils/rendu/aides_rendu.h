/*
 * Gives the render tests their common ground: sound files on disk, two ways to run the tool, and
 * reference measurements to check it against. Tests that need files derive from the fixture, write
 * their input into its scratch folder, run the command inside the test process and read back the
 * code, the texts and the sound. The spawning functions start the built executable instead, with
 * its output sent to files. The measuring functions work on whole buffers in memory, so their
 * figures can be compared with those the tool reports.
 */
#pragma once

#include "commun/francais.h"
#include "outils/rendu/aide.h"
#include "outils/rendu/commande.h"
#include "outils/rendu/demo.h"
#include "outils/rendu/ecrivain.h"
#include "outils/rendu/ecoute_auto.h"
#include "outils/rendu/options.h"
#include "outils/rendu/passage.h"
#include "outils/rendu/reglages.h"
#include "outils/rendu/source.h"
#include "outils/rendu/textes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

extern char** environ;

// A scratch folder per test, removed afterwards.
class DossierRendu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random 64-bit suffix keeps test processes that run at the same time out of each
        // other's folder.
        dossier = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("vantelor-rendu-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE (dossier.createDirectory().wasOk());
    }

    // By default deleteRecursively does not follow symbolic links, which matters because one test
    // puts a link to the folder inside the folder itself.
    void TearDown() override { dossier.deleteRecursively(); }

    juce::File fichier (juce::String const& nom) const { return dossier.getChildFile (nom); }

    enum class Format { wavFlottant, wav24, aiff24 };

    // An ASSERT that fails in here only leaves this function; the calling test carries on.
    static void ecrire (juce::File const& f, juce::AudioBuffer<float> const& audio, double fs,
                        Format format = Format::wavFlottant)
    {
        // FileOutputStream opens an existing file at its end, so without this a second write to
        // the same path would append to the first.
        f.deleteFile();
        std::unique_ptr<juce::AudioFormat> type;
        if (format == Format::aiff24)
            type = std::make_unique<juce::AiffAudioFormat>();
        else
            type = std::make_unique<juce::WavAudioFormat>();
        auto flux = std::make_unique<juce::FileOutputStream> (f);
        ASSERT_TRUE (flux->openedOk());
        // The writer takes a raw pointer and owns the stream only if it is created. For WAV, JUCE
        // writes 32 bits as floating point, which keeps NaN and infinite samples; the other two
        // formats use 24-bit integers.
        std::unique_ptr<juce::AudioFormatWriter> w (type->createWriterFor (
            flux.get(), fs, (unsigned int) audio.getNumChannels(), format == Format::wavFlottant ? 32 : 24, {}, 0));
        ASSERT_NE (w, nullptr);
        // Released only once the writer exists: earlier, a failed creation would leak the stream;
        // never, it would be deleted twice.
        flux.release();
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    // Returns a value, so it cannot use ASSERT: a failed load is recorded and the caller still
    // receives the Son as it stands.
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

    // Runs in the test process, so no exit status or redirected file is involved; both texts come
    // back as strings.
    static Resultat lancer (juce::StringArray const& arguments)
    {
        Resultat r;
        r.code = rendu::executer (arguments, r.sortie, r.erreurs);
        return r;
    }

    juce::File dossier;
};

// Compares bits, not values: NaNs with the same bits are equal, while 0.0 and -0.0 differ.
inline bool identiques (juce::AudioBuffer<float> const& a, juce::AudioBuffer<float> const& b)
{
    // The shapes must match first, or memcmp could read past the shorter buffer.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// One figure for all the channels together. The range must lie inside the buffer and n must be
// above zero, since it divides. Two channels of constant 0.5 over 4 samples give e = 2, then sqrt
// (2 / 8) = 0.5.
inline double rms (juce::AudioBuffer<float> const& b, int debut, int n)
{
    double e = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = debut; i < debut + n; ++i)
            e += (double) b.getSample (c, i) * b.getSample (c, i);
    return std::sqrt (e / (n * b.getNumChannels()));
}

using quilmar::francais::fr;

// The real executable in the background, its stdout and stderr into stdout.txt and stderr.txt
// of `ici`; returns its pid.
inline pid_t demarrerOutil (juce::StringArray const& arguments, juce::File const& ici)
{
    std::vector<std::string> textes { VANTELOR_RENDU };
    for (auto const& a : arguments)
        textes.push_back (a.toStdString());
    // The pointers are taken only once textes is complete: a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> argv;
    for (auto& t : textes)
        argv.push_back (t.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, ici.getChildFile ("stdout.txt").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, ici.getChildFile ("stderr.txt").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // On failure the content of pid is unspecified, hence the reset to -1. On success the caller
    // has to wait for the child, or it stays a zombie.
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
    // The pid test comes first because waitpid (-1) would wait for whichever child ends first. A
    // failed start therefore gives -1 too.
    if (pid <= 0 || waitpid (pid, &etat, 0) != pid || ! WIFEXITED (etat))
        return -1;
    return WEXITSTATUS (etat);
}

// The peak of the samples the gate hears; the others (NaN, infinite, 1e6 or more) are counted.
inline float crete (juce::AudioBuffer<float> const& b, juce::int64* illisibles = nullptr)
{
    // An empty or wholly unreadable buffer leaves the peak at 0, which enDbfs turns into minus
    // infinity.
    float p = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        auto const* x = b.getReadPointer (c);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float a = std::abs (x[i]);
            if (a < 1e6f)
                p = std::max (p, a);
            else if (illisibles != nullptr)
                ++*illisibles;   // NaN fails the test too
        }
    }
    return p;
}

// Full scale 1.0 gives 0 dB and 0.5 gives about -6.02 dB; zero takes the second branch instead of
// reaching log10.
inline double enDbfs (double lineaire)
{
    return lineaire > 0.0 ? 20.0 * std::log10 (lineaire) : -std::numeric_limits<double>::infinity();
}

// The summary's figures over whole buffers, as the tool took them before it streamed: the
// reference for rendu::Mesureur.
inline rendu::Bilan mesurer (juce::AudioBuffer<float> const& entree, juce::AudioBuffer<float> const& sortie, double frequence)
{
    rendu::Bilan b;
    // Only the input passes the counter, so unreadable output samples are not reported.
    b.creteEntree = enDbfs (crete (entree, &b.illisibles));
    b.creteSortie = enDbfs (crete (sortie));

    const int canaux = std::min (entree.getNumChannels(), sortie.getNumChannels());
    const int n = std::min (entree.getNumSamples(), sortie.getNumSamples());
    // At least one sample, otherwise the loop below would never advance.
    const int w = std::max (1, (int) std::lround (rendu::fenetreReduction * frequence));
    double somme = 0.0;
    int fenetres = 0;
    for (int debut = 0; debut < n; debut += w)
    {
        const int m = std::min (w, n - debut);
        double ei = 0.0, eo = 0.0;
        for (int c = 0; c < canaux; ++c)
        {
            auto const* x = entree.getReadPointer (c, debut);
            auto const* y = sortie.getReadPointer (c, debut);
            for (int i = 0; i < m; ++i)
            {
                const double xi = std::abs (x[i]) < 1e6f ? (double) x[i] : 0.0;   // as the gate hears it
                ei += xi * xi;
                eo += (double) y[i] * y[i];
            }
        }
        if (! (ei > 0.0))
            continue;   // digital silence: no gain to speak of
        // Each window's reduction is an energy ratio in dB: output at half the amplitude gives 10
        // log10 (4) = 6.02 dB before the cap. A silent output would divide by zero, so it counts
        // as the maximum.
        somme += eo > 0.0 ? std::min (rendu::reductionMaximum, 10.0 * std::log10 (ei / eo)) : rendu::reductionMaximum;
        ++fenetres;
    }
    // Skipped silent windows are not in the divisor; if all were skipped the reduction is 0.
    b.reduction = fenetres > 0 ? somme / fenetres : 0.0;
    return b;
}

// The whole sound through rendu::passer into memory.
inline juce::Result rendreSon (GateProcessor& processeur, rendu::Son const& entree, rendu::Son const* lateral, int bloc, bool contourne,
                               juce::AudioBuffer<float>& sortie)
{
    auto source = rendu::sourceMemoire (entree);
    auto sourceLaterale = lateral != nullptr ? rendu::sourceMemoire (*lateral) : nullptr;
    juce::AudioBuffer<float> tampon (std::max (1, entree.audio.getNumChannels()), std::max (0, entree.audio.getNumSamples()));
    int position = 0;
    // Each block is appended at position, so the blocks together must not exceed the input's
    // length, which fixed the size of tampon.
    auto r = rendu::passer (processeur, *source, sourceLaterale.get(), bloc, contourne, [&] (float const* const* canaux, int n) {
        for (int c = 0; c < tampon.getNumChannels(); ++c)
            tampon.copyFrom (c, position, canaux[c], n);
        position += n;
        return true;
    }, nullptr);
    // After a failure the caller's buffer keeps its former content.
    if (r.wasOk())
        sortie = std::move (tampon);
    return r;
}

