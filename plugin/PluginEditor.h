#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class GateProcessor;

// Provisional window: the framework's generic controls for the fifteen parameters, with the
// Auto button and its status line under them.
class GateEditor : public juce::GenericAudioProcessorEditor, private juce::Timer
{
public:
    explicit GateEditor (GateProcessor&);
    ~GateEditor() override;

    void resized() override;

    // What the Auto button reads for the controller's state and capture progress.
    static juce::String libelleAuto (int etat, int position, int longueur);

private:
    void timerCallback() override;

    GateProcessor& processeur;
    juce::TextButton boutonAuto;
    juce::Label statut;
};
