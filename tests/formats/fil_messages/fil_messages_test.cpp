// The plug-in's message thread on Linux, made as the LV2 and VST3 wrappers make it: it hands on
// asynchronous calls and timers at once, stops at once however it is stopped, gives the loop to
// a host that drives it without ever waiting there, and never holds up a thread that registers
// a descriptor while it waits. The bounds are far above the expected times and below what a
// wait left to run out (a second, two for the framework's own) would take.

#include <gtest/gtest.h>

// The thread opens the X display, as in the wrappers, which include the X headers so.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// Its step renamed to ours at this file's compilation, as in the wrappers (see CMakeLists.txt).
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace
{
using juce::Thread;

double maintenant() { return juce::Time::getMillisecondCounterHiRes(); }

template <typename F>
double duree (F&& f)
{
    const double debut = maintenant();
    f();
    return maintenant() - debut;
}

constexpr double PROMPT_MS = 500.0;

// What a plug-in instance holds, in the wrappers' order.
struct Instance
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::SharedResourcePointer<juce::MessageThread> fil;
};

// A call posted now: when and on which thread it ran. Shared with the call, which may run after
// the test gave up waiting.
struct Appel
{
    juce::WaitableEvent fait;
    std::atomic<double> arrivee { 0.0 };
    std::atomic<Thread::ThreadID> fil { nullptr };
};

std::shared_ptr<Appel> poster()
{
    auto a = std::make_shared<Appel>();
    juce::MessageManager::callAsync ([a] {
        a->fil = Thread::getCurrentThreadId();
        a->arrivee = maintenant();
        a->fait.signal();
    });
    return a;
}

// Milliseconds until the call ran on `fil`; a failure when it did not within two seconds.
::testing::AssertionResult arriveSur (Thread::ThreadID fil, std::shared_ptr<Appel> const& a, double poste, double& ms)
{
    if (! a->fait.wait (2000))
        return ::testing::AssertionFailure() << "never delivered";
    if (a->fil.load() != fil)
        return ::testing::AssertionFailure() << "delivered on another thread";
    ms = a->arrivee.load() - poste;
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (FilMessages, appelsEtMinuteriesTransmisAussitot)
{
    Instance instance;
    const auto fil = instance.fil->getThreadId();

    // Posted from this thread and from another, at uneven spacings, so most find it asleep.
    double pire = 0.0;
    for (int i = 0; i < 20; ++i)
    {
        Thread::sleep ((i * 7) % 31);
        std::shared_ptr<Appel> a;
        const double poste = maintenant();
        if (i % 2 == 0)
            a = poster();
        else
            std::thread ([&a] { a = poster(); }).join();
        double ms = 0.0;
        ASSERT_TRUE (arriveSur (fil, a, poste, ms)) << "call " << i;
        pire = std::max (pire, ms);
    }
    EXPECT_LT (pire, PROMPT_MS);

    struct Minuterie : juce::Timer
    {
        std::atomic<int> coups { 0 };
        void timerCallback() override { ++coups; }
    };
    auto minuterie = std::make_shared<Minuterie>();
    juce::MessageManager::callAsync ([minuterie] { minuterie->startTimer (10); });
    Thread::sleep (600);
    auto arret = std::make_shared<juce::WaitableEvent>();
    juce::MessageManager::callAsync ([minuterie, arret] {
        minuterie->stopTimer();
        arret->signal();
    });
    ASSERT_TRUE (arret->wait (2000));
    EXPECT_GE (minuterie->coups.load(), 25) << "a 10 ms timer over 0,6 s";
}

// Every way the wrappers stop it: their stop() (a VST3 host's run loop taking over does this),
// a host driving the loop (the LV2 editor), the last instance going. Each finds it asleep.
TEST (FilMessages, sArreteSansAttendre)
{
    std::optional<Instance> instance (std::in_place);
    Thread::sleep (300);
    EXPECT_LT (duree ([&] { instance->fil->stop(); }), PROMPT_MS) << "stop()";
    EXPECT_FALSE (instance->fil->isRunning());
    instance->fil->start();

    Thread::sleep (300);
    std::optional<juce::SharedResourcePointer<juce::HostDrivenEventLoop>> hote;
    EXPECT_LT (duree ([&] { hote.emplace(); }), PROMPT_MS) << "a host takes the loop";
    EXPECT_FALSE (instance->fil->isRunning());
    hote.reset();
    ASSERT_TRUE (instance->fil->isRunning());

    Thread::sleep (300);
    EXPECT_LT (duree ([&] { instance.reset(); }), PROMPT_MS) << "the last instance goes";
}

// The LV2 editor's idle call: the host's thread runs what is pending and is never kept waiting;
// when the host lets go, the plug-in's thread takes the loop back.
TEST (FilMessages, hoteQuiMeneLaBoucle)
{
    Instance instance;
    std::optional<juce::SharedResourcePointer<juce::HostDrivenEventLoop>> hote (std::in_place);

    const double poste = maintenant();
    auto a = poster();
    Thread::sleep (50);
    EXPECT_FALSE (a->fait.wait (0)) << "run by a stopped thread";
    EXPECT_LT (duree ([&] { (*hote)->processPendingEvents(); }), PROMPT_MS);
    double ms = 0.0;
    EXPECT_TRUE (arriveSur (Thread::getCurrentThreadId(), a, poste, ms));
    EXPECT_LT (duree ([&] { (*hote)->processPendingEvents(); }), 100.0) << "nothing pending";

    hote.reset();
    const double reprise = maintenant();
    auto b = poster();
    EXPECT_TRUE (arriveSur (instance.fil->getThreadId(), b, reprise, ms));
    EXPECT_LT (ms, PROMPT_MS);
}

// A descriptor registered from another thread (an editor's, say) while the loop waits: the
// registration is not held up, and the loop hears the descriptor within its second.
TEST (FilMessages, descripteurEnregistrePendantLAttente)
{
    Instance instance;
    int tube[2];
    ASSERT_EQ (pipe (tube), 0);
    auto lu = std::make_shared<Appel>();
    Thread::sleep (300);

    EXPECT_LT (duree ([&] {
                   juce::LinuxEventLoop::registerFdCallback (tube[0], [lu] (int fd) {
                       char c;
                       [[maybe_unused]] auto n = read (fd, &c, 1);
                       lu->fil = Thread::getCurrentThreadId();
                       lu->arrivee = maintenant();
                       lu->fait.signal();
                   });
               }),
               PROMPT_MS)
        << "registering";
    const double ecrit = maintenant();
    ASSERT_EQ (write (tube[1], "x", 1), 1);
    double ms = 0.0;
    EXPECT_TRUE (arriveSur (instance.fil->getThreadId(), lu, ecrit, ms));
    EXPECT_LT (ms, 1000.0 + PROMPT_MS);

    Thread::sleep (300);
    EXPECT_LT (duree ([&] { juce::LinuxEventLoop::unregisterFdCallback (tube[0]); }), PROMPT_MS) << "unregistering";
    close (tube[0]);
    close (tube[1]);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
