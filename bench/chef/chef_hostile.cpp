// The built console hub in its own process, as hostile peers meet it: ten thousand links
// that never say hello, twenty members that never read while "regler tous" is typed 3 000
// times, then a flood of large frames. Prints the hub's threads, resident memory and processor
// time, and how long typed commands take to be answered.
//     build/bench/bench_chef_hostile [port]      (default 42000)
#include "commun/francais.h"
#include "reseau/messages.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace quilmar::reseau;

// In milliseconds with a fraction; the deadlines and durations below are differences between two
// of these readings.
double maintenant() { return juce::Time::getMillisecondCounterHiRes(); }
void dormir (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }
using quilmar::francais::fr;
using quilmar::francais::nombre;
void ecrire (juce::String const& t) { std::printf ("%s\n", t.toRawUTF8()); std::fflush (stdout); }

// The hub's process: its standard input to type on, its output read and counted.
class Hub
{
public:
    // Starts the hub with both pipes in place of its terminal, then the thread that reads its
    // output. That thread starts last because lire() uses sortie from its first instruction.
    explicit Hub (int port)
    {
        int entreeTube[2], sortieTube[2];
        if (::pipe (entreeTube) != 0 || ::pipe (sortieTube) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            ::dup2 (entreeTube[0], 0);
            ::dup2 (sortieTube[1], 1);
            // If the child kept its copy of entreeTube[1], its own standard input would never
            // reach an end, even after this process closes the pipe.
            for (int fd : { entreeTube[0], entreeTube[1], sortieTube[0], sortieTube[1] })
                ::close (fd);
            // execl returns only on failure; _exit then ends the child without running the exit
            // handlers or flushing the output buffers copied from the parent.
            const auto p = std::to_string (port);
            ::execl (VANTELOR_CHEF, "vantelor-chef", "--port", p.c_str(), (char*) nullptr);
            ::_exit (127);
        }
        ::close (entreeTube[0]);
        ::close (sortieTube[1]);
        entree = entreeTube[1];
        // Since this process has just closed its copy of the write end, read() in lire() reports
        // the end once the hub is gone, and that stops the reader thread.
        sortie = sortieTube[0];
        lecteur = std::thread ([this] { lire(); });
    }
    // The order matters: ask the hub to quit, reap it, join the reader, and only then close the
    // descriptor the reader was using.
    ~Hub()
    {
        taper ("quitter\n");
        ::close (entree);
        const double fin = maintenant() + 5000;
        int etat = 0;
        // With WNOHANG, 0 means still running. After 5 s the hub is killed, and the blocking
        // waitpid collects it so that no zombie remains.
        while (::waitpid (pid, &etat, WNOHANG) == 0)
        {
            if (maintenant() > fin)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &etat, 0);
                break;
            }
            dormir (20);
        }
        lecteur.join();
        ::close (sortie);
    }

    bool attendrePret (int delaiMs)
    {
        const double fin = maintenant() + delaiMs;
        while (! pret.load() && maintenant() < fin)
            dormir (10);
        return pret.load();
    }

    // Blocks while the pipe is full, so a long text goes in only as fast as the hub reads it. A
    // write may also take just part of the text, hence the running offset.
    void taper (std::string const& t)
    {
        for (size_t fait = 0; fait < t.size();)
        {
            const auto n = ::write (entree, t.data() + fait, t.size() - fait);
            if (n <= 0)
                return;
            fait += (size_t) n;
        }
    }

    // From /proc: "Threads", "VmRSS" (kB), and processor time in ms.
    long statut (char const* cle) const
    {
        // The key must start the line and end with the colon. stol skips the blanks and stops at
        // the unit: "VmRSS:   20480 kB" gives 20480, which rssMo() turns into 20. A missing key
        // gives -1.
        std::ifstream f ("/proc/" + std::to_string (pid) + "/status");
        std::string ligne;
        const std::string k = std::string (cle) + ":";
        while (std::getline (f, ligne))
            if (ligne.rfind (k, 0) == 0)
                return std::stol (ligne.substr (k.size()));
        return -1;
    }
    long fils() const { return statut ("Threads"); }
    long rssMo() const { return statut ("VmRSS") / 1024; }
    // Processor time of all the hub's threads since it started, user and system together. The
    // kernel counts in ticks: at 100 a second, 250 ticks make 2500 ms.
    double cpuMs() const
    {
        std::ifstream f ("/proc/" + std::to_string (pid) + "/stat");
        std::string tout;
        std::getline (f, tout);
        // The process name sits in parentheses and may itself hold spaces or a parenthesis, so
        // splitting starts after the last one. champs[0] is then field 3 of the line, and field n
        // is champs[n - 3].
        const auto apres = tout.substr (tout.rfind (')') + 2);
        std::vector<std::string> champs;
        size_t i = 0;
        while (champs.size() < 15)
        {
            const auto j = apres.find (' ', i);
            champs.push_back (apres.substr (i, j - i));
            i = j + 1;
        }
        // utime and stime are the 14th and 15th fields of the line, 12th and 13th after the name
        return (std::stod (champs[11]) + std::stod (champs[12])) * 1000.0 / (double) ::sysconf (_SC_CLK_TCK);
    }

    // Written by the reader thread while main() and latence() poll the replies from another, hence
    // atomic.
    std::atomic<long> reponses { 0 }, coupes { 0 }, octets { 0 };

