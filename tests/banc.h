#pragma once

// Helpers for tests that need the message loop or the studio network.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "reseau/Membre.h"

#include <cstdlib>
#include <functional>

namespace juce
{
// The framework's own step of its message loop (the product is built without modal loops,
// so the public wrapper that runs the loop for a while does not exist).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace banc
{
// Runs the message loop on this (the message) thread until `condition` holds, at most delaiMs.
inline bool pomperJusqua (std::function<bool()> const& condition, int delaiMs)
{
    const double fin = juce::Time::getMillisecondCounterHiRes() + delaiMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > fin)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    return true;
}

inline void pomper (int ms)
{
    pomperJusqua ([] { return false; }, ms);
}

// Six ports of this process's own, chosen from the first test's name among `places` runs of
// six from base, so that parallel test processes never meet each other's hub. Must run
// before any member is built.
inline int ports (int base, int places = 1200)
{
    static const int premier = [base, places] {
        juce::String nom;
        if (auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
            nom << info->test_suite_name() << "." << info->name();
        const int p = base + 6 * (int) ((juce::uint32) nom.hashCode() % (juce::uint32) places);
        setenv ("QUILMAR_PORT_ESSAI", juce::String (p).toRawUTF8(), 1);
        return quilmar::reseau::premierPort();
    }();
    return premier;
}
} // namespace banc
