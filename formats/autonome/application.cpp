#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "formats/autonome/francais.h"

#include <dlfcn.h>

// The Standalone's application: the framework's window, its texts in French, JACK when a
// JACK server runs, and the title saying so when no device is open.

namespace quilmar::autonome
{
namespace
{
// libjack writes its own English lines on stderr at every scan when no server runs; the title
// already says that no device is open.
void taireJack()
{
    auto* jack = dlopen ("libjack.so.0", RTLD_LAZY);
    if (jack == nullptr)
        return;
    using Rappel = void (*) (char const*);
    for (auto const* nom : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* poser = reinterpret_cast<void (*) (Rappel)> (dlsym (jack, nom)))
            poser ([] (char const*) {});
}

class Fenetre final : public juce::StandaloneFilterWindow,
                      private juce::ChangeListener,
                      private juce::Timer
{
public:
    Fenetre (juce::String const& nom, juce::PropertySet* reglages, bool typeChoisi)
        : juce::StandaloneFilterWindow (nom,
                                        juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                                            juce::ResizableWindow::backgroundColourId),
                                        reglages, false)
    {
        // Until the user picks a device type, the framework opens the first one with devices,
        // ALSA, even when a JACK server is running; a Linux studio with JACK wants JACK.
        if (! typeChoisi)
            preferJack();

        getDeviceManager().addChangeListener (this);
        suivrePeripherique();
        franciser (*this);
        startTimer (250);
    }

    ~Fenetre() override
    {
        getDeviceManager().removeChangeListener (this);
    }

private:
    void preferJack()
    {
        auto& peripheriques = getDeviceManager();
        for (auto* type : peripheriques.getAvailableDeviceTypes())
        {
            if (type->getTypeName() != "JACK")
                continue;
            type->scanForDevices();
            if (type->getDeviceNames().isEmpty())
                return;
            peripheriques.setCurrentAudioDeviceType ("JACK", true);
            return;
        }
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { suivrePeripherique(); }

    void suivrePeripherique()
    {
        auto const nom = titre (getDeviceManager().getCurrentAudioDevice() != nullptr);
        if (nom != getName())
            setName (nom);
    }

    // The framework rebuilds the content on "reset to default state" and makes the settings
    // dialog on demand, both in English, without telling anyone.
    void timerCallback() override
    {
        if (auto* contenu = getContentComponent(); contenu != contenuVu)
        {
            contenuVu = contenu;
            franciser (*this);
        }
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* dialogue = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)))
                franciser (*dialogue);
    }

    juce::Component* contenuVu = nullptr;
};

class Application final : public juce::JUCEApplication
{
public:
    Application()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        proprietes.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (juce::String const&) override {}

    void initialise (juce::String const&) override
    {
        installerTraductions();
        taireJack();
        auto* reglages = proprietes.getUserSettings();
        auto const choix = reglages->getXmlValue ("audioSetup");
        bool const typeChoisi = choix != nullptr && choix->hasAttribute ("deviceType");
        fenetre = std::make_unique<Fenetre> (getApplicationName(), reglages, typeChoisi);
        fenetre->setVisible (true);
    }

    void shutdown() override
    {
        fenetre = nullptr;
        proprietes.saveIfNeeded();
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    void systemRequestedQuit() override
    {
        if (fenetre != nullptr)
            fenetre->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100, [] {
                if (auto* application = juce::JUCEApplicationBase::getInstance())
                    application->systemRequestedQuit();
            });
        else
            quit();
    }

private:
    juce::ApplicationProperties proprietes;
    std::unique_ptr<Fenetre> fenetre;
};
}
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new quilmar::autonome::Application(); }
