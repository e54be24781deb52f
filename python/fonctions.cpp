/*
 * Gives Python the Auto listen, the render of a file and the reading of a file. Each function
 * turns its Python arguments into C++ values first, releases the GIL for the long work, and holds
 * it again before it builds a result or raises. Failures in the work come back as a juce::Result
 * or an exit code, never as a Python exception thrown without the GIL. Nothing is kept between
 * calls: a function that needs a processor makes its own, off the network.
 */
#include "python/conversions.h"

#include "commun/francais.h"
#include "outils/rendu/commande.h"
#include "outils/rendu/ecoute_auto.h"
#include "outils/rendu/fichiers.h"
#include "outils/rendu/options.h"
#include "outils/rendu/passage.h"
#include "outils/rendu/reglages.h"
#include "outils/rendu/source.h"
#include "controleurs/instruments.h"

#include <cmath>

// Auto, a file's render and a file's reading, each through the render tool's own code.
namespace vantelor
{
using quilmar::francais::fr;

namespace
{
// Gives a dict with a value for each identifier in IDS, and the summary text of the analysis. Only
// the opening of a long array is heard.
py::tuple ecouterAuto (py::handle x, double frequence, py::object piste, py::object instrument, int bloc)
{
    verifierFrequence (frequence);
    int canaux = 0;
    auto entree = tableau (x, "x", canaux);
    const juce::String nomPiste = piste.is_none() ? juce::String() : nomDe (piste);
    const juce::String nomInstrument = instrument.is_none() ? juce::String() : nomDe (instrument);
    // A negative type means the name is not known; an empty name passes, as if no instrument were
    // given.
    if (nomInstrument.isNotEmpty() && quilmar::autoreglage::typeInstrumentChef (nomInstrument) < 0)
        throw py::value_error (utf8 (fr ("instrument inconnu : ") + nomInstrument + " (" + rendu::instrumentsConnus() + ")"));
    if (bloc < 1 || bloc > rendu::blocMaximum)
        throw py::value_error (utf8 (fr ("taille de bloc invalide : ") + juce::String (bloc)));

    // What the tool reads of a file for its listen: 25 s at most.
    const auto n = (int) std::min<int64_t> (entree.shape (0), (int64_t) std::floor (25.0 * frequence));
    rendu::Son son;
    son.frequence = frequence;
    son.audio.setSize (canaux, n);
    // Turns interleaved frames into one row per channel: in stereo, frame 3 of channel 1 is src[3
    // * 2 + 1], the eighth value. The copy also lets the listen run without touching the numpy
    // array.
    auto const* src = entree.data();
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            son.audio.setSample (c, i, src[(size_t) i * (size_t) canaux + (size_t) c]);

    juce::Result r = juce::Result::ok();
    // Tells a failed listen from a failure after it, when the settings are worked out; the error
    // message is chosen with it.
    bool entendu = false;
    quilmar::autoreglage::Resultat resultat;
    struct Valeur
    {
        juce::String id;
        float v;
        bool entier;   // a choice or a switch
    };
    // Plain C++ values collected while the GIL is released; the Python dict can only be built from
    // them afterwards.
    std::vector<Valeur> valeurs;
    {
        // Declared first so that it is destroyed last: the processor and the listen are gone
        // before the GIL is taken back. No Python object may be used in this block.
        py::gil_scoped_release sans;
        GateProcessor processeur { false };
        rendu::Ecoute ecoute;
        r = rendu::ecouterCommeAuto (son, bloc, ecoute);
        entendu = r.wasOk();
        if (entendu)
            r = rendu::reglerCommeAuto (processeur, ecoute, frequence, nomPiste, nomInstrument, resultat);
        if (r.wasOk())
            for (auto* id : IDS)
            {
                // getValue gives the normalised 0 to 1 position, which convertFrom0to1 brings back
                // to the parameter's own units. A parameter that is not an AudioParameterFloat
                // counts as a choice or a switch.
                auto* p = processeur.parametres.getParameter (id);
                valeurs.push_back ({ id, p->convertFrom0to1 (p->getValue()),
                                     dynamic_cast<juce::AudioParameterFloat*> (p) == nullptr });
            }
    }
    if (r.failed())
        lever (autoEchec, rendu::messageAutoPourFichier (r.getErrorMessage(), entendu));
    // choices and switches as the whole numbers they are
    py::dict d;
    for (auto const& v : valeurs)
        if (v.entier)
            d[py::str (utf8 (v.id))] = (int) v.v;
        else
            d[py::str (utf8 (v.id))] = (double) v.v;
    return py::make_tuple (d, utf8 (resultat.resume));
}

juce::String sansFin (juce::String const& s) { return s.trimEnd(); }

// Builds the argument list of the render tool, runs it, and turns its exit code and error text
// into a return value or an exception.
std::string rendre (std::string const& entree, std::string const& sortie, bool automatique, py::dict const& reglages,
                    py::object lateral, int bloc, py::object format, py::object piste, py::object instrument,
                    bool contourne)
{
    // Checked here, before the command line sees them: a name it does not know would be taken for a file.
    juce::StringArray arguments;
    {
        // A throwaway processor that tries each setting; only the text goes on to the render.
        // detection="RMS" is tried, then passed along, as "detection=RMS".
        GateProcessor essai { false };
        for (auto const& [cle, valeur] : reglages)
        {
            const auto id = nomDe (cle);
            const auto reglage = id + "=" + texteDe (valeur, id);
            if (auto r = rendu::appliquerReglage (essai, reglage); r.failed())
                throw py::value_error (utf8 (r.getErrorMessage()));
            arguments.add (reglage);
        }
    }
    arguments.addArray ({ "-o", juce::String::fromUTF8 (sortie.c_str()), "--bloc", juce::String (bloc) });
    if (! format.is_none())
        arguments.addArray ({ "--format", nomDe (format) });
    if (! lateral.is_none())
        arguments.addArray ({ "--lateral", nomDe (lateral) });
    if (automatique)
        arguments.add ("--auto");
    if (! piste.is_none())
        arguments.addArray ({ "--piste", nomDe (piste) });
    if (! instrument.is_none())
        arguments.addArray ({ "--instrument", nomDe (instrument) });
    if (contourne)
        arguments.add ("--contourne");
    // The input comes last, after "--", which by the usual command-line convention ends the
    // options, so that a path starting with a dash is still taken as a file.
    arguments.addArray ({ "--", juce::String::fromUTF8 (entree.c_str()) });

    juce::String texte, erreurs;
    int code = 0;
    {
        py::gil_scoped_release sans;
        code = rendu::executer (arguments, texte, erreurs);
    }
    // Keeps the first line of the errors and drops what comes before its first " : ", so "a : b"
    // followed by other lines raises a ValueError saying "b".
    if (code == 2)
        throw py::value_error (utf8 (sansFin (erreurs.upToFirstOccurrenceOf ("\n", false, false).fromFirstOccurrenceOf (" : ", false, false))));
    if (code != 0)
    {
        // An Auto failure is recognised by the prefix of the text, not by the code, so this prefix
        // must stay the one the tool writes.
        if (erreurs.startsWith ("Auto : "))
            lever (autoEchec, sansFin (erreurs.fromFirstOccurrenceOf ("Auto : ", false, false)));
        lever (erreurRendu, sansFin (erreurs.fromFirstOccurrenceOf ("vantelor-rendu : ", false, false)));
    }
    return utf8 (sansFin (texte));
}

py::tuple lire (std::string const& chemin)
{
    const auto nom = juce::String::fromUTF8 (chemin.c_str());
    rendu::Son son;
    juce::Result r = juce::Result::ok();
    {
        py::gil_scoped_release sans;
        r = rendu::chargerSon (rendu::resoudre (nom), nom, son);
    }
    if (r.failed())
        lever (erreurRendu, r.getErrorMessage());
    const int canaux = son.audio.getNumChannels(), n = son.audio.getNumSamples();
    // A flat array filled frame by frame from separate channels: in stereo, frame 2 of channel 1
    // goes to index 5. The count is widened before the product so that a long file does not
    // overflow an int.
    py::array_t<float, py::array::c_style> x ({ (py::ssize_t) n * canaux });
    auto* d = x.mutable_data();
    for (int c = 0; c < canaux; ++c)
    {
        auto const* s = son.audio.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            d[(size_t) i * (size_t) canaux + (size_t) c] = s[i];
    }
    // Mono comes back as (n,) rather than (n, 1).
    return py::make_tuple (formeDe (x, n, canaux, canaux == 1), son.frequence);
}
} // namespace

void declarerFonctions (py::module_& m)
{
    m.def ("_auto", &ecouterAuto, py::arg ("x"), py::arg ("frequence"), py::arg ("piste") = py::none(),
           py::arg ("instrument") = py::none(), py::arg ("bloc") = 512);
    // No argument has a default here, unlike _auto, so the Python caller must pass each one.
    m.def ("_rendre", &rendre, py::arg ("entree"), py::arg ("sortie"), py::arg ("auto"), py::arg ("reglages"),
           py::arg ("lateral"), py::arg ("bloc"), py::arg ("format"), py::arg ("piste"), py::arg ("instrument"),
           py::arg ("contourne"));
    m.def ("lire", &lire, py::arg ("chemin"), R"(lire(chemin) -> (numpy.ndarray, frequence)

Un fichier audio entier, lu comme vantelor-rendu le lit (WAV, AIFF, FLAC, Ogg, MP3…) :
float32 de forme (échantillons,) en mono, (échantillons, 2) en stéréo, et sa fréquence.
Lève vantelor.Erreur avec la raison si le fichier est refusé.)");
}
} // namespace vantelor
