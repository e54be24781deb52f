/*
 * Checks the command-line renderer from its text inputs to its printed figures. Table-driven tests
 * feed settings and arguments to the parsing functions, then run the tool on small generated files
 * to see how it refuses bad requests. The last tests cover French number formatting, the one-line
 * summary and the reduction measurement behind it. Parser rows start from a fresh processor, while
 * the refusal cases share one folder that each pass must hand back unchanged.
 */
#include "aides_rendu.h"

#include <cmath>
#include <limits>

// Values typed in each parameter's own units, including the words its own parser knows;
// anything else is refused and leaves the parameter where it was.
TEST (RenduReglages, valeursAccepteesEtRefusees)
{
    struct Bon
    {
        char const* reglage;
        char const* id;
        float attendu;
    };
    // Bounds and words meet here: plage turns -inf and INF alike into its -80 floor, ratio=1:inf
    // and ratio=inf both become 30, and lpf=off becomes 20000. A comma or a point may mark
    // decimals, and the Unicode minus (bytes e2 88 92) counts as a sign. Its literal is split
    // before "12.3" because a hex escape would otherwise swallow the digits that follow.
    const Bon bons[] = {
        { "seuil=-50", "seuil", -50.0f },
        { "seuil=-50,5", "seuil", -50.5f },
        { "seuil=\xe2\x88\x92" "12.3 dB", "seuil", -12.3f },
        { "Seuil=-20", "seuil", -20.0f },
        { "plage=-inf", "plage", -80.0f },
        { "plage=INF", "plage", -80.0f },
        { "plage=-6", "plage", -6.0f },
        { "ratio=1:8", "ratio", 8.0f },
        { "ratio=6", "ratio", 6.0f },
        { "ratio=2.5", "ratio", 2.5f },
        { "ratio=1:inf", "ratio", 30.0f },
        { "ratio=inf", "ratio", 30.0f },
        { "attaque=0.1", "attaque", 0.1f },
        { "attaque=10ms", "attaque", 10.0f },
        { "relache=2000", "relache", 2000.0f },
        { "maintien=0", "maintien", 0.0f },
        { "hpf=200", "hpf", 200.0f },
        { "lpf=off", "lpf", 20000.0f },
        { "lpf=1414 Hz", "lpf", 1414.0f },
        { "detection=RMS", "detection", 1.0f },
        { "detection=peak", "detection", 0.0f },
        { "detection=1", "detection", 1.0f },
        { "externe=on", "externe", 1.0f },
        { "ecoute=1", "ecoute", 1.0f },
        { "mix=50%", "mix", 50.0f },
        { "mix=0", "mix", 0.0f },
        { "sortie=+6", "sortie", 6.0f },
        { "sortie=-12", "sortie", -12.0f },
    };
    for (auto const& b : bons)
    {
        // A new processor for each row, so a value set by an earlier row cannot make a later one
        // pass.
        GateProcessor p;
        auto r = rendu::appliquerReglage (p, fr (b.reglage));
        ASSERT_TRUE (r.wasOk()) << b.reglage << " : " << r.getErrorMessage();
        // The tolerance grows with the expected value: 1e-4 for attaque=0.1, but about 0.14 for
        // lpf=1414, since a float's absolute precision falls as the number gets larger.
        EXPECT_NEAR (p.parametres.getRawParameterValue (b.id)->load(), b.attendu, 1e-4 * std::max (1.0f, std::abs (b.attendu)))
            << b.reglage;
    }

    // message holds only the beginning of the expected error, so a row can leave out the tail,
    // such as the rejected text.
    struct Mauvais
    {
        char const* reglage;
        char const* message;
    };
    // Two kinds of refusal are kept apart: text that does not parse is "illisible", while a number
    // that parses but exceeds the limits is "hors plage", as with seuil=-100 or mix=101. The words
    // belong to one parameter each: -inf is fine for plage yet unreadable for seuil. An empty
    // value faults the whole setting, not just its value.
    const Mauvais mauvais[] = {
        { "seuill=-50", "paramètre inconnu : seuill (les quinze : seuil, plage, ratio, attaque, maintien, relache, "
                        "hysteresis, anticipation, detection, hpf, lpf, ecoute, externe, mix, sortie)" },
        { "seuil=abc", "valeur illisible pour seuil : abc" },
        { "seuil=", "réglage illisible : seuil=" },
        { "seuil=-50x", "valeur illisible pour seuil" },
        { "seuil=-50 ms", "valeur illisible pour seuil" },
        { "seuil=1e3", "valeur illisible pour seuil" },
        { "seuil=nan", "valeur illisible pour seuil" },
        { "seuil=-inf", "valeur illisible pour seuil" },
        { "seuil=-100", "valeur hors plage pour seuil : -100" },
        { "ratio=1", "valeur hors plage pour ratio" },
        { "ratio=1:abc", "valeur illisible pour ratio" },
        { "lpf=on", "valeur illisible pour lpf" },
        { "detection=Median", "valeur illisible pour detection" },
        { "externe=2", "valeur illisible pour externe" },
        { "mix=101", "valeur hors plage pour mix" },
    };
    for (auto const& m : mauvais)
    {
        GateProcessor p;
        // Snapshot of the parameters listed in IDS, taken before the call, so that a refused
        // setting that touches a different parameter is caught too.
        std::vector<float> avant;
        for (auto* id : IDS)
            avant.push_back (p.parametres.getRawParameterValue (id)->load());
        auto r = rendu::appliquerReglage (p, fr (m.reglage));
        ASSERT_TRUE (r.failed()) << m.reglage;
        EXPECT_TRUE (r.getErrorMessage().startsWith (fr (m.message))) << r.getErrorMessage();
        // Exact equality is intended: a refusal must not write at all, so no rounding can creep
        // in.
        for (size_t i = 0; i < IDS.size(); ++i)
            EXPECT_EQ (p.parametres.getRawParameterValue (IDS[i])->load(), avant[i]) << m.reglage;
    }
}

