/*
 * Checks the automatic setting from the command line down to the listening step. The command tests
 * look at the printed lines, the exit code and whether a file was written; the others call the
 * listening function and the instrument lookup directly, with signals built so that the expected
 * figures can be worked out by hand.
 */
#include "aides_rendu.h"

#include "controleurs/instruments.h"

namespace
{
// Tone bursts with exact digital silence between them.
juce::AudioBuffer<float> phrasesSurSilence (double fs, double secondes)
{
    juce::AudioBuffer<float> b (1, (int) (fs * secondes));
    // A new AudioBuffer is not zeroed, and the gaps must be exact zeros.
    b.clear();
    // Each second holds 0.6 s of tone and 0.4 s of silence, so 12 s contain 7.2 s of sound.
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::fmod (i / fs, 1.0) < 0.6)
            b.setSample (0, i, 0.3f * std::sin ((float) i * 0.05f));
    return b;
}
} // namespace

TEST_F (DossierRendu, autoSurLaDemoRegleEtRend)
{
    auto sortie = fichier ("demo-auto.wav");
    auto r = lancer ({ "--auto", "-o", sortie.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.erreurs;
    auto lignes = juce::StringArray::fromLines (r.sortie.trim());
    // One line for what was heard, fifteen for the parameters and one for the summary.
    ASSERT_EQ (lignes.size(), 17);
    EXPECT_TRUE (lignes[0].startsWith (fr ("Voix (d'après le son) : fond −"))) << lignes[0];
    EXPECT_TRUE (lignes[0].contains (fr (" → Threshold −"))) << lignes[0];
    for (size_t i = 0; i < IDS.size(); ++i)
        EXPECT_TRUE (lignes[(int) i + 1].trim().startsWith (juce::String (IDS[i]) + "=")) << lignes[(int) i + 1];
    EXPECT_TRUE (lignes[16].startsWith ("Vantelor : "));
    EXPECT_TRUE (sortie.existsAsFile());

    // The settings on the command line still win over the Auto's.
    auto r2 = lancer ({ "--auto", "mix=50", "-o", fichier ("b.wav").getFullPathName() });
    // The line breaks on both sides make this match the whole line, not a longer value such as
    // 50.5.
    EXPECT_TRUE (r2.sortie.contains ("\n  mix=50\n")) << r2.sortie;
}

TEST_F (DossierRendu, autoEchoueAvecLaPhraseExacteEtSansSortie)
{
    struct Cas { char const* nom; juce::AudioBuffer<float> audio; char const* erreur; };
    // An amplitude of 0.0005 is about -66 dBFS, below the -60 dBFS threshold for the whole 8 s.
    // The other case has ample sound and so fails later, on its silent gaps.
    juce::AudioBuffer<float> calme (2, 48000 * 8);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < calme.getNumSamples(); ++i)
            calme.setSample (c, i, 0.0005f * std::sin ((float) i * 0.3f));
    Cas cas[] = {
        { "calme", calme,
          "Auto : je n'ai rien entendu : il faut au moins 2 s au-dessus de −60 dBFS dans les 25 premières "
          "secondes du fichier. Aucun fichier écrit.\n" },
        { "muet", phrasesSurSilence (48000, 12),
          "Auto : pas de bruit à couper sur cette piste : ses silences sont déjà parfaitement muets. Aucun fichier écrit.\n" },
    };
    for (auto& c : cas)
    {
        auto entree = fichier (juce::String (c.nom) + ".wav");
        ecrire (entree, c.audio, 48000);
        // No -o is given below, so this is the input's name with the -gate suffix.
        auto sortie = fichier (juce::String (c.nom) + "-gate.wav");
        auto r = lancer ({ entree.getFullPathName(), "--auto" });
        EXPECT_EQ (r.code, 1) << c.nom;
        EXPECT_EQ (r.erreurs, fr (c.erreur)) << c.nom;
        EXPECT_FALSE (sortie.exists()) << c.nom;
    }
}

TEST (RenduAuto, ecouteCommeLeBoutonAuto)
{
    // 3 s under -60 dBFS, then 9 s that sound: the capture is the first 6 s that sound,
    // the quiet start lands in the survey.
    const double fs = 48000;
    rendu::Son son;
    son.frequence = fs;
    son.audio.setSize (1, (int) (12 * fs));
    for (int i = 0; i < son.audio.getNumSamples(); ++i)
        son.audio.setSample (0, i, (i < 3 * fs ? 0.0002f : 0.5f) * std::sin ((float) i * 0.07f));

    // At 48 kHz 480 samples last 10 ms, so the blocks line up with the slices counted below and
    // the sound starts exactly on a block boundary, at sample 144 000.
    rendu::Ecoute e;
    ASSERT_TRUE (rendu::ecouterCommeAuto (son, 480, e).wasOk());
    EXPECT_EQ (e.capture.getNumChannels(), 1);
    EXPECT_EQ (e.capture.getNumSamples(), 6 * 48000);
    EXPECT_EQ (e.capture.getSample (0, 0), son.audio.getSample (0, (int) (3 * fs)));
    double tranches = 0;
    for (double t : e.releve)
        tranches += t;
    EXPECT_DOUBLE_EQ (tranches, 300.0);   // 3 s in 10 ms slices
    // The survey is indexed by level in dB plus 141, here entry 67.
    EXPECT_GT (e.releve[(size_t) (-74 + 141)], 0.0);   // peak of 0.0002 = -74 dBFS

    // Less than 2 s that sound: nothing to analyse.
    son.audio.setSize (1, (int) (4.9 * fs), true);
    // 4.9 s less the quiet 3 s leaves 1.9 s, just short of the minimum.
    EXPECT_TRUE (rendu::ecouterCommeAuto (son, 480, e).failed());
}

TEST (RenduAuto, instrumentsDeLaConsole)
{
    struct Cas { char const* nom; int type; };
    // Case is ignored, but nothing else is forgiven: a leading space, an unlisted plural or the œ
    // ligature gives -1.
    for (auto c : { Cas { "voix", 0 }, Cas { "Choeurs", 0 }, Cas { "BATTERIE", 1 }, Cas { "kick", 2 },
                    Cas { "caisse", 3 }, Cas { "charley", 4 }, Cas { "basse", 5 }, Cas { "sub", 5 },
                    Cas { "instrument", 6 }, Cas { "lead", 6 }, Cas { "accords", 6 }, Cas { "effets", 6 },
                    Cas { "tom", 7 }, Cas { "toms", -1 }, Cas { " voix", -1 }, Cas { "", -1 }, Cas { "chœurs", -1 } })
        EXPECT_EQ (quilmar::autoreglage::typeInstrumentChef (juce::String::fromUTF8 (c.nom)), c.type) << c.nom;
}