private:
    // Body of the reader thread: cuts the output into lines and sorts each into at most one of
    // three kinds, until the pipe ends.
    void lire()
    {
        std::string reste;
        char tampon[65536];
        for (;;)
        {
            const auto n = ::read (sortie, tampon, sizeof (tampon));
            if (n <= 0)
                return;
            octets += n;
            reste.append (tampon, (size_t) n);
            // A read can stop in mid-line. With "ab\ncd", the line "ab" is handled, debut becomes
            // 3, and "cd" stays in reste to be completed by the next read.
            size_t debut = 0;
            for (auto fin = reste.find ('\n'); fin != std::string::npos; fin = reste.find ('\n', debut))
            {
                const auto ligne = reste.substr (debut, fin - debut);
                if (ligne.rfind ("\xc2\xbb regler envoy", 0) == 0)   // "» ", the mark of a reply
                    ++reponses;
                else if (ligne.find ("(parti)") != std::string::npos && ligne.find ("coup") != std::string::npos)
                    ++coupes;
                else if (ligne.find ("127.0.0.1:") != std::string::npos)
                    pret = true;
                debut = fin + 1;
            }
            reste.erase (0, debut);
        }
    }

    pid_t pid = -1;
    int entree = -1, sortie = -1;
    std::thread lecteur;
    std::atomic<bool> pret { false };
};

// Gives a connected socket that the caller must close, or -1. The kernel completes a connection
// before the hub accepts it, so success does not show that the hub has seen the link.
int relier (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0)
        return fd;
    if (fd >= 0)
        ::close (fd);
    return -1;
}

// True means the kernel took the whole frame, not that the hub read it. It blocks when the buffers
// are full; MSG_NOSIGNAL turns a cut link into a false return instead of a signal that would end
// the bench.
bool envoyer (int fd, juce::String const& json)
{
    const auto t = trame (json);
    auto const* p = static_cast<char const*> (t.getData());
    for (size_t fait = 0; fait < t.getSize();)
    {
        const auto n = ::send (fd, p + fait, t.getSize() - fait, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        fait += (size_t) n;
    }
    return true;
}

// Callers pass distinct ids: "51130" to "511319" for the twenty members, "f100d" for the flood.
juce::String bonjour (juce::String const& id)
{
    return versJson (objet ({ { "type", "bonjour" }, { "id", id }, { "plugin", "Vantelor" }, { "role", "plugin" },
                              { "version", "1.0.0" }, { "piste", "Banc" }, { "logiciel", "Banc" },
                              { "parametres", juce::var (juce::Array<juce::var>()) } }));
}

// True when the other end has closed (nothing to read but the end).
bool fermee (int fd)
{
    // A zero timeout makes this a glance: nothing pending means still open. Pending data also
    // counts as open, and up to 4096 bytes of it are consumed.
    pollfd p { fd, POLLIN, 0 };
    if (::poll (&p, 1, 0) <= 0)
        return false;
    char c[4096];
    return ::recv (fd, c, sizeof (c), MSG_DONTWAIT) <= 0;
}

// Time until the hub has answered one more typed command.
double latence (Hub& hub, std::string const& commande)
{
    // Read before typing, so that a very quick reply is not missed. Any new reply ends the wait,
    // so earlier commands must already be answered; a result near 20000 means none came.
    const long avant = hub.reponses.load();
    const double t = maintenant();
    hub.taper (commande);
    while (hub.reponses.load() == avant && maintenant() - t < 20000)
        std::this_thread::yield();
    return maintenant() - t;
}

// Takes a copy because it sorts. For an even count the median is the upper middle value: index 25
// out of 50.
juce::String resume (std::vector<double> ms)
{
    if (ms.empty())
        return "-";
    std::sort (ms.begin(), ms.end());
    return nombre (ms[ms.size() / 2], 2) + fr (" ms (médiane), ") + nombre (ms.back(), 1) + " ms (max) sur "
           + juce::String ((int) ms.size());
}
} // namespace