TEST (RenduOptions, laLigneDeCommande)
{
    // The same object serves all three calls below, which makes leftovers from a previous parse
    // visible.
    rendu::OptionsRendu o;
    ASSERT_TRUE (rendu::lireOptions ({ "voix.wav", "-o", "x.wav", "--lateral", "sc.wav", "--bloc", "64", "--contourne",
                                       "seuil=-50", "ratio=1:8" },
                                     o)
                     .wasOk());
    EXPECT_EQ (o.entree, "voix.wav");
    EXPECT_EQ (o.sortie, "x.wav");
    EXPECT_EQ (o.lateral, "sc.wav");
    EXPECT_EQ (o.bloc, 64);
    EXPECT_TRUE (o.contourne);
    // Settings are kept as raw text in the order given; parsing the options does not interpret
    // their values.
    EXPECT_EQ (o.reglages, juce::StringArray ({ "seuil=-50", "ratio=1:8" }));

    // An empty command line succeeds and must put the defaults back: bloc was 64 and contourne
    // true after the first call, so 512 and false prove the reset.
    ASSERT_TRUE (rendu::lireOptions ({}, o).wasOk());
    EXPECT_TRUE (o.entree.isEmpty());
    EXPECT_EQ (o.bloc, 512);
    EXPECT_FALSE (o.contourne);

    // A path that happens to hold '=' is still a file.
    ASSERT_TRUE (rendu::lireOptions ({ "/tmp/a=b/voix.wav" }, o).wasOk());
    EXPECT_EQ (o.entree, "/tmp/a=b/voix.wav");
    EXPECT_TRUE (o.reglages.isEmpty());
}

