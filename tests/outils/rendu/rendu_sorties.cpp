#include "aides_rendu.h"
#include "outils/rendu/fichier_sortie.h"
#include "outils/rendu/passage.h"
#include "outils/rendu/interruption.h"

#include <sndfile.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
juce::AudioBuffer<float> sinus (int canaux, int n, float amplitude = 0.3f)
{
    juce::AudioBuffer<float> a (canaux, n);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            a.setSample (c, i, amplitude * std::sin ((float) i * 0.05f * (float) (c + 1)));
    return a;
}

juce::AudioBuffer<float> bruit (int canaux, int n)
{
    juce::AudioBuffer<float> a (canaux, n);
    juce::Random alea (7);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            a.setSample (c, i, alea.nextFloat() * 1.6f - 0.8f);
    return a;
}

juce::MemoryBlock contenu (juce::File const& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

// Names in a folder, hidden ones included, sorted.
juce::StringArray noms (juce::File const& dossier)
{
    juce::StringArray n;
    for (auto const& f : dossier.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        n.add (f.getFileName());
    n.sort (false);
    return n;
}

bool temporaireLa (juce::File const& dossier)
{
    for (auto const& n : noms (dossier))
        if (rendu::estTemporaire (n) || n.contains ("_temp"))
            return true;
    return false;
}
} // namespace

// A planned output that is another input of the batch (or the same file under another name) is
// refused before anything is written; the other files render.
TEST_F (DossierRendu, unLotNEcritJamaisSurSesEntrees)
{
    auto const son = sinus (1, 4800);
    struct Cas
    {
        char const* nom;
        juce::StringArray arguments;   // relative to the scratch folder
        char const* protege;           // an input that must keep its bytes
        char const* refus;             // the output refused
        char const* rendu;             // what the other input gives
    };
    const Cas cas[] = {
        { "voisin", { "voix.wav", "voix-gate.wav" }, "voix-gate.wav", "voix-gate.wav", "voix-gate-gate.wav" },
        { "voisin -j 2", { "voix.wav", "voix-gate.wav", "-j", "2" }, "voix-gate.wav", "voix-gate.wav", "voix-gate-gate.wav" },
        { "dossier de sortie", { "a.wav", "o/a-gate.wav", "--dossier", "o" }, "o/a-gate.wav", "o/a-gate.wav", "o/a-gate-gate.wav" },
        { "lien dur", { "b.wav", "autre.wav" }, "autre.wav", "b-gate.wav", "autre-gate.wav" },
    };
    const auto ici = juce::File::getCurrentWorkingDirectory();
    dossier.setAsCurrentWorkingDirectory();
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.nom);
        for (auto const& f : dossier.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            f.deleteRecursively();
        ASSERT_TRUE (fichier ("o").createDirectory().wasOk());
        for (auto* n : { "voix.wav", "a.wav", "b.wav" })
            ecrire (fichier (n), son, 48000);
        for (auto* n : { "voix-gate.wav", "o/a-gate.wav", "autre.wav" })
            ecrire (fichier (n), sinus (2, 2400, 0.1f), 44100);
        // b's output is, by another name, the other input
        ASSERT_EQ (::link (fichier ("autre.wav").getFullPathName().toRawUTF8(), fichier ("b-gate.wav").getFullPathName().toRawUTF8()), 0);
        const auto avant = contenu (fichier (c.protege));

        auto r = lancer (c.arguments);
        EXPECT_EQ (r.code, 2) << r.erreurs;
        EXPECT_TRUE (r.erreurs.contains (fr ("la sortie remplacerait un fichier lu : ") + fichier (c.refus).getFullPathName() + "\n"))
            << r.erreurs;
        EXPECT_EQ (contenu (fichier (c.protege)), avant);
        EXPECT_TRUE (r.sortie.endsWith (fr ("1 fichier rendu, 1 en échec\n"))) << r.sortie;
        EXPECT_TRUE (fichier (c.rendu).existsAsFile());
        EXPECT_FALSE (temporaireLa (dossier));
    }

    // Two spellings of one folder: the two inputs are one file and would share an output.
    for (auto const& f : dossier.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        f.deleteRecursively();
    ASSERT_TRUE (fichier ("d").createDirectory().wasOk());
    ecrire (fichier ("d/z.wav"), son, 48000);
    ASSERT_EQ (::symlink ("d", fichier ("lien").getFullPathName().toRawUTF8()), 0);
    auto r = lancer ({ "d/z.wav", "lien/z.wav" });
    EXPECT_EQ (r.code, 2);
    EXPECT_TRUE (r.erreurs.contains (fr ("deux entrées donneraient la même sortie"))) << r.erreurs;
    EXPECT_FALSE (fichier ("d/z-gate.wav").exists());
    ici.setAsCurrentWorkingDirectory();
}

// The disk fills up at any point of the write, the last bytes included: the failure says so,
// nothing is left but the target as it was.
TEST_F (DossierRendu, disquePleinAToutMoment)
{
    const auto son = bruit (2, 70000);
    auto const cible = fichier ("sortie.wav");
    struct Sorte
    {
        rendu::FormatSortie format;
        char const* nom;
    };
    for (auto f : { Sorte { rendu::FormatSortie::flottant32, "wav" }, Sorte { rendu::FormatSortie::pcm16, "wav16" },
                    Sorte { rendu::FormatSortie::pcm24, "wav24" }, Sorte { rendu::FormatSortie::flac16, "flac16" },
                    Sorte { rendu::FormatSortie::flac24, "flac" } })
    {
        auto ecrireAvec = [&] (juce::int64 limite) {
            rendu::Ecrivain e;
            e.limiterEssai (limite);
            auto r = e.ouvrir (cible, f.format, 2, 48000);
            for (int i = 0; r.wasOk() && i < son.getNumSamples(); i += 32768)
            {
                float const* canaux[2] = { son.getReadPointer (0, i), son.getReadPointer (1, i) };
                if (! e.ecrire (canaux, std::min (32768, son.getNumSamples() - i)))
                    r = juce::Result::fail (e.raisonEchec());
            }
            return r.wasOk() ? e.terminer() : r;
        };
        ASSERT_TRUE (ecrireAvec (-1).wasOk()) << f.nom;
        const auto taille = cible.getSize();
        cible.replaceWithText ("ancien contenu");
        for (juce::int64 limite : { (juce::int64) 0, (juce::int64) 30, taille / 2, taille - 4096, taille - 1 })
        {
            SCOPED_TRACE (juce::String (f.nom) + ", disque plein après " + juce::String (limite) + " octets sur " + juce::String (taille));
            auto r = ecrireAvec (limite);
            ASSERT_TRUE (r.failed());
            EXPECT_TRUE (r.getErrorMessage().startsWith (fr ("écriture interrompue (disque plein) : ") + cible.getFullPathName()))
                << r.getErrorMessage();
            EXPECT_EQ (cible.loadFileAsString(), "ancien contenu");
            EXPECT_EQ (noms (dossier), juce::StringArray ({ "sortie.wav" }));
        }
        cible.deleteFile();
    }
}

namespace
{
// A small file system of its own: only as root, where the sandbox allows it.
class DisqueMinuscule : public DossierRendu
{
protected:
    void SetUp() override
    {
        DossierRendu::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "il faut être root pour monter un tmpfs";
        petit = fichier ("petit");
        ASSERT_TRUE (petit.createDirectory().wasOk());
        if (::mount ("tmpfs", petit.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "tmpfs refusé ici : " << std::strerror (errno);
        monte = true;
    }
    void TearDown() override
    {
        if (monte)
            ::umount2 (petit.getFullPathName().toRawUTF8(), MNT_DETACH);
        DossierRendu::TearDown();
    }
    juce::File petit;
    bool monte = false;
};
} // namespace

// The real thing: 1 MiB free and an output a little larger, so that only the last writes fail.
TEST_F (DisqueMinuscule, disquePleinALaFinRefuse)
{
    struct Cas
    {
        char const* format;
        char const* sortie;
        int trames;
        int canaux;
    };
    // float WAV: 104 bytes of header, 4 per frame: just past the 256 pages; FLAC of noise barely compresses
    const Cas cas[] = { { "wav", "x-gate.wav", (1048576 + 2000 - 104) / 4, 1 }, { "flac", "x-gate.flac", 190000, 2 } };
    for (auto const& c : cas)
    {
        SCOPED_TRACE (c.format);
        auto const entree = fichier ("x.wav");
        ecrire (entree, bruit (c.canaux, c.trames), 48000);
        auto const cible = petit.getChildFile (c.sortie);
        cible.replaceWithText ("ancien");
        auto r = lancer ({ entree.getFullPathName(), "--dossier", petit.getFullPathName(), "--format", c.format });
        EXPECT_EQ (r.code, 1) << r.sortie;
        EXPECT_TRUE (r.erreurs.contains (fr ("écriture interrompue (disque plein) : ") + cible.getFullPathName())) << r.erreurs;
        EXPECT_TRUE (r.sortie.isEmpty()) << r.sortie;
        EXPECT_EQ (cible.loadFileAsString(), "ancien");
        EXPECT_EQ (noms (petit), juce::StringArray ({ c.sortie }));
        cible.deleteFile();
    }
}

// A legal name, however long, is writable: the temporary name does not grow with it.
TEST_F (DossierRendu, nomDeSortieLongMaisLegal)
{
    auto const entree = fichier ("in.wav");
    ecrire (entree, sinus (1, 4800), 48000);
    for (int longueur : { 249, 255 })
    {
        auto const cible = fichier (juce::String::repeatedString ("n", longueur - 4) + ".wav");
        auto r = lancer ({ entree.getFullPathName(), "-o", cible.getFullPathName(), "-q" });
        EXPECT_EQ (r.code, 0) << longueur << " : " << r.erreurs;
        EXPECT_TRUE (cible.existsAsFile()) << longueur;
        EXPECT_FALSE (temporaireLa (dossier));
    }
}

// Tubes, devices, sockets: refused at once, by name, and the rest of the batch runs.
TEST_F (DossierRendu, ceQuiNEstPasUnFichierEstRefuse)
{
    auto const lot = fichier ("lot");
    ASSERT_TRUE (lot.createDirectory().wasOk());
    ecrire (lot.getChildFile ("bon.wav"), sinus (1, 4800), 48000);
    auto const tube = lot.getChildFile ("piege.wav"), autreTube = fichier ("seul.wav");
    ASSERT_EQ (::mkfifo (tube.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (autreTube.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("seul.wav", fichier ("lien.wav").getFullPathName().toRawUTF8()), 0);

    // A tool that blocks in open is released after a while, and the test says so.
    std::atomic<bool> fini { false }, libere { false };
    std::thread garde ([&] {
        for (int i = 0; ! fini; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            if (i < 200)
                continue;
            for (auto const& t : { tube, autreTube })
                if (const int fd = ::open (t.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                {
                    libere = true;
                    ::close (fd);
                }
        }
    });

    const auto refus = [] (juce::String const& nom) {
        return fr ("vantelor-rendu : pas un fichier ordinaire : ") + nom + fr (" (tube, socket ou périphérique : Vantelor ne lit que des fichiers)\n");
    };
    auto r = lancer ({ lot.getFullPathName() });
    EXPECT_EQ (r.code, 1);
    EXPECT_TRUE (r.erreurs.contains (refus ("piege.wav"))) << r.erreurs;
    EXPECT_TRUE (r.sortie.contains (fr ("1 fichier rendu, 1 en échec\n"))) << r.sortie;
    EXPECT_TRUE (lot.getChildFile ("bon-gate.wav").existsAsFile());

    for (auto const& arguments : { juce::StringArray { autreTube.getFullPathName() }, juce::StringArray { fichier ("lien.wav").getFullPathName() },
                                   juce::StringArray { "/dev/null", "-o", fichier ("x.wav").getFullPathName() },
                                   juce::StringArray { lot.getChildFile ("bon.wav").getFullPathName(), "--lateral", autreTube.getFullPathName(),
                                                       "-o", fichier ("x.wav").getFullPathName() } })
    {
        r = lancer (arguments);
        EXPECT_EQ (r.code, 1) << arguments.joinIntoString (" ");
        EXPECT_TRUE (r.erreurs.startsWith (fr ("vantelor-rendu : pas un fichier ordinaire : "))) << r.erreurs;
        EXPECT_FALSE (fichier ("x.wav").exists());
    }
    fini = true;
    garde.join();
    EXPECT_FALSE (libere.load()) << "le rendu est resté bloqué sur un tube";
}

namespace
{
// Waits for the render's temporary file to appear beside `cible`, or for the process to end.
bool attendreTemporaire (juce::File const& dossier, pid_t pid)
{
    for (int i = 0; i < 20000; ++i)
    {
        if (temporaireLa (dossier))
            return true;
        int etat = 0;
        if (::waitpid (pid, &etat, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}
} // namespace

// Ctrl-C, SIGTERM, SIGHUP in the middle of a render: the temporary file goes, the target is
// untouched, the code says which signal. After kill -9 the debris is never taken as an input.
TEST_F (DossierRendu, interruptionsSansDebris)
{
    auto const sources = fichier ("sources");
    ASSERT_TRUE (sources.createDirectory().wasOk());
    auto const entree = sources.getChildFile ("long.wav");
    ecrire (entree, sinus (1, 48000 * 120), 48000, Format::wav24);
    auto const cible = sources.getChildFile ("long-gate.wav");

    struct Cas
    {
        int signal;
        int code;
        char const* nom;
    };
    for (auto c : { Cas { SIGINT, 130, "Ctrl-C" }, Cas { SIGTERM, 143, "SIGTERM" }, Cas { SIGHUP, 129, "SIGHUP" } })
    {
        SCOPED_TRACE (c.nom);
        cible.replaceWithText ("ancien");
        const auto pid = demarrerOutil ({ entree.getFullPathName(), "--bloc", "1" }, dossier);
        ASSERT_GT (pid, 0);
        ASSERT_TRUE (attendreTemporaire (sources, pid)) << "le rendu s'est fini avant le signal";
        ::kill (pid, c.signal);
        int etat = 0;
        ASSERT_EQ (::waitpid (pid, &etat, 0), pid);
        ASSERT_TRUE (WIFEXITED (etat)) << "tué par le signal " << WTERMSIG (etat);
        EXPECT_EQ (WEXITSTATUS (etat), c.code);
        EXPECT_EQ (fichier ("stderr.txt").loadFileAsString(),
                   fr ("vantelor-rendu : interrompu (") + c.nom + fr (") : les rendus en cours sont abandonnés, leurs fichiers temporaires effacés\n"));
        EXPECT_EQ (noms (sources), juce::StringArray ({ "long-gate.wav", "long.wav" }));
        EXPECT_EQ (cible.loadFileAsString(), "ancien");
    }

    // Nothing runs after kill -9: what it leaves is hidden, and a later folder render ignores it.
    cible.deleteFile();
    const auto pid = demarrerOutil ({ entree.getFullPathName(), "--bloc", "1" }, dossier);
    ASSERT_TRUE (attendreTemporaire (sources, pid));
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    ASSERT_TRUE (temporaireLa (sources));
    for (auto const& n : noms (sources))
    {
        if (rendu::estTemporaire (n))
            EXPECT_TRUE (n.startsWith (".")) << n;
    }
    // the same leftover with an audio extension is ignored all the same
    sources.getChildFile (".vantelor-0123456789abcdef.wav").replaceWithText ("RIFF");
    auto r = lancer ({ sources.getFullPathName(), "--bloc", "4096" });
    EXPECT_EQ (r.code, 0) << r.erreurs;
    EXPECT_TRUE (cible.existsAsFile());
}

// In-process, the renders under way poll the flag: the same cleanup, the same code; files not
// yet begun are not begun.
TEST_F (DossierRendu, interruptionDansLeProcessus)
{
    ecrire (fichier ("a.wav"), sinus (1, 48000 * 60), 48000, Format::wav24);
    ecrire (fichier ("b.wav"), sinus (1, 4800), 48000);
    Resultat r;
    std::thread rendu ([&] { r = lancer ({ fichier ("a.wav").getFullPathName(), fichier ("b.wav").getFullPathName(), "--bloc", "1" }); });
    for (int i = 0; i < 20000 && ! temporaireLa (dossier); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    rendu::interrompre (SIGTERM);
    rendu.join();
    rendu::interrompre (0);
    EXPECT_EQ (r.code, 143);
    EXPECT_TRUE (r.sortie.isEmpty()) << r.sortie;
    EXPECT_EQ (noms (dossier), juce::StringArray ({ "a.wav", "b.wav" }));
}
