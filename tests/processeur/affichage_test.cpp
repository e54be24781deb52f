/*
 * Checks the display feed, which cuts the signal into columns of 5 ms, stores each column's peaks,
 * lowest gain and open share in rings of 2048 slots, and adds up sums for the meters. Some tests
 * play audio through a whole processor and read its feed through pourEssais(); the others drive an
 * Affichage directly. Preparation comes before the samples, since it sets the column length and
 * the input delay. In the processor tests the object returned by vue() must stay alive while audio
 * plays, or the feed rests and writes nothing.
 */
#include <gtest/gtest.h>

#include "aides.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// Processes the buffer in place, through views that share its channels. The last block may be
// shorter: 48000 samples in blocks of 512 end with one of 384.
void jouer (GateProcessor& p, juce::AudioBuffer<float>& b, int bloc, bool contourne = false)
{
    juce::MidiBuffer midi;
    for (int debut = 0; debut < b.getNumSamples(); debut += bloc)
    {
        juce::AudioBuffer<float> vue (b.getArrayOfWritePointers(), b.getNumChannels(), debut,
                                      std::min (bloc, b.getNumSamples() - debut));
        if (contourne)
            p.processBlockBypassed (vue, midi);
        else
            p.processBlock (vue, midi);
    }
}

juce::AudioBuffer<float> sinus (int canaux, int n, float amplitude)
{
    juce::AudioBuffer<float> b (canaux, n);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amplitude * std::sin ((float) i * 0.13f));
    return b;
}

// Takes a column number, not a slot: the mask wraps it into the ring, so column 2048 is read from
// slot 0, where it has replaced column 0.
float colonne (Affichage::Anneau const& a, int k) { return a[(size_t) (k & 2047)].load(); }
} // namespace

TEST (Flux, ColonnesDeCinqMillisecondes)
{
    struct Cas { double frequence; int longueur; };
    // A fraction of a sample is dropped: 5 ms at 44100 Hz is 220.5 samples and gives 220.
    for (auto c : { Cas { 48000, 240 }, Cas { 44100, 220 }, Cas { 96000, 480 }, Cas { 22050, 110 } })
    {
        GateProcessor p;
        EXPECT_EQ (p.pourEssais().affichage.longueurColonne, 240);
        p.prepareToPlay (c.frequence, 512);
        EXPECT_EQ (p.pourEssais().affichage.longueurColonne, c.longueur) << c.frequence;
        // The input is delayed by the reported latency, so that its peaks fall in the same column
        // as the output they produce.
        EXPECT_EQ ((int) p.pourEssais().affichage.retardEntree.size(), p.getLatencySamples());
    }

    // Columns span blocks: three blocks of 100 samples close the first column at 48 kHz.
    GateProcessor p;
    const auto regard = p.vue();   // someone looks: the feed runs
    p.prepareToPlay (48000, 100);
    auto b = sinus (2, 100, 0.1f);
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    p.processBlock (b, midi);
    EXPECT_EQ (p.pourEssais().affichage.colonnesEcrites.load(), 0);
    p.processBlock (b, midi);
    EXPECT_EQ (p.pourEssais().affichage.colonnesEcrites.load(), 1);
    // Three blocks make 300 samples; 240 close the first column and 60 wait in the next.
    EXPECT_EQ (p.pourEssais().affichage.colonneEnCours.echantillons, 60);
    // Samples are counted as they arrive, including the 60 whose column is still open, while
    // nbColonnes counts closed columns.
    EXPECT_EQ (p.pourEssais().affichage.nbEchantillons.load(), 300);
    EXPECT_EQ (p.pourEssais().affichage.nbColonnes.load(), 1);
}