// Every refusal: a French sentence on stderr, a non-zero code, no output created and an
// existing one left as it was, nothing else left in the folder.
TEST_F (DossierRendu, lesErreursNeLaissentAucuneSortie)
{
    // Silence is enough, because these cases depend on channel count, rate and readability, not on
    // the sound.
    juce::AudioBuffer<float> stereo (2, 4800), trois (3, 4800);
    stereo.clear();
    trois.clear();
    auto const bon = fichier ("bon.wav"), autreFrequence = fichier ("sc44.wav");
    auto const texte = fichier ("texte.wav"), triple = fichier ("trois.wav"), vide = fichier ("vide.wav");
    ecrire (bon, stereo, 48000.0);
    // Same samples as bon.wav with only the rate changed, so the sidechain refusal can come only
    // from the mismatch.
    ecrire (autreFrequence, stereo, 44100.0);
    ecrire (triple, trois, 48000.0);
    texte.replaceWithText ("pas du son");
    // Zero bytes long, unlike texte.wav which has content that is not audio; both must end in the
    // same "format illisible" refusal.
    vide.create();

    auto const sortie = fichier ("sortie.wav");
    auto const s = sortie.getFullPathName();
    struct Cas
    {
        juce::StringArray arguments;
        juce::String message;
    };
    // Several rows name no input at all, so a bad setting, block size or option has to be reported
    // even then. The row that gives bon.wav as both input and output is the one that could destroy
    // a source file.
    const Cas cas[] = {
        { { fichier ("absent.wav").getFullPathName(), "-o", s }, "fichier introuvable : " + fichier ("absent.wav").getFullPathName() },
        { { texte.getFullPathName(), "-o", s }, "format illisible : " + texte.getFullPathName() },
        { { vide.getFullPathName(), "-o", s }, "format illisible : " },
        { { triple.getFullPathName(), "-o", s }, triple.getFullPathName() + fr (" a 3 canaux : Vantelor traite du mono ou de la stéréo") },
        { { "-o", s, "seuill=-50" }, fr ("paramètre inconnu : seuill") },
        { { "-o", s, "seuil=abc" }, "valeur illisible pour seuil : abc" },
        { { "-o", s, "--bloc", "0" }, "taille de bloc invalide : 0" },
        { { "-o", s, "--bloc", "-3" }, "taille de bloc invalide : -3" },
        { { "-o", s, "--bloc", "17.5" }, "taille de bloc invalide : 17.5" },
        { { "-o", s, "--bloc", "65537" }, "taille de bloc invalide : 65537" },
        { { "-o", s, "--bloc" }, fr ("il manque une taille après --bloc") },
        { { "-o", s, "--vite" }, "option inconnue : --vite" },
        { { bon.getFullPathName(), bon.getFullPathName(), "-o", s }, fr ("-o ne nomme qu'une sortie : avec plusieurs entrées, utilise --dossier") },
        { { "-o", s, "--lateral", fichier ("cle.wav").getFullPathName() }, "fichier introuvable : " },
        { { bon.getFullPathName(), "-o", s, "--lateral", autreFrequence.getFullPathName() },
          fr ("le fichier latéral est à 44100 Hz et l'entrée à 48000 Hz") },
        { { bon.getFullPathName(), "-o", fichier ("sortie.aiff").getFullPathName() }, fr ("la sortie doit être un fichier .wav") },
        { { bon.getFullPathName(), "-o", bon.getFullPathName() }, "la sortie remplacerait un fichier lu" },
        { { bon.getFullPathName(), "-o", fichier ("manque/sortie.wav").getFullPathName() },
          "dossier introuvable : " + fichier ("manque").getFullPathName() },
    };

    // Counted once the fixtures exist but before any sortie.wav does; a temporary file left behind
    // by a run would raise the number.
    const auto fichiersAvant = dossier.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    juce::MemoryBlock bonAvant;
    bon.loadFileAsData (bonAvant);
    for (auto const& c : cas)
        for (bool dejaLa : { false, true })
        {
            SCOPED_TRACE (c.arguments.joinIntoString (" ") + (dejaLa ? " (sortie existante)" : ""));
            if (dejaLa)
                sortie.replaceWithText ("ancien contenu");
            auto r = lancer (c.arguments);
            EXPECT_NE (r.code, 0);
            EXPECT_TRUE (r.sortie.isEmpty());
            EXPECT_TRUE (r.erreurs.startsWith ("vantelor-rendu : " + c.message)) << r.erreurs;
            if (dejaLa)
            {
                // The content has to be checked before the deletion, and the deletion has to
                // precede the two checks below, which expect a folder without sortie.wav on both
                // passes.
                EXPECT_EQ (sortie.loadFileAsString(), "ancien contenu");
                sortie.deleteFile();
            }
            EXPECT_FALSE (sortie.exists());
            EXPECT_EQ (dossier.getNumberOfChildFiles (juce::File::findFilesAndDirectories), fichiersAvant);
            // Compared byte for byte, since a run could damage the input while still returning the
            // right error.
            juce::MemoryBlock bonApres;
            bon.loadFileAsData (bonApres);
            EXPECT_EQ (bonApres, bonAvant);
        }
}

