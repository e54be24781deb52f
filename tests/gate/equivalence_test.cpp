// The engine against its verbatim earlier copy: output, traces and flags must match bit
// for bit on every signal, setting, rate, channel layout and block pattern, in both builds.
#include <gtest/gtest.h>

#include "gate/Moteur.h"
#include "gate/fixtures.h"
#include "gate/moteur_reference.h"

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>;   // per channel

// Compares bit patterns because == would call 0.0 and -0.0 equal and a NaN different from itself.
// Copying with memcpy reads the bits without breaking the aliasing rules.
bool memesBits (float a, float b)
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

Signal depuisTampon (juce::AudioBuffer<float> const& b, int canaux)
{
    Signal s ((size_t) canaux);
    for (int c = 0; c < canaux; ++c)
    {
        // A channel beyond those of b repeats its last one, so a mono voice fills both sides of a
        // stereo run. b needs at least one channel, or the index would be -1.
        const float* p = b.getReadPointer (std::min (c, b.getNumChannels() - 1));
        s[(size_t) c].assign (p, p + b.getNumSamples());
    }
    return s;
}

Signal bruit (int n, int canaux, float niveau, unsigned graine)
{
    std::mt19937 gen (graine);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    Signal s ((size_t) canaux, std::vector<float> ((size_t) n));
    for (auto& c : s)
        for (auto& x : c)
            x = niveau * u (gen);
    return s;
}

// Impulses and bursts of every value the input cleaning and the state guards must survive.
Signal hostile (int n, int canaux, unsigned graine)
{
    const float speciaux[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1e-38f, -1e-40f, 1e-31f, 1e6f, -1e6f,
                               999999.9f, 1e7f, 1.0f, -1.0f, 0.0f, -0.0f, 3e-30f, 1e-29f };
    auto s = bruit (n, canaux, 0.02f, graine);
    std::mt19937 gen (graine + 1);
    // Bursts last 1 to 40 samples and start 1 to 300 apart, so they may overlap, the later one
    // winning. The quiet noise left between them is where a state spoiled by a bad value would go
    // on showing.
    for (auto& c : s)
        for (int i = 0; i < n; i += 1 + (int) (gen() % 300))
        {
            const int longueur = 1 + (int) (gen() % 40);
            for (int k = i; k < std::min (n, i + longueur); ++k)
                c[(size_t) k] = speciaux[gen() % std::size (speciaux)];
        }
    return s;
}

Signal impulsions (int n, int canaux)
{
    Signal s ((size_t) canaux, std::vector<float> ((size_t) n, 0.0f));
    // A step of 4801 is 9 x 512 + 193, so impulses land at different places in the 512-sample
    // blocks. The second channel comes 37 samples later, with opposite sign and another height, so
    // swapped channels would show.
    for (int c = 0; c < canaux; ++c)
        for (int i = 100 + 37 * c; i < n; i += 4801)
            s[(size_t) c][(size_t) i] = c == 0 ? 0.9f : -0.5f;
    return s;
}

// Settings that move between blocks: new values, glides of the corners, mix and output,
// key listen toggled, mode and ratio changes, out of range and NaN.
void bouger (std::mt19937& gen, gate::Reglages& r)
{
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Changes one group of settings per call and keeps the rest, so a NaN or an absurd value from
    // the last case stays in r until another draw replaces it. A ratio of 30 and a range of -80
    // are drawn outright: 1.5 + 28 u stays under 30, and the range would hardly ever land on its
    // end.
    switch (gen() % 12)
    {
        case 0: r.seuil = -80.0f + 80.0f * u (gen); break;
        case 1: r.hpf = 20.0f + 2000.0f * u (gen) * u (gen); break;
        case 2: r.lpf = 100.0f + 19900.0f * u (gen); break;
        case 3: r.mix = 100.0f * u (gen); break;
        case 4: r.sortie = -12.0f + 24.0f * u (gen); break;
        case 5: r.ecoute = ! r.ecoute; break;
        case 6: r.detection = r.detection == 1 ? 0 : 1; break;
        case 7: r.ratio = u (gen) < 0.3f ? 30.0f : 1.5f + 28.0f * u (gen); break;
        case 8: r.attaque = 0.1f + 49.0f * u (gen); r.relache = 5.0f + 500.0f * u (gen); break;
        case 9: r.maintien = 500.0f * u (gen); r.anticipation = 5.0f * u (gen); r.hysteresis = 12.0f * u (gen); break;
        case 10: r.plage = u (gen) < 0.3f ? -80.0f : -80.0f + 74.0f * u (gen); break;
        default: r.hpf = nan; r.seuil = 1e9f; r.lpf = -5.0f; r.mix = nan; break;
    }
}

