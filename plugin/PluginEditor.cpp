#include "plugin/PluginEditor.h"

#include "plugin/processeur.h"

GateEditor::GateEditor (GateProcessor& p) : juce::GenericAudioProcessorEditor (p)
{
}
