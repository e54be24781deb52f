#pragma once

// A raw peer of the console hub on loopback: it says what it likes and reads only when asked.
#include "reseau/messages.h"
#include "../../sanitiseurs.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace essai
{
class Pair
{
public:
    explicit Pair (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0)
        {
            ::close (fd);
            fd = -1;
        }
    }
    ~Pair()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Pair (Pair const&) = delete;
    Pair& operator= (Pair const&) = delete;

    bool relie() const noexcept { return fd >= 0; }

    bool envoyer (juce::String const& json)
    {
        const auto t = quilmar::reseau::trame (json);
        auto const* p = static_cast<char const*> (t.getData());
        for (size_t fait = 0; fait < t.getSize();)
        {
            const auto n = ::send (fd, p + fait, t.getSize() - fait, MSG_NOSIGNAL);
            if (n <= 0 && errno != EINTR)
                return false;
            fait += n > 0 ? (size_t) n : 0;
        }
        return true;
    }

    bool bonjour (juce::String const& id, juce::String const& piste = "Voix", juce::String const& logiciel = "Banc")
    {
        using quilmar::reseau::objet;
        return envoyer (quilmar::reseau::versJson (
            objet ({ { "type", "bonjour" }, { "id", id }, { "plugin", "Vantelor" }, { "role", "plugin" },
                     { "version", "1.0.0" }, { "piste", piste }, { "logiciel", logiciel }, { "parametres", juce::var (juce::Array<juce::var>()) } })));
    }

    // Reads what has come within delaiMs; the byte count, or -1 once the hub closed the link.
    long lire (int delaiMs)
    {
        long total = 0;
        char tampon[65536];
        for (;;)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, total == 0 ? delaiMs : 0) <= 0)
                return total;
            const auto n = ::recv (fd, tampon, sizeof (tampon), 0);
            if (n <= 0)
                return -1;
            total += n;
        }
    }

    // True once the hub has closed this link (within delaiMs).
    bool fermeEnFace (int delaiMs)
    {
        const double fin = juce::Time::getMillisecondCounterHiRes() + delaiMs;
        while (juce::Time::getMillisecondCounterHiRes() < fin)
            if (lire (50) < 0)
                return true;
        return false;
    }

private:
    int fd = -1;
};

// From /proc/self/status: "VmRSS" in MiB, "Threads".
inline long statut (char const* cle)
{
    std::ifstream f ("/proc/self/status");
    std::string ligne;
    while (std::getline (f, ligne))
        if (ligne.rfind (cle, 0) == 0 && ligne[std::string (cle).size()] == ':')
            return std::stol (ligne.substr (std::string (cle).size() + 1));
    return -1;
}
inline long rssMo() { return statut ("VmRSS") / 1024; }

// AddressSanitizer holds freed memory in quarantine and pads every block: resident memory
// then says little about what the code keeps.
inline constexpr bool memoireMesurable = ! sousAddressSanitizer;
inline long fils() { return statut ("Threads"); }
} // namespace essai
