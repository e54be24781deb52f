/*
 * Gives the editor tests a prepared processor with its editor, a counter of host notifications and
 * a maker of mouse events. Tests set parameters or play blocks on the processor, then call the
 * components' mouse handlers directly.
 */
#pragma once

#include "editeur/editeur.h"
#include "processeur/processeur.h"

#include <gtest/gtest.h>

// A processor prepared like a host at 48 kHz stereo, with its editor offscreen.
struct EditeurOuvert
{
    EditeurOuvert()
    {
        processeur.setRateAndBufferSizeDetails (48000.0, 480);
        processeur.prepareToPlay (48000.0, 480);
        editeur = std::make_unique<GateEditor> (processeur);
    }

    // Takes real units, such as -40 for dB, and converts them to the 0 to 1 value the host
    // interface uses; valeur does the reverse. The id must exist, as the pointer is not checked.
    void regler (char const* id, float valeur)
    {
        auto* p = processeur.parametres.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (valeur));
    }
    float valeur (char const* id)
    {
        auto* p = processeur.parametres.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    // Blocks of a constant level on both channels, as the host would send them.
    void jouer (float niveau, int blocs)
    {
        juce::AudioBuffer<float> b (processeur.getTotalNumInputChannels(), 480);
        juce::MidiBuffer m;
        for (int k = 0; k < blocs; ++k)
        {
            b.clear();
            // Alternating signs keep the magnitude at niveau on each sample with a zero mean.
            // Inputs beyond the first two stay silent.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 480; ++i)
                    b.setSample (c, i, (i & 1) ? niveau : -niveau);
            processeur.processBlock (b, m);
        }
    }

    // Declared before the editor so that it is destroyed after it.
    GateProcessor processeur;
    std::unique_ptr<GateEditor> editeur;
};

// Counts the host gestures and value changes of one parameter.
struct Gestes : juce::AudioProcessorParameter::Listener
{
    // The parameter must outlive this object, whose destructor unregisters from it.
    explicit Gestes (juce::AudioProcessorParameter& p) : parametre (p) { parametre.addListener (this); }
    ~Gestes() override { parametre.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changements; }
    void parameterGestureChanged (int, bool debut) override { ++(debut ? debuts : fins); }

    juce::AudioProcessorParameter& parametre;
    int debuts = 0, fins = 0, changements = 0;
};

inline juce::MouseEvent souris (juce::Component& c, juce::Point<float> p, juce::ModifierKeys m = {}, int clics = 1)
{
    const auto maintenant = juce::Time::getCurrentTime();
    // Press position and time equal the current ones, so the event itself carries no drag
    // distance.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, m,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, maintenant, p,
                             maintenant, clics, false);
}

