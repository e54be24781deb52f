/*
 * Carries frames over a TCP socket, each an 8-byte header followed by its payload. connecter or
 * adopter installs the socket and demarrer starts the thread, whose run loop reads frames and
 * passes them to livrer, which calls surTrame directly or queues the frame for the message thread.
 * The shared Garde holds the queue's counters and a pointer back to the link, so queued frames can
 * outlive it. A failed write or read ends the link, and run reports the loss through surPerte.
 */
#include "reseau/liaison.h"

#include "reseau/messages.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace quilmar::reseau
{
namespace
{
// A peer that stops reading for this long is treated as gone.
constexpr int delaiEcritureMs = 500;
} // namespace

// Connecting to a loopback port where nobody listens can succeed if the system picks that same
// port as the source: a socket from 47862 to 47862 is talking to itself. Equal addresses and ports
// at both ends reveal it; if either end cannot be read, the answer is false.
bool connecteASoiMeme (int descripteur) noexcept
{
    sockaddr_storage local {}, distant {};
    socklen_t tl = sizeof (local), td = sizeof (distant);
    if (getsockname (descripteur, reinterpret_cast<sockaddr*> (&local), &tl) != 0
        || getpeername (descripteur, reinterpret_cast<sockaddr*> (&distant), &td) != 0)
        return false;
    if (local.ss_family != distant.ss_family)
        return false;
    if (local.ss_family == AF_INET)
    {
        auto const& a = reinterpret_cast<sockaddr_in const&> (local);
        auto const& b = reinterpret_cast<sockaddr_in const&> (distant);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (local.ss_family == AF_INET6)
    {
        auto const& a = reinterpret_cast<sockaddr_in6 const&> (local);
        auto const& b = reinterpret_cast<sockaddr_in6 const&> (distant);
        return a.sin6_port == b.sin6_port && std::memcmp (&a.sin6_addr, &b.sin6_addr, sizeof (a.sin6_addr)) == 0;
    }
    return false;
}

Liaison::Liaison (bool filMessages)
    : juce::Thread ("Quilmar liaison"), surFilMessages (filMessages), garde (std::make_shared<Garde>())
{
    garde->liaison = this;
}

Liaison::~Liaison()
{
    {
        // Waits for a delivery in progress, then makes the frames still queued find a null link
        // and do nothing.
        std::lock_guard<std::mutex> verrou (garde->m);
        garde->liaison = nullptr;
    }
    // Comes before the close so that run sees a requested stop when its read fails, and does not
    // call surPerte.
    signalThreadShouldExit();
    if (socket != nullptr)
        socket->close();   // unblocks a pending read
    stopThread (4000);
}

bool Liaison::connecter (juce::String const& hote, int port, int delaiMs)
{
    // An object carries one socket in its life: after a loss, a new Liaison is needed.
    if (socket != nullptr || port < 1 || port > 65535)
        return false;
    auto s = std::make_unique<juce::StreamingSocket>();
    if (! s->connect (hote, port, delaiMs))
        return false;
    // Taken for a hub, such a link would hold the hub's port and answer nobody.
    if (connecteASoiMeme (s->getRawSocketHandle()))
        return false;
    socket = std::move (s);
    demarrer();
    return true;
}

void Liaison::adopter (std::unique_ptr<juce::StreamingSocket> s)
{
    if (socket != nullptr || s == nullptr)
        return;
    socket = std::move (s);
    demarrer();
}

void Liaison::demarrer()
{
    const int fd = socket->getRawSocketHandle();
    // 500 ms becomes 0 s and 500000 µs. The limit applies to each send call, so a slow peer that
    // keeps reading is not cut off.
    timeval delai { delaiEcritureMs / 1000, (delaiEcritureMs % 1000) * 1000 };
    setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &delai, sizeof (delai));
#ifdef SO_NOSIGPIPE
    // Writing to a closed peer would otherwise raise SIGPIPE, which by default ends the whole
    // process; where MSG_NOSIGNAL exists, envoyer passes it for the same purpose.
    int un = 1;
    setsockopt (fd, SOL_SOCKET, SO_NOSIGPIPE, &un, sizeof (un));
#endif
    // Set before the thread starts, or it could overwrite the false that run stores on an
    // immediate loss.
    active = true;
    startThread (juce::Thread::Priority::low);
}

// The shutdown also wakes the reading thread, whose next read fails, so a loss seen by a writer
// still reaches surPerte through run.
void Liaison::couper() noexcept
{
    active = false;
    // Shut down, never close: another thread may be about to write on this descriptor.
    if (socket != nullptr)
        ::shutdown (socket->getRawSocketHandle(), SHUT_RDWR);
}

// Takes no lock: callers must send one at a time, as Membre does under verrouReseau, or partial
// writes from two frames could interleave.
bool Liaison::envoyer (juce::MemoryBlock const& t)
{
    if (socket == nullptr || ! active.load())
        return false;
#ifdef MSG_NOSIGNAL
    constexpr int drapeaux = MSG_NOSIGNAL;
#else
    constexpr int drapeaux = 0;
#endif
    const int fd = socket->getRawSocketHandle();
    auto const* p = static_cast<char const*> (t.getData());
    size_t fait = 0;
    while (fait < t.getSize())
    {
        const auto n = ::send (fd, p + fait, t.getSize() - fait, drapeaux);
        if (n > 0)
            fait += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
        {
            // Part of a frame went out: the stream can no longer be read, so end the link.
            couper();
            return false;
        }
    }
    return true;
}

bool Liaison::lireTout (void* destination, int nombre)
{
    return socket->read (destination, nombre, true) == nombre;
}

void Liaison::run()
{
    while (! threadShouldExit())
    {
        // The 100 ms limit lets the loop notice a stop request on a silent link.
        const int pret = socket->waitUntilReady (true, 100);
        if (pret == 0)
            continue;
        if (pret < 0)
            break;

        juce::uint8 entete[8];
        if (! lireTout (entete, 8))
            break;
        const auto magique = juce::ByteOrder::littleEndianInt (entete);
        const auto taille = juce::ByteOrder::littleEndianInt (entete + 4);
        // A wrong marker or an excessive size means the frame boundaries cannot be relied on, so
        // the link ends before any payload is allocated.
        if (magique != magie || taille > tailleMaxTrame)
            break;
        if (taille == 0)
            continue;

        juce::MemoryBlock charge ((size_t) taille);
        if (! lireTout (charge.getData(), (int) taille))
            break;
        livrer (std::move (charge));
    }

    if (! threadShouldExit())
    {
        couper();
        if (surPerte)
            surPerte();
    }
}

// One frame on its way to the message thread. Its place in the budget is given back when
// it is gone, whether it was delivered or dropped with the message queue.
struct Liaison::EnAttente
{
    std::shared_ptr<Garde> garde;
    juce::MemoryBlock charge;

    ~EnAttente()
    {
        {
            std::lock_guard<std::mutex> verrou (garde->m);
            --garde->trames;
            garde->octets -= charge.getSize();
        }
        garde->place.notify_all();
    }
};

void Liaison::livrer (juce::MemoryBlock&& charge)
{
    if (! surFilMessages)
    {
        if (surTrame)
            surTrame (charge);
        return;
    }

    // Taken before the move below. The destructor of EnAttente subtracts the payload's size, so
    // the payload must not be resized once counted.
    const auto taille = charge.getSize();
    {
        std::unique_lock<std::mutex> verrou (garde->m);
        auto plein = [&] {
            // An empty queue accepts a frame of any size; without that test, one larger than
            // attenteMaxOctets would wait forever.
            return garde->trames > 0
                   && (garde->trames >= attenteMaxTrames || garde->octets + taille > attenteMaxOctets);
        };
        while (plein())
        {
            if (threadShouldExit())
                return;
            // Waiting here stops the reading, which in time slows the sender. A stop request does
            // not signal this condition, hence the check every 50 ms; a frame abandoned that way
            // has not been counted.
            garde->place.wait_for (verrou, std::chrono::milliseconds (50));
        }
        ++garde->trames;
        garde->octets += taille;
        garde->tramesMax = std::max (garde->tramesMax, garde->trames);
    }

    auto trame = std::make_shared<EnAttente>();
    trame->garde = garde;
    trame->charge = std::move (charge);
    juce::MessageManager::callAsync ([trame] {
        // Held through the delivery so the link cannot be destroyed under it. The handler must
        // therefore not destroy the link or call plusLongueAttente, which take the same mutex. The
        // lambda's own hold on trame outlasts this lock, so the destructor of EnAttente can lock
        // again.
        std::lock_guard<std::mutex> verrou (trame->garde->m);
        if (auto* l = trame->garde->liaison; l != nullptr && l->surTrame)
            l->surTrame (trame->charge);
    });
}

int Liaison::plusLongueAttente() const
{
    std::lock_guard<std::mutex> verrou (garde->m);
    return garde->tramesMax;
}

} // namespace quilmar::reseau
