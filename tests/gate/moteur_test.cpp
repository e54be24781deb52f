/*
 * Runs the gate engine on synthetic signals and checks its output, its per-sample traces and its
 * status flags. The tests prepare a Moteur for a sample rate, then mostly hand whole signals to
 * passer, which feeds them through in blocks and returns the processed audio with four traces
 * aligned to it by index. Gated sound leaves L samples after it enters, so expectations on it are
 * shifted by L or start there. Where one engine serves for a second run, preparer is called again
 * first, and the tests count on that call to drop the first run's history.
 */
#include <gtest/gtest.h>

#include "gate/Moteur.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
// The delay at fs is 5 ms: 0.005 * 48000 = 240 samples.
constexpr int L = 240;

// The factor is ln(10) / 20, so -20 dB gives 0.1 and -6 dB about 0.501.
double dbLin (double db) { return std::exp (db * 0.11512925464970229); }

// Runs one engine over whole signals in blocks, collecting output and traces.
struct Passage
{
    // Each trace gets the length of the input; sortie[1] stays empty after a mono run.
    std::vector<float> g, d, o, u;
    std::vector<float> sortie[2];
};

Passage passer (gate::Moteur& m, std::vector<float> const* entree, int nbCanaux, gate::Reglages const& r,
                int bloc = 512, std::vector<float> const* lateral = nullptr, int nbLateraux = 0,
                std::function<void (int, gate::Reglages&)> const& avantBloc = {})
{
    const int n = (int) entree[0].size();
    Passage p;
    // The engine works in place, so it is given a copy and the caller's signal stays intact for
    // comparisons and further runs.
    for (int c = 0; c < nbCanaux; ++c)
        p.sortie[c] = entree[c];
    p.g.resize ((size_t) n);
    p.d.resize ((size_t) n);
    p.o.resize ((size_t) n);
    p.u.resize ((size_t) n);
    // The settings live outside the loop: what avantBloc changes for one block stays in force for
    // the next ones until it is changed again.
    gate::Reglages courant = r;
    for (int debut = 0; debut < n; debut += bloc)
    {
        // The last block takes what is left: 4000 samples in blocks of 512 end with one of 416.
        const int k = std::min (bloc, n - debut);
        if (avantBloc)
            avantBloc (debut, courant);
        float* canaux[2] = { p.sortie[0].data() + debut, nbCanaux > 1 ? p.sortie[1].data() + debut : nullptr };
        float const* lat[2] = { nbLateraux > 0 ? lateral[0].data() + debut : nullptr,
                                nbLateraux > 1 ? lateral[1].data() + debut : nullptr };
        gate::Traces t { p.g.data() + debut, p.d.data() + debut, p.o.data() + debut, p.u.data() + debut };
        m.traiter (canaux, nbCanaux, k, courant, nbLateraux > 0 ? lat : nullptr, nbLateraux, &t);
    }
    return p;
}

// The phase starts at zero and the step uses fs whatever rate the engine is prepared for: at 44100
// a nominal 1000 Hz tone is 918.75 Hz to the engine.
std::vector<float> sinus (int n, double amplitude, double freq = 1000.0)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = (float) (amplitude * std::sin (2.0 * M_PI * freq * i / fs));
    return s;
}

gate::Reglages ouvertATout()
{
    gate::Reglages r;
    // -80 dB is a level of 0.0001, far under an impulse of 1, while pure silence still leaves the
    // gate closed.
    r.seuil = -80.0f;
    r.anticipation = 5.0f;
    r.attaque = 0.1f;
    return r;
}
} // namespace

TEST (Moteur, LatenceSelonLaFrequence)
{
    struct Cas { double frequence; int latence; };
    // The latency is 5 ms rounded to the nearest sample, halves going up: 44100 gives 220.5 and so
    // 221, 22050 gives 110.25 and so 110, 100 gives 0.5 and so 1. A rate that is zero, negative or
    // NaN must fall back to the 240 of 48 kHz.
    for (auto c : { Cas { 48000, 240 }, Cas { 44100, 221 }, Cas { 96000, 480 }, Cas { 22050, 110 },
                    Cas { 0, 240 }, Cas { -1, 240 }, Cas { std::nan (""), 240 }, Cas { 100, 1 } })
    {
        gate::Moteur m;
        m.preparer (c.frequence);
        EXPECT_EQ (m.latence(), c.latence) << c.frequence;
    }
}

