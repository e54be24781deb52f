#pragma once

// The largest of the last W values, for values that are never negative (peaks): the
// lookahead window the gate hears.

#include <algorithm>
#include <vector>

namespace gate::etages
{
// Van Herk / Gil-Werman in blocks of W: the window is the current block's running maximum
// joined with the previous block's suffix maximum. Constant work per sample, no
// data-dependent branches. Before the first W values the missing ones count as zero.
class MaximumGlissant
{
public:
    // What a loop carries from one value to the next, a plain copy that stays in registers;
    // given back with garder().
    struct Curseur
    {
        double* pics;
        double* suffixes;
        int largeur;
        int pos;
        double prefixe;

        inline __attribute__ ((always_inline)) double pousser (double x) noexcept
        {
            pics[pos] = x;
            double p = prefixe;   // a local: the field's address is not taken, so it stays in a register
            p = pos == 0 ? x : std::max (p, x);
            prefixe = p;
            const double m = std::max (suffixes[pos + 1], p);
            if (++pos == largeur)
            {
                for (int k = largeur - 1; k >= 0; --k)
                    suffixes[k] = std::max (pics[k], suffixes[k + 1]);
                pos = 0;
            }
            return m;
        }
    };

    // Allocates: not on the audio thread.
    void preparer (int largeur)
    {
        W = std::max (1, largeur);
        pics.assign ((size_t) W, 0.0);
        suffixes.assign ((size_t) W + 1, 0.0);
        pos = 0;
        prefixe = 0;
    }

    inline __attribute__ ((always_inline)) Curseur curseur() noexcept { return { pics.data(), suffixes.data(), W, pos, prefixe }; }
    inline __attribute__ ((always_inline)) void garder (Curseur const& c) noexcept
    {
        pos = c.pos;
        prefixe = c.prefixe;
    }

    int largeur() const noexcept { return W; }

private:
    // All values are magnitudes, so a zero-filled previous block is the same as an empty window.
    std::vector<double> pics, suffixes;
    int W = 0, pos = 0;
    double prefixe = 0;
};

} // namespace gate::etages
