#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace quilmar::reseau
{

// The instance's identity on the studio network. The link to the hub is not
// wired yet: nothing is sent and `connecte` stays false.
class Membre
{
public:
    Membre (juce::String nomPlugin, juce::String nomRole, juce::String numeroVersion);

    juce::String logiciel;
    juce::String const plugin, role, version;

    std::mutex verrouReseau;
    juce::String piste;     // guarded by verrouReseau

    std::atomic<bool> connecte { false };

    juce::String pisteActuelle();
    bool changerPiste (juce::String const& nom);   // true when the name changed
};

} // namespace quilmar::reseau