TEST (Moteur, RienAvantPreparationNiSansCanal)
{
    gate::Moteur m;
    std::vector<float> x (64, 0.5f);
    float* c[2] = { x.data(), nullptr };
    m.traiter (c, 1, 64, {}, nullptr, 0, nullptr);
    EXPECT_EQ (x, std::vector<float> (64, 0.5f));

    // Once prepared, a call with a null channel or zero samples must be dropped whole: the valid
    // channel 0 is not processed on its own either.
    m.preparer (fs);
    m.traiter (c, 2, 64, {}, nullptr, 0, nullptr);   // stereo with a missing channel 1
    m.traiter (c, 1, 0, {}, nullptr, 0, nullptr);
    EXPECT_EQ (x, std::vector<float> (64, 0.5f));
}

TEST (Moteur, ImpulsionSortExactementLPlusTard)
{
    const int n = 2048;
    std::vector<float> x[1] = { std::vector<float> ((size_t) n, 0.0f) };
    x[0][100] = 1.0f;

    gate::Moteur m;
    m.preparer (fs);
    auto p = passer (m, x, 1, ouvertATout());
    // At index 340 the value is compared with itself, so this loop only demands zeros everywhere
    // else; the impulse's own height is checked next.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (p.sortie[0][(size_t) i], i == 100 + L ? p.sortie[0][(size_t) i] : 0.0f) << i;
    // With the full lookahead the gate is already open when the impulse leaves.
    EXPECT_NEAR (p.sortie[0][100 + L], 1.0f, 1e-3);
    EXPECT_GT (p.g[100 + L - 1], 0.99f);

    // Without lookahead the gain only starts to rise as the impulse leaves.
    auto r = ouvertATout();
    r.anticipation = 0.0f;
    m.preparer (fs);
    auto q = passer (m, x, 1, r);
    // The delay remains 240 samples with no lookahead, so the impulse still leaves at 340, but one
    // sample earlier the gain is still near zero.
    EXPECT_LT (q.g[100 + L - 1], 0.02f);
    EXPECT_LT (q.sortie[0][100 + L], 0.5f);
    EXPECT_GT (q.sortie[0][100 + L], 0.0f);
}

TEST (Moteur, FenetreDePicDeDixMs)
{
    // A single impulse keeps the peak level for exactly W = 480 samples.
    for (auto [frequence, W] : { std::pair<double, int> { 48000, 480 }, { 44100, 441 } })
    {
        const int n = 4000;
        std::vector<float> x[1] = { std::vector<float> ((size_t) n, 0.0f) };
        x[0][1000] = 1.0f;
        gate::Moteur m;
        m.preparer (frequence);
        gate::Reglages r;
        r.lpf = 20000.0f;
        auto p = passer (m, x, 1, r);
        // the level follows the filtered impulse's peak, so find where the window lets go of it
        int debut = -1, fin = -1;
        float max = 0;
        // The strict comparison keeps the first sample that reaches the maximum, which is where
        // the window starts to hold it.
        for (int i = 0; i < n; ++i)
            if (p.u[(size_t) i] > max)
            {
                max = p.u[(size_t) i];
                debut = i;
            }
        // If the level never fell, fin would stay at -1 and the difference below would be
        // negative, failing the test.
        for (int i = debut; i < n; ++i)
            if (p.u[(size_t) i] < max)
            {
                fin = i;
                break;
            }
        EXPECT_EQ (fin - debut, W) << frequence;
    }
}

TEST (Moteur, SilenceExactSousPlageInfinie)
{
    const int n = 48000;
    std::vector<float> x[2] = { sinus (n, 0.001), sinus (n, 0.001, 700) };
    gate::Reglages r;
    r.seuil = -20.0f;
    // A range of -80 must mean total closure: taken as a plain gain of 0.0001 it would leave 1e-7
    // of this -60 dB tone, and the test demands exact zeros.
    r.plage = -80.0f;
    r.ratio = 30.0f;
    r.mix = 100.0f;
    gate::Moteur m;
    m.preparer (fs);
    auto p = passer (m, x, 2, r);
    for (int i = L; i < n; ++i)
    {
        ASSERT_EQ (p.sortie[0][(size_t) i], 0.0f) << i;
        ASSERT_EQ (p.sortie[1][(size_t) i], 0.0f) << i;
        ASSERT_EQ (p.g[(size_t) i], 0.0f) << i;
    }
    EXPECT_FALSE (m.porteOuverte.load());
}

