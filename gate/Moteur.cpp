#include "gate/Moteur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
 #include "commun/cpu.h"
 #define VANTELOR_AVX2_POSSIBLE 1
#else
 #define VANTELOR_AVX2_POSSIBLE 0
#endif

namespace gate
{
namespace
{
constexpr double lnDixSurVingt = 0.11512925464970229;

using etages::Paire;
using etages::Quad;
using etages::Commandes;

inline double lin (double db) noexcept { return std::exp (db * lnDixSurVingt); }

// The bounds 1e-30 and 1e6 as double, tested on the float itself: 1e-30f is the smallest
// float not below 1e-30, and 1e6 is a float. Same answers, and the tests vectorise.
static_assert ((double) 1e-30f >= 1e-30 && (double) 0x1.4484bep-100f < 1e-30 && 0x1.4484bep-100f < 1e-30f);
static_assert ((double) 1e6f == 1e6);

inline float assainir (float x) noexcept
{
    const float a = std::fabs (x);
    return ((a >= 1e-30f) & (a < 1e6f)) ? x : 0.0f;   // NaN fails both tests
}

inline float borner (float v, float bas, float haut, float siNaN) noexcept
{
    return std::isnan (v) ? siNaN : std::min (std::max (v, bas), haut);
}

// Every field equal (a NaN never is): what was derived from the last settings still holds.
bool memes (Reglages const& a, Reglages const& b) noexcept
{
    return a.seuil == b.seuil && a.plage == b.plage && a.ratio == b.ratio && a.attaque == b.attaque
           && a.maintien == b.maintien && a.relache == b.relache && a.hysteresis == b.hysteresis
           && a.anticipation == b.anticipation && a.detection == b.detection && a.hpf == b.hpf && a.lpf == b.lpf
           && a.ecoute == b.ecoute && a.externe == b.externe && a.mix == b.mix && a.sortie == b.sortie;
}

// Samples handled per pass; the passes' buffers live on the stack.
constexpr int taillePaquet = 256;
static_assert (taillePaquet <= Moteur::margeLignes);

// Samples the filters run ahead of the work carried after them: that work runs in the
// same loop on the previous group's samples, so the two sets of chains overlap.
constexpr int tailleGroupe = 64;

} // namespace

void Moteur::preparer (double frequence)
{
    fs = (std::isfinite (frequence) && frequence > 0) ? frequence : 48000.0;
    L = std::max (1L, std::lround (0.005 * fs));

    for (int c = 0; c < 2; ++c)
    {
        retard[c].assign ((size_t) (L + margeLignes), 0.0f);
        historique[c].assign ((size_t) (L + 1 + margeLignes), 0.0f);
    }
    debutLignes = 0;
    for (auto& section : etats)
        for (auto& e : section)
            e = {};

    maximum.preparer ((int) std::max (1L, std::lround (0.01 * fs)));
    niveau.coef = etages::Niveau::coefficient (fs);
    commandes.coef = Commandes::coefficient (fs);

    etages::amortir (sections);

    dernAttaque = dernRelache = dernMaintien = dernAnticipation = -1.0f;
    dernSeuil = dernHysteresis = dernPlage = dernHpf = dernLpf = std::numeric_limits<float>::quiet_NaN();
    niveau.moyenneCarres = 0;
    porte.ouvert = false;
    porte.maintienRestant = 0;
    lissageGain.e1 = lissageGain.e2 = 0;
    porteOuverte.store (false, std::memory_order_relaxed);

#if VANTELOR_AVX2_POSSIBLE
    avx2 = quilmar::cpu::avx2();
#endif

    premierBloc = true;
    commandes.glisse = false;
    prepare = true;
}

void Moteur::calculerFiltres() noexcept
{
    etages::accorder (sections, commandes.courant[Commandes::hpf], commandes.courant[Commandes::lpf], fs);
}

void Moteur::appliquer (Reglages const& r) noexcept
{
    const float seuil = borner (r.seuil, -80.0f, 0.0f, -40.0f);
    const float plage = borner (r.plage, -80.0f, -6.0f, -40.0f);
    const float ratio = borner (r.ratio, 1.5f, 30.0f, 30.0f);
    const float attaque = borner (r.attaque, 0.1f, 50.0f, 1.0f);
    const float maintien = borner (r.maintien, 0.0f, 500.0f, 30.0f);
    const float relache = borner (r.relache, 5.0f, 2000.0f, 150.0f);
    const float hysteresis = borner (r.hysteresis, 0.0f, 12.0f, 4.0f);
    const float anticipation = borner (r.anticipation, 0.0f, 5.0f, 2.0f);
    const float hpf = borner (r.hpf, 20.0f, 2000.0f, 20.0f);
    const float lpf = borner (r.lpf, 100.0f, 20000.0f, 20000.0f);
    const float mix = borner (r.mix, 0.0f, 100.0f, 100.0f);
    const float sortie = borner (r.sortie, -12.0f, 12.0f, 0.0f);

    // Exponentials and logarithms only when their setting moves.
    if (seuil != dernSeuil || hysteresis != dernHysteresis)
    {
        dernSeuil = seuil;
        dernHysteresis = hysteresis;
        porte.ouverture = lin ((double) seuil);
        porte.fermeture = lin ((double) seuil - (double) hysteresis);
    }
    if (plage != dernPlage)
    {
        dernPlage = plage;
        porte.plancher = plage <= -79.999999 ? 0.0 : lin ((double) plage);
    }
    if (hpf != dernHpf)
    {
        dernHpf = hpf;
        cibleHpf = std::log2 ((double) hpf / 1000.0);
    }
    if (lpf != dernLpf)
    {
        dernLpf = lpf;
        cibleLpf = std::log2 ((double) lpf / 1000.0);
    }
    porte.ratioInfini = ratio >= 29.999999;
    porte.exposant = (double) ratio - 1.0;
    niveau.rms = r.detection == 1;

    if (attaque != dernAttaque)
    {
        dernAttaque = attaque;
        lissageGain.attaque = etages::coefTemps (attaque, fs);
    }
    if (relache != dernRelache)
    {
        dernRelache = relache;
        lissageGain.relache = etages::coefTemps (relache, fs);
    }
    if (maintien != dernMaintien)
    {
        dernMaintien = maintien;
        porte.longueurMaintien = std::llround ((double) maintien / 1000.0 * fs);
    }
    if (anticipation != dernAnticipation)
    {
        dernAnticipation = anticipation;
        decalageAnticipation = (int) std::clamp (L - std::lround ((double) anticipation / 1000.0 * fs), 0L, (long) L);
    }

    const double cibles[Commandes::nombre] = { (double) mix / 100.0, (double) sortie, r.ecoute ? 1.0 : 0.0, cibleHpf, cibleLpf };
    if (premierBloc)
    {
        commandes.poser (cibles);
        facteurSortie = lin (commandes.courant[Commandes::sortie]);
        calculerFiltres();
        lissageGain.e1 = lissageGain.e2 = porte.plancher;
        premierBloc = false;
    }
    else
        commandes.viser (cibles);

    appliques = r;
}

void Moteur::traiter (float* const* canaux, int nbCanaux, int n,
                      Reglages const& r,
                      float const* const* lateraux, int nbLateraux,
                      Traces const* traces)
{
    if (n <= 0 || ! prepare || canaux == nullptr || canaux[0] == nullptr || nbCanaux < 1)
        return;
    if (nbCanaux != 1 && canaux[1] == nullptr)
        return;

    const int c = nbCanaux == 1 ? 1 : 2;

    // Sidechain
    const int m = std::min (nbLateraux, 2);
    bool utilisable = lateraux != nullptr && nbLateraux >= 1;
    for (int j = 0; utilisable && j < m; ++j)
        utilisable = lateraux[j] != nullptr;
    lateralBranche.store (utilisable, std::memory_order_relaxed);

    detecteurExterne = utilisable && r.externe;
    float const* det[2] = { canaux[0], c == 2 ? canaux[1] : nullptr };
    if (detecteurExterne)
    {
        det[0] = lateraux[0];
        det[1] = m == 2 ? lateraux[1] : nullptr;
    }
    const int N = detecteurExterne ? m : c;

    // Settings: derived again only when they differ from the last block's.
    if (premierBloc || ! memes (r, appliques))
        appliquer (r);

    if (avx2)
    {
        if (N == 1)
            boucleAvx2<1> (canaux, c, n, det, traces);
        else
            boucleAvx2<2> (canaux, c, n, det, traces);
    }
    else
    {
        if (N == 1)
            boucleBase<1> (canaux, c, n, det, traces);
        else
            boucleBase<2> (canaux, c, n, det, traces);
    }

    porteOuverte.store (porte.ouvert, std::memory_order_relaxed);
}

// The same loop compiled twice: for any x86-64, and with AVX2's three-operand instructions
// (fewer register copies and spills) where the processor has them. No fused multiply-adds
// either way, so both give bit-identical results.
template <int N>
void Moteur::boucleBase (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept
{
    boucle<N> (canaux, c, n, det, traces);
}

template <int N>
void Moteur::boucleAvx2 (float* const* canaux, int c, int n, float const* const* det, Traces const* traces) noexcept
{
    boucle<N> (canaux, c, n, det, traces);
}

template <int N>
inline __attribute__ ((always_inline)) void Moteur::boucle (float* const* canaux, int c, int n, float const* const* det,
                                                            Traces const* traces) noexcept
{
    // Delay line and detector history are linear: the last L (resp. L + 1) samples, then the
    // packet's. A channel not written in a packet repeats itself one length back, which is
    // what the ring it replaces held at those positions.
    const int Lh = L + 1;
    float* const lignesRetard[2] = { retard[0].data(), retard[1].data() };
    float* const lignesHist[2] = { historique[0].data(), historique[1].data() };
    int base = debutLignes;
    // The stages' state, carried in registers through the loop and given back at its end.
    auto maxi = maximum.curseur();
    etages::Niveau niv = niveau;
    etages::Porte pt = porte;
    etages::LissageGain lg = lissageGain;
    const int decalage = decalageAnticipation;

    // Sliding maximum, level, gate state and gain smoothing of one sample, for the packet and
    // the per-sample paths: the detector's peak and mean energy in, the level the gate
    // hears, the gain and the gate's state out.
    const auto gainDe = [&] (double crete, double energie, double& U, float& etat) __attribute__ ((always_inline))
    {
        U = niv.suivre (maxi.pousser (crete), energie);
        return lg.avancer (pt.gain (U, etat));
    };

    float* const trGain = traces ? traces->gain : nullptr;
    float* const trDet = traces ? traces->detecteur : nullptr;
    float* const trOuv = traces ? traces->ouvert : nullptr;
    float* const trNiv = traces ? traces->niveau : nullptr;

    const Paire grand = { borneEmballement, borneEmballement };
    Paire ep[etages::nbSections], eq[etages::nbSections];
    for (int s = 0; s < etages::nbSections; ++s)
    {
        ep[s] = Paire { etats[s][0].p, etats[s][1].p };
        eq[s] = Paire { etats[s][0].q, etats[s][1].q };
    }

    alignas (32) double filtres[2][taillePaquet + 3], filtrees[2][taillePaquet];
    alignas (32) double cretes[taillePaquet], energies[taillePaquet], gains[taillePaquet], niveaux[taillePaquet];
    alignas (32) float portes[taillePaquet];
    for (int debut = 0; debut < n; debut += taillePaquet)
    {
        const int nb = std::min (taillePaquet, n - debut);
        // The lines move back to the start of their room only when a packet no longer fits.
        if (base + nb > margeLignes)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                std::memmove (lignesRetard[ch], lignesRetard[ch] + base, (size_t) L * sizeof (float));
                std::memmove (lignesHist[ch], lignesHist[ch] + base, (size_t) Lh * sizeof (float));
            }
            base = 0;
        }
        float* const ret[2] = { lignesRetard[0] + base, lignesRetard[1] + base };
        float* const hist[2] = { lignesHist[0] + base, lignesHist[1] + base };
        // The track's own samples are cleaned once, for the detector and the delay line alike.
        for (int ch = 0; ch < c; ++ch)
        {
            float const* x = canaux[ch] + debut;
            float* r = ret[ch] + L;
            for (int i = 0; i < nb; ++i)
                r[i] = assainir (x[i]);
        }
        for (int ch = c; ch < 2; ++ch)
            for (int i = 0; i < nb; ++i)
                ret[ch][L + i] = ret[ch][i];
        const auto remplir = [&] {
            for (int j = 0; j < N; ++j)
            {
                if (detecteurExterne)
                    for (int i = 0; i < nb; ++i)
                        filtres[j][i] = (double) assainir (det[j][debut + i]);
                else
                    for (int i = 0; i < nb; ++i)
                        filtres[j][i] = (double) ret[j][L + i];
            }
            for (auto& f : filtres)
                std::fill (f + nb, f + nb + 3, 0.0);
        };
        remplir();

        if (! commandes.glisse)
        {
            // Nothing moves inside the packet. The filters run a group of samples ahead of the
            // work carried from sample to sample (sliding maximum, level, gate, smoothing),
            // which shares their loop; what is not carried runs as passes between groups.
            // The runaway guard is checked once per group, which runs again guarded if any
            // state reached it: the carried work it shares the loop with is the previous
            // group's, so only the filters go back.
            const auto porter = [&] (int i) __attribute__ ((always_inline)) {
                double U;
                float etat;
                gains[i] = gainDe (cretes[i], energies[i], U, etat);
                niveaux[i] = U;
                portes[i] = etat;
            };
            // History and lookahead peak and mean energy of compte samples from de (a whole
            // group's count is known when compiling, so its passes carry no remainder).
            const auto preparerCretes = [&] (int de, auto compte) __attribute__ ((always_inline)) {
                for (int j = 0; j < N; ++j)
                {
                    float* h = hist[j] + Lh + de;
                    double const* y = filtrees[j] + de;
                    for (int i = 0; i < (int) compte; ++i)
                        h[i] = etages::pourHistorique (y[i]);
                }
                float const* a0 = hist[0] + Lh - decalage + de;
                float const* a1 = hist[N - 1] + Lh - decalage + de;
                double* __restrict cr = cretes + de;
                double* __restrict en = energies + de;
                for (int i = 0; i < (int) compte; ++i)
                    etages::creteEtEnergie<N> ((double) a0[i], (double) a1[i], cr[i], en[i]);
            };

            double const* const x0 = filtres[0];
            double const* const x1 = filtres[N - 1];
            double* const y0 = filtrees[0];
            double* const y1 = filtrees[N - 1];
            etages::Pipeline f (sections, ep, eq, borneEmballement);
            if (nb >= 3)
            {
                f.pasRampe<1, 0> (0, x0, x1, y0, y1);
                f.pasRampe<3, 0> (1, x0, x1, y0, y1);
                f.pasRampe<3, 1> (2, x0, x1, y0, y1);
            }
            else
                for (int t = 0; t < 3; ++t)
                    f.pasMasque (t, nb, x0, x1, y0, y1);
            // Step j + 3 brings sample j out of the filters.
            int j = 0, faits = 0;
            while (j < nb - 3)
            {
                const int fin = std::min (nb - 3, j + tailleGroupe);
                const Quad avant[6] = { f.ph, f.qh, f.pb, f.qb, f.sh, f.sb };
                const int ensemble = std::min (fin - j, j - faits), ecart = j - faits;
                int k = j;
                for (; k < j + ensemble; ++k)
                {
                    f.pas<true> (k + 3, x0, x1, y0, y1);
                    porter (k - ecart);
                }
                for (; k < fin; ++k)
                    f.pas<true> (k + 3, x0, x1, y0, y1);
                faits += ensemble;
                if (! f.valide())
                {
                    f.ph = avant[0], f.qh = avant[1], f.pb = avant[2], f.qb = avant[3], f.sh = avant[4], f.sb = avant[5];
                    for (k = j; k < fin; ++k)
                        f.pas<false> (k + 3, x0, x1, y0, y1);
                    f.pire = Quad {};
                }
                if (fin - j == tailleGroupe)
                    preparerCretes (j, std::integral_constant<int, tailleGroupe> {});
                else
                    preparerCretes (j, fin - j);
                j = fin;
            }
            if (nb >= 3)
            {
                f.pasRampe<2, 3> (nb, x0, x1, y0, y1);
                f.pasRampe<0, 3> (nb + 1, x0, x1, y0, y1);
                f.pasRampe<0, 2> (nb + 2, x0, x1, y0, y1);
            }
            else
                for (int t = std::max (3, nb); t < nb + 3; ++t)
                    f.pasMasque (t, nb, x0, x1, y0, y1);
            f.rendre (ep, eq);
            preparerCretes (j, nb - j);
            for (int i = faits; i < nb; ++i)
                porter (i);

            // output: delayed input through the gate, mix and output gain, or the key
            const double mix = commandes.courant[Commandes::mix], facteur = facteurSortie,
                         w = commandes.courant[Commandes::ecoute];
            for (int ch = 0; ch < c; ++ch)
            {
                float* x = canaux[ch] + debut;
                float const* r = ret[ch];
                if (w > 0)
                {
                    float const* cle = hist[ch < N ? ch : N - 1] + 1;
                    for (int i = 0; i < nb; ++i)
                    {
                        const double gainMix = (gains[i] - 1.0) * mix + 1.0;
                        double y = (double) r[i] * gainMix * facteur;
                        const double cl = (double) cle[i];
                        y = w >= 1 ? cl : y + (cl - y) * w;
                        x[i] = (float) y;
                    }
                }
                else
                    for (int i = 0; i < nb; ++i)
                    {
                        const double gainMix = (gains[i] - 1.0) * mix + 1.0;
                        x[i] = (float) ((double) r[i] * gainMix * facteur);
                    }
            }
            if (trGain)
                for (int i = 0; i < nb; ++i)
                    trGain[debut + i] = (float) gains[i];
            if (trDet)
            {
                // the maximum of exact conversions is the conversion of the float maximum
                float const* __restrict k0 = hist[0] + 1;
                float const* __restrict k1 = hist[N - 1] + 1;
                float* __restrict vers = trDet + debut;
                for (int i = 0; i < nb; ++i)
                {
                    float aligne = std::max (0.0f, std::fabs (k0[i]));
                    if (N == 2)
                        aligne = std::max (aligne, std::fabs (k1[i]));
                    vers[i] = aligne;
                }
            }
            if (trOuv)
                std::copy (portes, portes + nb, trOuv + debut);
            if (trNiv)
                for (int i = 0; i < nb; ++i)
                    trNiv[debut + i] = (float) niveaux[i];
        }
        else
        {
            // Gliding controls: the coefficients, mix and output gain move per sample.
            for (int ip = 0; ip < nb; ++ip)
            {
                const int i = debut + ip;
                // 1. control smoothing
                if (commandes.glisse)
                {
                    const auto bouges = commandes.avancer();
                    if (bouges.sortie)
                        facteurSortie = lin (commandes.courant[Commandes::sortie]);
                    if (bouges.coins)
                        calculerFiltres();
                }

                // 2. detector: both channels side by side, one lane each
                const Paire v = etages::filtrer (Paire { filtres[0][ip], N == 2 ? filtres[1][ip] : 0.0 }, sections, ep, eq, grand);

                const int ecritA = Lh + ip, lueA = Lh + ip - decalage, alignee = ip + 1;
                double aligne = 0, lues[2] {};
                float cle[2] {};
                for (int j = 0; j < N; ++j)
                {
                    float* h = hist[j];
                    h[ecritA] = etages::pourHistorique (v[j]);
                    lues[j] = (double) h[lueA];
                    cle[j] = h[alignee];
                    aligne = std::max (aligne, std::fabs ((double) cle[j]));
                }

                // 3-7. sliding maximum, level, gate state and gain smoothing
                double crete, energie, U;
                etages::creteEtEnergie<N> (lues[0], lues[1], crete, energie);
                float etat;
                const double h = gainDe (crete, energie, U, etat);

                // 8. output
                const double gainMix = (h - 1.0) * commandes.courant[Commandes::mix] + 1.0;
                const double w = commandes.courant[Commandes::ecoute];
                for (int ch = 0; ch < c; ++ch)
                {
                    double y = (double) ret[ch][ip] * gainMix * facteurSortie;
                    if (w > 0)
                    {
                        const double cl = (double) cle[ch < N ? ch : N - 1];
                        y = w >= 1 ? cl : y + (cl - y) * w;
                    }
                    canaux[ch][i] = (float) y;
                }

                // 9. traces
                if (trGain) trGain[i] = (float) h;
                if (trDet) trDet[i] = (float) aligne;
                if (trOuv) trOuv[i] = etat;
                if (trNiv) trNiv[i] = (float) U;
            }
        }

        // Channels the detector did not hear this packet, then both lines move on by nb.
        for (int j = N; j < 2; ++j)
            for (int i = 0; i < nb; ++i)
                hist[j][Lh + i] = hist[j][i];
        base += nb;
    }
    debutLignes = base;

    // a mono detector leaves the second channel's filters as they were
    for (int s = 0; s < etages::nbSections; ++s)
    {
        etats[s][0] = { ep[s][0], eq[s][0] };
        if (N == 2)
            etats[s][1] = { ep[s][1], eq[s][1] };
    }

    maximum.garder (maxi);
    niveau = niv;
    porte = pt;
    lissageGain = lg;
}

} // namespace gate