// An aggregate filled by position: a row of the table gives the leading fields and leaves the rest
// to these defaults, so a new field belongs at the end.
struct Montage
{
    const char* nom;
    double frequence = 48000.0;
    int canaux = 2;
    int bloc = 512;          // 0: random block sizes from 1 to 1024
    int lateraux = 0;        // sidechain channels supplied
    bool externe = false;
    bool ecoute = false;
    bool reglagesMobiles = false;
    int detection = 0;
    bool basculer = false;   // channel count and external detector switched between blocks
    double borne = 0;        // lowered runaway bound of the filter sections (0: the engine's)
};

struct Resultat
{
    Signal sortie;
    std::vector<float> traces[4];
    std::vector<int> drapeaux;   // open flag, sidechain flag, per block
};

// A template because the two engines are separate types that share the shape of traiter and the
// two flags. The random draws restart from fixed seeds on each call, so both engines see the same
// blocks, settings and switches.
template <typename M>
Resultat passer (M& m, Signal const& entree, Signal const& lateral, Montage const& mt)
{
    const int n = (int) entree[0].size();
    Resultat res;
    res.sortie = entree;
    // -7 marks samples the engine was not asked to trace; a stray write there by one engine and
    // not the other shows as a difference.
    for (auto& t : res.traces)
        t.assign ((size_t) n, -7.0f);
    gate::Reglages r;
    r.externe = mt.externe;
    r.ecoute = mt.ecoute;
    r.detection = mt.detection;
    std::mt19937 gen (11), genBlocs (5), genBascule (17);
    for (int debut = 0; debut < n;)
    {
        const int k = std::min (n - debut, mt.bloc > 0 ? mt.bloc : 1 + (int) (genBlocs() % 1024));
        if (mt.reglagesMobiles && debut > 0)
            bouger (gen, r);
        int nbCanaux = mt.canaux;
        if (mt.basculer)
        {
            // Lines and detector history of a channel left out for a while are read again.
            nbCanaux = genBascule() % 3 == 0 ? 1 : mt.canaux;
            r.externe = genBascule() % 2 == 0;
        }
        // The engine works in place: sortie starts as a copy of the input and is overwritten block
        // by block.
        float* canaux[2] = { res.sortie[0].data() + debut, mt.canaux > 1 ? res.sortie[1].data() + debut : nullptr };
        float const* lat[2] = { mt.lateraux > 0 ? lateral[0].data() + debut : nullptr,
                                mt.lateraux > 1 ? lateral[1].data() + debut : nullptr };
        // blocks alternate between full traces, some of them, and none
        gate::Traces t { res.traces[0].data() + debut, res.traces[1].data() + debut,
                         res.traces[2].data() + debut, res.traces[3].data() + debut };
        // With a fixed block size this is the block number modulo 3: all four traces, then two of
        // them, then none. With random sizes the order is irregular but the same for both engines.
        const int choix = (debut / std::max (1, k)) % 3;
        if (choix == 1)
            t.detecteur = t.niveau = nullptr;
        m.traiter (canaux, nbCanaux, k, r, mt.lateraux > 0 ? lat : nullptr, mt.lateraux, choix == 2 ? nullptr : &t);
        // Packs both flags as they stand after the block: 1 for an open gate, 2 for
        // lateralBranche, 3 for both.
        res.drapeaux.push_back ((m.porteOuverte.load() ? 1 : 0) + (m.lateralBranche.load() ? 2 : 0));
        debut += k;
    }
    return res;
}

// First differing sample, or -1.
int premiereDifference (std::vector<float> const& a, std::vector<float> const& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (! memesBits (a[i], b[i]))
            return (int) i;
    return -1;
}

