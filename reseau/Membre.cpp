/*
 * Keeps one instance linked to a hub. The thread in run searches six ports, installs the link it
 * finds through remplacer, introduces the instance, then polls the parameters and sends them when
 * their description changes. The atomic connecte tells run whether to search or poll; verrouReseau
 * guards the link and the track name. Neither is held while callbacks run, so these may call
 * envoyer.
 */
#include "reseau/Membre.h"

#include "reseau/connexion.h"
#include "reseau/messages.h"

#include <climits>

namespace quilmar::reseau
{

int portDe (juce::String const& variable)
{
    // As strtol reads it: white space, a sign, the leading digits; 0 without any.
    auto texte = variable.trimStart();
    const bool negatif = texte.startsWithChar ('-');
    if (negatif || texte.startsWithChar ('+'))
        texte = texte.substring (1);
    long long v = 0;
    for (auto c : texte)
    {
        if (c < '0' || c > '9')
            break;
        // Capping at each digit keeps a very long number from overflowing, and the port plus 5
        // still fits an int.
        v = std::min<long long> (v * 10 + (c - '0'), INT_MAX - 5);   // room for the five ports above
    }
    if (negatif)
        v = -v;
    // "48000abc" gives 48000; "abc", "-5" and "1024" all give 47860.
    return v < 1025 ? 47860 : (int) v;
}

int premierPort()
{
    static const int port = portDe (juce::SystemStats::getEnvironmentVariable ("QUILMAR_PORT_ESSAI", {}));
    return port;
}

Membre::Membre (juce::String nomPlugin, juce::String nomRole, juce::String numeroVersion)
    : juce::Thread ("Reseau Quilmar"),
      plugin (std::move (nomPlugin)),
      role (std::move (nomRole)),
      version (std::move (numeroVersion)),
      id (juce::Uuid().toString())
{
}

Membre::~Membre()
{
    arreter();
}

void Membre::arreter()
{
    signalThreadShouldExit();
    // Wakes run from its wait, which may last two seconds, so the thread can end well within the
    // 3000 ms.
    notify();
    stopThread (3000);
    remplacer (nullptr);
    connecte.exchange (false);
}

juce::String Membre::pisteActuelle()
{
    std::lock_guard<std::mutex> verrou (verrouReseau);
    return piste;
}

void Membre::nommerPiste (juce::String const& nom)
{
    {
        // The lock ends with this block because envoyer takes the same mutex, which is not
        // recursive. Without a link the name is still kept, and bonjour carries it later.
        std::lock_guard<std::mutex> verrou (verrouReseau);
        if (piste == nom)
            return;
        piste = nom;
    }
    envoyer (message::piste (nom));
}

void Membre::envoyer (juce::var const& message)
{
    if (! connecte.load())
        return;
    const auto t = trame (versJson (message));
    // Framing is done before locking to keep the lock short; the link is then checked again, since
    // it may have gone meanwhile. Holding the lock through the send also keeps two threads from
    // mixing their frames.
    std::lock_guard<std::mutex> verrou (verrouReseau);
    if (connexion != nullptr && connecte.load())
        connexion->envoyer (t);
}

void Membre::remplacer (std::unique_ptr<Connexion> nouvelle)
{
    // The old link is destroyed outside the lock: its destruction waits for a message being
    // delivered, and that delivery may itself want the lock.
    std::unique_ptr<Connexion> ancienne;
    const bool relie = nouvelle != nullptr;
    {
        std::lock_guard<std::mutex> verrou (verrouReseau);
        ancienne = std::move (connexion);
        connexion = std::move (nouvelle);
        if (connexion != nullptr)
            connecte.exchange (true);
    }
    if (relie && surLiaison)
        surLiaison();
}

void Membre::run()
{
    while (! threadShouldExit())
    {
        if (connecte.load())
        {
            {
                // A link lost before it was installed never clears the flag itself.
                std::lock_guard<std::mutex> verrou (verrouReseau);
                if (connexion == nullptr || ! connexion->ouverte())
                    connecte.exchange (false);
            }
            if (decrire && connecte.load())
            {
                auto d = decrire();
                auto t = versJson (d);
                // Comparing the JSON text means an unchanged state costs no message; a change is
                // noticed within about 250 ms.
                if (t != derniersParametres)
                {
                    derniersParametres = t;
                    envoyer (message::parametres (d));
                }
            }
            wait (250);
            continue;
        }

        std::unique_ptr<Connexion> trouvee;
        for (int p = premierPort(); p <= premierPort() + 5 && ! threadShouldExit(); ++p)
        {
            auto c = std::make_unique<Connexion> (*this);
            if (c->connecter (p))
            {
                trouvee = std::move (c);
                break;
            }
        }

        if (trouvee == nullptr)
        {
            // Releases the lost link, if there was one, before the pause.
            remplacer (nullptr);
            wait (2000);
            continue;
        }

        remplacer (std::move (trouvee));
        derniersParametres.clear();
        auto d = decrire ? decrire() : juce::var (juce::Array<juce::var>());
        // Remembers what bonjour carries, so the next poll does not send the same description
        // again.
        derniersParametres = versJson (d);
        envoyer (message::bonjour (id, plugin, role, version, pisteActuelle(), logiciel, d));
        wait (250);
    }
}

} // namespace quilmar::reseau
