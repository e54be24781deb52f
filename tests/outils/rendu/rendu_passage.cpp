/*
 * Checks the command-line renderer end to end and its streaming function directly. Most tests
 * write synthetic audio into a scratch folder, run the tool through `lancer`, then read back the
 * exit code, the two text streams and the files produced. The streamed result is compared with a
 * plain in-memory render that drives a `GateProcessor` itself. The failure test skips files and
 * feeds `rendu::passer` with sources and a sink that give way after a chosen number of frames.
 * Test signals come from seeded generators, so a run can be repeated exactly.
 */
#include "aides_rendu.h"
#include "outils/rendu/passage.h"

#include <sndfile.h>

#include <cmath>

namespace
{
// The whole-buffer render as the tool did it before it streamed: the reference the
// streamed output must equal bit for bit.
juce::AudioBuffer<float> rendreEnMemoire (GateProcessor& processeur, rendu::Son const& entree, rendu::Son const* lateral, int bloc)
{
    const int canaux = entree.audio.getNumChannels();
    const int n = entree.audio.getNumSamples();
    const int canauxLateral = lateral != nullptr ? lateral->audio.getNumChannels() : 0;
    auto ensemble = [] (int c) { return c == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    juce::AudioProcessor::BusesLayout disposition;
    disposition.inputBuses.add (ensemble (canaux));
    disposition.outputBuses.add (ensemble (canaux));
    // The second input bus is the sidechain. It must be enabled before the channel index of bus 1
    // is asked for further down, and disabled when there is no key.
    disposition.inputBuses.add (canauxLateral > 0 ? ensemble (canauxLateral) : juce::AudioChannelSet::disabled());
    processeur.setBusesLayout (disposition);
    processeur.setRateAndBufferSizeDetails (entree.frequence, bloc);
    processeur.prepareToPlay (entree.frequence, bloc);
    // Read after `prepareToPlay`, so that the figure belongs to this rate, block size and
    // settings.
    const int latence = processeur.getLatencySamples();
    // The output comes out `latence` samples late, so the input is followed by that many frames of
    // silence to push its end through. The final copy starts at `latence` and takes `n` frames,
    // which puts sample 0 back at 0.
    const int total = n + latence;
    // Input and output share one buffer, so it needs the larger of the two counts: a mono track
    // with a mono key has two inputs and one output, hence two channels.
    const int canauxHote = std::max (processeur.getTotalNumInputChannels(), processeur.getTotalNumOutputChannels());
    juce::AudioBuffer<float> hote (canauxHote, total);
    hote.clear();
    for (int c = 0; c < canaux; ++c)
        hote.copyFrom (c, 0, entree.audio, c, 0, n);
    // A short key is followed by the silence left by `clear()`, and a long one is cut at `total`.
    // The cut is not at `n`, because a longer key still sounds while the latency is being flushed.
    if (canauxLateral > 0)
        for (int c = 0; c < canauxLateral; ++c)
            hote.copyFrom (processeur.getChannelIndexInProcessBlockBuffer (true, 1, 0) + c, 0, lateral->audio, c, 0,
                           std::min (lateral->audio.getNumSamples(), total));
    juce::MidiBuffer midi;
    for (int debut = 0; debut < total; debut += bloc)
    {
        // A view onto `hote`, not a copy: the gate's output replaces its input in place. The last
        // block may be short; 1000 frames in blocks of 333 end with a block of one frame.
        juce::AudioBuffer<float> vue (hote.getArrayOfWritePointers(), canauxHote, debut, std::min (bloc, total - debut));
        processeur.processBlock (vue, midi);
    }
    juce::AudioBuffer<float> sortie (canaux, n);
    for (int c = 0; c < canaux; ++c)
        sortie.copyFrom (c, 0, hote, c, latence, n);
    return sortie;
}

rendu::Son voixLongue (int canaux, double secondes, int graine)
{
    rendu::Son s;
    s.frequence = 48000;
    s.audio.setSize (canaux, (int) (secondes * s.frequence));
    juce::Random alea (graine);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < s.audio.getNumSamples(); ++i)
        {
            // Half-second stretches at 48 kHz, two voiced then one quiet: frames 48000 to 71999
            // give 2 % 3 == 2 and hold just the noise floor, so the gate has something to close
            // on.
            const bool parle = (i / 24000) % 3 != 2;
            // Channel 1 has twice the frequency of channel 0, so swapped channels would show. The
            // noise stays within ±0.00025.
            s.audio.setSample (c, i, (parle ? 0.4f * std::sin ((float) i * 0.031f * (1 + c)) : 0.0f) + 0.0005f * (alea.nextFloat() - 0.5f));
        }
    return s;
}

void ecrireSndfile (juce::File const& f, rendu::Son const& s, int format)
{
    SF_INFO info {};
    info.channels = s.audio.getNumChannels();
    info.samplerate = (int) s.frequence;
    info.format = format;
    SNDFILE* sf = sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // A fatal assertion leaves this helper but not the test that called it.
    ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
    std::vector<float> entrelace ((size_t) (s.audio.getNumSamples() * info.channels));
    for (int i = 0; i < s.audio.getNumSamples(); ++i)
        for (int c = 0; c < info.channels; ++c)
            entrelace[(size_t) (i * info.channels + c)] = s.audio.getSample (c, i);
    // Counts frames, not single samples, hence no multiplication by the channel count.
    sf_writef_float (sf, entrelace.data(), s.audio.getNumSamples());
    sf_close (sf);
}
} // namespace

