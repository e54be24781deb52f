// Factory presets, derived at build time by the same analysis the Auto button runs, from a
// short synthetic take of each instrument, and written as the hosts' own preset files:
//   <dossier>/lv2/manifeste.ttl    entries for the bundle's manifest.ttl
//   <dossier>/lv2/prereglages.ttl  the presets' LV2 state
//   <dossier>/vst3/<nom>.vstpreset one VST3 preset per name
//   <dossier>/valeurs.tsv          name, then the fifteen values, for the hosts' tests
//
// vantelor-prereglages <dossier>

#include <juce_audio_processors/juce_audio_processors.h>

#include "controleurs/resultat.h"
#include "gate/Analyse.h"
#include "gate/Derivation.h"
#include "processeur/parametres.h"
#include "processeur/processeur.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double frequence = 48000.0;
constexpr int duree = 6 * 48000;   // what the Auto button listens to at most

// The take of each preset. Levels are peak dBFS of what the detector hears; they are those
// of a close-miked track in a small studio, where the gate has a real choice to make:
// - voix parlée: a speaking voice at −27 dB over a room and preamp hiss at −62 dB, the
//   example the Auto setting's own summary is written for;
// - guitare: an amplified guitar at −20 dB over its amp's hum and hiss at −58 dB;
// - basse: a DI bass at −16 dB over −66 dB of line noise;
// - kick, caisse claire, toms: hits at −8 to −12 dB over the spill of the rest of the kit
//   (−38 to −32 dB), the snare mic hearing the most of it, the kick's low band the least;
// - bus batterie: the kit's sum, hits at −6 dB over −44 dB of room between them.
// Percussive hits fall with the instrument's own decay (kick short, toms long). The analysis
// reads these levels through the type's detector filters, and percussive floors from the
// hits' tails, so its summary (printed for each preset) differs by a few dB.
struct Prise
{
    char const* nom;
    char const* fichier;   // ASCII, for URIs
    int type;
    double bruit, coups;   // dB
    double frequenceTon;   // Hz
    double periode;        // s between phrases or hits
    double decroissance;   // s; 0 for a held sound
};

const Prise prises[] {
    { "Voix parlée",   "voix-parlee",   gate::type::voix,         -62.0, -27.0, 220.0, 1.2, 0.0 },
    { "Bus batterie",  "bus-batterie",  gate::type::batterie,     -44.0,  -6.0,  90.0, 0.5, 0.06 },
    { "Kick",          "kick",          gate::type::kick,         -38.0,  -8.0,  60.0, 0.5, 0.04 },
    { "Caisse claire", "caisse-claire", gate::type::caisseClaire, -32.0,  -9.0, 220.0, 0.5, 0.06 },
    { "Toms",          "toms",          gate::type::toms,         -36.0, -12.0, 110.0, 0.75, 0.15 },
    { "Guitare",       "guitare",       gate::type::instrument,   -58.0, -20.0, 330.0, 1.5, 0.0 },
    { "Basse",         "basse",         gate::type::basse,        -66.0, -16.0,  55.0, 1.5, 0.0 },
};

double gainDe (double db) { return std::pow (10.0, db / 20.0); }

// Noise at the floor all along; phrases (held tone, two thirds of each period) or decaying
// hits on top. A fixed seed: the same presets at every build.
juce::AudioBuffer<float> prise (Prise const& p)
{
    juce::AudioBuffer<float> tampon (1, duree);
    juce::Random hasard (0x5eed);
    const double bruit = gainDe (p.bruit), ton = gainDe (p.coups);
    const auto periode = (int) (p.periode * frequence);
    for (int i = 0; i < duree; ++i)
    {
        const int k = i % periode;
        const double t = k / frequence;
        double enveloppe = 0.0;
        if (p.decroissance > 0.0)
            enveloppe = std::exp (-t / p.decroissance);
        else
            enveloppe = k < periode * 2 / 3 ? 1.0 : 0.0;
        const double s = ton * enveloppe * std::sin (2.0 * juce::MathConstants<double>::pi * p.frequenceTon * i / frequence);
        tampon.setSample (0, i, (float) (s + bruit * (2.0 * hasard.nextDouble() - 1.0)));
    }
    return tampon;
}

// The fifteen values, as the Auto setting would apply them to this take.
std::vector<std::pair<juce::String, float>> deriver (Prise const& p)
{
    gate::Options options;
    options.instrumentImpose = true;
    options.instrument = p.type;
    const auto analyse = gate::analyser (prise (p), frequence, p.nom, (double const*) nullptr, &options);
    const auto resultat = quilmar::autoreglage::resultatDe (analyse);
    if (resultat.erreur.isNotEmpty() || resultat.reglages.size() != IDS.size())
    {
        std::fprintf (stderr, "%s : %s\n", p.nom, resultat.erreur.toRawUTF8());
        return {};
    }
    std::printf ("%s — %s\n", p.nom, resultat.resume.toRawUTF8());
    return resultat.reglages;
}

