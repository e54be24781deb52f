/*
 * Turns the standalone window's English into French by two routes fed from one table.
 * installerTraductions hands the table to the framework, which then translates the texts it passes
 * through TRANS(). franciser walks a component tree and replaces what is already on screen, with
 * tailleTampon handling the buffer sizes, whose numbers vary. Since the window calls franciser
 * again and again from a timer, texts already in French must come out unchanged.
 */
#include "formats/autonome/francais.h"

#include "commun/francais.h"

namespace quilmar::autonome
{
namespace
{
// anglais must equal the framework's text to the character, dots and colon included, and stay
// plain ASCII, as juce::String expects of a bare literal. francais holds accents and so goes
// through fr() first.
struct Traduction
{
    char const* anglais;
    char const* francais;
};

// One table for both routes: TRANS() looks it up, franciser() matches labels and buttons.
constexpr Traduction traductions[] = {
    // Window, banner and menu.
    { "Audio input is muted to avoid feedback loop",
      "Entrée coupée pour éviter un larsen — clique sur Réglages… pour l'activer" },
    { "Settings...", "Réglages…" },
    { "Audio/MIDI Settings...", "Réglages audio/MIDI…" },
    { "Save current state...", "Enregistrer l'état…" },
    { "Load a saved state...", "Charger un état…" },
    { "Reset to default state", "Revenir à l'état par défaut" },
    { "Save current state", "Enregistrer l'état" },
    { "Load a saved state", "Charger un état" },
    { "Error whilst saving", "Erreur à l'enregistrement" },
    { "Couldn't write to the specified file!", "Impossible d'écrire dans ce fichier." },
    { "Error whilst loading", "Erreur au chargement" },
    { "Couldn't read from the specified file!", "Impossible de lire ce fichier." },
    // Settings dialog.
    { "Audio/MIDI Settings", "Réglages audio/MIDI" },
    { "Feedback Loop:", "Larsen :" },
    { "Mute audio input", "Couper l'entrée audio" },
    { "Audio device type:", "Type de périphérique :" },
    { "Output:", "Sortie :" },
    { "Input:", "Entrée :" },
    { "Device:", "Périphérique :" },
    { "Sample rate:", "Fréquence d'échantillonnage :" },
    { "Audio buffer size:", "Taille du tampon :" },
    { "Active output channels:", "Canaux de sortie actifs :" },
    { "Active input channels:", "Canaux d'entrée actifs :" },
    { "(no audio output channels found)", "(aucun canal de sortie audio)" },
    { "(no audio input channels found)", "(aucun canal d'entrée audio)" },
    { "Active MIDI inputs:", "Entrées MIDI actives :" },
    { "No MIDI inputs available", "aucune entrée MIDI" },
    { "MIDI Output:", "Sortie MIDI :" },
    { "none", "aucun" },
    { "Test", "Tester" },
    { "Plays a test tone", "Joue un son d'essai" },
    { "Control Panel", "Panneau de contrôle" },
    { "Opens the device's own control panel", "Ouvre le panneau de contrôle du périphérique" },
    { "Reset Device", "Réinitialiser" },
    { "Resets the audio interface - sometimes needed after changing a device's properties in its custom control panel",
      "Réinitialise l'interface audio, parfois utile après un changement dans son panneau de contrôle" },
    { "Show advanced settings...", "Réglages avancés…" },
    { "Error when trying to open audio device!", "Impossible d'ouvrir le périphérique audio." },
};

// An empty result means "not in the table", so an entry with an empty French text would count as
// untranslated.
juce::String francaisDe (juce::String const& anglais)
{
    for (auto const& t : traductions)
        if (anglais == t.anglais)
            return quilmar::francais::fr (t.francais);
    return {};
}

juce::String enFrancais (juce::String const& texte)
{
    if (auto f = francaisDe (texte); f.isNotEmpty())
        return f;
    return texte;
}

// The framework writes "512 samples (10.7 ms)" itself; same words as the editor's: échantillons,
// decimal comma.
juce::String tailleTampon (juce::String const& texte)
{
    auto const taille = texte.upToFirstOccurrenceOf (" samples (", false, false);
    // When the separator is missing, upToFirstOccurrenceOf returns the whole text, which the equal
    // lengths reveal. The test for empty is needed too, because containsOnly accepts an empty
    // string.
    if (taille.isEmpty() || taille.length() == texte.length() || ! taille.containsOnly ("0123456789")
        || ! texte.endsWith (" ms)"))
        return texte;
    // The four characters dropped are " ms)": "512 samples (10.7 ms)" leaves "512" in taille and
    // "10.7" in duree.
    auto const duree = texte.fromFirstOccurrenceOf (" samples (", false, false).dropLastCharacters (4);
    return taille + quilmar::francais::fr (" échantillons (") + quilmar::francais::ecrit (duree) + " ms)";
}
}

void installerTraductions()
{
    // The framework's translation file format: two header lines, then one quoted pair per line.
    // quoted() escapes nothing, so a table text must not contain a double quote.
    juce::String texte = "language: French\ncountries: fr be ch ca lu\n\n";
    for (auto const& t : traductions)
        texte << juce::String (t.anglais).quoted() << " = " << quilmar::francais::fr (t.francais).quoted() << "\n";
    // The framework takes ownership of the object and deletes it when the mappings are replaced;
    // false makes the keys case-sensitive. This has to run before the window is built, as TRANS()
    // translates at the moment it is called.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (texte, false));
}

void franciser (juce::Component& racine)
{
    if (auto* etiquette = dynamic_cast<juce::Label*> (&racine))
    {
        // Setting the text only when it differs spares a repaint at each pass, and
        // dontSendNotification keeps listeners from taking this for an edit.
        if (auto const f = enFrancais (etiquette->getText()); f != etiquette->getText())
            etiquette->setText (f, juce::dontSendNotification);
    }
    else if (auto* bouton = dynamic_cast<juce::Button*> (&racine))
    {
        if (auto const f = enFrancais (bouton->getButtonText()); f != bouton->getButtonText())
            bouton->setButtonText (f);
    }
    else if (auto* liste = dynamic_cast<juce::ComboBox*> (&racine))
    {
        // Items are read by index but renamed by id, so ids and selection stay as they were. This
        // precedes setText below, which looks for an item with the same text and would clear the
        // selection if it found none.
        for (int i = 0; i < liste->getNumItems(); ++i)
            if (auto const f = tailleTampon (liste->getItemText (i)); f != liste->getItemText (i))
                liste->changeItemText (liste->getItemId (i), f);
        if (auto const f = tailleTampon (liste->getText()); f != liste->getText())
            liste->setText (f, juce::dontSendNotification);
    }

    // Runs for every kind of component, so texts nested inside panels, lists or buttons are
    // reached as well.
    for (auto* enfant : racine.getChildren())
        franciser (*enfant);
}

juce::String titre (bool peripheriqueOuvert)
{
    if (peripheriqueOuvert)
        return "Vantelor";
    // The menu entry named here repeats the table's French for "Audio/MIDI Settings...": change
    // both together.
    return quilmar::francais::fr ("Vantelor — aucun périphérique audio ouvert : Options › Réglages audio/MIDI…");
}
}
