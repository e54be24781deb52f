// Session blocks from a host: a refused block changes nothing; an accepted one saves and
// restores to the same values.
#include "commun.h"
#include "processeur/lecture_etat.h"
#include "processeur/processeur.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
// Reads the raw values in IDS order, so two arrays compare parameter by parameter.
std::array<float, IDS.size()> valeurs (GateProcessor& p)
{
    std::array<float, IDS.size()> v {};
    for (size_t i = 0; i < IDS.size(); ++i)
        v[i] = p.parametres.getRawParameterValue (IDS[i])->load();
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    initialiserCadre();
    static auto* p = new GateProcessor();
    static auto* temoin = new GateProcessor();
    static juce::MemoryBlock depart = [] {
        juce::MemoryBlock b;
        p->parametres.getParameter ("seuil")->setValueNotifyingHost (0.3f);
        p->parametres.getParameter ("mix")->setValueNotifyingHost (0.5f);
        p->getStateInformation (b);
        return b;
    }();
    // p is static and still holds what the previous input left. Reloading the same block first
    // makes each result depend on the current input alone.
    p->setStateInformation (depart.getData(), (int) depart.getSize());

    const auto avant = valeurs (*p);
    juce::MemoryBlock sauveAvant;
    p->getStateInformation (sauveAvant);

    const int n = (int) std::min<std::size_t> (taille, 1 << 20);
    // The reader judges the same n bytes apart from the processor, and its verdict decides which
    // of the two rules below applies.
    const bool accepte = etat::lire (donnees, n, "VANTELOR").has_value();
    p->setStateInformation (donnees, n);
    const auto apres = valeurs (*p);

    // Checked for refused blocks too, and before the arrays are compared, since a NaN differs even
    // from itself.
    for (auto v : apres)
        if (! std::isfinite (v))
            std::abort();

    juce::MemoryBlock sauve;
    p->getStateInformation (sauve);
    if (! accepte)
    {
        if (avant != apres || sauve != sauveAvant)
            std::abort();
        return 0;
    }
    // a save is always the documented block, and it restores to the same values
    auto relu = etat::lire (sauve.getData(), (int) sauve.getSize(), "VANTELOR");
    if (! relu || relu->size() != IDS.size())
        std::abort();
    // A second processor does the restoring: in p, a value that the block failed to carry would
    // already be in place and go unnoticed.
    temoin->setStateInformation (sauve.getData(), (int) sauve.getSize());
    if (valeurs (*temoin) != apres)
        std::abort();
    return 0;
}
