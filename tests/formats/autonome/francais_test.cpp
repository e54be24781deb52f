/*
 * Checks the French wording of the standalone window by three routes: franciser(), which rewrites
 * the texts of a component tree in place, the translations installerTraductions() puts behind
 * TRANS, and the title from titre().
 */
#include "commun/francais.h"
#include "formats/autonome/francais.h"

#include <gtest/gtest.h>

using namespace quilmar::autonome;

namespace
{
using quilmar::francais::fr;
}

// The same shapes the framework builds: the muted-input banner with its button, the settings
// dialog's feedback toggle and buffer sizes, beside an editor whose own texts must not move.
TEST (Autonome, LesTextesDuCadreSontEnFrancaisEtCeuxDeLEditeurRestent)
{
    // The parents do not own their children. Declared first, they outlive them, and each child
    // leaves its parent as it is destroyed.
    juce::Component fenetre, bandeau, dialogue, editeur;
    juce::Label notification ("notification", "Audio input is muted to avoid feedback loop");
    juce::TextButton reglages ("Settings..."), options ("Options");
    juce::Label larsen ("Feedback Loop:", "Feedback Loop:");
    juce::ToggleButton couper ("Mute audio input");
    juce::ComboBox tampons;
    tampons.addItem ("256 samples (5.3 ms)", 256);
    tampons.addItem ("512 samples (10.7 ms)", 512);
    tampons.setSelectedId (512, juce::dontSendNotification);
    juce::Label etat ({}, fr ("latence 0,0 ms"));
    // addChildComponent leaves the child hidden, so the walk must reach components that are not
    // showing.
    bandeau.addChildComponent (notification);
    bandeau.addChildComponent (reglages);
    dialogue.addChildComponent (larsen);
    dialogue.addChildComponent (couper);
    dialogue.addChildComponent (tampons);
    editeur.addChildComponent (etat);
    fenetre.addChildComponent (options);
    fenetre.addChildComponent (bandeau);
    fenetre.addChildComponent (dialogue);
    fenetre.addChildComponent (editeur);

    // The second pass meets texts already in French and must leave them as they are.
    for (int passe = 0; passe < 2; ++passe)
    {
        franciser (fenetre);
        EXPECT_EQ (notification.getText(), fr ("Entrée coupée pour éviter un larsen — clique sur Réglages… pour l'activer"));
        EXPECT_EQ (reglages.getButtonText(), fr ("Réglages…"));
        EXPECT_EQ (options.getButtonText(), "Options");
        EXPECT_EQ (larsen.getText(), "Larsen :");
        EXPECT_EQ (couper.getButtonText(), fr ("Couper l'entrée audio"));
        EXPECT_EQ (tampons.getItemText (0), fr ("256 échantillons (5,3 ms)"));
        // This is the text shown in the closed box, held apart from the item list: renaming the
        // items alone would leave it in English. The selected id must survive the change.
        EXPECT_EQ (tampons.getText(), fr ("512 échantillons (10,7 ms)"));
        EXPECT_EQ (tampons.getSelectedId(), 512);
        EXPECT_EQ (etat.getText(), fr ("latence 0,0 ms"));
    }
}

TEST (Autonome, LesTextesTransDuCadreOntLeurTraduction)
{
    installerTraductions();
    struct Cas
    {
        char const* anglais;
        char const* francais;
    };
    for (auto const& c : { Cas { "Audio/MIDI Settings...", "Réglages audio/MIDI…" },
                           Cas { "Audio/MIDI Settings", "Réglages audio/MIDI" },
                           Cas { "Reset to default state", "Revenir à l'état par défaut" },
                           Cas { "Audio device type:", "Type de périphérique :" },
                           Cas { "Sample rate:", "Fréquence d'échantillonnage :" },
                           Cas { "none", "aucun" } })
        EXPECT_EQ (TRANS (c.anglais), fr (c.francais)) << c.anglais;
    // The mapping is global to the process; without this, later cases would get French from TRANS.
    // The loop uses EXPECT, so a failure still reaches this line.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

TEST (Autonome, LeTitreDitQuandAucunPeripheriqueNEstOuvert)
{
    // The argument says whether a device is open. Without one, the title must also name the
    // settings entry, worded as in the translations above.
    EXPECT_EQ (titre (true), "Vantelor");
    EXPECT_TRUE (titre (false).contains (fr ("aucun périphérique audio ouvert")));
    EXPECT_TRUE (titre (false).contains (fr ("Réglages audio/MIDI…")));
}
