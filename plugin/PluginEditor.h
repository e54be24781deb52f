#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class GateProcessor;

// Provisional window: the framework's generic controls for the fifteen parameters.
class GateEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit GateEditor (GateProcessor&);
};