TEST (RenduTextes, nombresALaFrancaise)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Cas
    {
        double v;
        int decimales;
        char const* attendu;
    };
    // 12.35 gives "12,3" because the nearest double lies just below 12.35. -0.04 rounds to zero
    // and must lose its sign. Zero decimals means no fixed count, not an integer: 1.5 stays "1,5"
    // while -80.0 prints no decimals.
    const Cas cas[] = {
        { -3.24, 1, "\xe2\x88\x92" "3,2" }, { 12.35, 1, "12,3" },  { -0.04, 1, "0,0" }, { 0.0, 1, "0,0" },
        { -inf, 1, "\xe2\x88\x92" "inf" },   { 1.5, 0, "1,5" },     { -80.0, 0, "\xe2\x88\x92" "80" },
    };
    for (auto const& c : cas)
        EXPECT_EQ (rendu::texteNombre (c.v, c.decimales), fr (c.attendu)) << c.v;

    rendu::Bilan b;
    b.creteEntree = -3.2;
    b.creteSortie = -3.4;
    b.reduction = 14.1;
    // 590400 samples at 48000 Hz make the 12,3 s shown. The literal is broken wherever a hex
    // escape is followed by a character that is also a hex digit, such as the "e" of "entrée" or
    // the "d" of "réduction".
    EXPECT_EQ (rendu::resume ("voix.wav", "voix-gate.wav", 590400, 48000.0, b, false),
               fr ("Vantelor : voix.wav \xe2\x86\x92 voix-gate.wav, 12,3 s \xc3\xa0 48000 Hz, cr\xc3\xaate entr\xc3\xa9"
                   "e \xe2\x88\x92" "3,2 dBFS, sortie \xe2\x88\x92" "3,4 dBFS, r\xc3\xa9" "duction moyenne 14,1 dB"));
}

// The mean reduction: per 10 ms window, input over output energy in dB, silent input
// windows left out, a muted window counted as 80 dB.
TEST (RenduMesure, reductionMoyenneParFenetres)
{
    const int w = 480;   // 10 ms at 48 kHz
    juce::AudioBuffer<float> entree (2, 4 * w), sortie (2, 4 * w);
    entree.clear();
    sortie.clear();
    for (int c = 0; c < 2; ++c)
    {
        juce::FloatVectorOperations::fill (entree.getWritePointer (c, 0), 1.0f, 3 * w);   // window 3 is silent
        juce::FloatVectorOperations::fill (sortie.getWritePointer (c, 0), 1.0f, w);       // 0 dB
        // An amplitude of 0.1 is an energy of 0.01, hence 10 * log10 (1 / 0.01) = 20 dB.
        juce::FloatVectorOperations::fill (sortie.getWritePointer (c, w), 0.1f, w);       // 20 dB
        juce::FloatVectorOperations::fill (sortie.getWritePointer (c, 3 * w), 0.5f, w);   // beyond the input: ignored
    }                                                                                      // window 2 muted: 80 dB
    auto b = mesurer (entree, sortie, 48000.0);
    // The divisor is 3, not 4: window 3 has output but no input, so it does not count.
    EXPECT_NEAR (b.reduction, (0.0 + 20.0 + 80.0) / 3.0, 1e-5);   // 0.1f is not 0.1
    EXPECT_NEAR (b.creteEntree, 0.0, 1e-12);
    // The peak comes from window 0, which passes at full scale.
    EXPECT_NEAR (b.creteSortie, 0.0, 1e-12);

    juce::AudioBuffer<float> muet (1, w);
    muet.clear();
    auto m = mesurer (muet, muet, 48000.0);
    // With no window to average, the mean must be 0 rather than the NaN of 0 / 0, whereas the peak
    // of pure silence is minus infinity.
    EXPECT_EQ (m.reduction, 0.0);
    EXPECT_TRUE (std::isinf (m.creteEntree) && m.creteEntree < 0);
}
