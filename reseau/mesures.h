#pragma once

#include "reseau/Membre.h"

#include <cstdint>
#include <functional>

namespace quilmar::reseau
{
// The meter sums the display feed gathered since the last reading.
struct Compteurs
{
    float creteEntree = 0.0f, creteReduction = 0.0f;
    double cumulReduction = 0.0, cumulOuvert = 0.0;
    std::int64_t nbColonnes = 0, nbEchantillons = 0;
    double dernierSignalMs = 0.0;   // when the input last sounded, not reset by a reading
};

// Turns the meter sums into "mesures" for the hub about three times a second. While a hub's
// listen was asked in the last two minutes its state goes along, alone when the track is quiet.
// Without a link it sleeps: the member's surLiaison must wake it (notify()).
class FilMesures : public juce::Thread
{
public:
    struct Sources
    {
        std::function<Compteurs()> relever;        // takes the sums and starts new ones
        std::function<double()> dateDemande;       // the hub's last listen request, ms; 0: none
        std::function<juce::var()> etatEcoute;     // that listen's state record
    };

    FilMesures (Membre&, Sources);
    ~FilMesures() override;

    void run() override;

private:
    Membre& membre;
    Sources const sources;
};
} // namespace quilmar::reseau
