// Bytes from a member into the console hub: cut into frames, parsed, logged and printed as
// line mode, "membres" and the table print them. No printed text may hold a terminal control
// or run past its width, whatever the member said.
#include "commun.h"
#include "outils/chef/chef_affichage.h"
#include "outils/chef/chef_lib.h"

#include <cstdlib>

namespace
{
void verifier (juce::String const& texte)
{
    for (auto const& ligne : juce::StringArray::fromLines (texte))
        if (! chef::sansControle (ligne) || ligne.length() > 4400)
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    initialiserCadre();
    static auto* hub = [] {
        chef::Limites limites;
        limites.journalOctetsMax = 1 << 20;   // the bound is reached within the run, and kept
        limites.journalMax = 500;
        auto* h = new chef::Chef (verifier, limites);
        h->aLArrivee.push_back (quilmar::reseau::message::regler ("seuil", true, -40.0));
        return h;
    }();

    hub->recevoirFlux (donnees, taille);
    verifier (hub->commande ("membres"));
    verifier (hub->commande ("table"));
    if (hub->recus().size() > 500)
        std::abort();
    return 0;
}
