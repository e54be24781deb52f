/*
 * Ties a parameter tree to the hub in both directions. brancher fills the member's callbacks: one
 * describes the parameters as a JSON-ready array, the other two apply a hub value given either
 * normalised or in the parameter's own units.
 */
#include "reseau/brancher.h"

#include "reseau/messages.h"

#include <cmath>

namespace quilmar::reseau
{

juce::var decrireParametres (juce::AudioProcessorValueTreeState& etat)
{
    juce::Array<juce::var> description;
    for (auto* p : etat.processor.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (r == nullptr)
            continue;
        const float valeur = r->getValue();
        auto texte = r->getCurrentValueAsText();
        const auto unite = r->getLabel();
        // Adds the unit only where the text lacks it: "-12" labelled "dB" becomes "-12 dB", while
        // "-12 dB" is left as it is.
        if (unite.isNotEmpty() && ! texte.endsWith (unite))
            texte << " " << unite;
        description.add (objet ({ { "id", r->getParameterID() },
                                  { "nom", r->getName (40) },
                                  { "valeur", (double) valeur },
                                  { "brut", (double) r->convertFrom0to1 (valeur) },
                                  { "texte", texte },
                                  { "pas", r->getNumSteps() } }));
    }
    return description;
}

void reglerNormalise (juce::AudioProcessorValueTreeState& etat, juce::String const& id, float valeur)
{
    auto* p = etat.getParameter (id);
    // An unknown id is ignored, and so is NaN, which would pass through the clamp below because
    // its comparisons are false.
    if (p == nullptr || std::isnan (valeur))
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, valeur));
    p->endChangeGesture();
}

void reglerBrut (juce::AudioProcessorValueTreeState& etat, juce::String const& id, float valeur)
{
    auto* p = etat.getParameter (id);
    if (p == nullptr || std::isnan (valeur))
        return;
    auto const& plage = p->getNormalisableRange();
    // Clamped in real units before conversion: on a range of -60 to 0, 12 becomes 0 and -100
    // becomes -60.
    const float v = valeur < plage.start ? plage.start : std::min (valeur, plage.end);
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (v));
    p->endChangeGesture();
}

void brancher (Membre& membre, juce::AudioProcessorValueTreeState& etat)
{
    // The callbacks keep a reference, so etat must outlive their use. They are assigned without a
    // lock, so call brancher before the member's thread starts.
    membre.decrire = [&etat] { return decrireParametres (etat); };
    membre.surRegler = [&etat] (juce::String const& id, float v) { reglerNormalise (etat, id, v); };
    membre.surReglerBrut = [&etat] (juce::String const& id, float v) { reglerBrut (etat, id, v); };
}

} // namespace quilmar::reseau
