// What one idle instance costs: the built LV2 bundle loaded through lilv as a host keeps it on a
// silent track, no hub, no editor, 512 frames of silence every 10,7 ms of wall time for 20 s.
// Prints the processor time (% of one core) and the wakeups per second (voluntary context
// switches) of the whole process, of the plug-in's own threads, and of each thread. This
// process's main thread is the host's audio thread: it runs the plug-in's run() and sleeps
// between blocks.
// --avant PATH first measures another build of the bundle (an older one) in a process of its
// own, so both figures come from one run; --bundle PATH measures another bundle in place of the
// built one; --secondes S another length.
// The network member looks for the hub from QUILMAR_PORT_ESSAI, 30490 unless set, where no
// hub listens.

#include "../lv2/greffon.h"

#include <dirent.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace
{
using namespace hote_lv2;

struct Fil
{
    std::string nom;
    double processeurNs = 0.0;
    double reveils = 0.0;   // voluntary context switches
};

// Every thread of this process, by id.
std::map<int, Fil> fils()
{
    std::map<int, Fil> t;
    DIR* d = opendir ("/proc/self/task");
    if (d == nullptr)
        return t;
    while (auto* e = readdir (d))
    {
        if (e->d_name[0] == '.')
            continue;
        const std::string dossier = std::string ("/proc/self/task/") + e->d_name;
        Fil f;
        std::ifstream comm (dossier + "/comm");
        std::getline (comm, f.nom);
        std::ifstream (dossier + "/schedstat") >> f.processeurNs;
        std::ifstream statut (dossier + "/status");
        for (std::string ligne; std::getline (statut, ligne);)
            if (ligne.rfind ("voluntary_ctxt_switches:", 0) == 0)
                f.reveils = std::atof (ligne.c_str() + std::strlen ("voluntary_ctxt_switches:"));
        t[std::atoi (e->d_name)] = f;
    }
    closedir (d);
    return t;
}

double horlogeNs (clockid_t horloge)
{
    timespec t {};
    clock_gettime (horloge, &t);
    return (double) t.tv_sec * 1e9 + (double) t.tv_nsec;
}
double processusNs() { return horlogeNs (CLOCK_PROCESS_CPUTIME_ID); }
double filNs() { return horlogeNs (CLOCK_THREAD_CPUTIME_ID); }

void ligne (char const* nom, double ns, double reveils, double secondes)
{
    std::printf ("  %-34s %9.3f %12.1f\n", nom, ns / (secondes * 1e9) * 100.0, reveils / secondes);
}

int mesurer (std::string chemin, char const* etiquette, double duree)
{
    LilvWorld* monde = lilv_world_new();
    if (chemin.back() != '/')
        chemin += '/';
    LilvNode* bundle = lilv_new_file_uri (monde, nullptr, chemin.c_str());
    lilv_world_load_bundle (monde, bundle);
    lilv_node_free (bundle);
    auto const* p = trouver (monde, "urn:quilmar:vantelor");
    if (p == nullptr)
    {
        std::fprintf (stderr, "bundle not found in %s\n", chemin.c_str());
        lilv_world_free (monde);
        return 1;
    }

    int code = 0;
    {
        Greffon g (monde, p);
        if (g.instance == nullptr)
        {
            std::fprintf (stderr, "%s: not instantiable\n", chemin.c_str());
            code = 1;
        }
        else
        {
            const long periodeNs = (long) std::lround (BLOC / fs * 1e9);
            timespec prochain {};
            clock_gettime (CLOCK_MONOTONIC, &prochain);
            long blocs = 0;
            double runNs = 0.0;
            auto jouer = [&] (double secondes) {
                const long n = std::lround (secondes * fs / BLOC);
                for (long i = 0; i < n; ++i)
                {
                    g.preparerAtomes();
                    const double debut = filNs();
                    lilv_instance_run (g.instance, BLOC);
                    runNs += filNs() - debut;
                    prochain.tv_nsec += periodeNs;
                    while (prochain.tv_nsec >= 1000000000L)
                    {
                        prochain.tv_nsec -= 1000000000L;
                        ++prochain.tv_sec;
                    }
                    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &prochain, nullptr) != 0) {}
                }
                return n;
            };

            jouer (2.0);   // the threads start and settle, the member's first search
            const auto avant = fils();
            const double processusAvant = processusNs();
            runNs = 0.0;
            timespec t0 {}, t1 {};
            clock_gettime (CLOCK_MONOTONIC, &t0);
            blocs = jouer (duree);
            clock_gettime (CLOCK_MONOTONIC, &t1);
            const double processus = processusNs() - processusAvant;
            const auto apres = fils();
            const double secondes = (double) (t1.tv_sec - t0.tv_sec) + (double) (t1.tv_nsec - t0.tv_nsec) * 1e-9;

            std::printf ("%s: %s\n%.1f s, %ld blocks of %d frames of silence at 48 kHz, no hub\n", etiquette, chemin.c_str(),
                         secondes, blocs, BLOC);
            std::printf ("  %-34s %9s %12s\n", "", "% of a core", "wakeups/s");
            double tousReveils = 0.0, greffonNs = 0.0, greffonReveils = 0.0;
            std::string detail;
            for (auto const& [tid, f] : apres)
            {
                const auto a = avant.find (tid);
                const double ns = f.processeurNs - (a != avant.end() ? a->second.processeurNs : 0.0);
                const double reveils = f.reveils - (a != avant.end() ? a->second.reveils : 0.0);
                tousReveils += reveils;
                char texte[160];
                const bool principal = tid == (int) getpid();
                if (! principal)
                {
                    greffonNs += ns;
                    greffonReveils += reveils;
                }
                // A name longer than the kernel keeps (the framework's message thread's) is
                // not set: the thread shows the program's.
                const auto nom = principal ? std::string ("audio thread (host, runs run())")
                                           : f.nom == apres.at ((int) getpid()).nom ? "(unnamed) " + std::to_string (tid) : f.nom;
                std::snprintf (texte, sizeof texte, "    %-32s %9.3f %12.1f\n", nom.c_str(),
                               ns / (secondes * 1e9) * 100.0, reveils / secondes);
                detail += texte;
            }
            ligne ("whole process", processus, tousReveils, secondes);
            ligne ("the instance: its threads + run()", greffonNs + runNs, greffonReveils, secondes);
            ligne ("  plug-in's threads", greffonNs, greffonReveils, secondes);
            ligne ("  its run() on the audio thread", runNs, 0.0, secondes);
            std::printf ("  each thread:\n");
            std::fputs (detail.c_str(), stdout);
            std::fflush (stdout);
        }
    }
    lilv_world_free (monde);
    return code;
}
} // namespace

int main (int argc, char** argv)
{
    double duree = 20.0;
    std::string chemin = VANTELOR_LV2;
    char const* ancien = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--avant") == 0 && i + 1 < argc)
            ancien = argv[++i];
        else if (std::strcmp (argv[i], "--bundle") == 0 && i + 1 < argc)
            chemin = argv[++i];
        else if (std::strcmp (argv[i], "--secondes") == 0 && i + 1 < argc)
            duree = std::max (1.0, std::atof (argv[++i]));
    }
    setenv ("QUILMAR_PORT_ESSAI", "30490", 0);

    int code = 0;
    if (ancien != nullptr)
    {
        std::fflush (stdout);
        const pid_t enfant = fork();
        if (enfant == 0)
            _exit (mesurer (ancien, "before", duree));
        int statut = 0;
        waitpid (enfant, &statut, 0);
        code = WIFEXITED (statut) ? WEXITSTATUS (statut) : 1;
        std::printf ("\n");
    }
    return mesurer (chemin, ancien != nullptr ? "after" : "bundle", duree) | code;
}
