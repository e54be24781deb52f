#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

namespace quilmar::reseau
{
class Liaison;
}

// A small studio hub for the console: it takes members on a loopback port, shows what they
// send and sends them "regler" and "ecoute-chef". Also the hub the network tests talk to.
namespace chef
{

struct Recu
{
    double ms = 0;          // high-resolution counter at reception
    juce::String membre;    // id from its "bonjour", empty before
    juce::var message;
};

class Chef
{
public:
    // `ligne` receives one readable line per message (any thread, one at a time); may be empty.
    explicit Chef (std::function<void (juce::String const&)> ligne = {});
    ~Chef();

    // Listens on 127.0.0.1, on the first free port from `premier` among `nombre`. False if none.
    bool ouvrir (int premier, int nombre = 6);
    int port() const noexcept { return portOuvert; }

    // To every member ("tous") or to those whose id starts with `cible`; returns how many.
    int envoyer (juce::String const& cible, juce::var const& message);
    // The text as it is, in one frame: what a hub that writes its own JSON would send.
    int envoyerTexte (juce::String const& cible, juce::String const& json);

    // A typed command ("regler", "ecoute", "membres", "aide"); returns what to print.
    juce::String commande (juce::String const& ligne);

    // Sent to each member right after its "bonjour" (the command-line options).
    std::vector<juce::var> aLArrivee;

    // One line per member: track, input level, reduction, open share, listen state.
    juce::String table();

    int nbMembres();
    std::vector<Recu> recus();
    // Waits, at most delaiMs, until `condition` holds on the messages received so far.
    bool attendre (std::function<bool (std::vector<Recu> const&)> condition, int delaiMs);

    // "12:03:04.250  1a2b3c4d  Voix lead  mesures  {...}"
    static juce::String ligneDe (Recu const&, juce::String const& piste);

private:
    struct Membre;
    class Accueil;

    void accueillir (std::unique_ptr<juce::StreamingSocket>);
    void recevoir (Membre*, juce::MemoryBlock const&);
    void nettoyer();

    std::function<void (juce::String const&)> ecrireLigne;
    std::mutex verrou;
    std::condition_variable change;
    std::vector<std::unique_ptr<Membre>> membres;   // guarded by verrou
    std::vector<Recu> journal;                       // guarded by verrou
    std::unique_ptr<Accueil> accueil;
    int portOuvert = 0;
};

// The command line: options, then typed commands on `entree` until its end or "quitter".
// Returns the exit code; messages go to `sortie`, mistakes in the options to `erreurs`.
int executer (juce::StringArray const& arguments, std::istream& entree, std::ostream& sortie, std::ostream& erreurs);

} // namespace chef