TEST (Flux, ImpulsionDansLaColonneDeSaSortie)
{
    GateProcessor p;
    const auto regard = p.vue();
    regler (p, "seuil", -80);
    regler (p, "anticipation", 5);
    regler (p, "attaque", 0.1f);
    p.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> b (2, 48000);
    b.clear();
    b.setSample (0, 10000, 1.0f);
    jouer (p, b, 512);

    int colonnesEntree = 0, colonnesSortie = 0, kEntree = -1, kSortie = -1;
    for (int k = 0; k < p.pourEssais().affichage.colonnesEcrites.load(); ++k)
    {
        if (colonne (p.pourEssais().affichage.entreeMax, k) > 0) ++colonnesEntree, kEntree = k;
        if (colonne (p.pourEssais().affichage.sortieMax, k) > 0) ++colonnesSortie, kSortie = k;
    }
    EXPECT_EQ (colonnesEntree, 1);
    EXPECT_EQ (colonnesSortie, 1);
    EXPECT_EQ (kEntree, kSortie);
    // The 5 ms lookahead is 240 samples at 48 kHz, so the impulse leaves at 10240, in column 42.
    // Without the input delay its input peak would sit in column 41 (10000 / 240).
    EXPECT_EQ (kEntree, (10000 + 240) / 240);
    EXPECT_FLOAT_EQ (colonne (p.pourEssais().affichage.entreeMax, kEntree), 1.0f);
}

TEST (Flux, PorteFermeeEtPorteOuverte)
{
    {
        // Closed at -inf: a gain of exactly 0, each column counts the 100 dB cap.
        GateProcessor p;
        const auto regard = p.vue();
        regler (p, "seuil", 0);
        // At -80 the range means fully closed rather than 80 dB down, hence 100 dB per column
        // below and not 80.
        regler (p, "plage", -80);
        p.prepareToPlay (48000, 480);
        auto b = sinus (2, 4800, 0.01f);
        jouer (p, b, 480);
        EXPECT_EQ (p.pourEssais().affichage.nbColonnes.load(), 20);
        // 4800 samples make 20 columns of 100 dB each. The peak checked next is that of a single
        // column, so it stays at 100.
        EXPECT_DOUBLE_EQ (p.pourEssais().affichage.cumulReduction.load(), 2000.0);
        EXPECT_FLOAT_EQ (p.pourEssais().affichage.creteReduction.load(), 100.0f);
        EXPECT_EQ (p.pourEssais().affichage.cumulOuvert.load(), 0.0);
        EXPECT_EQ (colonne (p.pourEssais().affichage.gainMin, 19), 0.0f);
    }
    {
        // Always open: once the start-up opening is behind, no reduction at all.
        GateProcessor p;
        const auto regard = p.vue();
        regler (p, "seuil", -80);
        p.prepareToPlay (48000, 480);
        // 960 samples fill columns 0 to 3 with the start-up opening; the check below therefore
        // starts at column 4 and ends at 23.
        auto debut = sinus (2, 960, 0.5f);
        jouer (p, debut, 480);
        // Empties what the opening added to the sums, so that the totals below belong to the next
        // 4800 samples alone.
        for (auto* a : { &p.pourEssais().affichage.cumulReduction, &p.pourEssais().affichage.cumulOuvert })
            a->exchange (0.0);
        p.pourEssais().affichage.creteReduction.exchange (0.0f);
        p.pourEssais().affichage.nbEchantillons.exchange (0);

        auto b = sinus (2, 4800, 0.5f);
        jouer (p, b, 480);
        for (int k = 4; k < 24; ++k)
        {
            EXPECT_EQ (colonne (p.pourEssais().affichage.gainMin, k), 1.0f);
            EXPECT_EQ (colonne (p.pourEssais().affichage.partOuverte, k), 1.0f);
        }
        EXPECT_EQ (p.pourEssais().affichage.cumulReduction.load(), 0.0);
        EXPECT_EQ (p.pourEssais().affichage.creteReduction.load(), 0.0f);
        EXPECT_EQ (p.pourEssais().affichage.cumulOuvert.load(), 4800.0);
        EXPECT_EQ (p.pourEssais().affichage.nbEchantillons.load(), 4800);
    }
}

TEST (Flux, ContournementFaitDefilerSansToucherAuxCretes)
{
    GateProcessor p;
    const auto regard = p.vue();
    p.prepareToPlay (48000, 480);
    auto b = sinus (2, 4800, 0.5f);
    jouer (p, b, 480, true);
    // The columns move on as in normal processing, 4800 / 240 = 20, yet the input peak and the
    // time of the last signal stay at 0 despite a signal of 0.5.
    EXPECT_EQ (p.pourEssais().affichage.colonnesEcrites.load(), 20);
    EXPECT_EQ (p.pourEssais().affichage.creteEntree.load(), 0.0f);
    EXPECT_EQ (p.pourEssais().affichage.dernierSignalMs.load(), 0.0);
}

