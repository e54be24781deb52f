// A VST3 session's stream as the framework's wrapper reads it once our check has let it
// through: the private tree from where the trailer's size points, then the block before the
// trailer handed to the processor. A refused stream reaches neither; the wrapper's steps are
// repeated here so that the sanitizers watch the framework's reader on what we pass.
#include "commun.h"
#include "processeur/lecture_etat.h"
#include "processeur/processeur.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    initialiserCadre();
    static auto* p = new GateProcessor (false);
    if (taille > etat::fluxVst3Maximum)
        return 0;

    const auto queue = etat::queueVst3 (donnees, taille);
    if (queue == etat::QueueVst3::invalide)
        return 0;

    auto reste = (std::uint64_t) taille;
    if (queue == etat::QueueVst3::valide)
    {
        constexpr std::uint64_t marque = 15;
        std::uint64_t prive = 0;
        std::memcpy (&prive, donnees + taille - marque - 8, 8);
        prive = juce::ByteOrder::swapIfBigEndian (prive);
        // What the wrapper subtracts must fit in what it has.
        if (prive + marque + 16 > reste)
            std::abort();
        reste -= prive + marque + 8;
        if (prive > 0)
        {
            const auto arbre = juce::ValueTree::readFromData (donnees + reste, (size_t) prive);
            if (! arbre.hasType ("JUCEPrivateData") || arbre.getNumChildren() != 0)
                std::abort();
            (void) static_cast<bool> (arbre.getProperty ("Bypass", false));
        }
        reste -= 8;
    }
    if (reste > 0)
        p->setStateInformation (donnees, (int) reste);

    for (auto* prm : p->getParameters())
    {
        const float v = prm->getValue();
        if (! (v >= 0.0f && v <= 1.0f))
            std::abort();
    }
    return 0;
}
