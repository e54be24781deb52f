#pragma once

// Decibels as the user reads them.

#include <juce_core/juce_core.h>

#include "commun/francais.h"

#include <cmath>

namespace gate
{

// "−42,5 dB": nearest half decibel, comma, true minus sign.
inline juce::String enDb (double db)
{
    namespace fr = quilmar::francais;
    const double v = std::round (2.0 * db) / 2.0;
    const bool demi = std::fabs (v - std::round (v)) > 0.01;
    return (v < -0.01 ? fr::moins() : juce::String()) + fr::nombre (std::fabs (v), demi ? 1 : 0) + " dB";
}

} // namespace gate
