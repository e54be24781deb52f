// Soak: sixteen instances in one process, as a session of sixteen tracks, linked to the console
// hub, audio at real-time pace, each with its Auto listen and a hub's listen. Every 10 s it
// prints resident memory, threads and open files, so a leak or a runaway shows as a trend.
//     build/bench/bench_endurance [minutes]   (10 by default)
#include "outils/chef/chef_lib.h"
#include "processeur/processeur.h"
#include "reseau/messages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
long champDeStatus (char const* nom)
{
    std::ifstream f ("/proc/self/status");
    std::string ligne;
    const std::string cle = std::string (nom) + ":";
    while (std::getline (f, ligne))
        if (ligne.rfind (cle, 0) == 0)
            return std::atol (ligne.c_str() + cle.size());
    return -1;
}

long fichiersOuverts()
{
    long n = 0;
    for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator ("/proc/self/fd"))
        ++n;
    return n;
}

// Phrases over a low hiss: something the gate and the analyses have a reason to act on.
void remplir (juce::AudioBuffer<float>& bloc, juce::int64 debut, int piste, juce::Random& alea)
{
    for (int i = 0; i < bloc.getNumSamples(); ++i)
    {
        const auto t = debut + i;
        const bool parle = ((t + piste * 7919) / 24000) % 3 != 2;
        const float voix = parle ? 0.25f * std::sin ((float) (t % 48000) * (0.03f + 0.002f * (float) piste)) : 0.0f;
        for (int c = 0; c < bloc.getNumChannels(); ++c)
            bloc.setSample (c, i, voix + 0.003f * (alea.nextFloat() - 0.5f));
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI cadre;
    const double minutes = argc > 1 ? std::atof (argv[1]) : 10.0;
    constexpr int nbInstances = 16, taille = 512;
    constexpr double fs = 48000.0;

    const int premier = 44000 + (int) (juce::Time::currentTimeMillis() % 100) * 6;
    setenv ("QUILMAR_PORT_ESSAI", juce::String (premier).toRawUTF8(), 1);
    chef::Chef hub;
    if (! hub.ouvrir (premier, 6))
    {
        std::fprintf (stderr, "aucun port libre pour le hub\n");
        return 1;
    }

    std::vector<std::unique_ptr<GateProcessor>> instances;
    for (int i = 0; i < nbInstances; ++i)
    {
        auto p = std::make_unique<GateProcessor>();
        p->setPlayConfigDetails (2, 2, fs, taille);
        p->prepareToPlay (fs, taille);
        juce::AudioProcessor::TrackProperties proprietes;
        proprietes.name = "Voix " + juce::String (i + 1);
        p->updateTrackProperties (proprietes);
        instances.push_back (std::move (p));
    }

    // One audio thread for every track, as a host's, paced on the clock.
    std::atomic<bool> fin { false };
    std::atomic<juce::int64> blocs { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> tampon (2, taille);
        juce::MidiBuffer midi;
        juce::Random alea (11);
        const auto periode = std::chrono::duration<double> (taille / fs);
        auto echeance = std::chrono::steady_clock::now();
        for (juce::int64 debut = 0; ! fin.load(); debut += taille)
        {
            for (int i = 0; i < nbInstances; ++i)
            {
                remplir (tampon, debut, i, alea);
                instances[(size_t) i]->processBlock (tampon, midi);
            }
            ++blocs;
            echeance += std::chrono::duration_cast<std::chrono::steady_clock::duration> (periode);
            std::this_thread::sleep_until (echeance);
        }
    });

    auto pomper = [] (double ms) {
        const double jusqua = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < jusqua)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
    };

    std::printf ("endurance : %d instances, bloc %d a %.0f Hz, hub sur %d, %.1f min\n", nbInstances, taille, fs, hub.port(), minutes);
    std::printf ("%8s %10s %8s %10s %8s %10s %10s\n", "temps_s", "rss_Mo", "fils", "fichiers", "membres", "blocs", "relances");
    std::fflush (stdout);

    const double debut = juce::Time::getMillisecondCounterHiRes();
    const double duree = minutes * 60000.0;
    double prochainReleve = debut, prochaineRelance = debut + 3000.0;
    int relances = 0, n = 0;
    long rssMin = -1, rssMax = 0, filsMax = 0, fichiersMax = 0;
    while (juce::Time::getMillisecondCounterHiRes() - debut < duree)
    {
        const double maintenant = juce::Time::getMillisecondCounterHiRes();
        if (maintenant >= prochaineRelance)
        {
            // Every 40 s each track's Auto is clicked (a listen, or the undo of the last one)
            // and the hub asks every member for a listen of its own.
            for (auto& p : instances)
                p->pourEssais().automatique.cliquer (p->parametres);
            hub.envoyer ("tous", quilmar::reseau::message::demandeEcoute (++n, "voix"));
            ++relances;
            prochaineRelance += 40000.0;
        }
        if (maintenant >= prochainReleve)
        {
            const long rss = champDeStatus ("VmRSS"), fils = champDeStatus ("Threads"), fichiers = fichiersOuverts();
            if (maintenant > debut + 15000.0)   // after the first listens have allocated their captures
            {
                rssMin = rssMin < 0 ? rss : std::min (rssMin, rss);
                rssMax = std::max (rssMax, rss);
            }
            filsMax = std::max (filsMax, fils);
            fichiersMax = std::max (fichiersMax, fichiers);
            std::printf ("%8.0f %10.1f %8ld %10ld %8d %10lld %10d\n", (maintenant - debut) / 1000.0, (double) rss / 1024.0, fils,
                         fichiers, hub.nbMembres(), (long long) blocs.load(), relances);
            std::fflush (stdout);
            prochainReleve += 10000.0;
        }
        pomper (20.0);
    }

    fin = true;
    audio.join();
    std::printf ("fin : rss %.1f a %.1f Mo apres 15 s, fils max %ld, fichiers max %ld, %lld blocs de %d (%.1f s d'audio par piste)\n",
                 (double) rssMin / 1024.0, (double) rssMax / 1024.0, filsMax, fichiersMax, (long long) blocs.load(), taille,
                 (double) blocs.load() * taille / fs);
    instances.clear();
    return 0;
}
