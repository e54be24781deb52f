#include "aides_rendu.h"

#include <cmath>

namespace
{
rendu::Son bruit (int canaux, double fs, double secondes, juce::int64 graine)
{
    rendu::Son s;
    s.frequence = fs;
    s.audio.setSize (canaux, (int) (fs * secondes));
    juce::Random alea (graine);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < s.audio.getNumSamples(); ++i)
        {
            // Loud and quiet stretches, so a working gate would change something.
            const float niveau = (i / 4800) % 2 == 0 ? 0.5f : 0.002f;
            s.audio.setSample (c, i, (alea.nextFloat() * 2.0f - 1.0f) * niveau);
        }
    return s;
}

juce::AudioBuffer<float> rendre (juce::StringArray const& reglages, rendu::Son const& entree,
                                 rendu::Son const* lateral, int bloc, bool contourne = false)
{
    GateProcessor p;
    for (auto const& r : reglages)
        EXPECT_TRUE (rendu::appliquerReglage (p, r).wasOk()) << r;
    juce::AudioBuffer<float> sortie;
    auto r = rendreSon (p, entree, lateral, bloc, contourne, sortie);
    EXPECT_TRUE (r.wasOk()) << r.getErrorMessage();
    return sortie;
}
} // namespace

// The reported latency is taken out: an impulse leaves at the sample where it came in,
// including at the very first and very last sample, whatever the rate.
TEST (RenduLatence, uneImpulsionResteASaPlace)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (int canaux : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (fs) + " Hz, " + juce::String (canaux) + " canal(aux)");
            rendu::Son s;
            s.frequence = fs;
            const int n = (int) (fs / 10);
            s.audio.setSize (canaux, n);
            s.audio.clear();
            const int positions[] = { 0, 1000, n - 1 };
            for (int k : positions)
                s.audio.setSample (0, k, 1.0f);
            if (canaux == 2)
                s.audio.setSample (1, 1037, 0.5f);

            auto sortie = rendre ({ "seuil=-80", "anticipation=5", "attaque=0.1" }, s, nullptr, 512);
            ASSERT_EQ (sortie.getNumSamples(), n);
            ASSERT_EQ (sortie.getNumChannels(), canaux);

            auto attendu = [&] (int c, int i) { return s.audio.getSample (c, i); };
            for (int c = 0; c < canaux; ++c)
                for (int i = 0; i < n; ++i)
                {
                    if (attendu (c, i) != 0.0f)
                    {
                        EXPECT_NEAR (sortie.getSample (c, i), attendu (c, i), 1e-3) << "canal " << c << ", " << i;
                    }
                    else
                    {
                        ASSERT_EQ (sortie.getSample (c, i), 0.0f) << "canal " << c << ", " << i;
                    }
                }
        }
}

// With the wet share at zero, or under the host's bypass, the file comes back bit for bit,
// whatever the other settings; also through 24-bit AIFF and WAV inputs.
TEST_F (DossierRendu, sansEffetLaSortieEgaleLEntree)
{
    struct Cas
    {
        Format format;
        int canaux;
        double fs;
        juce::StringArray arguments;
    };
    const Cas cas[] = {
        { Format::wavFlottant, 2, 44100.0, { "mix=0" } },
        { Format::wavFlottant, 1, 48000.0, { "mix=0", "seuil=-10", "plage=-inf", "detection=RMS" } },
        { Format::wavFlottant, 2, 48000.0, { "--contourne" } },
        { Format::wavFlottant, 2, 96000.0, { "--contourne", "seuil=-10", "sortie=6", "ecoute=1", "--bloc", "100" } },
        { Format::aiff24, 1, 44100.0, { "mix=0" } },
        { Format::wav24, 2, 48000.0, { "--contourne" } },
    };
    int numero = 0;
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        auto entree = fichier ("entree" + juce::String (++numero) + (c.format == Format::aiff24 ? ".aif" : ".wav"));
        auto sortie = fichier ("sortie" + juce::String (numero) + ".wav");
        ecrire (entree, bruit (c.canaux, c.fs, 0.5, numero).audio, c.fs, c.format);

        juce::StringArray args { entree.getFullPathName(), "-o", sortie.getFullPathName() };
        args.addArray (c.arguments);
        auto r = lancer (args);
        ASSERT_EQ (r.code, 0) << r.erreurs;

        auto lu = lire (entree);
        auto rendu = lire (sortie);
        EXPECT_EQ (rendu.frequence, c.fs);
        EXPECT_TRUE (identiques (lu.audio, rendu.audio));
    }
}

// The block size a host picks must not change a single sample, sidechain included.
TEST (RenduBlocs, laTailleDesBlocsNeChangeRien)
{
    auto demo = rendu::clipDemo();
    rendu::Son lateral;
    lateral.frequence = demo.frequence;
    lateral.audio.setSize (1, demo.audio.getNumSamples() / 2);   // shorter than the input
    lateral.audio.copyFrom (0, 0, demo.audio, 1, demo.audio.getNumSamples() / 3, lateral.audio.getNumSamples());

    struct Config
    {
        juce::StringArray reglages;
        bool avecLateral;
    };
    const Config configs[] = {
        { { "detection=RMS", "maintien=0", "relache=20" }, false },
        { { "externe=1", "seuil=-30", "hpf=300", "lpf=3000" }, true },
    };
    for (auto const& cfg : configs)
    {
        SCOPED_TRACE (cfg.reglages.joinIntoString (" "));
        auto const* sc = cfg.avecLateral ? &lateral : nullptr;
        auto reference = rendre (cfg.reglages, demo, sc, 512);
        EXPECT_FALSE (identiques (reference, demo.audio));
        for (int bloc : { 1, 17, 4096 })
            EXPECT_TRUE (identiques (rendre (cfg.reglages, demo, sc, bloc), reference)) << "bloc " << bloc;
    }
}