TEST (Moteur, RatioSousLeSeuil)
{
    // Ratio 2 and a steady level 10 dB under the threshold: the gain settles at -10 dB.
    const int n = 48000;
    std::vector<float> x[1] = { sinus (n, dbLin (-30)) };
    gate::Reglages r;
    r.seuil = -20.0f;
    r.plage = -80.0f;
    r.ratio = 2.0f;
    r.hysteresis = 0.0f;
    gate::Moteur m;
    m.preparer (fs);
    auto p = passer (m, x, 1, r);
    // The expected gain uses the measured level, not the nominal one. At ratio 2 it is simply
    // level over threshold: 0.0316 / 0.1 = 0.316, or -10 dB.
    const double U = p.u[(size_t) n - 1];
    EXPECT_NEAR (20 * std::log10 (U), -30.0, 0.1);
    EXPECT_NEAR (p.g[(size_t) n - 1], U / dbLin (-20), 1e-6);
    EXPECT_NEAR (20 * std::log10 (p.g[(size_t) n - 1]), -10.0, 0.1);

    // Never below the range.
    r.plage = -6.0f;
    m.preparer (fs);
    auto q = passer (m, x, 1, r);
    // -6 dB is 0.501, above the 0.316 the ratio asks for, so the range wins.
    EXPECT_NEAR (q.g[(size_t) n - 1], dbLin (-6), 1e-6);
}

TEST (Moteur, HysteresisEtMaintien)
{
    // 0.2 s at -10 dB opens the gate, then 1 s lower (threshold -20, hysteresis 6).
    struct Resultat { int ouverts; int fermeture; int dernierAuDessus; };
    // The gate opens at -20 dB and closes below -26 dB. A low level of -23 lies between the two,
    // while -27 is 1 dB under the closing threshold.
    auto essai = [] (double niveauBas, float maintien) {
        const int haut = 9600, n = 9600 + 48000;
        std::vector<float> x[1] = { sinus (n, dbLin (-10)) };
        auto bas = sinus (n, dbLin (niveauBas));
        // Both sines share the same phase, so the step changes the amplitude without a phase jump.
        for (int i = haut; i < n; ++i)
            x[0][(size_t) i] = bas[(size_t) i];
        gate::Reglages r;
        r.seuil = -20.0f;
        r.hysteresis = 6.0f;
        r.maintien = maintien;
        r.anticipation = 5.0f;
        gate::Moteur m;
        m.preparer (fs);
        auto p = passer (m, x, 1, r);
        Resultat res { 0, -1, -1 };
        for (int i = haut; i < n; ++i)
        {
            res.ouverts += p.o[(size_t) i] > 0.5f;
            if (res.fermeture < 0 && p.o[(size_t) i] < 0.5f)
                res.fermeture = i;
            // The peak window keeps the loud level for a while after the step, so the last sample
            // above the closing threshold comes later than haut and has to be measured.
            if (p.u[(size_t) i] >= (float) dbLin (-26))
                res.dernierAuDessus = i;
        }
        return res;
    };

    EXPECT_EQ (essai (-23, 30).ouverts, 48000);   // 3 dB under: stays open indefinitely
    for (float maintien : { 0.0f, 30.0f, 200.0f })
    {
        // 7 dB under: closes exactly the hold time after the level last stood at the close threshold
        const auto res = essai (-27, maintien);
        ASSERT_GT (res.dernierAuDessus, 0);
        // The hold counts from the sample after the last one at the threshold, hence the -1. With
        // no hold the gate closes on that very sample; with 30 ms it closes 1440 samples later.
        EXPECT_EQ (res.fermeture - res.dernierAuDessus - 1, (int) std::llround (maintien / 1000.0 * fs)) << maintien;
        // The open samples fill the stretch from 9600 to the closing exactly, so the gate neither
        // drops out before it nor reopens after it.
        EXPECT_EQ (res.ouverts, res.fermeture - 9600) << maintien;
    }
}

TEST (Moteur, MixNulPasseLEntreeRetardee)
{
    const int n = 4800;
    std::vector<float> x[2] = { sinus (n, 0.01), sinus (n, 0.3, 300) };
    for (float sortieDb : { 0.0f, 6.0f, -12.0f })
    {
        gate::Reglages r;
        // Both tones, at -40 and about -10.5 dB, stay under this threshold, so the gate is closed
        // and only the zero mix can let them through.
        r.seuil = -10.0f;
        r.mix = 0.0f;
        r.sortie = sortieDb;
        gate::Moteur m;
        m.preparer (fs);
        auto p = passer (m, x, 2, r);
        // The product is formed in double and rounded once to float, because the comparison below
        // is exact.
        const double f = dbLin (sortieDb);
        for (int c = 0; c < 2; ++c)
            for (int i = L; i < n; ++i)
                ASSERT_EQ (p.sortie[c][(size_t) i], (float) ((double) x[c][(size_t) (i - L)] * f)) << i;
    }
}