// Streamed through many read buffers, odd blocks and a sidechain of another length, the file
// written holds exactly what the whole-buffer render gives, and the summary the same figures.
TEST_F (DossierRendu, passageIdentiqueAuRenduEnMemoire)
{
    for (int canaux : { 1, 2 })
    {
        auto entree = voixLongue (canaux, 20.0, canaux);
        auto cle = voixLongue (1, 13.7, 9);
        auto fe = fichier ("long.wav"), fc = fichier ("cle.wav"), fs = fichier ("long-gate.wav");
        ecrire (fe, entree.audio, entree.frequence);
        ecrire (fc, cle.audio, cle.frequence);
        // The reference starts from the files as read back, so both renders begin with the same
        // samples.
        auto relu = lire (fe), cleRelue = lire (fc);

        for (int bloc : { 333, 4096 })
        {
            auto r = lancer ({ fe.getFullPathName(), "--lateral", fc.getFullPathName(), "externe=1", "seuil=-30",
                               "--bloc", juce::String (bloc) });
            ASSERT_EQ (r.code, 0) << r.erreurs;
            // A new processor for each block size, so no envelope or filter state carries over.
            // Settings go in before `rendreEnMemoire` prepares it.
            GateProcessor p;
            rendu::appliquerReglage (p, "externe=1");
            rendu::appliquerReglage (p, "seuil=-30");
            auto reference = rendreEnMemoire (p, relu, &cleRelue, bloc);
            EXPECT_TRUE (identiques (lire (fs).audio, reference)) << canaux << " canaux, bloc " << bloc;
            EXPECT_EQ (r.sortie, rendu::resume ("long.wav", "long-gate.wav", relu.audio.getNumSamples(), 48000,
                                                mesurer (relu.audio, reference, 48000), false) + "\n");
        }
    }
}

