// A plug-in member against hubs that misbehave with valid traffic: one that floods it with
// the largest frames, one that never reads. The host's memory and the audio thread must not
// notice. Figures are printed; only what the machine's load cannot blur is asserted.
#include "lien.h"
#include "reseau/connexion.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "../sanitiseurs.h"

using namespace lien;

namespace
{
// AddressSanitizer keeps freed memory in quarantine: there the resident size says nothing
// about what the member holds, and only the queue's own bound is checked.
constexpr bool rssSignificatif = ! sousAddressSanitizer;

double maintenantMs() { return juce::Time::getMillisecondCounterHiRes(); }

long rssKo()
{
    std::ifstream f ("/proc/self/status");
    std::string ligne;
    while (std::getline (f, ligne))
        if (ligne.rfind ("VmRSS:", 0) == 0)
            return std::stol (ligne.substr (6));
    return 0;
}

// The host's audio thread: 10 ms blocks at about real-time pace, each one's processing timed.
class FilAudio : public juce::Thread
{
public:
    explicit FilAudio (GateProcessor& p) : juce::Thread ("audio d'essai"), processeur (p)
    {
        durees.reserve (1 << 16);
        processeur.prepareToPlay (48000, 480);
        startThread (juce::Thread::Priority::high);
    }
    ~FilAudio() override { stopThread (2000); }

    void run() override
    {
        juce::AudioBuffer<float> bloc (2, 480);
        juce::MidiBuffer midi;
        int i = 0;
        double echeance = maintenantMs();
        while (! threadShouldExit())
        {
            for (int j = 0; j < 480; ++j, ++i)
                for (int c = 0; c < 2; ++c)
                    bloc.setSample (c, j, 0.1f * std::sin ((float) i * 0.05f));
            const double debut = maintenantMs();
            processeur.processBlock (bloc, midi);
            const double duree = maintenantMs() - debut;
            {
                const juce::SpinLock::ScopedLockType l (verrou);
                if (durees.size() < durees.capacity())
                    durees.push_back (duree);
            }
            echeance += 10.0;
            const double reste = echeance - maintenantMs();
            if (reste > 0)
                wait ((int) reste);
        }
    }

    size_t nombre()
    {
        const juce::SpinLock::ScopedLockType l (verrou);
        return durees.size();
    }

    // Median and largest block time (ms) of the blocks from `depuis` to `jusqua`.
    std::pair<double, double> mediane (size_t depuis, size_t jusqua = SIZE_MAX)
    {
        std::vector<double> d;
        {
            const juce::SpinLock::ScopedLockType l (verrou);
            jusqua = std::min (jusqua, durees.size());
            depuis = std::min (depuis, jusqua);
            d.assign (durees.begin() + (std::ptrdiff_t) depuis, durees.begin() + (std::ptrdiff_t) jusqua);
        }
        if (d.empty())
            return { 0.0, 0.0 };
        std::sort (d.begin(), d.end());
        return { d[d.size() / 2], d.back() };
    }

private:
    GateProcessor& processeur;
    juce::SpinLock verrou;
    std::vector<double> durees;
};

// Valid frames of exactly the largest size a member reads.
juce::MemoryBlock grandeTrame()
{
    juce::String json ("{\"type\": \"bienvenue\", \"x\": \"");
    const int reste = (int) tailleMaxTrame - json.length() - 2;
    json << juce::String::repeatedString ("a", reste) << "\"}";
    return trame (json);
}

std::unique_ptr<juce::StreamingSocket> accepter (juce::StreamingSocket& ecoute, int delaiMs)
{
    std::unique_ptr<juce::StreamingSocket> s;
    if (ecoute.waitUntilReady (true, delaiMs) == 1)
        s.reset (ecoute.waitForNextConnection());
    return s;
}

// All of a frame, however the socket takes it: the reading side below turns it non-blocking.
bool ecrireTout (juce::StreamingSocket& s, juce::MemoryBlock const& b, std::atomic<bool> const* arret = nullptr)
{
    auto const* p = static_cast<char const*> (b.getData());
    size_t reste = b.getSize();
    while (reste > 0)
    {
        if (arret != nullptr && arret->load())
            return false;
        const auto n = ::send (s.getRawSocketHandle(), p, reste, MSG_NOSIGNAL);
        if (n > 0)
        {
            p += n;
            reste -= (size_t) n;
        }
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            pollfd attente { s.getRawSocketHandle(), POLLOUT, 0 };
            ::poll (&attente, 1, 50);
        }
        else
            return false;
    }
    return true;
}

