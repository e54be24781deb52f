// The hub's sockets: one thread polls the listener and every link; nothing here blocks.
#include "outils/chef/chef_membre.h"

#include "commun/francais.h"
#include "reseau/messages.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace chef
{
namespace
{
#ifdef MSG_NOSIGNAL
// With this flag, a send to a peer that has gone returns an error instead of raising SIGPIPE,
// which by default ends the process. Systems that offer SO_NOSIGPIPE get the same effect in
// sansAttente.
constexpr int sansSignal = MSG_NOSIGNAL;
#else
constexpr int sansSignal = 0;
#endif

// Read from one link per turn, so that a flooding member leaves the others their turn.
constexpr size_t lectureParTour = 256 * 1024;

double maintenantMs() { return juce::Time::getMillisecondCounterHiRes(); }

void sansAttente (int fd)
{
    // The current flags are read first and written back with the new one, so the others are kept.
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    fcntl (fd, F_SETFD, fcntl (fd, F_GETFD) | FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    int un = 1;
    setsockopt (fd, SOL_SOCKET, SO_NOSIGPIPE, &un, sizeof (un));
#endif
}

using quilmar::francais::fr;
} // namespace

Chef::Chef (std::function<void (juce::String const&)> ligne, Limites l)
    : ecrireLigne (std::move (ligne)), limites (l), tampon (64 * 1024)
{
}

// The loop is joined before any descriptor is closed or member freed, because it uses both outside
// the lock. Links still open at this point get no departure line.
Chef::~Chef()
{
    fin = true;
    reveiller();
    if (boucle.joinable())
        boucle.join();
    std::lock_guard<std::mutex> garde (verrou);
    for (auto& m : membres)
        if (m->fd >= 0)
            ::close (m->fd);
    membres.clear();
    for (int fd : { ecouteur, reveil[0], reveil[1] })
        if (fd >= 0)
            ::close (fd);
}

// Tries ports premier to premier + nombre - 1, stopping at 65535, and keeps the first that can be
// bound: ouvrir (47860, 6) goes no further than 47865. On a hub that is already open it returns
// false and changes nothing.
bool Chef::ouvrir (int premier, int nombre)
{
    if (ecouteur >= 0)
        return false;
    for (int p = premier; p < premier + nombre && p <= 65535; ++p)
    {
        if (p < 1)
            continue;
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        // Lets the port be bound again while old connections to it are still in TIME_WAIT.
        int un = 1;
        setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof (un));
        sockaddr_in adresse {};
        adresse.sin_family = AF_INET;
        adresse.sin_port = htons ((uint16_t) p);
        adresse.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // The pipe comes last, so a failure anywhere in this chain leaves only fd to close.
        if (::bind (fd, reinterpret_cast<sockaddr*> (&adresse), sizeof (adresse)) == 0 && ::listen (fd, SOMAXCONN) == 0
            && ::pipe (reveil) == 0)
        {
            sansAttente (fd);
            sansAttente (reveil[0]);
            sansAttente (reveil[1]);
            // Set before the thread starts, since tourner reads the listener and the pipe without
            // the lock.
            ecouteur = fd;
            portOuvert = p;
            boucle = std::thread ([this] { tourner(); });
            return true;
        }
        ::close (fd);
    }
    return false;
}

// Makes poll return at once, so that the loop notices fin, new output or a closed member without
// waiting out its delay of up to a second.
void Chef::reveiller()
{
    if (reveil[1] >= 0)
    {
        const char c = 0;
        [[maybe_unused]] const auto n = ::write (reveil[1], &c, 1);   // a full pipe already wakes the loop
    }
}

// Each turn builds the poll set, waits, serves the ready links, cuts those past a deadline and
// frees the closed ones. The raw pointers in qui hold for the whole turn: membres stores
// unique_ptrs, so its growth in accepter moves no member, and on an open hub members are freed
// only by retirerFermes at the end of the turn.
void Chef::tourner()
{
    std::vector<pollfd> fds;
    std::vector<Membre*> qui;
    while (! fin.load())
    {
        double maintenant = maintenantMs();
        double delai = 1000;
        fds.clear();
        qui.clear();
        fds.push_back ({ reveil[0], POLLIN, 0 });
        const bool accueil = maintenant >= accueilPauseJusqua;
        // poll ignores a negative descriptor, so a paused listener still fills slot 1 and qui[i]
        // keeps matching fds[i + 2].
        fds.push_back ({ accueil ? ecouteur : -1, POLLIN, 0 });
        if (! accueil)
            delai = std::min (delai, accueilPauseJusqua - maintenant);
        {
            std::lock_guard<std::mutex> garde (verrou);
            for (auto& m : membres)
            {
                if (m->ferme.load() || m->fd < 0)
                    continue;
                short evenements = POLLIN;
                if (m->enAttente() > 0)
                {
                    // POLLOUT is asked for only while output waits; an idle socket is nearly
                    // always writable and would make the loop spin.
                    evenements |= POLLOUT;
                    delai = std::min (delai, m->sortieMs + limites.delaiSortieMs - maintenant);
                }
                if (! m->salue)
                    delai = std::min (delai, m->arriveeMs + limites.delaiBonjourMs - maintenant);
                fds.push_back ({ m->fd, evenements, 0 });
                qui.push_back (m.get());
            }
        }

        // Rounded up plus one millisecond, so the loop wakes after the nearest deadline and not
        // just before it: 12.3 ms gives 14. A deadline already past clamps to 0.
        const int n = ::poll (fds.data(), (nfds_t) fds.size(), juce::jlimit (0, 1000, (int) std::ceil (delai) + 1));
        if (fin.load())
            break;
        if (n < 0 && errno != EINTR)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (n > 0)
        {
            if (fds[0].revents != 0)
            {
                char vide[256];
                // Several wake-ups may have piled up; the pipe is emptied, or the next poll would
                // return immediately.
                while (::read (reveil[0], vide, sizeof (vide)) > 0)
                {
                }
            }
            if ((fds[1].revents & POLLIN) != 0)
                accepter (maintenantMs());
            for (size_t i = 0; i < qui.size(); ++i)
            {
                auto& m = *qui[i];
                const auto r = fds[i + 2].revents;
                if (r == 0 || m.ferme.load())
                    continue;
                // Hang-ups and errors also go through lire, where recv delivers what is left and
                // then reports the end of the link.
                if ((r & (POLLIN | POLLHUP | POLLERR)) != 0)
                    lire (m);
                // lire may just have closed this member, so the flag is tested again.
                if ((r & POLLOUT) != 0 && ! m.ferme.load())
                {
                    std::lock_guard<std::mutex> garde (verrou);
                    vider (m);
                }
            }
        }

        // Read again because serving the links took time, and a send during this turn may have
        // moved sortieMs forward.
        maintenant = maintenantMs();
        {
            std::lock_guard<std::mutex> garde (verrou);
            for (auto& m : membres)
            {
                if (m->ferme.load())
                    continue;
                if (! m->salue && maintenant - m->arriveeMs >= limites.delaiBonjourMs)
                    fermer (*m, fr ("coupé : pas de bonjour en ") + juce::String (limites.delaiBonjourMs / 1000) + " s");
                else if (m->enAttente() > 0 && maintenant - m->sortieMs >= limites.delaiSortieMs)
                    fermer (*m, fr ("coupé : ne lit pas ce qu'on lui envoie"));
            }
        }
        retirerFermes();
    }
}

void Chef::accepter (double maintenant)
{
    // Bounded so that a burst of connections can't hold the loop; what remains is still pending at
    // the next poll.
    for (int k = 0; k < 256; ++k)
    {
        const int fd = ::accept (ecouteur, nullptr, nullptr);
        if (fd < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Without the pause, the connection still waiting would make poll return at once, over
            // and over.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                accueilPauseJusqua = maintenant + 100;   // out of descriptors: let some close first
            return;
        }
        sansAttente (fd);
        auto m = std::make_unique<Membre>();
        m->fd = fd;
        m->arriveeMs = maintenant;
        std::lock_guard<std::mutex> garde (verrou);
        Membre* ancien = nullptr;
        int attente = 0;
        for (auto& autre : membres)
            if (! autre->salue && ! autre->ferme.load())
            {
                ++attente;
                if (ancien == nullptr)
                    ancien = autre.get();
            }
        // The count leaves out the newcomer. With attenteMax at 8 and 8 links waiting, the first
        // of them in membres, which is the oldest, is cut and the number waiting stays at 8.
        if (attente >= limites.attenteMax && ancien != nullptr)
            fermer (*ancien, fr ("coupé : trop de liens sans bonjour"));
        membres.push_back (std::move (m));
    }
}

// Must be called without verrou, since recevoir takes it for each frame. The buffer tampon is
// shared by all links, which works because only the loop thread reads sockets. The limit is tested
// before each read, so a turn may exceed lectureParTour by less than one buffer.
void Chef::lire (Membre& m)
{
    for (size_t lu = 0; lu < lectureParTour && ! m.ferme.load();)
    {
        const auto n = ::recv (m.fd, tampon.data(), tampon.size(), 0);
        if (n > 0)
        {
            lu += (size_t) n;
            if (! m.decoupeur.ajouter (tampon.data(), (size_t) n, [&] (juce::MemoryBlock&& b) { recevoir (m, b); }))
            {
                std::lock_guard<std::mutex> garde (verrou);
                fermer (m, fr ("coupé : trame illisible"));
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Reached when the peer has closed (n is 0) or on a real error; the empty reason adds
        // nothing to the departure line.
        std::lock_guard<std::mutex> garde (verrou);
        fermer (m, {});
        return;
    }
}

// Call with verrou held. Returns false when the member is or becomes closed; true means the bytes
// were queued or sent, not that the peer has read them.
bool Chef::enfiler (Membre& m, juce::MemoryBlock const& t)
{
    if (m.ferme.load())
        return false;
    if (m.enAttente() + t.getSize() > limites.sortieMax)
    {
        fermer (m, fr ("coupé : ne lit pas ce qu'on lui envoie"));
        return false;
    }
    // The clock starts when the queue stops being empty. Otherwise a link quiet for longer than
    // delaiSortieMs would be cut at its next message.
    if (m.enAttente() == 0)
        m.sortieMs = maintenantMs();
    auto const* octets = static_cast<char const*> (t.getData());
    m.sortie.insert (m.sortie.end(), octets, octets + t.getSize());
    return vider (m);
}

// Call with verrou held. Sends what the socket accepts now and leaves the rest for POLLOUT. Each
// successful send restarts the deadline, so a slow reader stays as long as it makes progress.
bool Chef::vider (Membre& m)
{
    // A member made by recevoirFlux has no socket, so its output is dropped as if it had been
    // sent.
    if (m.fd < 0)
    {
        m.sortie.clear();
        m.sortieDebut = 0;
        return true;
    }
    while (m.enAttente() > 0)
    {
        const auto n = ::send (m.fd, m.sortie.data() + m.sortieDebut, m.enAttente(), sansSignal | MSG_DONTWAIT);
        if (n > 0)
        {
            m.sortieDebut += (size_t) n;
            m.sortieMs = maintenantMs();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        fermer (m, {});
        return false;
    }
    if (m.enAttente() == 0)
    {
        m.sortie.clear();
        m.sortieDebut = 0;
    }
    else if (m.sortieDebut >= 64 * 1024)
    {
        // The sent part is removed only once it reaches 64 KiB, so that small partial sends don't
        // each move the whole remainder.
        m.sortie.erase (m.sortie.begin(), m.sortie.begin() + (long) m.sortieDebut);
        m.sortieDebut = 0;
    }
    return true;
}

// Call with verrou held: retirerFermes tests ferme under the same lock, so it can't take the
// member before raison is written. The first call sets the reason and later ones do nothing.
void Chef::fermer (Membre& m, juce::String const& raison)
{
    if (m.ferme.exchange (true))
        return;
    m.raison = raison;
    m.sortie = {};
    m.sortieDebut = 0;
    if (m.fd >= 0)
        ::shutdown (m.fd, SHUT_RDWR);   // closed by the loop, which may be polling it
}

void Chef::retirerFermes()
{
    // Closed members are moved out under the lock, then closed and announced outside it, so
    // ecrireLigne never runs with verrou held from here.
    std::vector<std::unique_ptr<Membre>> partis;
    {
        std::lock_guard<std::mutex> garde (verrou);
        for (auto i = membres.begin(); i != membres.end();)
            if ((*i)->ferme.load())
            {
                partis.push_back (std::move (*i));
                i = membres.erase (i);
            }
            else
                ++i;
    }
    if (partis.empty())
        return;
    change.notify_all();
    for (auto& m : partis)
    {
        if (m->fd >= 0)
            ::close (m->fd);
        // A link that never delivered a frame leaves without a line.
        if (ecrireLigne && (m->salue || m->vu))
        {
            auto ligne = ligneDe ({ maintenantMs(), m->id, quilmar::reseau::objet ({ { "type", fr ("(parti)") } }) }, m->piste)
                             .trimEnd();
            if (m->raison.isNotEmpty())
                ligne << "  " << m->raison;
            ecrireLigne (ligne);
        }
    }
}

int Chef::envoyer (juce::String const& cible, juce::var const& message)
{
    return envoyerTexte (cible, quilmar::reseau::versJson (message));
}

int Chef::envoyerTexte (juce::String const& cible, juce::String const& json)
{
    // The frame is built once, before the lock, and shared by all recipients.
    const auto t = quilmar::reseau::trame (json);
    int n = 0;
    bool reste = false;
    {
        std::lock_guard<std::mutex> garde (verrou);
        for (auto& m : membres)
        {
            // A target is "tous" or the start of an id, so a short prefix may reach several
            // members; an empty target reaches none.
            if (m->ferme.load() || ! m->salue || m->id.isEmpty() || ! (cible == "tous" || (cible.isNotEmpty() && m->id.startsWith (cible))))
                continue;
            n += enfiler (*m, t) ? 1 : 0;
            reste = reste || m->enAttente() > 0 || m->ferme.load();
        }
    }
    // The loop may be asleep with a poll set that lacks POLLOUT for these members, or may have a
    // closed one to free.
    if (reste)
        reveiller();
    return n;
}

// Feeds raw bytes through the same path as a socket, on a hub that isn't open. Each call closes
// the previous members and starts a new one with an empty splitter, so a frame can't continue from
// one call to the next. The new member stays listed until the next call unless its input closes
// it.
void Chef::recevoirFlux (void const* octets, size_t taille)
{
    if (ecouteur >= 0)
        return;   // the loop owns the links of an open hub
    auto nouveau = std::make_unique<Membre>();
    auto& m = *nouveau;
    m.arriveeMs = maintenantMs();
    {
        std::lock_guard<std::mutex> garde (verrou);
        for (auto& avant : membres)
            fermer (*avant, {});
        membres.push_back (std::move (nouveau));
    }
    retirerFermes();
    if (! m.decoupeur.ajouter (octets, taille, [&] (juce::MemoryBlock&& b) { recevoir (m, b); }))
    {
        std::lock_guard<std::mutex> garde (verrou);
        fermer (m, fr ("coupé : trame illisible"));
    }
    retirerFermes();
}

int Chef::nbLiens()
{
    std::lock_guard<std::mutex> garde (verrou);
    int n = 0;
    for (auto& m : membres)
        n += m->ferme.load() ? 0 : 1;
    return n;
}
} // namespace chef
