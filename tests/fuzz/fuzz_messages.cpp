// Frames from a hub, as the member reads them: a set request moves one parameter to a value
// in its range, a listen request or anything else leaves the values finite and in range.
#include "commun.h"
#include "processeur/processeur.h"
#include "reseau/brancher.h"
#include "reseau/messages.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    using namespace quilmar::reseau;
    initialiserCadre();
    static auto* p = new GateProcessor (false);

    const auto message = lireJson (donnees, taille);
    const auto type = typeDe (message);
    if (type == "regler")
    {
        Regler r;
        if (lireRegler (message, r))
        {
            if (std::isnan (r.valeur))
                std::abort();
            (r.brut ? reglerBrut : reglerNormalise) (p->parametres, r.parametre, r.valeur);
        }
    }
    else if (type != "bienvenue")
        p->pourEssais().chef.recevoir (message, p->parametres);

    for (auto* prm : p->getParameters())
    {
        const float v = prm->getValue();
        if (! (v >= 0.0f && v <= 1.0f))
            std::abort();
    }
    versJson (p->pourEssais().chef.etat());
    return 0;
}