// Reads and drops whatever the member sends, so that only the flood is tested.
struct Vidange
{
    explicit Vidange (juce::StreamingSocket& s)
        : fil ([this, &s] {
              char tampon[65536];
              while (! fin)
              {
                  const int pret = s.waitUntilReady (true, 50);
                  if (pret < 0 || (pret > 0 && s.read (tampon, sizeof (tampon), false) <= 0))
                      return;
              }
          })
    {
    }
    ~Vidange()
    {
        fin = true;
        fil.join();
    }
    std::atomic<bool> fin { false };
    std::thread fil;
};

int plusLongueAttente (GateProcessor& p)
{
    std::lock_guard<std::mutex> verrou (p.pourEssais().membre.verrouReseau);
    return p.pourEssais().membre.connexion != nullptr ? p.pourEssais().membre.connexion->plusLongueAttente() : -1;
}
} // namespace

// 128 MiB of valid 64 KiB frames while the host's message thread is busy for two seconds,
// then handles messages again: what waits for it stays within its bound, the host's memory
// with it, and the member still acts on the next "regler".
TEST (LienHostile, inondationDeGrandesTrames)
{
    const int premier = banc::ports (20000);
    juce::StreamingSocket ecoute;
    ASSERT_TRUE (ecoute.createListener (premier, "127.0.0.1"));
    GateProcessor p;
    auto s = accepter (ecoute, 7000);
    ASSERT_NE (s, nullptr);
    Vidange vidange (*s);
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().membre.connecte.load(); }, 3000));

    FilAudio audio (p);
    banc::pomper (1000);
    const size_t blocsAvant = audio.nombre();
    const long rssAvant = rssKo();
    long rssMax = rssAvant;

    constexpr int nombreTrames = 2048;
    std::atomic<int> envoyees { 0 };
    std::atomic<bool> arret { false };
    std::thread hub ([&] {
        const auto t = grandeTrame();
        for (int i = 0; i < nombreTrames && ! arret; ++i)
        {
            if (! ecrireTout (*s, t, &arret))
                return;
            ++envoyees;
        }
    });

    // The host's message thread is busy elsewhere.
    for (int i = 0; i < 40; ++i)
    {
        juce::Thread::sleep (50);
        rssMax = std::max (rssMax, rssKo());
    }
    const int attenteOccupe = plusLongueAttente (p);
    const int envoyeesOccupe = envoyees.load();

    // Then it runs again, and takes the whole flood.
    const double debut = maintenantMs();
    const bool tout = banc::pomperJusqua ([&] {
        rssMax = std::max (rssMax, rssKo());
        return envoyees.load() == nombreTrames;
    }, 120000);
    arret = true;
    hub.join();
    const double dureeMs = maintenantMs() - debut;
    const auto [medianeAvant, maxAvant] = audio.mediane (0, blocsAvant);
    const auto [medianeInondation, maxInondation] = audio.mediane (blocsAvant);

    // The member still acts on what the hub says.
    ASSERT_TRUE (ecrireTout (*s, trame ("{\"type\": \"regler\", \"parametre\": \"mix\", \"brut\": 25}")));
    EXPECT_TRUE (banc::pomperJusqua ([&] { return brut (p, "mix") == 25.0f; }, 10000));
    EXPECT_TRUE (p.pourEssais().membre.connecte.load());
    const int attente = plusLongueAttente (p);
    const long rssApres = rssKo();

    std::printf ("[ chiffres ] inondation : %d trames de 64 Kio envoyées (%d pendant les 2 s où le fil des messages "
                 "était occupé), reçues en %.0f ms ; au plus %d trames en attente (borne %d) ; RSS %ld Mio avant, "
                 "%ld Mio au plus, %ld Mio après ; bloc audio médiane %.3f ms, max %.3f ms (%zu blocs ; avant : %.3f ms, "
                 "%.3f ms)\n",
                 envoyees.load(), envoyeesOccupe, dureeMs, attente, Liaison::attenteMaxTrames, rssAvant / 1024,
                 rssMax / 1024, rssApres / 1024, medianeInondation, maxInondation, audio.nombre() - blocsAvant,
                 medianeAvant, maxAvant);

    EXPECT_TRUE (tout);
    EXPECT_LE (attenteOccupe, Liaison::attenteMaxTrames);
    EXPECT_LE ((size_t) attente * (size_t) tailleMaxTrame, Liaison::attenteMaxOctets);
    if (rssSignificatif)
        EXPECT_LT (rssMax - rssAvant, 64 * 1024) << "Kio";
    vidange.fin = true;
}

