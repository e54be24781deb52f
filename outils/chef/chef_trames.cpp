/*
 * Cuts a byte stream into frames: eight header bytes (magic number, then payload length, both
 * little-endian), then the payload. Progress is kept between calls, so a header or payload may
 * arrive in several pieces.
 */
#include "outils/chef/chef_trames.h"

#include "reseau/messages.h"

#include <cstring>

namespace chef
{
bool Decoupeur::ajouter (void const* octets, size_t taille, std::function<void (juce::MemoryBlock&&)> const& trame)
{
    auto const* p = static_cast<juce::uint8 const*> (octets);
    while (taille > 0 && ! refus)
    {
        if (enteteLu < sizeof (entete))
        {
            const auto n = std::min (taille, sizeof (entete) - enteteLu);
            std::memcpy (entete + enteteLu, p, n);
            enteteLu += n;
            p += n;
            taille -= n;
            if (enteteLu < sizeof (entete))
                break;
            attendue = juce::ByteOrder::littleEndianInt (entete + 4);
            if (juce::ByteOrder::littleEndianInt (entete) != quilmar::reseau::magie
                || attendue > quilmar::reseau::tailleMaxTrame)
            {
                refus = true;
                break;
            }
            chargeLue = 0;
            // An empty frame is passed over without calling `trame`; the next byte starts a new
            // header.
            if (attendue == 0)
            {
                enteteLu = 0;
                continue;
            }
            charge.setSize (attendue, false);
            continue;
        }
        // With 10 bytes expected, 4 read and 20 at hand, this takes 6; the other 14 go to the next
        // header.
        const auto n = std::min (taille, attendue - chargeLue);
        std::memcpy (static_cast<juce::uint8*> (charge.getData()) + chargeLue, p, n);
        chargeLue += n;
        p += n;
        taille -= n;
        if (chargeLue == attendue)
        {
            enteteLu = 0;
            juce::MemoryBlock finie;
            finie.swapWith (charge);
            trame (std::move (finie));
        }
    }
    return ! refus;
}
} // namespace chef