TEST (Flux, BlocMonoIgnoreLeCanalUn)
{
    GateProcessor p;
    const auto regard = p.vue();
    juce::AudioProcessor::BusesLayout d;
    d.inputBuses.add (juce::AudioChannelSet::mono());
    d.inputBuses.add (juce::AudioChannelSet::disabled());
    d.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (d));
    // A threshold this low lets the gate open for a signal of 0.9, so a leak from channel 1 would
    // not be hidden by a closed gate.
    regler (p, "seuil", -80);
    p.prepareToPlay (48000, 480);
    // The buffer has two channels although the layout is mono; the signal goes into the one that
    // must be ignored.
    juce::AudioBuffer<float> b (2, 4800);
    b.clear();
    for (int i = 0; i < 4800; ++i)
        b.setSample (1, i, 0.9f);
    jouer (p, b, 480);
    for (int k = 0; k < 20; ++k)
    {
        EXPECT_EQ (colonne (p.pourEssais().affichage.entreeMax, k), 0.0f);
        EXPECT_EQ (colonne (p.pourEssais().affichage.sortieMax, k), 0.0f);
    }
}

TEST (Flux, ValeursInvalidesEtCompteurQuiBoucle)
{
    Affichage f;
    f.preparer (48000, 0);
    // The next column to close would overflow the signed counter.
    f.colonnesEcrites = std::numeric_limits<std::int32_t>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The arguments are input, output, gain, detector and open flag. One NaN in the input and one
    // in the output must not spoil the peaks of their column.
    for (int i = 0; i < 240; ++i)
        f.ajouter (i == 5 ? nan : 0.25f, i == 7 ? nan : 0.5f, 0.5f, 0.1f, 1.0f);
    f.publier (240);
    EXPECT_EQ (f.colonnesEcrites.load(), 2048);   // never back to 0
    // The maximum falls in slot 2047 and the new count, 2048, in slot 0, so the ring carries on
    // without a gap. Staying at 2048 or above also keeps the count that of a full ring.
    const int k = std::numeric_limits<std::int32_t>::max() & 2047;
    EXPECT_EQ (colonne (f.entreeMax, k), 0.25f);
    EXPECT_EQ (colonne (f.sortieMax, k), 0.5f);
    EXPECT_EQ (colonne (f.gainMin, k), 0.5f);
    EXPECT_EQ (colonne (f.partOuverte, k), 1.0f);
    // A mean gain of 0.5 is a reduction of 20 log10 (2) = 6.0206 dB. With a single column, sum and
    // peak agree.
    EXPECT_NEAR (f.cumulReduction.load(), 6.0206, 1e-4);
    EXPECT_NEAR (f.creteReduction.load(), 6.0206f, 1e-4f);
}