// The processor's own state block for these values, as it saves it for a host, and the
// values as its parameters hold them (what the LV2's control ports must then show).
juce::MemoryBlock etatDe (std::vector<std::pair<juce::String, float>> const& reglages, juce::String& ports)
{
    GateProcessor processeur (false);
    for (auto const& [id, valeur] : reglages)
    {
        auto* parametre = processeur.parametres.getParameter (id);
        parametre->setValueNotifyingHost (parametre->convertTo0to1 (valeur));
    }
    juce::StringArray valeurs;
    for (auto* id : IDS)
    {
        auto* parametre = processeur.parametres.getParameter (id);
        valeurs.add ("[\n\t\tlv2:symbol \"" + juce::String (id) + "\" ;\n\t\tpset:value "
                     + juce::String (parametre->convertFrom0to1 (parametre->getValue()), 9) + "\n\t]");
    }
    ports = valeurs.joinIntoString (" , ");
    juce::MemoryBlock bloc;
    processeur.getStateInformation (bloc);
    return bloc;
}

juce::String classeVst3()
{
    // The VST3 wrapper's component class: its two fixed words, then the maker and plug-in codes.
    juce::String texte;
    for (juce::uint32 mot : { 0xABCDEF01u, 0x9182FAEBu, (juce::uint32) JucePlugin_ManufacturerCode,
                             (juce::uint32) JucePlugin_PluginCode })
        texte << juce::String::toHexString ((juce::int64) mot).paddedLeft ('0', 8).toUpperCase();
    return texte;
}

// A .vstpreset: header, the component's state as its one chunk, the chunk list. The state is
// the processor's block without the private trailer the VST3 wrapper appends to a session's
// (the host's bypass): the wrapper reads such a block whole, and a preset leaves bypass alone.
juce::MemoryBlock vstpreset (juce::MemoryBlock const& etat)
{
    juce::MemoryOutputStream o;
    o << "VST3";
    o.writeInt (1);
    o << classeVst3();
    const juce::int64 debutEtat = 4 + 4 + 32 + 8;
    o.writeInt64 (debutEtat + (juce::int64) etat.getSize());
    o.write (etat.getData(), etat.getSize());
    o << "List";
    o.writeInt (1);
    o << "Comp";
    o.writeInt64 (debutEtat);
    o.writeInt64 ((juce::int64) etat.getSize());
    return o.getMemoryBlock();
}

bool ecrire (juce::File const& f, juce::String const& texte)
{
    return f.getParentDirectory().createDirectory() && f.replaceWithText (texte, false, false, "\n");
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage : vantelor-prereglages <dossier>\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI initialisation;
    const juce::File dossier (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::String uri (JucePlugin_LV2URI);

    juce::String manifeste, etats, valeurs;
    const juce::String entete = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    etats << entete;
    for (auto const& p : prises)
    {
        const auto reglages = deriver (p);
        if (reglages.empty())
            return 1;
        juce::String ports;
        const auto etat = etatDe (reglages, ports);
        const juce::String nom = juce::CharPointer_UTF8 (p.nom);
        const auto sujet = "<" + uri + ":prereglage:" + p.fichier + ">";

        manifeste << sujet << "\n\ta pset:Preset ;\n\tlv2:appliesTo <" << uri << "> ;\n\trdfs:label \"" << nom
                  << "\" ;\n\trdfs:seeAlso <prereglages.ttl> .\n\n";
        // The LV2 wrapper's own state property: the processor's block in its base-64 text; the
        // control ports' values too, or a host's controls keep showing the values from before.
        etats << sujet << "\n\ta pset:Preset ;\n\tlv2:appliesTo <" << uri << "> ;\n\trdfs:label \"" << nom
              << "\" ;\n\tlv2:port " << ports
              << " ;\n\tstate:state [\n\t\t<" << uri << ":StateString> \"" << etat.toBase64Encoding() << "\"\n\t] .\n\n";

        const auto fichier = vstpreset (etat);
        if (! dossier.getChildFile ("vst3").createDirectory()
            || ! dossier.getChildFile ("vst3/" + nom + ".vstpreset").replaceWithData (fichier.getData(), fichier.getSize()))
            return 1;

        valeurs << nom;
        for (auto const& r : reglages)
            valeurs << "\t" << r.first << "=" << juce::String (r.second, 4);
        valeurs << "\n";
    }
    if (! ecrire (dossier.getChildFile ("lv2/manifeste.ttl"), manifeste)
        || ! ecrire (dossier.getChildFile ("lv2/prereglages.ttl"), etats)
        || ! ecrire (dossier.getChildFile ("valeurs.tsv"), valeurs))
        return 1;
    return 0;
}
