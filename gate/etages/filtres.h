#pragma once

// The detector's filters: a fourth-order high-pass then a fourth-order low-pass, each two
// state-variable sections (trapezoidal integrators), run in double on two channels at once.

#include <algorithm>
#include <cmath>

namespace gate::etages
{
// Two channels in one vector register, or two channels of two sections (GCC and Clang
// vector extensions).
typedef double Paire __attribute__ ((vector_size (16)));
typedef double Quad __attribute__ ((vector_size (32)));

// Sections 0 and 1 make the high-pass, 2 and 3 the low-pass; k is the section's damping.
constexpr int nbSections = 4;

struct Section
{
    double k = 0, a1 = 0, a2 = 0, a3 = 0;
};

struct EtatSection
{
    double p = 0, q = 0;
};

// Butterworth damping of the two sections of a fourth-order slope.
inline void amortir (Section (&sections)[nbSections]) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double k1 = 2.0 * std::cos (pi / 8.0), k2 = 2.0 * std::cos (3.0 * pi / 8.0);
    sections[0].k = sections[2].k = k1;
    sections[1].k = sections[3].k = k2;
}

// Coefficients for both corners, given as log2 (f / 1000 Hz); a corner above 0.45 fs stays there.
inline void accorder (Section (&sections)[nbSections], double octaveHpf, double octaveLpf, double fs) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double plafond = 0.45 * fs;
    const double coins[2] = { 1000.0 * std::pow (2.0, octaveHpf), 1000.0 * std::pow (2.0, octaveLpf) };

    for (int s = 0; s < nbSections; ++s)
    {
        const double g = std::tan (pi * std::min (plafond, coins[s / 2]) / fs);
        auto& sec = sections[s];
        sec.a1 = 1.0 / (1.0 + g * (g + sec.k));
        sec.a2 = g * sec.a1;
        sec.a3 = g * sec.a2;
    }
}

// One section's step on every lane of V, the same operations in the same order whatever the
// width, so each lane gives the same bits. Returns m1 and m2 for the output: a high-pass
// section gives v - k m1 - m2, a low-pass one m2.
// Guarded (libre = false): a section whose state reaches the runaway bound restarts from
// rest. Free: only tiny states are flushed, and the largest state is kept in pire; the steps
// since the last check are valid if pire stayed below the bound, and are run again guarded
// otherwise. A NaN or infinite state needs a finite one at the bound first (the input is
// finite and below 1e6, every coefficient is below 7), so pire sees every case.
template <bool libre, typename V>
inline __attribute__ ((always_inline)) void avancer (V const& v, V& p, V& q, V const& a1, V const& a2, V const& a3,
                                                     V& m1, V& m2, V const& grand, V& pire) noexcept
{
    typedef decltype (v < v) Masque;
    const Masque sansSigne = Masque {} + 0x7fffffffffffffffLL;
    const V infime = V {} + 1e-25;
    const V m3 = v - q;
    m1 = a1 * p + a2 * m3;
    m2 = q + a2 * p + a3 * m3;
    const V np = 2.0 * m1 - p;
    const V nq = 2.0 * m2 - q;
    const V ap = (V) ((Masque) np & sansSigne), aq = (V) ((Masque) nq & sansSigne);
    if (libre)
    {
        pire = ap > pire ? ap : pire;
        pire = aq > pire ? aq : pire;
        p = (V) ((Masque) np & (ap >= infime));
        q = (V) ((Masque) nq & (aq >= infime));
    }
    else
    {
        const Masque sain = (ap < grand) & (aq < grand);   // false for NaN too
        p = (V) ((Masque) np & (sain & (ap >= infime)));
        q = (V) ((Masque) nq & (sain & (aq >= infime)));
    }
}