// A column's run at a time must leave exactly what the per-sample path leaves: rings,
// column in progress, input delay and meter sums, bit for bit, with hostile values, signed
// zeros and columns longer than the internal pieces.
TEST (Flux, ParColonneCommeEchantillonParEchantillon)
{
    // Copies into a zeroed 64-bit word so that floats and doubles share one helper. Unlike ==,
    // comparing bits tells -0 from +0.
    auto bits = [] (auto v) {
        std::uint64_t b = 0;
        std::memcpy (&b, &v, sizeof v);
        return b;
    };
    // a sum that met a NaN carries whichever payload the compiler's operand order picks
    auto pareils = [&bits] (auto a, auto b) { return bits (a) == bits (b) || (std::isnan (a) && std::isnan (b)); };
    struct Cas { double frequence; int latence; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // 1e-40 is below the smallest normal float, while -0.5 and 2.0 lie outside the 0 to 1 range of
    // the random values.
    const float speciaux[] = { nan, inf, -inf, 0.0f, -0.0f, -0.5f, 1e-40f, 2.0f };
    // The delays vary against the column length: equal to it (240), one sample longer (221 against
    // 220), much shorter, and absent.
    for (bool avx2 : { true, false })
    for (auto cas : { Cas { 48000, 240 }, Cas { 44100, 221 }, Cas { 192000, 7 }, Cas { 100, 0 }, Cas { 8000, 1 } })
    {
        Affichage unParUn, parColonne;
        unParUn.preparer (cas.frequence, cas.latence);
        parColonne.preparer (cas.frequence, cas.latence);
        if (! avx2)
            parColonne.sansAvx2();
        // The seed is fixed, so a failure repeats and both the AVX2 and the base path meet the
        // same data.
        std::mt19937 gen (3);
        std::uniform_real_distribution<float> u (0.0f, 1.0f);
        std::vector<float> v[5];
        for (int bloc = 0; bloc < 60; ++bloc)
        {
            // Block sizes from 1 to 1024 make runs start and stop in the middle of columns.
            const int n = 1 + (int) (gen() % 1024);
            // some blocks only zeros of both signs, some with specials sprinkled in, some with
            // open flags of 0 and 1 only (what the engine writes)
            const int genre = (int) (gen() % 4);
            for (auto& x : v)
            {
                x.resize ((size_t) n);
                for (auto& y : x)
                    y = genre == 0 ? (gen() % 2 ? 0.0f : -0.0f)
                                   : (genre == 1 && gen() % 16 == 0 ? speciaux[gen() % std::size (speciaux)] : u (gen));
            }
            if (genre == 3)
                for (auto& y : v[4])
                    y = gen() % 3 == 0 ? 0.0f : 1.0f;
            for (int i = 0; i < n; ++i)
                unParUn.ajouter (v[0][(size_t) i], v[1][(size_t) i], v[2][(size_t) i], v[3][(size_t) i], v[4][(size_t) i]);
            parColonne.ajouterBloc (v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), n);
            unParUn.publier (n);
            parColonne.publier (n);
        }
        SCOPED_TRACE (std::to_string (cas.frequence) + (avx2 ? " avx2" : " base"));
        // Must hold before the rings are compared, since with different counts the same slot would
        // hold different columns.
        ASSERT_EQ (unParUn.colonnesEcrites.load(), parColonne.colonnesEcrites.load());
        for (int i = 0; i < Affichage::tailleAnneau; ++i)
            for (auto anneau : { &Affichage::entreeMax, &Affichage::sortieMax, &Affichage::detecteurMax,
                                 &Affichage::gainMin, &Affichage::partOuverte })
                ASSERT_TRUE (pareils ((unParUn.*anneau)[(size_t) i].load(), (parColonne.*anneau)[(size_t) i].load())) << i;
        // The unfinished column is not in the rings yet; a difference here would surface only when
        // it closes.
        auto const& a = unParUn.colonneEnCours;
        auto const& b = parColonne.colonneEnCours;
        EXPECT_EQ (a.echantillons, b.echantillons);
        // The peaks and the minimum are compared strictly, with no allowance for NaN, unlike the
        // sums below.
        EXPECT_EQ (bits (a.entreeMax), bits (b.entreeMax));
        EXPECT_EQ (bits (a.sortieMax), bits (b.sortieMax));
        EXPECT_EQ (bits (a.detecteurMax), bits (b.detecteurMax));
        EXPECT_EQ (bits (a.gainMin), bits (b.gainMin));
        EXPECT_TRUE (pareils (a.sommeOuvert, b.sommeOuvert));
        EXPECT_TRUE (pareils (a.sommeGain, b.sommeGain));
        ASSERT_EQ (unParUn.retardEntree.size(), parColonne.retardEntree.size());
        for (size_t i = 0; i < unParUn.retardEntree.size(); ++i)
            EXPECT_EQ (bits (unParUn.retardEntree[i]), bits (parColonne.retardEntree[i])) << i;
        // Equal contents are not enough: from another position the same delay would give its
        // samples back in another order.
        EXPECT_EQ (unParUn.positionRetard, parColonne.positionRetard);
        EXPECT_TRUE (pareils (unParUn.cumulReduction.load(), parColonne.cumulReduction.load()));
        EXPECT_TRUE (pareils (unParUn.cumulOuvert.load(), parColonne.cumulOuvert.load()));
        EXPECT_EQ (bits (unParUn.creteReduction.load()), bits (parColonne.creteReduction.load()));
        EXPECT_EQ (unParUn.nbColonnes.load(), parColonne.nbColonnes.load());
    }
}
