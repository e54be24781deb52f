#include <gtest/gtest.h>

#include "aides.h"

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The feed rests while nobody looks and takes up again where a feed that never rested would
// be. With R the first sample seen again, L the column length and B = ceil (R / L) the first
// column starting at or after R: every column from B on, the count of columns written, the
// input delay and the column in progress read the same bits as a feed that never rested; the
// meters agree per sample from R and per column from B. The columns that closed while resting
// read empty, but the one of the pause, which keeps what it saw.

namespace
{
std::uint32_t bits (float v)
{
    std::uint32_t b = 0;
    std::memcpy (&b, &v, sizeof v);
    return b;
}

std::uint64_t bits (double v)
{
    std::uint64_t b = 0;
    std::memcpy (&b, &v, sizeof v);
    return b;
}

constexpr auto anneaux = { &Affichage::entreeMax, &Affichage::sortieMax, &Affichage::detecteurMax,
                           &Affichage::gainMin, &Affichage::partOuverte };

float lu (Affichage const& f, Affichage::Anneau Affichage::*anneau, std::int64_t k)
{
    return (f.*anneau)[(size_t) (k & (Affichage::tailleAnneau - 1))].load();
}

void remettreAZero (Affichage& f)
{
    f.cumulReduction = 0.0;
    f.cumulOuvert = 0.0;
    f.creteReduction = 0.0f;
    f.nbColonnes = 0;
    f.nbEchantillons = 0;
}
} // namespace

