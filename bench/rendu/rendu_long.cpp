// The render tool on a long stereo file, the way a user runs it: wall time, speed as a
// multiple of real time, the instructions a frame costs where the processor's counter can be
// read, and the peak resident memory of the process. Pin it to one core (taskset -c 1) for
// the one-core figure.
#include "commun/francais.h"
#include "outils/rendu/commande.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// The user-space instructions of this process and of the threads it starts from now on;
// -1 where the machine (a virtual one, often) does not let the counter be read.
class CompteurInstructions
{
public:
    CompteurInstructions()
    {
        perf_event_attr a {};
        a.size = sizeof a;
        a.type = PERF_TYPE_HARDWARE;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.disabled = 1;
        a.inherit = 1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd = (int) ::syscall (SYS_perf_event_open, &a, 0, -1, -1, 0);
        if (fd >= 0)
            ::ioctl (fd, PERF_EVENT_IOC_ENABLE, 0);
    }
    ~CompteurInstructions()
    {
        if (fd >= 0)
            ::close (fd);
    }
    long long lire() const
    {
        long long v = -1;
        if (fd < 0 || ::read (fd, &v, sizeof v) != (ssize_t) sizeof v)
            return -1;
        return v;
    }

private:
    int fd = -1;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI cadre;
    const double minutes = argc > 1 ? std::atof (argv[1]) : 20.0;
    const double fs = 48000.0;
    const auto n = (juce::int64) (minutes * 60.0 * fs);

    auto fichier = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantelor-bench-long.wav");
    auto sortie = fichier.getSiblingFile ("vantelor-bench-long-gate.wav");
    {
        // Written a block at a time: the file must not sit in this process's memory.
        fichier.deleteFile();
        auto flux = std::make_unique<juce::FileOutputStream> (fichier);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (flux.get(), fs, 2, 32, {}, 0));
        flux.release();
        juce::AudioBuffer<float> bloc (2, 48000);
        juce::Random alea (1);
        for (juce::int64 debut = 0; debut < n; debut += bloc.getNumSamples())
        {
            const int m = (int) std::min<juce::int64> (bloc.getNumSamples(), n - debut);
            for (int i = 0; i < m; ++i)
            {
                const auto t = debut + i;
                const bool parle = (t / 36000) % 4 != 3;
                const float v = parle ? 0.3f * std::sin ((float) (t % 48000) * 0.04f) : 0.0f;
                bloc.setSample (0, i, v + 0.004f * (alea.nextFloat() - 0.5f));
                bloc.setSample (1, i, 0.8f * v + 0.004f * (alea.nextFloat() - 0.5f));
            }
            w->writeFromAudioSampleBuffer (bloc, 0, m);
        }
    }

    rusage avant {};
    getrusage (RUSAGE_SELF, &avant);
    CompteurInstructions compteur;
    const auto t0 = std::chrono::steady_clock::now();
    juce::String texte, erreurs;
    const int code = rendu::executer ({ fichier.getFullPathName(), "--auto", "--piste", "Lead Vox", "-o", sortie.getFullPathName(), "-q" },
                                      texte, erreurs);
    const double secondes = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    const long long instructions = compteur.lire();
    rusage apres {};
    getrusage (RUSAGE_SELF, &apres);

    auto enSecondes = [] (timeval const& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
    const double cpu = enSecondes (apres.ru_utime) + enSecondes (apres.ru_stime) - enSecondes (avant.ru_utime) - enSecondes (avant.ru_stime);
    // CPU time above wall time is the reading and writing done beside the gate.
    using quilmar::francais::fr;
    using quilmar::francais::nombre;
    const auto ligne = fr ("rendu --auto de ") + nombre (minutes, 0) + fr (" min stéréo 48 kHz : code ") + juce::String (code) + ", "
                       + nombre (secondes, 2) + " s, " + nombre (minutes * 60.0 / secondes, 0) + fr (" × temps réel, ")
                       + nombre (cpu, 2) + fr (" s de processeur (") + nombre (cpu * 1e9 / (double) n, 1) + fr (" ns par trame), ")
                       + (instructions >= 0 ? nombre ((double) instructions / (double) n, 0) + fr (" instructions par trame, ")
                                            : fr ("instructions par trame : compteur illisible ici, "))
                       + fr ("mémoire résidente max ") + nombre (apres.ru_maxrss / 1024.0, 0) + " Mo\n";
    std::printf ("%s", ligne.toRawUTF8());
    if (code != 0)
        std::printf ("%s", erreurs.toRawUTF8());
    fichier.deleteFile();
    sortie.deleteFile();
    return code;
}