// A sidechain file, mono or stereo, closes the gate on a loud track while it is silent
// and opens it when it sounds; on its right channel alone too.
TEST_F (DossierRendu, leFichierLateralPiloteLeGate)
{
    constexpr double fs = 48000.0;
    const int n = 48000, moitie = n / 2;

    for (int canaux : { 1, 2 })
        for (int canauxLateral : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (canaux) + " canal(aux), latéral " + juce::String (canauxLateral));
            juce::AudioBuffer<float> piste (canaux, n), cle (canauxLateral, n);
            cle.clear();
            juce::Random alea (7);
            for (int i = 0; i < n; ++i)
            {
                for (int c = 0; c < canaux; ++c)   // -30 dBFS peak: above the threshold
                    piste.setSample (c, i, 0.0316f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / fs));
                if (i >= moitie)
                    cle.setSample (canauxLateral - 1, i, (alea.nextFloat() * 2.0f - 1.0f) * 0.3f);
            }
            auto fPiste = fichier ("piste.wav"), fCle = fichier ("cle.wav"), fSortie = fichier ("sortie.wav");
            ecrire (fPiste, piste, fs);
            ecrire (fCle, cle, fs);

            for (bool externe : { true, false })
            {
                auto r = lancer ({ fPiste.getFullPathName(), "--lateral", fCle.getFullPathName(), "-o",
                                   fSortie.getFullPathName(), "seuil=-40", "plage=-inf",
                                   externe ? "externe=1" : "externe=0" });
                ASSERT_EQ (r.code, 0) << r.erreurs;
                auto sortie = lire (fSortie).audio;
                ASSERT_EQ (sortie.getNumChannels(), canaux);

                // Settled stretches: with the key, closed while it is silent and open once it
                // sounds; without it, open all along on the track's own level.
                const int debutFerme = 4800, finFerme = moitie - 4800;
                const int debutOuvert = externe ? moitie + 4800 : 4800;
                double ecartOuvert = 0.0;
                for (int c = 0; c < canaux; ++c)
                    for (int i = debutOuvert; i < n; ++i)
                        ecartOuvert = std::max (ecartOuvert, (double) std::abs (sortie.getSample (c, i) - piste.getSample (c, i)));
                EXPECT_LT (ecartOuvert, 1e-6) << (externe ? "externe" : "interne");
                if (externe)
                {
                    EXPECT_EQ (rms (sortie, debutFerme, finFerme - debutFerme), 0.0);
                }
            }
        }
}

// The built-in clip renders with no input file; the hiss between phrases is turned down
// by the range, the phrases pass untouched.
TEST_F (DossierRendu, laDemoSeRendEtLesSilencesSontAttenues)
{
    auto sortieFichier = fichier ("vantelor-demo.wav");
    sortieFichier.replaceWithText ("un ancien fichier");
    auto r = lancer ({ "-o", sortieFichier.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.erreurs;
    EXPECT_TRUE (r.sortie.startsWith (fr ("Vantelor : démo → vantelor-demo.wav, 6,0 s à 48000 Hz, crête entrée −")))
        << r.sortie;
    EXPECT_TRUE (r.erreurs.isEmpty());
    EXPECT_EQ (dossier.getNumberOfChildFiles (juce::File::findFiles), 1);   // no temporary left behind

    auto entree = rendu::clipDemo();
    auto sortie = lire (sortieFichier);
    ASSERT_EQ (sortie.frequence, 48000.0);
    ASSERT_EQ (sortie.audio.getNumChannels(), 2);
    ASSERT_EQ (sortie.audio.getNumSamples(), entree.audio.getNumSamples());

    // 50 ms windows: hiss only for the last 500 ms, or clearly voiced.
    const int w = 2400, n = entree.audio.getNumSamples();
    int fenetresCalmes = 0, fenetresVoix = 0;
    int calmeDepuis = 0;
    for (int debut = 0; debut + w <= n; debut += w)
    {
        const double ei = rms (entree.audio, debut, w), eo = rms (sortie.audio, debut, w);
        calmeDepuis = ei < 0.0015 ? calmeDepuis + 1 : 0;
        if (calmeDepuis >= 10)
        {
            ++fenetresCalmes;
            EXPECT_GT (20.0 * std::log10 (ei / eo), 35.0) << "fenêtre à " << debut / 48000.0 << " s";
        }
        else if (ei > 0.03)
        {
            ++fenetresVoix;
            EXPECT_NEAR (20.0 * std::log10 (eo / ei), 0.0, 0.5) << "fenêtre à " << debut / 48000.0 << " s";
        }
    }
    EXPECT_GE (fenetresCalmes, 20);
    EXPECT_GE (fenetresVoix, 20);
}

// Without -o the result lands beside the input as <name>-gate.wav.
TEST_F (DossierRendu, laSortieParDefautEstACoteDeLEntree)
{
    auto entree = fichier ("voix.aiff");
    ecrire (entree, bruit (1, 44100.0, 0.3, 3).audio, 44100.0, Format::aiff24);
    auto r = lancer ({ entree.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.erreurs;
    EXPECT_TRUE (fichier ("voix-gate.wav").existsAsFile());
    EXPECT_TRUE (r.sortie.startsWith (fr ("Vantelor : voix.aiff → voix-gate.wav, 0,3 s à 44100 Hz, "))) << r.sortie;
}
