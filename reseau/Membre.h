#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quilmar::reseau
{

// First of the six ports tried: "QUILMAR_PORT_ESSAI" when above 1024, else 47860. Read once.
int premierPort();
// The rule applied to the variable's text (empty when it is not set).
int portDe (juce::String const& texte);

// The instance on the studio network: a thread that finds the hub on the loopback ports,
// announces the instance, keeps the hub's copy of the parameters current and hands on what
// the hub sends. Works the same without a hub.
class Membre : public juce::Thread
{
public:
    Membre (juce::String nomPlugin, juce::String nomRole, juce::String numeroVersion);
    ~Membre() override;

    // Filled by brancher: run on this thread (decrire) and on the message thread (the others).
    std::function<juce::var()> decrire;
    std::function<void (juce::String const&, float)> surRegler, surReglerBrut;
    // Every hub message but "regler" and "bienvenue", parsed (void when it was not JSON).
    std::function<void (juce::var const&)> surMessage;
    // A link to a hub was just made; on this thread. Set before the thread starts.
    std::function<void()> surLiaison;

    juce::String logiciel;
    juce::String const plugin, role, version;
    bool const surFilMessages = true;
    juce::String const id;

    class Connexion;

    std::mutex verrouReseau;
    std::unique_ptr<Connexion> connexion;   // guarded by verrouReseau
    juce::String piste;                     // guarded by verrouReseau
    juce::String derniersParametres;        // this thread only

    std::atomic<bool> connecte { false };

    juce::String pisteActuelle();
    // The host's track name: kept, and told to the hub when it changed.
    void nommerPiste (juce::String const& nom);

    // Any thread; dropped when no hub is linked.
    void envoyer (juce::var const& message);

    // Stops the thread and drops the link: no hub message is handed on afterwards.
    void arreter();

    void run() override;

private:
    void remplacer (std::unique_ptr<Connexion> nouvelle);
};

} // namespace quilmar::reseau
