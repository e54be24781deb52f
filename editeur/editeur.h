#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editeur/decor.h"
#include "editeur/palettes.h"
#include "processeur/table.h"
#include "processeur/vue.h"

#include <functional>
#include <memory>
#include <optional>

class GateProcessor;

// The editor's signed one-decimal text: "+12,0", "−40,0", "0,0".
juce::String signe (double);

// A control's label: its parameter's name as hosts show it, in capitals.
inline juce::String libelle (Parametre const& p) { return juce::String (p.nom).toUpperCase(); }

// The plug-in's window: decor, logo and Auto button in the header, the scrolling display,
// the control panel and the status line, kept in step with the processor by one 33 ms timer.
class GateEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit GateEditor (GateProcessor&);
    ~GateEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The scrolling display of the last seconds, with the draggable threshold line.
    class Ecran : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit Ecran (Vue);

        // Takes the processor's newest data; true when it asked for a repaint.
        bool rafraichir();

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseMove (juce::MouseEvent const&) override;
        void mouseExit (juce::MouseEvent const&) override;
        void mouseDown (juce::MouseEvent const&) override;
        void mouseDrag (juce::MouseEvent const&) override;
        void mouseUp (juce::MouseEvent const&) override;
        void mouseDoubleClick (juce::MouseEvent const&) override;

        // What never changes between frames: frame, grid, scales, legend. The window draws it
        // into its cached layer and sets fondParLaFenetre.
        void dessinerFond (juce::Graphics&) const;
        bool fondParLaFenetre = false;

        // The columns live in an opaque layer the size of the plot and the lane (background and
        // columns), scrolled by whole columns: a frame draws only the columns that arrived since
        // the last one. zoneOpaque: where the display then covers the window completely.
        juce::Image couche, fondColonnes;
        juce::Image::PixelFormat formatCouche = juce::Image::RGB;
        juce::Rectangle<int> zoneOpaque (float echelle) const;
        std::int32_t coucheColonnes = 0;
        float coucheMix = -1.0f;
        bool coucheSignal = false;
        Palette const* couchePalette = nullptr;
        // Columns drawn since construction (a frame with nothing new draws none).
        std::int64_t colonnesTracees = 0;
        static constexpr int margeTraces = 6;   // beyond the curves' widest mitred joint
        juce::Rectangle<int> zoneColonnes() const;
        void dessinerColonnes (juce::Graphics&, std::int32_t colonnesEcrites, float mix, bool signalPresent);
        void tracerColonnes (juce::Graphics&, std::int32_t colonnesEcrites, int premiere, int fin, float mix, bool signalPresent) const;

        // The two threshold lines' y for the current seuil (upper, lower).
        std::pair<float, float> lignesSeuil() const;

        Vue const vue;
        juce::ParameterAttachment attachement;
        std::int32_t colonnesVues = -1;
        float seuil = -40.0f, plage = -40.0f, hysteresis = 4.0f;
        bool ecoute = false;
        float mix = 100.0f;
        float reductionAffichee = 0.0f;
        float creteAffichee = 0.0f;
        int tenueCrete = 0;
        float prise = 0.0f;
        bool survol = false;
        bool glisse = false;
        juce::Rectangle<float> zoneOnde, zoneGain, zoneReduction;

    private:
        bool aPortee (juce::Point<float>) const;
        // seuil, plage, hysteresis, ecoute, mix: the parameters' raw atomic values.
        std::atomic<float>* bruts[5];
    };

    // A painted rotary control; an inner slider that draws nothing handles the mouse.
    class Bouton : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        enum Couleur { Rouge = 0, Neutre = 1 };

        // Its name and end texts come from the parameter's table entry.
        Bouton (juce::AudioProcessorValueTreeState&, Parametre const&, bool grand, Couleur,
                std::function<juce::String (double)> format, char const* aide);

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::Slider curseur;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachement;
        juce::String nom, bas, haut, aide;
        bool grand;
        Couleur couleur;
        std::function<juce::String (double)> format;

    private:
        bool zeroAuCentre = false;
    };

    // An on/off switch with an LED and a status line under it.
    class Interrupteur : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        Interrupteur (juce::AudioProcessorValueTreeState&, Parametre const&);

        void paint (juce::Graphics&) override;
        void mouseEnter (juce::MouseEvent const&) override;
        void mouseExit (juce::MouseEvent const&) override;
        void mouseUp (juce::MouseEvent const&) override;

        juce::String nom;
        juce::ParameterAttachment attachement;
        bool allume = false;
        bool survol = false;
        std::function<bool()> condition;
        std::function<juce::String (bool)> etatTexte;
    };

    // The two-choice detection selector, PEAK or RMS.
    class Selecteur : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit Selecteur (juce::RangedAudioParameter&);

        void paint (juce::Graphics&) override;
        void mouseMove (juce::MouseEvent const&) override;
        void mouseExit (juce::MouseEvent const&) override;
        void mouseDown (juce::MouseEvent const&) override;

        int segmentA (float x, float y) const;

        juce::ParameterAttachment attachement;
        int choix = 0;
        int survol = -1;
    };

    // Starts, stops and undoes the automatic setting and shows its progress.
    class BoutonAuto : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit BoutonAuto (Vue);

        // From the Auto controller; true when it asked for a repaint.
        bool majEtat();
        // What a release inside the button does.
        void cliquer();

        void paint (juce::Graphics&) override;
        void mouseEnter (juce::MouseEvent const&) override;
        void mouseExit (juce::MouseEvent const&) override;
        void mouseUp (juce::MouseEvent const&) override;

        Vue const vue;
        juce::String libelle;
        int etat = 0;
        float progression = 0.0f;
        bool survol = false;
        std::function<void()> apresClic;
    };

    // The status line's text as it would be drawn: the message (or the latency sentence)
    // and the short latency form on the right when a message is shown.
    struct LigneEtat
    {
        juce::String texte, latence;
        bool message = false, echec = false;
    };
    LigneEtat ligneEtat() const;
    juce::String latence() const;

    void timerCallback() override;

    juce::AudioProcessor& processeur;
    Vue const vue;

    std::unique_ptr<juce::TooltipWindow> infobulles;
    juce::LookAndFeel_V4 lookInfobulles;
    std::unique_ptr<quilmar::theme::Suivi> suivi;
    std::unique_ptr<quilmar::decor::Fond> decor;

    std::unique_ptr<Ecran> ecran;
    std::unique_ptr<Bouton> seuil, plage, ratio, attaque, maintien, relache, hysteresis, hpf, lpf,
        anticipation, mix, sortie;
    std::unique_ptr<Selecteur> detection;
    std::unique_ptr<Interrupteur> ecoute, externe;
    std::unique_ptr<BoutonAuto> boutonAuto;

    juce::String messageEtat;
    int tics = 0;
    bool relie = false;
    bool lateralVu = false;
    juce::Rectangle<int> zoneEntete, zoneEcran, zonePanneau, zoneEtat;

    // Counts the status line's repaints, so a tick that changed nothing can be seen doing nothing.
    int repeintsEtat = 0;

    // Decor, logo, tagline, panel and the display's background, rendered at the window's
    // physical size; redrawn only when the size, the scale or the palette changes.
    juce::Image fixe;
    // The window's, the decor's and the display's cached layers: all opaque, so RGB, which the
    // framework copies where ARGB would be blended pixel by pixel. ARGB draws them the old way.
    juce::Image::PixelFormat formatCouches = juce::Image::RGB;
    Palette const* paletteFixe = nullptr;
    int rendusFixes = 0;

private:
    void appliquerTheme (bool);
    void rendreFixe (int largeurPhysique, int hauteurPhysique, float echelle);
    void dessinerFixe (juce::Graphics&);
    void dessinerEtat (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GateEditor)
};