TEST (Moteur, EcouteDeLaCle)
{
    const int n = 24000;
    std::vector<float> x[1] = { sinus (n, 0.2, 3000) };
    gate::Reglages r;
    r.ecoute = true;
    r.sortie = 12.0f;
    r.mix = 50.0f;
    r.hpf = 2000.0f;
    r.seuil = 0.0f;
    gate::Moteur m;
    m.preparer (fs);
    // Listening is on from the first block, so no glide may appear here: the equality holds from
    // index 0.
    auto p = passer (m, x, 1, r);
    // Output is the band-limited detector, untouched by gain, mix or output level.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (std::abs (p.sortie[0][(size_t) i]), p.d[(size_t) i]) << i;

    // Switching on mid-stream glides with a 5 ms time constant.
    gate::Reglages sans = r;
    sans.ecoute = false;
    m.preparer (fs);
    // Blocks of 480 put a boundary exactly on 12000 (25 * 480). Settings change only between
    // blocks, so with 512 the switch would wait until 12288.
    auto q = passer (m, x, 1, sans, 480, nullptr, 0, [&] (int debut, gate::Reglages& c) { c.ecoute = debut >= 12000; });
    const int bascule = 12000;
    // 120 samples are 2.5 ms, half a time constant, so the glide is only about 39 % done and must
    // still differ from the detector. The trace has no sign, so copysign lends it the output's.
    EXPECT_NE (q.sortie[0][bascule + 120], (float) (std::copysign (q.d[bascule + 120], q.sortie[0][bascule + 120])));
    // After 10 time constants about 0.000045 of the initial difference is left, under the
    // tolerance.
    for (int i = bascule + 2400; i < n; ++i)   // 50 ms = 10 time constants
        ASSERT_NEAR (std::abs (q.sortie[0][(size_t) i]), q.d[(size_t) i], 1e-4) << i;
}

TEST (Moteur, ChoixDuLateral)
{
    const int n = 9600;
    std::vector<float> piste[1] = { sinus (n, dbLin (-60)) };
    std::vector<float> fort[2] = { sinus (n, 0.5), sinus (n, 0.5, 500) };
    std::vector<float> lateralNul[2] = { fort[0], fort[1] };
    gate::Reglages r;
    r.seuil = -30.0f;

    // branche is the connection the engine reports and ouvert the gate's final state. They differ
    // in the internal case: a connected sidechain is reported even though the detector listens to
    // the track.
    struct Cas { char const* nom; bool externe; int nbLateraux; bool second; bool branche; bool ouvert; };
    for (auto c : { Cas { "externe, stereo", true, 2, true, true, true },
                    Cas { "externe, mono", true, 1, true, true, true },
                    Cas { "interne malgre le lateral", false, 2, true, true, false },
                    Cas { "externe sans lateral", true, 0, true, false, false },
                    Cas { "lateral incomplet", true, 2, false, false, false } })
    {
        gate::Moteur m;
        m.preparer (fs);
        r.externe = c.externe;
        float* canaux[1] = { piste[0].data() };
        // Processing overwrites the buffer, so each case starts from a fresh copy of the quiet
        // track.
        std::vector<float> copie = piste[0];
        canaux[0] = copie.data();
        // With its second pointer null, a stereo sidechain counts as absent: the loud first
        // channel must not open the gate, and the -60 dB track is used instead.
        float const* lat[2] = { fort[0].data(), c.second ? fort[1].data() : nullptr };
        // Only the open state is requested; the other trace pointers stay null and the engine has
        // to accept that.
        gate::Traces t {};
        std::vector<float> o ((size_t) n);
        t.ouvert = o.data();
        m.traiter (canaux, 1, n, r, c.nbLateraux > 0 ? lat : nullptr, c.nbLateraux, &t);
        EXPECT_EQ (m.lateralBranche.load(), c.branche) << c.nom;
        EXPECT_EQ (o[(size_t) n - 1] > 0.5f, c.ouvert) << c.nom;
    }
}

