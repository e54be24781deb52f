#include "reseau/Membre.h"

namespace quilmar::reseau
{

Membre::Membre (juce::String nomPlugin, juce::String nomRole, juce::String numeroVersion)
    : plugin (std::move (nomPlugin)), role (std::move (nomRole)), version (std::move (numeroVersion))
{
}

juce::String Membre::pisteActuelle()
{
    std::lock_guard<std::mutex> verrou (verrouReseau);
    return piste;
}

bool Membre::changerPiste (juce::String const& nom)
{
    std::lock_guard<std::mutex> verrou (verrouReseau);
    if (piste == nom)
        return false;
    piste = nom;
    return true;
}

} // namespace quilmar::reseau