void comparer (Signal const& entree, Signal const& lateral, Montage const& mt, std::string const& signal)
{
    reference::MoteurReference ref;
    ref.preparer (mt.frequence, 512, mt.canaux);
    // The lowered bound has to go to both sides, or their filter sections would restart at
    // different samples.
    if (mt.borne > 0)
        ref.essaiBorneEmballement (mt.borne);
    const auto attendu = passer (ref, entree, lateral, mt);

    // The reference has run once; a fresh engine now runs twice, with and without the AVX2 path,
    // so no state carries over between the two.
    for (bool avx2 : { true, false })
    {
        gate::Moteur m;
        m.preparer (mt.frequence);
        if (! avx2)
            m.sansAvx2();
        if (mt.borne > 0)
            m.essaiBorneEmballement (mt.borne);
        // ASSERT returns from comparer only: a latency mismatch skips the rest of this setup and
        // signal, while the test goes on to the next.
        ASSERT_EQ (m.latence(), ref.latence());
        const auto obtenu = passer (m, entree, lateral, mt);
        const std::string ou = signal + " / " + mt.nom + (avx2 ? " / avx2" : " / base");
        for (int c = 0; c < mt.canaux; ++c)
            EXPECT_EQ (premiereDifference (obtenu.sortie[(size_t) c], attendu.sortie[(size_t) c]), -1) << ou << " canal " << c;
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ (premiereDifference (obtenu.traces[t], attendu.traces[t]), -1) << ou << " trace " << t;
        EXPECT_EQ (obtenu.drapeaux, attendu.drapeaux) << ou;
    }
}
} // namespace

TEST (Equivalence, LeMoteurDonneLesMemesBitsQueSaVersionDeReference)
{
    // After the name, values follow the field order of Montage: rate, channels, block, sidechain
    // channels, external, listen, moving settings, detection, switching, bound.
    const Montage montages[] = {
        { "stereo 48k bloc 512" },
        { "stereo rms", 48000.0, 2, 512, 0, false, false, false, 1 },
        { "mono 44.1k blocs variables", 44100.0, 1, 0 },
        { "stereo 96k blocs de 1 a 1024, reglages mobiles", 96000.0, 2, 0, 0, false, false, true },
        { "stereo 22.05k bloc 7, reglages mobiles", 22050.0, 2, 7, 0, false, false, true },
        { "mono bloc 4096, reglages mobiles", 48000.0, 1, 4096, 0, false, false, true },
        { "ecoute de la cle", 48000.0, 2, 333, 0, false, true },
        { "lateral stereo externe", 48000.0, 2, 512, 2, true },
        { "lateral mono externe sur stereo", 48000.0, 2, 0, 1, true, false, true },
        { "lateral stereo externe sur mono, ecoute", 44100.0, 1, 256, 2, true, true },
        { "lateral branche non utilise", 48000.0, 2, 512, 2, false },
        { "frequence de 100 Hz", 100.0, 2, 3, 0, false, false, true },
        { "bloc de 1, reglages mobiles", 48000.0, 2, 1, 0, false, false, true },
        { "canaux et detecteur externe qui basculent", 48000.0, 2, 0, 1, false, false, true, 0, true },
        { "canaux et lateral stereo qui basculent, ecoute", 44100.0, 2, 0, 2, false, true, false, 0, true },
        // sections restarting from rest now and then: packets run again with the guard
        { "etats au seuil d'emballement", 48000.0, 2, 512, 0, false, false, false, 0, false, 0.05 },
        { "etats au seuil d'emballement, mono, reglages mobiles", 44100.0, 1, 0, 0, false, false, true, 0, false, 0.05 },
        { "etats au seuil d'emballement, lateral, bloc 333", 48000.0, 2, 333, 2, true, true, true, 0, true, 0.02 },
    };

    // 30000 samples make 59 blocks of 512, 8 of 4096 and 30000 of 1. The same samples are played
    // at all the rates; the pitch shifts, but comparing two engines does not depend on it.
    const int n = 30000;
    essais::Voix v;
    v.secondes = (double) n / essais::fe;
    const auto voix = essais::voix (v);
    v.souffleEntrePhrases = false;
    v.graine = 3;
    const auto voixSilences = essais::voix (v);

    for (auto const& mt : montages)
    {
        const int c = mt.canaux;
        const std::pair<std::string, Signal> signaux[] = {
            { "voix", depuisTampon (voix, c) },
            { "voix et silences numeriques", depuisTampon (voixSilences, c) },
            { "bruit fort", bruit (n, c, 0.5f, 1) },
            { "bruit proche du seuil", bruit (n, c, 0.012f, 2) },
            { "impulsions", impulsions (n, c) },
            { "valeurs hostiles", hostile (n, c, 3) },
        };
        // Made with two channels whatever the setup uses. It has to be as long as the signal,
        // since passer moves through both with the same offset.
        const Signal lateral = hostile (n, 2, 9);
        const Signal lateralVoix = depuisTampon (voix, 2);
        // Hostile input gets a hostile sidechain, the other signals get the voice. Eighteen
        // setups, six signals and three passes make 324 runs.
        for (auto const& [nom, s] : signaux)
            comparer (s, nom == "valeurs hostiles" ? lateral : lateralVoix, mt, nom);
    }
}
