#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "gate/Moteur.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The engine's settings worked out from the parameters' raw values only after one of them
// moved, not at every block: the parameters' listeners count the changes, and the audio
// thread works the settings out again when the count is not the one it last used. The
// framework calls these listeners after it stores the raw value, so a count the audio thread
// sees is never ahead of the values it then reads; a change it reads early is read again at
// the next block. No lock on the audio thread, and the same settings as reading every block.
class SuiviReglages : private juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit SuiviReglages (juce::AudioProcessorValueTreeState&);
    ~SuiviReglages() override;

    // The settings as the raw values give them now, quantised to each parameter's step.
    gate::Reglages calculer() const noexcept;

    // Audio thread only: the same, worked out again only after a change.
    gate::Reglages const& courants() noexcept
    {
        const auto n = changements.load (std::memory_order_acquire);
        if (n != vus)
        {
            vus = n;
            reglages = calculer();
        }
        return reglages;
    }

private:
    void parameterChanged (juce::String const&, float) override
    {
        changements.fetch_add (1, std::memory_order_release);
    }

    juce::AudioProcessorValueTreeState& etat;
    std::vector<std::atomic<float>*> bruts;
    std::atomic<std::uint32_t> changements { 1 };
    std::uint32_t vus = 0;
    gate::Reglages reglages;
};
