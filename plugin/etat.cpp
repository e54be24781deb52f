#include "plugin/processeur.h"

#include "plugin/lecture_etat.h"

#include <algorithm>
#include <cstring>

namespace
{
// The parameter state's own type, named here rather than read from its tree, which
// another host thread may be replacing at this very moment.
char const* const typeEtat = "VANTELOR";

// The order in which the parameter state appends the elements it misses: by identifier.
std::array<char const*, IDS.size()> idsTries()
{
    auto ids = IDS;
    std::sort (ids.begin(), ids.end(), [] (char const* a, char const* b) { return std::strcmp (a, b) < 0; });
    return ids;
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
    for (auto* id : idsTries())
        if (! vus[(size_t) (std::find_if (IDS.begin(), IDS.end(), [id] (char const* x) { return x == id; }) - IDS.begin())])
            ajouter (id, defaut (id));

    parametres.replaceState (arbre);
}
