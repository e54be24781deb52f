/*
 * Pins the text of a level: rounded to the nearest half decibel, halves away from zero, comma as
 * decimal mark, and no sign on zero.
 */
#include <gtest/gtest.h>

#include "gate/decibels.h"

#include <string>

namespace
{
std::string utf8 (juce::String const& s) { return s.toStdString(); }
} // namespace

TEST (EnDb, DemiDecibelVirguleEtVraiMoins)
{
    struct Cas { double db; const char* texte; };
    // -42.3 doubles to -84.6, rounds to -85 and reads 42,5. The literals are split because a hex
    // escape would swallow the digits that follow.
    for (auto c : { Cas { -42.3, "\xe2\x88\x92" "42,5 dB" }, Cas { -42.2, "\xe2\x88\x92" "42 dB" },
                    Cas { 0.2, "0 dB" }, Cas { -0.2, "0 dB" }, Cas { -0.0, "0 dB" },
                    Cas { -0.3, "\xe2\x88\x92" "0,5 dB" }, Cas { 6.0, "6 dB" }, Cas { 6.25, "6,5 dB" },
                    Cas { -6.25, "\xe2\x88\x92" "6,5 dB" }, Cas { -78.3, "\xe2\x88\x92" "78,5 dB" },
                    Cas { -100.0, "\xe2\x88\x92" "100 dB" }, Cas { -200.0, "\xe2\x88\x92" "200 dB" } })
    {
        SCOPED_TRACE (c.db);
        EXPECT_EQ (utf8 (gate::enDb (c.db)), std::string (c.texte));
    }
}
