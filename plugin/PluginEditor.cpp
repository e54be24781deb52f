/*
 * Puts an Auto button and a status line in a strip under the framework's generic parameter
 * controls. A click goes straight to the processor's controller; a timer then polls that
 * controller's state, capture position and text every 33 ms and rewrites whichever label differs.
 */
#include "plugin/PluginEditor.h"

#include "plugin/processeur.h"

#include <cmath>

namespace
{
constexpr int hauteurBande = 40;
}

GateEditor::GateEditor (GateProcessor& p) : juce::GenericAudioProcessorEditor (p), processeur (p)
{
    boutonAuto.onClick = [this] {
        processeur.automatique.cliquer (processeur.parametres);
        timerCallback();
    };
    addAndMakeVisible (boutonAuto);
    addAndMakeVisible (statut);
    setSize (getWidth(), getHeight() + hauteurBande);
    timerCallback();
    startTimer (33);
}

// Stopped here because timerCallback uses boutonAuto and statut, which are destroyed before the
// Timer base.
GateEditor::~GateEditor() { stopTimer(); }

void GateEditor::resized()
{
    juce::GenericAudioProcessorEditor::resized();
    auto zone = getLocalBounds();
    auto bande = zone.removeFromBottom (hauteurBande).reduced (6);
    // Child 0 is what the base class added in its own constructor, ahead of the button. It is
    // shrunk after the base layout, which would otherwise leave it over the strip.
    if (auto* generique = getChildComponent (0))
        generique->setBounds (zone);
    boutonAuto.setBounds (bande.removeFromLeft (180));
    statut.setBounds (bande.withTrimmedLeft (8));
}

juce::String GateEditor::libelleAuto (int etat, int position, int longueur)
{
    using namespace quilmar::autoreglage;
    if (etat == pose)
        return juce::String::fromUTF8 ("ANNULER L'AUTO");
    if (etat == enCalcul)
        return juce::String::fromUTF8 ("CALCUL…");
    if (etat == enEcoute)
    {
        const double f = longueur > 0 ? position / (double) longueur : 0.0;
        // Seconds left, rounded up: half a capture gives 3, a full one gives 0 and so reads as
        // computing. Position 0 gives 6, but the label then asks for playback.
        const int c = (int) std::ceil ((1.0 - f) * 6.0);
        if (c < 1)
            return juce::String::fromUTF8 ("CALCUL…");
        if (position > 0)
            return juce::String::fromUTF8 ("ÉCOUTE… ") + juce::String (c) + " s";
        return juce::String::fromUTF8 ("LANCE LA LECTURE…");
    }
    return "AUTO";
}

void GateEditor::timerCallback()
{
    auto& a = processeur.automatique;
    const auto libelle = libelleAuto (a.etat.load(), a.position.load(), a.longueurCapture());
    if (boutonAuto.getButtonText() != libelle)
        boutonAuto.setButtonText (libelle);
    const auto texte = a.texte();
    if (statut.getText() != texte)
        statut.setText (texte, juce::dontSendNotification);
}
