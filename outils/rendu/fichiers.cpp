/*
 * Turns typed paths into files and tells when two paths mean the same one. A folder is listed in
 * two halves sharing one extension table: fichiersAudio() keeps the names that are valid UTF-8,
 * and nomsIllisibles() reads the raw directory to report the others. memeFichier() compares device
 * and inode instead of text, and memeSortie() extends it to outputs that do not exist yet.
 */
#include "outils/rendu/fichiers.h"

#include "outils/rendu/fichier_sortie.h"
#include "reseau/messages.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <iterator>
#include <memory>

namespace rendu
{
namespace
{
// What a folder gives as inputs, by extension, whatever the case.
constexpr char const* extensionsAudio[] = { "wav", "wave", "aif", "aiff", "aifc", "flac", "ogg", "oga", "opus",
                                            "mp3", "w64", "rf64", "caf" };
} // namespace

juce::File resoudre (juce::String const& chemin)
{
    // An absolute path comes back as it is; a relative one is joined to the current folder.
    return juce::File::getCurrentWorkingDirectory().getChildFile (chemin);
}

juce::Array<juce::File> fichiersAudio (juce::File const& dossier)
{
    static const juce::StringArray extensions (extensionsAudio, (int) std::size (extensionsAudio));
    juce::Array<juce::File> fichiers;
    for (auto const& f : dossier.findChildFiles (juce::File::findFiles, false))
    {
        // Names that are not strict UTF-8 are reported by nomsIllisibles, not handled here:
        // the framework's strings mis-measure overlong forms.
        const auto nom = f.getFileName();
        if (! quilmar::reseau::utf8Valide (nom.toRawUTF8(), std::strlen (nom.toRawUTF8())))   // the framework mis-counts overlong forms
            continue;
        // substring (1) drops the dot, so ".WAV" is looked up as "wav". Skipping "-gate" keeps a
        // second run on the same folder from taking the first run's results as inputs.
        if (extensions.contains (f.getFileExtension().substring (1).toLowerCase())
            && ! f.getFileNameWithoutExtension().endsWith ("-gate") && ! estTemporaire (nom))
            fichiers.add (f);
    }
    // Gives the batch a repeatable order, which a directory listing does not promise.
    fichiers.sort();
    return fichiers;
}

juce::StringArray nomsIllisibles (juce::File const& dossier)
{
    // The framework's listing cannot name such files (it skips or garbles them): read the
    // folder's raw names, and show each byte past ASCII as \xNN.
    juce::StringArray noms;
    std::unique_ptr<DIR, int (*) (DIR*)> d (opendir (dossier.getFullPathName().toRawUTF8()), closedir);
    if (d == nullptr)
        return noms;
    while (auto* e = readdir (d.get()))
    {
        const char* nom = e->d_name;
        const size_t n = std::strlen (nom);
        if (quilmar::reseau::utf8Valide (nom, n))
            continue;
        // The extension is what follows the last dot; it can be compared as raw bytes even when
        // the rest of the name is not UTF-8.
        const char* point = std::strrchr (nom, '.');
        if (point == nullptr)
            continue;
        bool audio = false;
        for (auto* x : extensionsAudio)
            audio = audio || strcasecmp (point + 1, x) == 0;
        if (! audio)
            continue;
        juce::String lisible;
        for (size_t i = 0; i < n; ++i)
        {
            const auto c = (unsigned char) nom[i];
            // The byte 0xE9, for instance, is shown as \xe9.
            if (c < 0x80)
                lisible << (char) c;
            else
                lisible << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        }
        noms.add (lisible);
    }
    noms.sort (false);
    return noms;
}

bool memeFichier (juce::File const& a, juce::File const& b)
{
    // An empty File stands for "none" (the demo, no side input) and matches nothing, not even
    // another empty one.
    if (a == juce::File() || b == juce::File())
        return false;
    struct stat sa {}, sb {};
    // stat follows links, so a link and its target compare equal; a path that does not exist gives
    // false.
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool memeSortie (juce::File const& a, juce::File const& b)
{
    if (memeFichier (a, b))
        return true;
    // For outputs not yet created, the folders are compared by inode and the file names by text:
    // a/x.wav and b/x.wav are one output when b is a link to a.
    struct stat da {}, db {};
    return a.getFileName() == b.getFileName()
           && ::stat (a.getParentDirectory().getFullPathName().toRawUTF8(), &da) == 0
           && ::stat (b.getParentDirectory().getFullPathName().toRawUTF8(), &db) == 0
           && da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}
} // namespace rendu
