#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Frames out of a member's byte stream, as the bytes come (cut anywhere). The payload's
// memory is taken only once its header has been checked, so a peer holds at most one frame.
namespace chef
{
class Decoupeur
{
public:
    // Calls `trame` for each whole payload; false once the stream is refused (wrong magic
    // number, length above the frame limit), after which nothing more is taken.
    bool ajouter (void const* octets, size_t taille, std::function<void (juce::MemoryBlock&&)> const& trame);

    bool refuse() const noexcept { return refus; }

private:
    juce::uint8 entete[8] {};
    size_t enteteLu = 0;
    juce::MemoryBlock charge;
    size_t chargeLue = 0, attendue = 0;
    bool refus = false;
};
} // namespace chef