TEST (Moteur, PisteMonoEcouteLeCanalZeroDuLateralStereo)
{
    const int n = 4800;
    std::vector<float> piste[1] = { std::vector<float> ((size_t) n, 0.0f) };
    std::vector<float> sc[2] = { sinus (n, 0.5, 440), sinus (n, 0.25, 2000) };
    gate::Reglages r;
    r.externe = true;
    r.ecoute = true;

    gate::Moteur stereo, mono;
    stereo.preparer (fs);
    mono.preparer (fs);
    // The track is silent, so the sound that comes out is the key itself, and a second sidechain
    // channel must not alter it.
    auto a = passer (stereo, piste, 1, r, 512, sc, 2);
    auto b = passer (mono, piste, 1, r, 512, sc, 1);
    EXPECT_EQ (a.sortie[0], b.sortie[0]);
    EXPECT_NE (a.d, b.d);   // but the detector trace takes both channels
}

TEST (Moteur, EchantillonsInvalidesNeutralises)
{
    const int n = 4800;
    std::vector<float> propre[2] = { sinus (n, 0.5), sinus (n, 0.5, 200) };
    // Not only NaN and infinities count as invalid: a huge 2e6 and a tiny 1e-35 must also act as
    // zero.
    for (float mauvais : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 2e6f, 1e-35f })
    {
        std::vector<float> sale[2] = { propre[0], propre[1] };
        std::vector<float> zero[2] = { propre[0], propre[1] };
        // The channels are hit at different times, and the reference run zeroes only the same two
        // samples, so the other channel must keep its value at each moment.
        sale[0][1000] = sale[1][1500] = mauvais;
        zero[0][1000] = zero[1][1500] = 0.0f;
        gate::Moteur a, b;
        a.preparer (fs);
        b.preparer (fs);
        gate::Reglages r;
        r.seuil = -20.0f;
        auto p = passer (a, sale, 2, r);
        auto q = passer (b, zero, 2, r);
        EXPECT_EQ (p.sortie[0], q.sortie[0]) << mauvais;
        EXPECT_EQ (p.sortie[1], q.sortie[1]) << mauvais;
        EXPECT_EQ (p.sortie[0][1000 + L], 0.0f);
    }
}

TEST (Moteur, ReglagesHorsBornesOuNaN)
{
    const int n = 9600;
    std::vector<float> x[2] = { sinus (n, 0.05), sinus (n, 0.01, 300) };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fields that cannot hold NaN are 0 or false, which must agree with the defaults for the
    // comparison to hold.
    gate::Reglages tousNaN { nan, nan, nan, nan, nan, nan, nan, nan, 0, nan, nan, false, false, nan, nan };
    // Numbers out of range must act as the nearest limit, such as 10 as 0, -200 as -80 and 1e9 as
    // 20000. The integer choice 7 acts as 0 instead.
    gate::Reglages trop { 10, -200, 100, 1000, 9000, 1e6f, 50, 50, 7, 1, 1e9f, false, false, 500, 40 };
    gate::Reglages bornes { 0, -80, 30, 50, 500, 2000, 12, 5, 0, 20, 20000, false, false, 100, 12 };

    gate::Moteur a, b, c, d;
    for (auto* m : { &a, &b, &c, &d })
        m->preparer (fs);
    EXPECT_EQ (passer (a, x, 2, tousNaN).sortie[0], passer (b, x, 2, gate::Reglages {}).sortie[0]);
    EXPECT_EQ (passer (c, x, 2, trop).sortie[0], passer (d, x, 2, bornes).sortie[0]);
}

TEST (Moteur, IndependantDuDecoupageEnBlocs)
{
    const int n = 20000;
    std::vector<float> x[2] = { sinus (n, 0.3), sinus (n, 0.1, 77) };
    for (int i = 0; i < n; ++i)   // bursts that open and close the gate
        if ((i / 3000) % 2)
            x[0][(size_t) i] *= 0.001f, x[1][(size_t) i] *= 0.001f;
    gate::Reglages r;
    r.seuil = -30.0f;
    r.detection = 1;
    r.ratio = 3.0f;
    gate::Moteur a, b;
    a.preparer (fs);
    b.preparer (fs);
    // One call for the whole signal against 20000 calls of one sample: state carried between calls
    // must give exactly the same floats.
    auto p = passer (a, x, 2, r, 20000);
    auto q = passer (b, x, 2, r, 1);
    EXPECT_EQ (p.sortie[0], q.sortie[0]);
    EXPECT_EQ (p.sortie[1], q.sortie[1]);
    EXPECT_EQ (p.g, q.g);
}

