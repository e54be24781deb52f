// Typed texts into every parameter's text-to-value function: a value in range, never NaN.
#include "commun.h"
#include "processeur/processeur.h"

#include <cmath>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    initialiserCadre();
    if (! texteValide (donnees, std::min<std::size_t> (taille, 4096)))
        return 0;
    static auto* p = new GateProcessor();
    const auto texte = juce::String::fromUTF8 ((char const*) donnees, (int) std::min<std::size_t> (taille, 4096));

    for (auto* id : IDS)
    {
        auto* prm = p->parametres.getParameter (id);
        const float normalise = prm->getValueForText (texte);
        if (! (normalise >= 0.0f && normalise <= 1.0f))
            std::abort();
        prm->getText (normalise, 64);   // and reads back as a text
    }
    for (auto lecture : { textes::lireNombre, textes::lirePlage, textes::lireRatio, textes::lirePasseBas })
        if (! std::isfinite (lecture (texte)))
            std::abort();
    return 0;
}
