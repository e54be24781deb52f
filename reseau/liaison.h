#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace quilmar::reseau
{
// True when the connected socket's two ends are the same address and port: a connect to a
// port inside the system's ephemeral range, with nobody listening, can be given that very
// port as its source and then talks to itself.
bool connecteASoiMeme (int descripteur) noexcept;

// One TCP link carrying frames (magic number, length, payload). It reads like the framework's
// interprocess connection, but whatever the other end sends is treated as hostile: a wrong
// magic number or a length above tailleMaxTrame ends the link before anything is allocated,
// a frame cut short is never delivered, and a write that cannot complete ends the link rather
// than raising SIGPIPE or blocking its caller for long.
class Liaison : private juce::Thread
{
public:
    // surFilMessages: frames are delivered on the message thread, else on the reading thread.
    explicit Liaison (bool surFilMessages);
    // Stops reading and closes; once it returns no callback runs or will run.
    ~Liaison() override;

    bool connecter (juce::String const& hote, int port, int delaiMs);
    // Server side: takes an accepted socket and starts reading.
    void adopter (std::unique_ptr<juce::StreamingSocket>);

    // One frame; false when it could not be written whole (the link is then ended).
    // Callers must not send while another thread destroys the link.
    bool envoyer (juce::MemoryBlock const& trameComplete);

    bool ouverte() const noexcept { return active.load(); }

    // Frames read but not yet handed over on the message thread. When either bound is
    // reached the link stops reading until the message thread has taken one: a peer that
    // sends faster than the host's message thread handles its frames is slowed down by
    // TCP rather than growing the host's memory, and nothing it sent is lost.
    static constexpr int attenteMaxTrames = 32;
    static constexpr size_t attenteMaxOctets = 1 << 20;
    // The most frames that waited at once on this link.
    int plusLongueAttente() const;

    std::function<void (juce::MemoryBlock const&)> surTrame;
    // On the reading thread, once, when the link ends by itself (not when destroyed).
    std::function<void()> surPerte;

private:
    void run() override;
    void demarrer();
    bool lireTout (void* destination, int nombre);
    void livrer (juce::MemoryBlock&& charge);
    void couper() noexcept;

    // Delivery on the message thread checks this, so a frame posted just before the
    // link is destroyed is dropped. It also counts what waits for the message thread.
    struct Garde
    {
        std::mutex m;
        std::condition_variable place;
        Liaison* liaison = nullptr;
        int trames = 0, tramesMax = 0;
        size_t octets = 0;
    };
    struct EnAttente;

    bool const surFilMessages;
    std::shared_ptr<Garde> garde;
    std::unique_ptr<juce::StreamingSocket> socket;
    std::atomic<bool> active { false };
};

} // namespace quilmar::reseau
