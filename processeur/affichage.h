#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

// What the audio thread publishes for the display and the hub: 5 ms columns in rings of
// 2048, and meter sums that the measurement thread reads and resets. One writer, no lock.
struct Affichage
{
    static constexpr int tailleAnneau = 2048;
    using Anneau = std::array<std::atomic<float>, tailleAnneau>;

    Affichage();

    // Audio thread, while processing is stopped.
    void preparer (double frequence, int latence);

    // Audio thread, per sample in order: input peak (undelayed), output peak and the
    // engine's gain, detector and open traces.
    inline void ajouter (float e, float s, float g, float d, float o) noexcept;
    // The same as ajouter() for each sample in order, a column's run at a time.
    void ajouterBloc (float const* e, float const* s, float const* g, float const* d, float const* o, int n) noexcept;
    // ajouterBloc() takes its AVX2 build when the processor has it; this turns it off
    // (tests compare the two builds).
    void sansAvx2() noexcept { avx2 = false; }
    // Audio thread, once all of a block's samples are in.
    void publier (int nbEchantillonsBloc) noexcept;
    // Audio thread, once per processed (not bypassed) block: its input peak before the gate,
    // and the time, which is only kept when the peak is above seuilSignal.
    void noterEntree (float crete, double maintenantMs) noexcept;
    static constexpr float seuilSignal = 0.001f;   // -60 dBFS

    // Audio thread, for a block nobody looks at, instead of ajouterBloc() and publier(): only
    // the column phase and the input delay line move on. crete holds the input peaks of the
    // block's last m samples, m = min (n, the delay); the rest of the block needs none.
    void reposer (float const* crete, int m, int n) noexcept;
    // Audio thread, before the first ajouterBloc() after reposer(): the columns that closed
    // while resting are written empty (no level, no reduction, the last ring's worth), the one
    // of the pause keeps what it saw, and the one going on goes on with what it will see.
    // Only columns seen whole reach the meters.
    void reprendre() noexcept;
    bool auRepos() const noexcept { return repos > 0; }

    Anneau entreeMax, sortieMax, detecteurMax, gainMin, partOuverte;
    std::atomic<std::int32_t> colonnesEcrites { 0 };

    struct Colonne
    {
        std::int32_t echantillons = 0;
        std::int32_t vus = 0;   // of those, the samples folded in (fewer around a rest)
        float entreeMax = 0, sortieMax = 0, detecteurMax = 0;
        float gainMin = 1.0f;
        double sommeOuvert = 0, sommeGain = 0;
    } colonneEnCours;

    std::int32_t longueurColonne = 240;
    std::vector<float> retardEntree;
    int positionRetard = 0;

    // Meter values (the measurement thread exchanges them with zero, but for dernierSignalMs).
    std::atomic<double> dernierSignalMs { 0.0 };
    std::atomic<float> creteEntree { 0.0f };
    std::atomic<float> creteReduction { 0.0f };
    std::atomic<double> cumulReduction { 0.0 }, cumulOuvert { 0.0 };
    std::atomic<std::int64_t> nbColonnes { 0 }, nbEchantillons { 0 };

private:
    static std::int32_t apres (std::int32_t ecrites, std::int64_t k) noexcept;
    void ecrire (std::int32_t numero, Colonne const&) noexcept;
    void fermerColonne() noexcept;
    void retarder (float const* e, float* sortie, int r) noexcept;
    template <bool large>
    void ajouterBlocCorps (float const* e, float const* s, float const* g, float const* d, float const* o, int n) noexcept;
    void ajouterBlocBase (float const* e, float const* s, float const* g, float const* d, float const* o, int n) noexcept;
#if defined(__x86_64__) || defined(__i386__)
    __attribute__ ((target ("avx2")))
#endif
    void ajouterBlocAvx2 (float const* e, float const* s, float const* g, float const* d, float const* o, int n) noexcept;

    bool avx2 = false;

    // The current block's sums, folded into the meters by publier().
    double reductionBloc = 0, ouvertBloc = 0;
    float creteReductionBloc = 0;
    std::int64_t colonnesBloc = 0;

    // Samples gone by at rest since the last column folded in.
    std::int64_t repos = 0;
};

inline void Affichage::ajouter (float e, float s, float g, float d, float o) noexcept
{
    if (! retardEntree.empty())
    {
        const float lu = retardEntree[(size_t) positionRetard];
        retardEntree[(size_t) positionRetard] = e;
        if (++positionRetard == (int) retardEntree.size())
            positionRetard = 0;
        e = lu;
    }
    if (! std::isfinite (e))
        e = 0.0f;
    if (! std::isfinite (s))
        s = 0.0f;

    auto& c = colonneEnCours;
    c.entreeMax = std::max (c.entreeMax, e);
    c.sortieMax = std::max (c.sortieMax, s);
    c.detecteurMax = std::max (c.detecteurMax, d);
    c.gainMin = std::min (c.gainMin, g);
    c.sommeOuvert += (double) o;
    c.sommeGain += (double) g;
    ouvertBloc += (double) o;
    ++c.vus;

    if (++c.echantillons >= longueurColonne)
        fermerColonne();
}
