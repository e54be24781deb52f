/*
 * One lock-free atomic carries the latest signal number from the handler, or from interrompre(),
 * to whoever polls interruption().
 */
#include "outils/rendu/interruption.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace rendu
{
namespace
{
std::atomic<int> recu { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the handler must not lock");

extern "C" void noter (int signal) { recu.store (signal, std::memory_order_relaxed); }
} // namespace

void installerInterruptions()
{
    struct sigaction action {};
    action.sa_handler = noter;
    sigemptyset (&action.sa_mask);
    // SA_RESETHAND restores the default action after the first delivery; SA_RESTART lets many
    // interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = (int) (SA_RESETHAND | SA_RESTART);
    for (int s : { SIGINT, SIGTERM, SIGHUP })
        sigaction (s, &action, nullptr);
}

int interruption() { return recu.load (std::memory_order_relaxed); }

void interrompre (int signal) { recu.store (signal, std::memory_order_relaxed); }
} // namespace rendu