int main (int argc, char* argv[])
{
    const int port = argc > 1 ? std::atoi (argv[1]) : 42000;
    // Ten thousand sockets need a higher limit on open files. It is set before the Hub is built
    // because the child inherits it; if the hard limit is lower, fewer links open and the report
    // shows how many.
    rlimit r {};
    getrlimit (RLIMIT_NOFILE, &r);
    r.rlim_cur = std::min<rlim_t> (r.rlim_max, 30000);
    setrlimit (RLIMIT_NOFILE, &r);

    Hub hub (port);
    if (! hub.attendrePret (5000))
    {
        std::fprintf (stderr, "bench_chef_hostile : le chef ne démarre pas sur le port %d\n", port);
        return 1;
    }
    ecrire ("vantelor-chef au repos : " + juce::String (hub.fils()) + " fils, " + juce::String (hub.rssMo()) + " Mo");

    // 1. Ten thousand links that never say hello.
    {
        std::vector<int> muets;
        const double t0 = maintenant();
        for (int i = 0; i < 10000; ++i)
            if (const int fd = relier (port); fd >= 0)
                muets.push_back (fd);
        const double connexions = maintenant() - t0;
        long filsMax = hub.fils();
        const double cpu0 = hub.cpuMs(), t1 = maintenant();
        for (int i = 0; i < 20; ++i)
        {
            dormir (100);
            filsMax = std::max (filsMax, hub.fils());
        }
        // Share of one core: 100 ms of processor time over 2000 ms gives 5 %, and several busy
        // threads can pass 100 %.
        const double cpu = (hub.cpuMs() - cpu0) / (maintenant() - t1) * 100.0;
        // With the 2 s of sampling before it, this wait makes the youngest link about 7.5 s old
        // when fermee() examines it.
        dormir (5500);
        int fermes = 0;
        for (int fd : muets)
            fermes += fermee (fd) ? 1 : 0;
        ecrire (juce::String (muets.size()) + " liens sans bonjour ouverts en " + nombre (connexions / 1000.0, 2) + " s : "
                + juce::String (filsMax) + fr (" fils au plus, processeur ") + nombre (cpu, 1) + " %, "
                + juce::String (hub.rssMo()) + " Mo ; " + juce::String (fermes) + fr (" fermés par le chef 5,5 s après"));
        for (int fd : muets)
            ::close (fd);
    }

    // 2. Twenty members that never read, and "regler tous" typed 3 000 times.
    {
        std::vector<int> muets;
        for (int i = 0; i < 20; ++i)
            if (const int fd = relier (port); fd >= 0 && envoyer (fd, bonjour ("5113" + juce::String (i))))
                muets.push_back (fd);
        // Leaves the hub time to handle the twenty hellos before the first command is typed.
        dormir (300);
        const long avant = hub.reponses.load();
        std::string tout;
        // Each command is 22 bytes, so the text is 66 000 bytes, more than the 65 536 a Linux pipe
        // holds by default: taper() returns only after the hub has begun reading.
        for (int i = 0; i < 3000; ++i)
            tout += "regler tous seuil -20\n";
        const double t0 = maintenant();
        hub.taper (tout);
        while (hub.reponses.load() < avant + 3000 && maintenant() - t0 < 60000)
            dormir (1);
        const double duree = maintenant() - t0;
        std::vector<double> ms;
        // Typed one at a time once the backlog is answered, so each delay belongs to its own
        // command.
        for (int i = 0; i < 50; ++i)
            ms.push_back (latence (hub, "regler tous seuil -20\n"));
        ecrire (fr ("20 membres qui ne lisent pas : 3 000 « regler tous » répondus en ") + nombre (duree / 1000.0, 2)
                + " s ; une commande ensuite : " + resume (ms) + " ; " + juce::String (hub.fils()) + " fils");
        for (int fd : muets)
            ::close (fd);
    }

    // 3. A flood of 64 KiB frames of [{}, {}, …], each about 1,3 MB once parsed.
    {
        juce::String vides ("[{}");
        // The 4 leaves room for one more ",{}" and the closing bracket, keeping the text under the
        // limit. With a limit of 16 it grows 3, 6, 9, 12 and ends at 13.
        while (vides.length() + 4 < (int) tailleMaxTrame)
            vides << ",{}";
        vides << "]";
        dormir (300);
        const long rssAvant = hub.rssMo();
        std::atomic<bool> fini { false };
        std::atomic<int> envoyees { 0 };
        // Runs beside the latency measurements below. It borrows local variables by reference, so
        // it must be joined before this block ends.
        std::thread inondation ([&] {
            const int fd = relier (port);
            envoyer (fd, bonjour ("f100d"));
            for (int i = 0; i < 3000 && envoyer (fd, vides); ++i)
                ++envoyees;
            // Raised before the pause, so the measuring loop stops without waiting for it while
            // the link stays open a little longer for the hub to read what is left.
            fini = true;
            dormir (500);
            ::close (fd);
        });
        long rssMax = rssAvant, filsMax = hub.fils();
        std::vector<double> ms;
        const double t0 = maintenant();
        while (! fini.load())
        {
            ms.push_back (latence (hub, "regler tous seuil -20\n"));
            rssMax = std::max (rssMax, hub.rssMo());
            filsMax = std::max (filsMax, hub.fils());
            dormir (100);
        }
        // Taken before the join, which would otherwise add the sender's closing pause.
        const double duree = maintenant() - t0;
        inondation.join();
        ecrire ("inondation : " + juce::String (envoyees.load()) + " trames de 64 Kio en " + nombre (duree / 1000.0, 1) + " s ; RSS "
                + juce::String (rssAvant) + " Mo avant, " + juce::String (rssMax) + " Mo au plus ; " + juce::String (filsMax)
                + " fils au plus ; une commande pendant : " + resume (ms));
    }
    return 0;
}