TEST (Moteur, LeFiltreDuDetecteurSuitSesCoins)
{
    // Key listen exposes the detector: a 100 Hz tone passes a 20 Hz high-pass and is
    // strongly cut by a 2 kHz one (24 dB per octave).
    const int n = 24000;
    std::vector<float> x[1] = { sinus (n, 0.5, 100) };
    // Returns the filter's gain in dB at the tone. Only the second half is searched, so the
    // filter's starting transient does not count.
    auto crete = [&] (float hpf, float lpf) {
        gate::Reglages r;
        r.ecoute = true;
        r.hpf = hpf;
        r.lpf = lpf;
        gate::Moteur m;
        m.preparer (fs);
        auto p = passer (m, x, 1, r);
        float c = 0;
        for (int i = n / 2; i < n; ++i)
            c = std::max (c, std::abs (p.sortie[0][(size_t) i]));
        return 20 * std::log10 (c / 0.5);
    };
    EXPECT_NEAR (crete (20, 20000), 0.0, 0.1);
    // From 2000 down to 100 Hz is log2(20) = 4.32 octaves, and at 24 dB each that is about 104 dB.
    EXPECT_LT (crete (2000, 20000), -100.0);
    EXPECT_NEAR (crete (100, 20000), -3.0, 0.1);   // Butterworth corner
    EXPECT_NEAR (crete (20, 100), -3.0, 0.1);
}

TEST (Moteur, RmsOuPic)
{
    const int n = 9600;
    std::vector<float> x[1] = { sinus (n, 0.5) };
    gate::Reglages r;
    gate::Moteur m;
    r.detection = 1;
    m.preparer (fs);
    auto rms = passer (m, x, 1, r);
    r.detection = 0;
    m.preparer (fs);
    auto pic = passer (m, x, 1, r);
    // The last sample is 200 ms in, long after the detector has settled: RMS reads 0.354 where
    // peak reads 0.5.
    EXPECT_NEAR (rms.u[(size_t) n - 1], 0.5 / std::sqrt (2.0), 0.01);
    EXPECT_NEAR (pic.u[(size_t) n - 1], 0.5, 0.005);
}

TEST (Moteur, LesDeuxCompilationsDeLaBoucleConcordent)
{
    const int n = 30000;
    std::vector<float> x[2] = { sinus (n, 0.4), sinus (n, 0.2, 3100) };
    std::vector<float> sc[2] = { sinus (n, 0.3, 90), sinus (n, 0.01, 7000) };
    // The fixed seed gives the same noise on each run, so a mismatch can be reproduced.
    juce::Random alea (3);
    for (int i = 0; i < n; ++i)
        if ((i / 2500) % 2)
            x[0][(size_t) i] *= 0.001f, x[1][(size_t) i] = alea.nextFloat() * 1e-4f;
    // Everything depends on the block number k alone, so both engines get the same sequence. The
    // 700 must match the block size given to passer. The differing periods mix the modes: at k =
    // 13, for example, key listen and the external sidechain are on together.
    auto changer = [] (int debut, gate::Reglages& r) {
        const int k = debut / 700;
        r.seuil = -35.0f + (float) (k % 4);
        r.ratio = k % 3 ? 2.5f : 30.0f;
        r.detection = k % 2;
        r.hpf = 20.0f + 150.0f * (float) (k % 5);
        r.lpf = k % 4 ? 20000.0f : 3000.0f;
        r.ecoute = k % 9 == 4;
        r.externe = k % 6 == 1;
        r.mix = k % 7 == 2 ? 30.0f : 100.0f;
    };
    for (int canaux : { 1, 2 })
    {
        gate::Moteur a, b;
        a.preparer (44100);
        b.preparer (44100);
        // Only b gives up AVX2. The comparisons are exact, so a difference in the last bit between
        // the two loops fails the test.
        b.sansAvx2();
        auto p = passer (a, x, canaux, {}, 700, sc, 2, changer);
        auto q = passer (b, x, canaux, {}, 700, sc, 2, changer);
        EXPECT_EQ (p.sortie[0], q.sortie[0]);
        EXPECT_EQ (p.sortie[1], q.sortie[1]);
        EXPECT_EQ (p.g, q.g);
        EXPECT_EQ (p.d, q.d);
        EXPECT_EQ (p.u, q.u);
    }
}
