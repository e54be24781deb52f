// The plug-in's message thread on Linux, waiting instead of polling; linked into the LV2 and
// VST3 binaries, whose wrappers call it in place of the framework's step (cmake/fil_messages.cmake).
//
// On that thread it waits in poll() on the descriptors the framework registered (its message
// queue's socket, the X connection) and hands the ready ones to the framework's callbacks. The
// framework's own waiting step is not used: it polls while holding its run loop's lock, and the
// VST3 wrapper reads the descriptor list under that lock when an editor's view attaches, from
// the host's GUI thread, which would then wait up to 2 s. The framework's listener for changes
// to the list is not joined either: its list of listeners has no lock, and the VST3 wrapper
// joins it from the host's thread. The list is read again at each wake instead, and at least
// once a second, so a descriptor registered meanwhile is heard within a second (in practice
// both are registered before the loop starts).
//
// A stop (the wrapper's stop(), a host taking the loop over) tells the thread to exit, which
// writes to an eventfd the wait also watches: stopping never waits for that second.
//
// Anywhere else (a host driving the loop, as through the LV2 editor's idle call) it is the
// framework's step, which never waits.

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
bool vantelor_etapeDuFilDeMessages (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The name the framework gives its plug-in message thread (checked by cmake/fil_messages.cmake).
constexpr char const* NOM_DU_FIL = "JUCE Plugin Message Thread";

// Wakes the wait when its thread is told to exit.
struct Reveil final : juce::Thread::Listener
{
    Reveil() : fd (eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Reveil() override { close (fd); }

    void exitSignalSent() override
    {
        const std::uint64_t un = 1;
        [[maybe_unused]] auto n = write (fd, &un, sizeof un);
    }

    void vider()
    {
        std::uint64_t compte = 0;
        [[maybe_unused]] auto n = read (fd, &compte, sizeof compte);
    }

    const int fd;
};

bool attendrePuisDistribuer (juce::Thread& fil)
{
    static Reveil reveil;
    fil.addListener (&reveil);
    const struct Retrait
    {
        juce::Thread& ecoute;
        ~Retrait() { ecoute.removeListener (&reveil); }
    } retrait { fil };

    std::vector<pollfd> attente;
    while (! fil.threadShouldExit())
    {
        attente.assign (1, { reveil.fd, POLLIN, 0 });
        for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            attente.push_back ({ fd, POLLIN, 0 });

        if (poll (attente.data(), (nfds_t) attente.size(), 1000) <= 0)
            continue;
        if (attente[0].revents != 0)
            reveil.vider();

        bool distribue = false;
        for (std::size_t i = 1; i < attente.size(); ++i)
        {
            if (attente[i].revents != 0)
            {
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (attente[i].fd);
                distribue = true;
            }
        }
        if (distribue)
            return true;
    }
    // Asked to exit: the thread's loop ends at once, without its 1 ms nap.
    return true;
}
} // namespace

bool juce::vantelor_etapeDuFilDeMessages (bool returnIfNoPendingMessages)
{
    auto* fil = Thread::getCurrentThread();
    if (fil == nullptr || fil->getThreadName() != NOM_DU_FIL)
        return dispatchNextMessageOnSystemQueue (returnIfNoPendingMessages);
    return attendrePuisDistribuer (*fil);
}