TEST (Repos, LaReprisePrendLaOuUnFluxSansReposSerait)
{
    struct Cas
    {
        char const* nom;
        double frequence;
        int latence, bloc, pause, reprise, fin;   // in blocks
    };
    const Cas cas[] = {
        { "mid-column pause and resume", 48000, 240, 512, 3, 10, 20 },
        { "on column boundaries", 48000, 240, 480, 2, 6, 12 },
        { "a rest shorter than a column", 48000, 240, 32, 8, 11, 40 },
        { "small blocks under a long delay", 48000, 1000, 100, 7, 31, 60 },
        { "a delay longer than a block, cut in pieces", 44100, 1000, 700, 2, 5, 9 },
        { "no delay", 44100, 0, 300, 1, 4, 8 },
        { "longer than a ring", 48000, 240, 1024, 2, 600, 605 },
    };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Affichage temoin, f;
        temoin.preparer (c.frequence, c.latence);
        f.preparer (c.frequence, c.latence);
        const std::int64_t L = f.longueurColonne;
        std::mt19937 gen (7);
        std::uniform_real_distribution<float> u (0.0f, 1.0f);
        std::vector<float> v[5];
        std::vector<float> sorties;   // every output peak, to check the column of the pause
        const std::int64_t R = (std::int64_t) c.reprise * c.bloc, P = (std::int64_t) c.pause * c.bloc;
        const std::int64_t B = (R + L - 1) / L;
        bool colonnesDeBZero = false;
        for (int bloc = 0; bloc < c.fin; ++bloc)
        {
            for (auto& x : v)
            {
                x.resize ((size_t) c.bloc);
                for (auto& y : x)
                    y = u (gen);
            }
            for (auto& y : v[4])
                y = y < 0.5f ? 0.0f : 1.0f;
            sorties.insert (sorties.end(), v[1].begin(), v[1].end());

            if (bloc == c.reprise)
                remettreAZero (temoin);
            temoin.ajouterBloc (v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), c.bloc);
            temoin.publier (c.bloc);
            if (bloc >= c.pause && bloc < c.reprise)
            {
                const int m = std::min (c.bloc, (int) f.retardEntree.size());
                f.reposer (v[0].data() + c.bloc - m, m, c.bloc);
                continue;
            }
            if (bloc == c.reprise)
            {
                EXPECT_TRUE (f.auRepos());
                f.reprendre();
                EXPECT_FALSE (f.auRepos());
                remettreAZero (f);
            }
            f.ajouterBloc (v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), c.bloc);
            f.publier (c.bloc);
            if (bloc == c.reprise)
            {
                // the input delay is the same at once; not the column of the resume
                ASSERT_EQ (f.positionRetard, temoin.positionRetard);
                for (size_t i = 0; i < f.retardEntree.size(); ++i)
                    ASSERT_EQ (bits (f.retardEntree[i]), bits (temoin.retardEntree[i])) << i;
                EXPECT_EQ (f.cumulOuvert.load(), temoin.cumulOuvert.load());
                EXPECT_EQ (f.nbEchantillons.load(), temoin.nbEchantillons.load());
            }
            if (bloc >= c.reprise && ! colonnesDeBZero && (std::int64_t) (bloc + 1) * c.bloc >= B * L)
            {
                remettreAZero (temoin);
                remettreAZero (f);
                colonnesDeBZero = true;
            }
        }
        ASSERT_TRUE (colonnesDeBZero);

        const std::int64_t ecrites = temoin.colonnesEcrites.load();
        ASSERT_EQ (f.colonnesEcrites.load(), ecrites);
        ASSERT_GT (ecrites, B);
        const std::int64_t premiere = std::max<std::int64_t> (0, ecrites - Affichage::tailleAnneau);
        for (std::int64_t k = std::max (premiere, B); k < ecrites; ++k)
            for (auto anneau : anneaux)
                ASSERT_EQ (bits (lu (f, anneau, k)), bits (lu (temoin, anneau, k))) << k;

        // What the display shows for the rest: empty columns, and the pause's column with its
        // own samples.
        const std::int64_t kPause = P / L, kReprise = R / L;
        for (std::int64_t k = std::max (premiere, kPause); k < kReprise; ++k)
        {
            if (k == kPause && P % L != 0)
            {
                float m = 0.0f;
                for (std::int64_t i = kPause * L; i < P; ++i)
                    m = std::max (m, sorties[(size_t) i]);
                EXPECT_EQ (lu (f, &Affichage::sortieMax, k), m) << k;
                EXPECT_GT (lu (f, &Affichage::partOuverte, k), 0.0f) << k;
                continue;
            }
            EXPECT_EQ (lu (f, &Affichage::entreeMax, k), 0.0f) << k;
            EXPECT_EQ (lu (f, &Affichage::sortieMax, k), 0.0f) << k;
            EXPECT_EQ (lu (f, &Affichage::detecteurMax, k), 0.0f) << k;
            EXPECT_EQ (lu (f, &Affichage::gainMin, k), 1.0f) << k;
            EXPECT_EQ (lu (f, &Affichage::partOuverte, k), 0.0f) << k;
        }

        EXPECT_EQ (f.colonneEnCours.echantillons, temoin.colonneEnCours.echantillons);
        EXPECT_EQ (f.positionRetard, temoin.positionRetard);
        EXPECT_EQ (bits (f.cumulReduction.load()), bits (temoin.cumulReduction.load()));
        EXPECT_EQ (bits (f.cumulOuvert.load()), bits (temoin.cumulOuvert.load()));
        EXPECT_EQ (bits (f.creteReduction.load()), bits (temoin.creteReduction.load()));
        EXPECT_EQ (f.nbColonnes.load(), temoin.nbColonnes.load());
        EXPECT_EQ (f.nbEchantillons.load(), temoin.nbEchantillons.load());
    }
}