// One sample of both channels through the four sections, guarded, for a path whose
// coefficients may move from one sample to the next.
inline __attribute__ ((always_inline)) Paire filtrer (Paire v, Section const (&sections)[nbSections], Paire (&p)[nbSections],
                                                      Paire (&q)[nbSections], Paire const& grand) noexcept
{
    for (int s = 0; s < nbSections; ++s)
    {
        const Section& sec = sections[s];
        const Paire a1 = { sec.a1, sec.a1 }, a2 = { sec.a2, sec.a2 }, a3 = { sec.a3, sec.a3 };
        Paire m1, m2, pire;
        avancer<false> (v, p[s], q[s], a1, a2, a3, m1, m2, grand, pire);
        if (s < 2)
        {
            const Paire k = { sec.k, sec.k };
            v = v - k * m1 - m2;
        }
        else
            v = m2;
    }
    return v;
}

// Both channels' four sections with fixed coefficients, advanced one step at a time so that
// other work can share the loop. At step t section s works on sample t - s: the eight
// chains are independent within a step and fill two vectors (high-pass sections 0,1 and
// low-pass sections 2,3). Step t reads sample t of e0, e1 and writes sample t - 3 of s0, s1.
// The first and last three steps of a packet leave the sections with no sample untouched.
struct Pipeline
{
    typedef decltype (Quad {} < Quad {}) Masque4;

    Quad a1h, a1b, a2h, a2b, a3h, a3b, kh, grand;
    Quad ph, qh, pb, qb, sh {}, sb {}, pire {};

    inline __attribute__ ((always_inline)) Pipeline (Section const (&sec)[nbSections], Paire const (&ep)[nbSections],
                                                     Paire const (&eq)[nbSections], double borne) noexcept
        : a1h { sec[0].a1, sec[0].a1, sec[1].a1, sec[1].a1 }, a1b { sec[2].a1, sec[2].a1, sec[3].a1, sec[3].a1 },
          a2h { sec[0].a2, sec[0].a2, sec[1].a2, sec[1].a2 }, a2b { sec[2].a2, sec[2].a2, sec[3].a2, sec[3].a2 },
          a3h { sec[0].a3, sec[0].a3, sec[1].a3, sec[1].a3 }, a3b { sec[2].a3, sec[2].a3, sec[3].a3, sec[3].a3 },
          kh { sec[0].k, sec[0].k, sec[1].k, sec[1].k }, grand { borne, borne, borne, borne },
          ph { ep[0][0], ep[0][1], ep[1][0], ep[1][1] }, qh { eq[0][0], eq[0][1], eq[1][0], eq[1][1] },
          pb { ep[2][0], ep[2][1], ep[3][0], ep[3][1] }, qb { eq[2][0], eq[2][1], eq[3][0], eq[3][1] }
    {
    }

    inline __attribute__ ((always_inline)) void rendre (Paire (&ep)[nbSections], Paire (&eq)[nbSections]) const noexcept
    {
        ep[0] = Paire { ph[0], ph[1] };
        ep[1] = Paire { ph[2], ph[3] };
        eq[0] = Paire { qh[0], qh[1] };
        eq[1] = Paire { qh[2], qh[3] };
        ep[2] = Paire { pb[0], pb[1] };
        ep[3] = Paire { pb[2], pb[3] };
        eq[2] = Paire { qb[0], qb[1] };
        eq[3] = Paire { qb[2], qb[3] };
    }

    // Every section busy.
    template <bool libre>
    inline __attribute__ ((always_inline)) void pas (int t, double const* e0, double const* e1, double* s0, double* s1) noexcept
    {
        const Quad vh = { e0[t], e1[t], sh[0], sh[1] };
        const Quad vb = { sh[2], sh[3], sb[0], sb[1] };
        Quad m1, m2;
        avancer<libre> (vh, ph, qh, a1h, a2h, a3h, m1, m2, grand, pire);
        sh = vh - kh * m1 - m2;
        avancer<libre> (vb, pb, qb, a1b, a2b, a3b, m1, m2, grand, pire);
        sb = m2;
        s1[t - 3] = sb[3];   // a mono detector passes one array twice: its own lane is written last
        s0[t - 3] = sb[2];
    }

