/*
 * Gives the link tests a running hub and a plug-in joined to it, with helpers to filter what the
 * hub received. The fixture opens the hub, creates the processor, then waits for its hello, so a
 * test body starts on a working link.
 */
#pragma once

#include "banc.h"

#include "outils/chef/chef_lib.h"
#include "processeur/processeur.h"
#include "reseau/messages.h"

#include <memory>

using namespace quilmar::reseau;

namespace lien
{
inline std::vector<chef::Recu> deType (std::vector<chef::Recu> const& recus, char const* type)
{
    std::vector<chef::Recu> r;
    for (auto const& m : recus)
        if (typeDe (m.message) == type)
            r.push_back (m);
    return r;
}

// Keeps the object's own key order, so comparing the joined list also checks field order.
inline juce::StringArray cles (juce::var const& o)
{
    juce::StringArray c;
    if (auto* d = o.getDynamicObject())
        for (auto const& p : d->getProperties())
            c.add (p.name.toString());
    return c;
}

// Converts the stored 0 to 1 value to the parameter's range: 0.25 gives -60 for seuil. `id` must
// exist, since the pointer is not checked.
inline float brut (GateProcessor& p, char const* id)
{
    auto* prm = p.parametres.getParameter (id);
    return prm->convertFrom0to1 (prm->getValue());
}

// Counts the host gestures the processor announces.
struct Gestes : juce::AudioProcessorListener
{
    int debuts = 0, fins = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, ChangeDetails const&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++debuts; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++fins; }
};

// A hub on the fourth of the six ports, and a plug-in instance linked to it.
class Lien : public ::testing::Test
{
protected:
    void SetUp() override
    {
        premier = banc::ports (20000);
        ASSERT_TRUE (hub->ouvrir (premier + 3, 1));
        processeur = std::make_unique<GateProcessor>();
        ASSERT_TRUE (attendreType ("bonjour", 1, 4000));
    }

    // `nombre` is a total, not a count of new messages: a second hello means asking for 2.
    bool attendreType (char const* type, size_t nombre, int delaiMs)
    {
        return banc::pomperJusqua ([&] { return deType (hub->recus(), type).size() >= nombre; }, delaiMs);
    }

    // Sends a raw JSON text as one frame to every member.
    void envoyerTexte (juce::String const& json) { hub->envoyerTexte ("tous", json); }

    int premier = 0;
    // Declared before the processor, so destroyed after it.
    std::unique_ptr<chef::Chef> hub = std::make_unique<chef::Chef>();
    std::unique_ptr<GateProcessor> processeur;
};
} // namespace lien
