/*
 * Looks up the sound type for an instrument name of the hub in a fixed table where several names
 * can share one type.
 */
#include "controleurs/instruments.h"

#include "gate/Analyse.h"

namespace quilmar::autoreglage
{
int typeInstrumentChef (juce::String const& instrument)
{
    static const std::pair<char const*, int> table[] = {
        { "voix", gate::type::voix }, { "choeurs", gate::type::voix },
        { "batterie", gate::type::batterie }, { "kick", gate::type::kick },
        { "caisse", gate::type::caisseClaire }, { "charley", gate::type::charley },
        { "basse", gate::type::basse }, { "sub", gate::type::basse },
        { "instrument", gate::type::instrument }, { "lead", gate::type::instrument },
        { "accords", gate::type::instrument }, { "effets", gate::type::instrument },
        { "tom", gate::type::toms },
    };
    // Case is ignored but the whole name must match: "Kick" finds the kick type, "kick 2" falls
    // through to -1.
    const auto nom = instrument.toLowerCase();
    for (auto const& [mot, type] : table)
        if (nom == mot)
            return type;
    return -1;
}
} // namespace quilmar::autoreglage