// The column that straddles the resume saw only part of its samples: it must not reach the
// hub as a reduction (its gain sum would read as a closed gate), and its open part is over
// what it saw.
TEST (Repos, LaColonneEntameeNeCompteQueCeQuElleAVu)
{
    Affichage f;
    f.preparer (48000, 0);
    std::vector<float> un (240, 1.0f), moitie (240, 0.5f);
    f.reposer (nullptr, 0, 120);
    f.reprendre();
    f.ajouterBloc (moitie.data(), moitie.data(), un.data(), moitie.data(), un.data(), 120);
    f.publier (120);
    EXPECT_EQ (f.colonnesEcrites.load(), 1);
    EXPECT_EQ (f.nbColonnes.load(), 0);
    EXPECT_EQ (f.cumulReduction.load(), 0.0);
    EXPECT_EQ (f.creteReduction.load(), 0.0f);
    EXPECT_EQ (f.cumulOuvert.load(), 120.0);
    EXPECT_EQ (f.nbEchantillons.load(), 120);
    EXPECT_EQ (f.partOuverte[0].load(), 1.0f);
    EXPECT_EQ (f.gainMin[0].load(), 1.0f);

    // the next one is whole again
    f.ajouterBloc (moitie.data(), moitie.data(), moitie.data(), moitie.data(), un.data(), 240);
    f.publier (240);
    EXPECT_EQ (f.nbColonnes.load(), 1);
    EXPECT_NEAR (f.cumulReduction.load(), 6.0206, 1e-4);
}

// A counter near its wrap moves on by many columns at once as it would one by one.
TEST (Repos, LeCompteurDeColonnesBoucleCommeUneAUne)
{
    for (std::int64_t colonnes : { 1, 5, 2047, 2048, 5000 })
    {
        Affichage temoin, f;
        temoin.preparer (48000, 0);
        f.preparer (48000, 0);
        temoin.colonnesEcrites = f.colonnesEcrites = std::numeric_limits<std::int32_t>::max() - 2;
        std::vector<float> z ((size_t) (colonnes * 240), 0.0f);
        temoin.ajouterBloc (z.data(), z.data(), z.data(), z.data(), z.data(), (int) z.size());
        f.reposer (nullptr, 0, (int) z.size());
        f.reprendre();
        EXPECT_EQ (f.colonnesEcrites.load(), temoin.colonnesEcrites.load()) << colonnes;
        EXPECT_GE (f.colonnesEcrites.load(), 2048) << colonnes;
    }
}

namespace
{
// Bursts and silences, so the gate opens and closes.
juce::AudioBuffer<float> rafales (int n)
{
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 gen (11);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        const float a = (i / 4000) % 3 == 0 ? 0.5f : 0.001f;
        b.setSample (0, i, a * u (gen));
        b.setSample (1, i, a * u (gen));
    }
    return b;
}
} // namespace

// Through the processor: an editor's view or a hub's link wakes the feed, the audio never
// changes, and from the first column after waking the display is the one of a processor
// that was watched all along.
TEST (Repos, LeProcesseurSeReposeSansChangerUnBit)
{
    const int bloc = 512, nbBlocs = 400;
    GateProcessor regarde (false), seul (false);
    const auto vueTemoin = regarde.vue();
    for (auto* p : { &regarde, &seul })
    {
        regler (*p, "seuil", -30);
        p->prepareToPlay (48000, bloc);
    }
    auto entree = rafales (bloc * nbBlocs);
    auto a = entree, b = entree;
    juce::MidiBuffer midi;
    auto& affSeul = seul.pourEssais().affichage;
    auto& affTemoin = regarde.pourEssais().affichage;
    auto& connecte = seul.pourEssais().membre.connecte;
    std::unique_ptr<Vue> vue;
    std::int64_t reprise = -1;

    // Whether the resting processor is watched, block by block: by an editor, then by a hub.
    auto regardePendant = [] (int k) { return (k >= 60 && k < 130) || (k >= 250 && k < 330); };
    auto parLeChef = [] (int k) { return k >= 250; };
    for (int k = 0; k < nbBlocs; ++k)
    {
        const bool voulu = regardePendant (k);
        if (voulu && parLeChef (k))
            connecte = true;
        else if (voulu && vue == nullptr)
            vue = std::make_unique<Vue> (seul.vue());
        else if (! voulu)
            vue.reset(), connecte = false;
        if (voulu && ! regardePendant (k - 1))
            reprise = (std::int64_t) k * bloc;

        juce::AudioBuffer<float> va (a.getArrayOfWritePointers(), 2, k * bloc, bloc);
        juce::AudioBuffer<float> vb (b.getArrayOfWritePointers(), 2, k * bloc, bloc);
        regarde.processBlock (va, midi);
        seul.processBlock (vb, midi);
        EXPECT_EQ (affSeul.auRepos(), ! voulu) << k;

        if (voulu)
        {
            const std::int64_t L = affSeul.longueurColonne;
            const std::int64_t ecrites = affTemoin.colonnesEcrites.load();
            ASSERT_EQ (affSeul.colonnesEcrites.load(), ecrites) << k;
            for (std::int64_t c = (reprise + L - 1) / L; c < ecrites; ++c)
                for (auto anneau : anneaux)
                    ASSERT_EQ (bits (lu (affSeul, anneau, c)), bits (lu (affTemoin, anneau, c))) << k << " " << c;
        }
    }
    connecte = false;
    for (int c = 0; c < 2; ++c)
        ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()), 0);
    // and the audio is the one of a processor with the feed off
    GateProcessor sansAffichage (false);
    regler (sansAffichage, "seuil", -30);
    sansAffichage.alimenterAffichage = false;
    sansAffichage.prepareToPlay (48000, bloc);
    auto c = entree;
    for (int k = 0; k < nbBlocs; ++k)
    {
        juce::AudioBuffer<float> vc (c.getArrayOfWritePointers(), 2, k * bloc, bloc);
        sansAffichage.processBlock (vc, midi);
    }
    for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ (std::memcmp (a.getReadPointer (ch), c.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()), 0);
}

