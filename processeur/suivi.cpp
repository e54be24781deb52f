/*
 * Reads the parameters for the engine: the constructor keeps the raw-value pointers in IDS order,
 * which must match TABLE's because calculer picks them by row index, and the destructor detaches
 * the listeners.
 */
#include "processeur/suivi.h"

#include "processeur/parametres.h"

SuiviReglages::SuiviReglages (juce::AudioProcessorValueTreeState& e) : etat (e)
{
    bruts.reserve (IDS.size());
    for (auto* id : IDS)
    {
        bruts.push_back (etat.getRawParameterValue (id));
        etat.addParameterListener (id, this);
    }
}

SuiviReglages::~SuiviReglages()
{
    for (auto* id : IDS)
        etat.removeParameterListener (id, this);
}

gate::Reglages SuiviReglages::calculer() const noexcept
{
    return reglagesDe ([this] (size_t i) { return bruts[i]->load (std::memory_order_relaxed); });
}
