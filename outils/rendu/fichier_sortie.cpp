/*
 * Bytes go to a temporary file through a raw descriptor, and one rename at the end swaps that file
 * onto the target. ouvrir() creates it; ecrire(), lire() and positionner() share a single position
 * kept in the object; mettreEnPlace() syncs, closes and renames. The first errno met while
 * writing, syncing or closing stays in `erreur`: from then on writes are refused and
 * mettreEnPlace() discards the file. abandonner() is the common way out, used on failure, on
 * reopening and by the destructor.
 */
#include "outils/rendu/fichier_sortie.h"

#include "commun/francais.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rendu
{
using quilmar::francais::fr;

bool estTemporaire (juce::String const& nomFichier) { return nomFichier.startsWith (prefixeTemporaire); }

juce::String raisonSysteme (int numero)
{
    switch (numero)
    {
        case ENOSPC: return fr ("disque plein");
        case EDQUOT: return fr ("quota dépassé");
        case EFBIG: return fr ("fichier trop grand pour ce système de fichiers");
        case EIO: return fr ("erreur d'entrée-sortie");
        case EROFS: return fr ("système de fichiers en lecture seule");
        case EACCES:
        case EPERM: return fr ("permission refusée");
        case ENAMETOOLONG: return fr ("nom trop long");
        case ENOENT: return fr ("dossier introuvable");
        case EXDEV: return fr ("dossier sur un autre système de fichiers");
        default: return fr ("erreur système n° ") + juce::String (numero);
    }
}

FichierSortie::~FichierSortie() { abandonner(); }

juce::Result FichierSortie::ouvrir (juce::File const& c)
{
    // Must come before the resets: it needs the old `enPlace` to know whether the previous
    // temporary name still belongs to this object.
    abandonner();
    cible = c;
    erreur = 0;
    enPlace = false;
    pos = taille = lance = 0;
    // Short whatever the target's name, so a legal target name always leaves room; unique
    // between processes and between the files one process writes at once.
    static std::atomic<juce::uint32> compteur { 0 };
    // fd is -1 here, so the loop runs until an open succeeds. Only a name already taken deserves
    // another of the eight tries; any other error would come back the same.
    for (int essai = 0; essai < 8 && fd < 0; ++essai)
    {
        temporaire = cible.getSiblingFile (juce::String (prefixeTemporaire) + juce::String::toHexString ((int) ::getpid()) + "-"
                                           + juce::String::toHexString ((int) compteur++) + "-"
                                           + juce::String::toHexString ((juce::int64) juce::Time::getHighResolutionTicks()) + ".tmp");
        // O_EXCL refuses an existing name instead of opening another run's file; the read access
        // is for lire().
        fd = ::open (temporaire.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        // errno is copied first, since building the message may change it. The name is then
        // forgotten so that abandonner() cannot unlink a file this object did not create.
        const int e = errno;
        temporaire = juce::File();
        return juce::Result::fail (fr ("impossible d'écrire dans ") + cible.getParentDirectory().getFullPathName() + " ("
                                   + raisonSysteme (e) + ")");
    }
    return juce::Result::ok();
}

bool FichierSortie::echouer (int numero)
{
    // The first cause is kept; a later failure does not overwrite it.
    if (erreur == 0)
        erreur = numero;
    return false;
}

bool FichierSortie::ecrire (void const* octets, size_t n)
{
    if (fd < 0 || erreur != 0)
        return false;
    auto const* p = static_cast<char const*> (octets);
    while (n > 0)
    {
        size_t morceau = n;
        if (limiteEssai >= 0)
        {
            if (pos >= limiteEssai)
                return echouer (ENOSPC);
            // The test limit cuts a write in two like a real full disk: with a limit of 100, pos
            // 90 and n 20, ten bytes go out, then the next turn fails with ENOSPC.
            morceau = (size_t) std::min<juce::int64> ((juce::int64) n, limiteEssai - pos);
        }
        const auto k = ::pwrite (fd, p, morceau, (off_t) pos);
        if (k < 0 && errno == EINTR)
            continue;
        // A return of zero is treated as a full disk; retrying it could loop for ever. A short
        // write is no failure: the loop goes on with what is left.
        if (k <= 0)
            return echouer (k < 0 ? errno : ENOSPC);
        p += k;
        n -= (size_t) k;
        pos += k;
        // Going back to rewrite earlier bytes leaves the length at the furthest byte reached.
        taille = std::max (taille, pos);
    }
#if defined(__linux__)
    // The disk starts on what is written while the sound goes on, so that the final sync
    // has little left to wait for; a failure here is the sync's to report.
    if (pos - lance >= trancheDisque)
    {
        ::sync_file_range (fd, (off_t) lance, (off_t) (pos - lance), SYNC_FILE_RANGE_WRITE);
        // After a jump back, pos - lance is small or negative, and no new slice starts until pos
        // is 8 MiB past this mark.
        lance = pos;
    }
#endif
    return true;
}

bool FichierSortie::positionner (juce::int64 position)
{
    if (fd < 0 || position < 0)
        return false;
    // A position past `taille` is accepted; a write there leaves a gap that reads as zeros.
    pos = position;
    return true;
}

juce::int64 FichierSortie::lire (void* dest, juce::int64 n)
{
    if (fd < 0 || n <= 0)
        return 0;
    for (;;)
    {
        const auto k = ::pread (fd, dest, (size_t) n, (off_t) pos);
        if (k < 0 && errno == EINTR)
            continue;
        // End of file and a read error both give 0, and neither touches `erreur`. A short count is
        // passed on as it is.
        if (k <= 0)
            return 0;
        pos += k;
        return k;
    }
}

juce::Result FichierSortie::mettreEnPlace()
{
    auto echec = [this] {
        const auto m = messageEchec();
        abandonner();
        return juce::Result::fail (m);
    };
    if (fd < 0)
        return juce::Result::fail (fr ("écriture interrompue : ") + cible.getFullPathName());
    if (erreur != 0)
        return echec();
    // The data must be on the disk before the name points at it.
    if (::fsync (fd) != 0)
        echouer (errno);
    // fd is cleared before the close, whatever its result, so that abandonner() cannot close the
    // same number twice.
    const int f = fd;
    fd = -1;
    if (::close (f) != 0)
        echouer (errno);
    if (erreur != 0)
        return echec();
    // Both names are in one folder, so the rename replaces the target in one step: a reader finds
    // the old file or the complete new one.
    if (std::rename (temporaire.getFullPathName().toRawUTF8(), cible.getFullPathName().toRawUTF8()) != 0)
    {
        const int e = errno;
        abandonner();
        return juce::Result::fail ("impossible de remplacer " + cible.getFullPathName() + " (" + raisonSysteme (e) + ")");
    }
    // From here abandonner() must not unlink: the temporary name no longer stands for our file.
    enPlace = true;
    // The rename itself is kept once the folder is synced; a failure here loses nothing written.
    const int d = ::open (cible.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0)
    {
        ::fsync (d);
        ::close (d);
    }
    return juce::Result::ok();
}

void FichierSortie::abandonner()
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
    if (! enPlace && temporaire != juce::File())
        ::unlink (temporaire.getFullPathName().toRawUTF8());
    temporaire = juce::File();
}

juce::String FichierSortie::messageEchec() const
{
    return fr ("écriture interrompue") + (erreur != 0 ? " (" + raisonSysteme (erreur) + ")" : juce::String()) + " : "
           + cible.getFullPathName();
}
} // namespace rendu
