#include "plugin/processeur.h"

void GateProcessor::getStateInformation (juce::MemoryBlock& bloc)
{
    auto arbre = parametres.copyState();
    if (auto xml = arbre.createXml())
        copyXmlToBinary (*xml, bloc);
}

void GateProcessor::setStateInformation (void const* donnees, int taille)
{
    auto xml = getXmlFromBinary (donnees, taille);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parametres.state.getType().toString()))
        return;

    // A root written in another letter case still installs under the canonical
    // type, so the next save writes the same format again.
    juce::ValueTree arbre (parametres.state.getType());
    arbre.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);
    parametres.replaceState (arbre);
}
