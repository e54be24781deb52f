/*
 * Checks that numbers come out the French way: comma for decimals, U+2212 for minus, no grouping
 * of thousands, no sign on a value that rounds to zero, and a negative count of decimals taken as
 * zero.
 */
#include "commun/francais.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace quilmar::francais;

TEST (Francais, nombres)
{
    struct Cas
    {
        double v;
        int decimales;
        char const* attendu;
    };
    const Cas cas[] = {
        { -42.5, 1, "\u221242,5" },
        { 12.0, 1, "12,0" },
        { 0.0, 1, "0,0" },
        { -0.0, 1, "0,0" },
        { -0.04, 1, "0,0" },     // rounds to zero: no sign
        { -0.05, 1, "\u22120,1" },   // stored a hair beyond 0.05, so it rounds away
        { 2.5, 0, "2" },
        { -1.25, 2, "\u22121,25" },
        { 1234567.0, 0, "1234567" },
        { 1.0, -3, "1" },
    };
    for (auto const& c : cas)
        EXPECT_EQ (nombre (c.v, c.decimales), fr (c.attendu)) << c.v << " " << c.decimales;
    // DBL_MAX has 309 digits before the decimal point; the minus sign makes 310 characters.
    EXPECT_EQ (nombre (-DBL_MAX, 0).length(), 310);
    EXPECT_EQ (ecrit ("-3.5 dB"), fr ("\u22123,5 dB"));
}