// What libsndfile decodes is read; FLAC and PCM WAV are written on request.
TEST_F (DossierRendu, formatsLusEtEcrits)
{
    auto son = voixLongue (2, 3.0, 4);
    struct Cas { char const* nom; int format; float tolerance; };
    // The tolerance follows the codec: float W64 must be exact, 24-bit FLAC may round by a
    // fraction of 1e-6, and Vorbis is lossy. At 0.05 Vorbis skips the sample comparison below and
    // is checked on channel and frame counts alone.
    const Cas cas[] = {
        { "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0e-6f },
        { "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.05f },
        { "a.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 0.0f },
    };
    for (auto const& c : cas)
    {
        auto f = fichier (c.nom);
        ecrireSndfile (f, son, c.format);
        auto lu = lire (f);
        ASSERT_EQ (lu.audio.getNumChannels(), 2) << c.nom;
        ASSERT_EQ (lu.audio.getNumSamples(), son.audio.getNumSamples()) << c.nom;
        if (c.tolerance < 0.01f)
        {
            for (int i = 0; i < son.audio.getNumSamples(); i += 97)
                EXPECT_NEAR (lu.audio.getSample (1, i), son.audio.getSample (1, i), c.tolerance) << c.nom << " " << i;
        }
    }

    auto entree = fichier ("v.wav");
    ecrire (entree, son.audio, son.frequence);
    struct Sortie { char const* format; char const* nom; int attendu; };
    for (auto s : { Sortie { "flac", "v-gate.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24 }, Sortie { "flac16", "v-gate.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
                    Sortie { "wav16", "v-gate.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 }, Sortie { "wav24", "v-gate.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 } })
    {
        auto r = lancer ({ entree.getFullPathName(), "--format", s.format });
        ASSERT_EQ (r.code, 0) << s.format << r.erreurs;
        SF_INFO info {};
        SNDFILE* sf = sf_open (fichier (s.nom).getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (sf, nullptr) << s.format;
        EXPECT_EQ (info.format, s.attendu) << s.format;
        EXPECT_EQ (info.frames, son.audio.getNumSamples()) << s.format;
        sf_close (sf);
        // Two cases share each output name; deleting the file keeps the next case from reading
        // this one's result.
        fichier (s.nom).deleteFile();
    }

    // The right FLAC marker with nonsense behind it: the refusal has to come from decoding, not
    // from the extension or the first four bytes.
    fichier ("pas-du-son.flac").replaceWithText ("fLaC mais non");
    auto r = lancer ({ fichier ("pas-du-son.flac").getFullPathName() });
    EXPECT_EQ (r.code, 1);
    EXPECT_TRUE (r.erreurs.contains ("format illisible : ")) << r.erreurs;
}

// A folder, several files, one that fails: the others are rendered, the count says so.
TEST_F (DossierRendu, plusieursFichiers)
{
    auto son = voixLongue (1, 2.0, 5);
    auto entrees = dossier.getChildFile ("episodes");
    ASSERT_TRUE (entrees.createDirectory().wasOk());
    for (auto* nom : { "e1.wav", "e2.wav", "e3.wav" })
        ecrire (entrees.getChildFile (nom), son.audio, son.frequence);
    entrees.getChildFile ("e4.wav").replaceWithText ("abime");
    auto sorties = dossier.getChildFile ("rendus");
    ASSERT_TRUE (sorties.createDirectory().wasOk());

    // The second pass writes over the first one's outputs. They sit outside the input folder, so
    // both passes find the same four inputs.
    for (auto* taches : { "1", "2" })
    {
        auto r = lancer ({ entrees.getFullPathName(), "--dossier", sorties.getFullPathName(), "-j", taches });
        EXPECT_EQ (r.code, 1) << r.erreurs;
        EXPECT_TRUE (r.sortie.contains (fr ("3 fichiers rendus, 1 en échec\n"))) << r.sortie;
        EXPECT_TRUE (r.erreurs.contains ("e4.wav")) << r.erreurs;
        // The three inputs are identical, so their outputs must be too, whichever job rendered
        // them and whatever it rendered before.
        for (auto* nom : { "e1-gate.wav", "e2-gate.wav", "e3-gate.wav" })
            EXPECT_TRUE (identiques (lire (sorties.getChildFile (nom)).audio, lire (sorties.getChildFile ("e1-gate.wav")).audio)) << nom;
        EXPECT_FALSE (sorties.getChildFile ("e4-gate.wav").exists());
        auto lignes = juce::StringArray::fromLines (r.sortie.trimEnd());
        // One summary line per rendered file plus the final count: 3 + 1. The failed file appears
        // on the error stream instead.
        EXPECT_EQ (lignes.size(), 4) << r.sortie;
    }
    auto r = lancer ({ entrees.getChildFile ("e1.wav").getFullPathName(), "--silencieux" });
    EXPECT_EQ (r.code, 0);
    EXPECT_TRUE (r.sortie.isEmpty()) << r.sortie;
    EXPECT_TRUE (entrees.getChildFile ("e1-gate.wav").existsAsFile());
}

namespace
{
// A source that gives way after `limite` frames.
struct SourceFragile : rendu::Source
{
    SourceFragile (int c, juce::int64 n, juce::int64 l) : limite (l)
    {
        canaux = c;
        frequence = 48000;
        longueur = n;
        format = "essai";
    }
    bool lire (float* const* dest, int n) override
    {
        // A request that would cross the limit is refused whole, with nothing filled in: with
        // 99900 frames read and a limit of 100000, asking for 512 fails. `longueur` is not checked
        // here.
        if (lu + n > limite)
            return false;
        for (int c = 0; c < canaux; ++c)
            if (dest[c] != nullptr)
                juce::FloatVectorOperations::fill (dest[c], 0.1f, n);
        lu += n;
        return true;
    }
    juce::int64 lu = 0, limite;
};
} // namespace

// Reading runs ahead of the gate and writing behind it, on another thread: a failure at any
// point, in either file or in the output, ends the render with its own message, early.
TEST (RenduPassage, uneDefaillanceArreteToutAvecSonMessage)
{
    const juce::int64 n = 200000;
    struct Cas
    {
        char const* nom;
        juce::int64 entree, lateral, sortie;
        char const* message;
    };
    // The three numbers are the frames each end accepts before failing. `n * 2` is out of reach, 0
    // fails at the first non-empty call, and `n - 1` lets everything through but the block holding
    // the last frame.
    const Cas cas[] = {
        { "entrée au début", 0, n * 2, n * 2, "lecture interrompue" },
        { "entrée au milieu", 100000, n * 2, n * 2, "lecture interrompue" },
        { "entrée à la fin", n - 1, n * 2, n * 2, "lecture interrompue" },
        { "latéral au milieu", n * 2, 70000, n * 2, "lecture interrompue du fichier latéral" },
        { "sortie au début", n * 2, n * 2, 0, "écriture interrompue" },
        { "sortie au milieu", n * 2, n * 2, 90000, "écriture interrompue" },
        { "sortie à la fin", n * 2, n * 2, n - 1, "écriture interrompue" },
        { "rien ne cède", n * 2, n * 2, n * 2, "" },
    };
    for (auto const& c : cas)
    {
        GateProcessor p { false };
        SourceFragile entree (2, n, c.entree), lateral (2, n, c.lateral);
        juce::int64 ecrits = 0;
        auto puits = [&] (float const* const*, int k) {
            if (ecrits + k > c.sortie)
                return false;
            ecrits += k;
            return true;
        };
        const auto r = rendu::passer (p, entree, &lateral, 512, false, puits, nullptr);
        EXPECT_EQ (r.getErrorMessage(), juce::String::fromUTF8 (c.message)) << c.nom;
        // Holds on success too: the latency's extra frames must never reach the sink.
        EXPECT_LE (ecrits, std::min (c.sortie, n)) << c.nom;
        if (*c.message == 0)
            EXPECT_EQ (ecrits, n) << c.nom;
        EXPECT_TRUE (p.alimenterAffichage.load()) << c.nom;   // the display feed is the processor's again
    }
}

// Files named in another encoding (Latin-1 archives) or with overlong forms cannot be named
// by the framework: each is reported by its bytes and counted as a failure, the others render.
TEST_F (DossierRendu, nomsPasEnUtf8)
{
    auto son = voixLongue (1, 1.0, 3);
    auto entrees = dossier.getChildFile ("latin");
    ASSERT_TRUE (entrees.createDirectory().wasOk());
    ecrire (entrees.getChildFile ("bon.wav"), son.audio, son.frequence);
    for (auto* brut : { "\xe9pisode.wav", "a\xc0\x80.WAV", "notes\xe9.txt" })
    {
        // The path is built from raw bytes and opened with `fopen`, since a `juce::File` could not
        // carry these names.
        const auto chemin = entrees.getFullPathName().toStdString() + "/" + brut;
        FILE* f = std::fopen (chemin.c_str(), "wb");
        ASSERT_NE (f, nullptr);
        std::fputs ("x", f);
        std::fclose (f);
    }
    auto r = lancer ({ entrees.getFullPathName() });
    EXPECT_EQ (r.code, 1) << r.erreurs;
    // The unreadable byte is expected as the four visible characters `\xe9`, which keeps the
    // message itself valid UTF-8.
    EXPECT_TRUE (r.erreurs.contains (fr ("nom de fichier illisible (pas en UTF-8), laissé de côté : ") + entrees.getFullPathName()
                                     + "/\\xe9pisode.wav\n")) << r.erreurs;
    EXPECT_TRUE (r.erreurs.contains ("/a\\xc0\\x80.WAV\n")) << r.erreurs;
    EXPECT_FALSE (r.erreurs.contains ("notes")) << r.erreurs;   // not audio: not ours to mention
    // The two audio names count as failures, the upper-case `.WAV` included; the text file is in
    // neither figure.
    EXPECT_TRUE (r.sortie.contains (fr ("1 fichier rendu, 2 en échec\n"))) << r.sortie;
    EXPECT_TRUE (entrees.getChildFile ("bon-gate.wav").existsAsFile());
}