// A hub that accepts and never reads: the member's sends fill the socket, the link is ended
// rather than held, the member links again, and nothing piles up in the host meanwhile.
TEST (LienHostile, chefQuiNeLitJamais)
{
    const int premier = banc::ports (20000);
    juce::StreamingSocket ecoute;
    ASSERT_TRUE (ecoute.createListener (premier, "127.0.0.1"));
    GateProcessor p;
    auto muet = accepter (ecoute, 7000);
    ASSERT_NE (muet, nullptr);
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p.pourEssais().membre.connecte.load(); }, 3000));

    FilAudio audio (p);
    banc::pomper (1000);
    const size_t blocsAvant = audio.nombre();
    const long rssAvant = rssKo();
    long rssMax = rssAvant;

    // Track renames with long names: each is one frame sent on this thread.
    const auto long_ = juce::String::repeatedString ("piste ", 5000);
    std::unique_ptr<juce::StreamingSocket> second;
    int renommages = 0;
    const double debut = maintenantMs();
    double finDuLien = 0;
    while (second == nullptr && maintenantMs() < debut + 20000)
    {
        juce::AudioProcessor::TrackProperties proprietes;
        proprietes.name = long_ + juce::String (renommages++);
        p.updateTrackProperties (proprietes);
        if (finDuLien == 0 && ! p.pourEssais().membre.connecte.load())
            finDuLien = maintenantMs() - debut;
        banc::pomper (5);
        rssMax = std::max (rssMax, rssKo());
        second = accepter (ecoute, 0);
    }
    ASSERT_NE (second, nullptr) << "the member never linked again";

    // The new link carries a hello at once.
    juce::uint8 entete[8];
    ASSERT_EQ (second->read (entete, 8, true), 8);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (entete), magie);
    const auto taille = juce::ByteOrder::littleEndianInt (entete + 4);
    ASSERT_LT (taille, 1u << 20);
    juce::MemoryBlock charge (taille);
    ASSERT_EQ (second->read (charge.getData(), (int) taille, true), (int) taille);
    EXPECT_EQ (typeDe (lireJson (charge.getData(), charge.getSize())), "bonjour");

    const auto [medianeAvant, maxAvant] = audio.mediane (0, blocsAvant);
    const auto [mediane, max] = audio.mediane (blocsAvant);
    std::printf ("[ chiffres ] chef muet : %d renommages de %d octets, lien coupé après %.0f ms, relié de nouveau "
                 "après %.0f ms ; RSS %ld Mio avant, %ld Mio au plus ; bloc audio médiane %.3f ms, max %.3f ms "
                 "(%zu blocs ; avant : %.3f ms, %.3f ms)\n",
                 renommages, long_.length(), finDuLien, maintenantMs() - debut, rssAvant / 1024, rssMax / 1024, mediane,
                 max, audio.nombre() - blocsAvant, medianeAvant, maxAvant);
    if (rssSignificatif)
        EXPECT_LT (rssMax - rssAvant, 64 * 1024) << "Kio";
}

// The host removes the plug-in while its link waits for a busy message thread in the middle
// of a flood: the link's reading thread gives up its wait and the instance goes away.
TEST (LienHostile, retireePendantLInondation)
{
    const int premier = banc::ports (20000);
    juce::StreamingSocket ecoute;
    ASSERT_TRUE (ecoute.createListener (premier, "127.0.0.1"));
    auto p = std::make_unique<GateProcessor>();
    auto s = accepter (ecoute, 7000);
    ASSERT_NE (s, nullptr);
    ASSERT_TRUE (banc::pomperJusqua ([&] { return p->pourEssais().membre.connecte.load(); }, 3000));

    std::atomic<bool> arret { false };
    std::atomic<int> envoyees { 0 };
    std::thread hub ([&] {
        const auto t = grandeTrame();
        while (! arret && ecrireTout (*s, t, &arret))
            ++envoyees;
    });
    // The message thread stays busy: the link fills its queue and waits.
    for (int i = 0; i < 100 && plusLongueAttente (*p) < 16; ++i)
        juce::Thread::sleep (50);
    ASSERT_GE (plusLongueAttente (*p), 16);
    juce::Thread::sleep (300);
    EXPECT_LE (plusLongueAttente (*p), Liaison::attenteMaxTrames);

    const double debut = maintenantMs();
    p.reset();
    std::printf ("[ chiffres ] retirée pendant l'inondation : %d trames envoyées, instance détruite en %.0f ms\n",
                 envoyees.load(), maintenantMs() - debut);
    arret = true;
    hub.join();
    banc::pomper (100);   // frames posted before the end are dropped, not delivered
}