// A hub that links meets the meters as a watched processor has them: the block after the link
// publishes sums over its own samples, the same as a processor watched all along (blocks of
// whole columns, so the resume falls on a boundary). The measurement thread takes the sums
// every 300 ms on its own; a block it took from is left out.
TEST (Repos, LesMesuresDuChefJusteApresLeLien)
{
    const int bloc = 480;
    GateProcessor regarde (false), seul (false);
    const auto vueTemoin = regarde.vue();
    for (auto* p : { &regarde, &seul })
    {
        regler (*p, "seuil", -30);
        p->prepareToPlay (48000, bloc);
    }
    auto entree = rafales (bloc * 200);
    juce::MidiBuffer midi;
    auto& connecte = seul.pourEssais().membre.connecte;
    int compares = 0;
    for (int k = 0; k < 200; ++k)
    {
        if (k == 100)
            connecte = true;
        auto va = entree, vb = entree;
        juce::AudioBuffer<float> ba (va.getArrayOfWritePointers(), 2, k * bloc, bloc);
        juce::AudioBuffer<float> bb (vb.getArrayOfWritePointers(), 2, k * bloc, bloc);
        regarde.processBlock (ba, midi);
        seul.processBlock (bb, midi);
        auto& fa = regarde.pourEssais().affichage;
        auto& fb = seul.pourEssais().affichage;
        const auto na = fa.nbEchantillons.exchange (0), nb = fb.nbEchantillons.exchange (0);
        const auto ra = fa.cumulReduction.exchange (0.0), rb = fb.cumulReduction.exchange (0.0);
        const auto oa = fa.cumulOuvert.exchange (0.0), ob = fb.cumulOuvert.exchange (0.0);
        const auto ca = fa.nbColonnes.exchange (0), cb = fb.nbColonnes.exchange (0);
        const auto pa = fa.creteReduction.exchange (0.0f), pb = fb.creteReduction.exchange (0.0f);
        if (k < 100)
        {
            EXPECT_EQ (nb, 0) << k;   // resting: nothing for the hub
            EXPECT_EQ (cb, 0) << k;
            continue;
        }
        if (na != bloc || nb != bloc)
            continue;
        ++compares;
        EXPECT_EQ (ca, 2) << k;
        EXPECT_EQ (cb, ca) << k;
        EXPECT_EQ (bits (rb), bits (ra)) << k;
        EXPECT_EQ (bits (ob), bits (oa)) << k;
        EXPECT_EQ (bits (pb), bits (pa)) << k;
    }
    connecte = false;
    EXPECT_GE (compares, 90);
}
