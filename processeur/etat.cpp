#include "processeur/processeur.h"

#include "processeur/lecture_etat.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace
{
// The parameter state's own type, named here rather than read from its tree, which
// another host thread may be replacing at this very moment.
char const* const typeEtat = "VANTELOR";

// The order in which the parameter state appends the elements it misses: by identifier.
std::array<size_t, IDS.size()> ordreAlphabetique()
{
    std::array<size_t, IDS.size()> ordre {};
    std::iota (ordre.begin(), ordre.end(), size_t { 0 });
    std::sort (ordre.begin(), ordre.end(), [] (size_t a, size_t b) { return std::strcmp (IDS[a], IDS[b]) < 0; });
    return ordre;
}
} // namespace

void GateProcessor::getStateInformation (juce::MemoryBlock& bloc)
{
    auto arbre = parametres.copyState();
    if (auto xml = arbre.createXml())
        copyXmlToBinary (*xml, bloc);
}

void GateProcessor::setStateInformation (void const* donnees, int taille)
{
    auto elements = etat::lire (donnees, taille, typeEtat);
    if (! elements)
        return;

    // Every element written with its value, so the next save holds all fifteen values
    // whatever the block lacked; an absent value means the default, as it always has.
    auto defaut = [this] (char const* id) {
        auto* p = parametres.getParameter (id);
        return (double) p->convertFrom0to1 (p->getDefaultValue());
    };
    juce::ValueTree arbre (typeEtat);
    auto ajouter = [&arbre] (char const* id, double valeur) {
        juce::ValueTree element ("PARAM");
        element.setProperty ("id", juce::String (id), nullptr);
        element.setProperty ("value", valeur, nullptr);
        arbre.appendChild (element, nullptr);
    };

    std::array<bool, IDS.size()> vus {};
    for (auto const& e : *elements)
        for (size_t i = 0; i < IDS.size(); ++i)
            if (e.id == IDS[i])
            {
                vus[i] = true;
                ajouter (IDS[i], e.avecValeur ? e.valeur : defaut (IDS[i]));
            }
    // identifiers of no parameter are dropped rather than carried into later saves
    for (auto i : ordreAlphabetique())
        if (! vus[i])
            ajouter (IDS[i], defaut (IDS[i]));

    parametres.replaceState (arbre);
}
