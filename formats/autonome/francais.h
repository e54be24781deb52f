#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The French words of the framework's standalone window and its audio settings dialog.

namespace quilmar::autonome
{
// Maps the framework's TRANS() texts (menus, dialog title, device selector) to French.
void installerTraductions();

// Puts in French the texts the framework writes without TRANS(), in the tree under racine:
// the muted-input banner, its button, the feedback toggle, buffer sizes. Anything else, the
// editor's own texts first, is left alone. Safe to run again on an already French tree.
void franciser (juce::Component& racine);

// The window's title: the product's name, and how to open a device when none is.
juce::String titre (bool peripheriqueOuvert);
}
