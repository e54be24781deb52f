#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A small studio hub for the console: it takes members on a loopback port, shows what they
// send and sends them "regler" and "ecoute-chef". Also the hub the network tests talk to.
//
// One thread serves every socket (poll), so idle peers cost a descriptor, not a thread; what
// the hub sends is queued per member and written as each socket takes it, so a member that
// stops reading never holds up the others, the commands or the display.
namespace chef
{
// How much a peer may make the hub hold or wait for.
struct Limites
{
    int membresMax = 256;              // members that said "bonjour"
    int attenteMax = 256;              // links still to say it: a new one closes the oldest
    int delaiBonjourMs = 5000;         // then the link is closed
    size_t sortieMax = 256 * 1024;     // bytes queued for one member, or it is dropped
    int delaiSortieMs = 10000;         // queued bytes that do not move for this long: dropped
    size_t journalOctetsMax = 8u << 20;  // the log of received messages, estimated in memory
    size_t journalMax = 20000;           // and in messages
    size_t messageOctetsMax = 64 * 1024; // a message costing more is logged as type and size only
};

struct Recu
{
    double ms = 0;          // high-resolution counter at reception
    juce::String membre;    // id from its "bonjour", empty before
    // The message as parsed; one whose parsed form would cost more than messageOctetsMax
    // is kept as {"type": its type, "octets": its length}.
    juce::var message;
};

class Chef
{
public:
    // `ligne` receives one readable line per message (any thread, one at a time); may be empty.
    explicit Chef (std::function<void (juce::String const&)> ligne = {}, Limites = {});
    ~Chef();

    // Listens on 127.0.0.1, on the first free port from `premier` among `nombre`. False if none.
    bool ouvrir (int premier, int nombre = 6);
    int port() const noexcept { return portOuvert; }

    // To every member ("tous") or to those whose id starts with `cible`; returns to how many
    // it was queued. Never waits for a member.
    int envoyer (juce::String const& cible, juce::var const& message);
    // The text as it is, in one frame: what a hub that writes its own JSON would send.
    int envoyerTexte (juce::String const& cible, juce::String const& json);

    // Whether "mesures" reach `ligne`: each member sends about three a second, enough to bury
    // everything else. The "mesures" command turns them on and off.
    std::atomic<bool> lignesMesures { true };

    // A typed command ("regler", "ecoute", "membres", "table", "mesures", "aide"); returns what to print.
    juce::String commande (juce::String const& ligne);

    // Sent to each member right after its "bonjour" (the command-line options).
    std::vector<juce::var> aLArrivee;

    // One line per member: track, input level, reduction, open share, the hub's listen.
    juce::String table();

    int nbMembres();
    // Open links, members or not yet.
    int nbLiens();
    std::vector<Recu> recus();
    // Waits, at most delaiMs, until `condition` holds on the messages received so far.
    bool attendre (std::function<bool (std::vector<Recu> const&)> condition, int delaiMs);

    // "12:03:04.250  1a2b3c4d  Voix lead  mesures  entrée −20,0 dBFS  réduction 12,1 dB  ouvert 19 %  {...}":
    // a "mesures" gets its values as a user reads them before the exact JSON.
    static juce::String ligneDe (Recu const&, juce::String const& piste);

    // The receive path without a socket, on a hub that is not open: bytes as a new member's
    // link would deliver them; the member made by the previous call leaves first. For the fuzzer.
    void recevoirFlux (void const* octets, size_t taille);

private:
    struct Membre;

    void tourner();
    void accepter (double maintenant);
    void lire (Membre&);
    void recevoir (Membre&, juce::MemoryBlock const&);
    bool enfiler (Membre&, juce::MemoryBlock const& trame);   // under verrou; false when the member is dropped
    bool vider (Membre&);   // under verrou
    void fermer (Membre&, juce::String const& raison);   // under verrou
    void retirerFermes();
    void reveiller();
    void journaliser (Recu&&, size_t cout);   // under verrou

    std::function<void (juce::String const&)> ecrireLigne;
    Limites const limites;
    std::mutex verrou;
    std::condition_variable change;
    std::vector<std::unique_ptr<Membre>> membres;   // guarded by verrou; added and removed by the loop
    std::vector<Recu> journal;                       // guarded by verrou
    std::vector<size_t> couts;                       // each entry's estimated cost, guarded by verrou
    size_t coutJournal = 0;                          // guarded by verrou
    std::vector<juce::uint8> tampon;                 // the loop's reads
    int ecouteur = -1, reveil[2] { -1, -1 };
    double accueilPauseJusqua = 0;
    std::atomic<bool> fin { false };
    std::thread boucle;
    int portOuvert = 0;
};

// The command line: options, then typed commands on `entree` until its end or "quitter".
// Returns the exit code; messages go to `sortie`, mistakes in the options to `erreurs`.
int executer (juce::StringArray const& arguments, std::istream& entree, std::ostream& sortie, std::ostream& erreurs);

} // namespace chef