    // The first and last three steps of a packet of n samples, guarded.
    inline __attribute__ ((always_inline)) void pasMasque (int t, int n, double const* e0, double const* e1, double* s0,
                                                           double* s1) noexcept
    {
        const Quad vh = { e0[t], e1[t], sh[0], sh[1] };
        const Quad vb = { sh[2], sh[3], sb[0], sb[1] };
        const Masque4 actifH = { -(long long) (t < n), -(long long) (t < n), -(long long) (t >= 1 && t - 1 < n), -(long long) (t >= 1 && t - 1 < n) };
        const Masque4 actifB = { -(long long) (t >= 2 && t - 2 < n), -(long long) (t >= 2 && t - 2 < n),
                                 -(long long) (t >= 3 && t - 3 < n), -(long long) (t >= 3 && t - 3 < n) };
        Quad m1, m2, p = ph, q = qh;
        avancer<false> (vh, p, q, a1h, a2h, a3h, m1, m2, grand, pire);
        garder (actifH, p, ph);
        garder (actifH, q, qh);
        sh = vh - kh * m1 - m2;
        p = pb;
        q = qb;
        avancer<false> (vb, p, q, a1b, a2b, a3b, m1, m2, grand, pire);
        garder (actifB, p, pb);
        garder (actifB, q, qb);
        sb = m2;
        if (t >= 3)
        {
            s1[t - 3] = sb[3];
            s0[t - 3] = sb[2];
        }
    }

    // The same as pasMasque() for a packet of at least three samples, whose first and last
    // three steps have sections with no sample at the same places whatever its length: which
    // ones work is known when compiling (bit 0 the first section of a vector, bit 1 its
    // second). A vector with no section at work is not run: what it would write is read by no
    // section at work before the packet ends.
    template <int actifH, int actifB>
    inline __attribute__ ((always_inline)) void pasRampe (int t, double const* e0, double const* e1, double* s0,
                                                          double* s1) noexcept
    {
        const Quad vh = { e0[t], e1[t], sh[0], sh[1] };
        const Quad vb = { sh[2], sh[3], sb[0], sb[1] };
        Quad m1, m2;
        if constexpr (actifH != 0)
        {
            Quad p = ph, q = qh;
            avancer<false> (vh, p, q, a1h, a2h, a3h, m1, m2, grand, pire);
            garder<actifH> (p, ph);
            garder<actifH> (q, qh);
            sh = vh - kh * m1 - m2;
        }
        if constexpr (actifB != 0)
        {
            Quad p = pb, q = qb;
            avancer<false> (vb, p, q, a1b, a2b, a3b, m1, m2, grand, pire);
            garder<actifB> (p, pb);
            garder<actifB> (q, qb);
            sb = m2;
        }
        if (t >= 3)
        {
            s1[t - 3] = sb[3];
            s0[t - 3] = sb[2];
        }
    }

    // Free steps are valid if no state reached the bound since the last call.
    inline __attribute__ ((always_inline)) bool valide() noexcept
    {
        const double borne = grand[0];
        const bool ok = (pire[0] < borne) & (pire[1] < borne) & (pire[2] < borne) & (pire[3] < borne);
        pire = Quad {};
        return ok;
    }

private:
    // Inactive lanes keep their state.
    static inline __attribute__ ((always_inline)) void garder (Masque4 const& actif, Quad const& neuf, Quad& etat) noexcept
    {
        etat = (Quad) (((Masque4) neuf & actif) | ((Masque4) etat & ~actif));
    }

    template <int actif>
    static inline __attribute__ ((always_inline)) void garder (Quad const& neuf, Quad& etat) noexcept
    {
        if constexpr (actif == 3)
            etat = neuf;
        else
        {
            constexpr long long a = actif & 1 ? -1 : 0, b = actif & 2 ? -1 : 0;
            garder (Masque4 { a, a, b, b }, neuf, etat);
        }
    }
};

} // namespace gate::etages
