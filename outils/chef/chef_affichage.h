#pragma once

#include <juce_core/juce_core.h>

// How the console hub shows a text that a member chose (id, track name, host name, an error,
// the JSON itself): a shared session or a hostile peer must not be able to drive the terminal.
namespace chef
{
// At most `largeur` characters (the last one "…" when the text was longer). C0 controls and
// DEL become their visible pictures (␛, ␊, ␡…); C1 controls, bidirectional overrides,
// isolates and marks, and the line and paragraph separators become "�".
juce::String affichable (juce::String const& texte, int largeur);

// affichable, padded with spaces to `largeur`.
juce::String colonne (juce::String const& texte, int largeur);

// A measured value as a user reads it: `decimales` places, decimal comma, "−" (U+2212) for
// negatives, no "−0,0"; a value that is not finite shows as "—".
juce::String chiffre (double valeur, int decimales);

// True when the text holds none of the characters that affichable replaces.
bool sansControle (juce::String const& texte);
} // namespace chef
