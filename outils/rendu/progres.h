#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

// The progress of a batch: one line on a terminal's stderr, redrawn a few times a second, for
// every file at once.
namespace rendu
{
// Where the progress line goes (stderr unless told): the tool points it at the terminal once
// the decoders' own English chatter on stderr has been sent to /dev/null.
void reglerSortieProgres (int descripteur);

// Whether that is a terminal: elsewhere no progress is shown.
bool progresVisible();

class Progres
{
public:
    Progres (int fichiers, double secondesAudio);

    // The share of file `fichier` done, from any render thread.
    void noter (int fichier, double part);
    // Removes the line, if one was drawn.
    void effacer();

private:
    std::vector<std::atomic<double>> parts;
    double duree;
    std::mutex ecriture;
    double debut = juce::Time::getMillisecondCounterHiRes(), dernier = 0.0;
    bool affiche = false;
};
} // namespace rendu
