#include "commun/francais.h"
#include "outils/rendu/commande.h"
#include "outils/rendu/ecoute_auto.h"
#include "outils/rendu/options.h"
#include "outils/rendu/passage.h"
#include "outils/rendu/fichiers.h"
#include "outils/rendu/reglages.h"
#include "outils/rendu/source.h"
#include "outils/rendu/textes.h"
#include "plugin/instruments.h"
#include "python/porte.h"

#include <juce_events/juce_events.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>

namespace py = pybind11;
using quilmar::francais::fr;
using vantelor::Porte;

namespace
{
struct Erreur {};
struct EchecAuto {};
py::object erreurRendu, autoEchec;

[[noreturn]] void lever (py::object const& type, juce::String const& message)
{
    PyErr_SetString (type.ptr(), message.toRawUTF8());
    throw py::error_already_set();
}

std::string utf8 (juce::String const& s) { return s.toStdString(); }

// A Python value as the command line would type it: numbers in their shortest exact spelling,
// never with an exponent the tool would refuse.
juce::String texteDe (py::handle valeur, juce::String const& id)
{
    if (py::isinstance<py::str> (valeur))
        return juce::String::fromUTF8 (valeur.cast<std::string>().c_str());
    if (py::isinstance<py::bool_> (valeur))
        return valeur.cast<bool>() ? "1" : "0";
    if (py::isinstance<py::int_> (valeur))
        return juce::String (py::str (valeur).cast<std::string>());
    if (py::isinstance<py::float_> (valeur) || PyNumber_Check (valeur.ptr()))
    {
        double v = 0.0;
        try
        {
            v = py::float_ (py::reinterpret_borrow<py::object> (valeur)).cast<double>();
        }
        catch (py::error_already_set const&)
        {
            throw py::type_error (utf8 (fr ("valeur illisible pour ") + id + fr (" : il faut un nombre ou un texte")));
        }
        if (std::isnan (v))
            throw py::value_error (utf8 (fr ("valeur illisible pour ") + id + " : nan"));
        // 1.0 is typed "1", which the choices and switches take too
        if (std::isfinite (v) && v == std::floor (v) && std::abs (v) < 1e15)
            return juce::String ((juce::int64) v);
        std::string t = py::repr (py::float_ (v)).cast<std::string>();
        if (std::isfinite (v) && t.find_first_of ("eE") != std::string::npos)
            t = py::str ("{:.12f}").attr ("format") (v).cast<std::string>();
        return juce::String (t);
    }
    throw py::type_error (utf8 (fr ("valeur illisible pour ") + id + fr (" : il faut un nombre ou un texte")));
}

juce::String nomDe (py::handle cle) { return juce::String::fromUTF8 (py::str (cle).cast<std::string>().c_str()); }

void regler (Porte& porte, juce::String const& id, py::handle valeur)
{
    const auto reglage = id + "=" + texteDe (valeur, id);
    juce::Result r = juce::Result::ok();
    {
        py::gil_scoped_release sans;
        std::lock_guard<std::mutex> garde (porte.verrou);
        r = porte.regler (reglage);
    }
    if (r.failed())
        throw py::value_error (utf8 (r.getErrorMessage()));
}

void verifierFrequence (double frequence)
{
    if (! (frequence >= 8000.0 && frequence <= 768000.0))
        throw py::value_error (utf8 (fr ("fréquence non prise en charge : ") + rendu::texteNombre (frequence, 0)
                                     + fr (" Hz (de 8000 à 768000 Hz)")));
}

// A float32 array of (n,) or (n, c) frames, in C order; refused with the reason otherwise.
py::array_t<float, py::array::c_style> tableau (py::handle objet, char const* nom, int& canaux)
{
    if (! py::isinstance<py::array> (objet))
        throw py::type_error (utf8 (juce::String (nom) + fr (" : il faut un tableau numpy float32")));
    auto a = py::reinterpret_borrow<py::array> (objet);
    if (! a.dtype().is (py::dtype::of<float>()))
        throw py::type_error (utf8 (juce::String (nom) + fr (" : il faut un tableau float32, celui-ci est ")
                                    + juce::String (py::str (a.dtype()).cast<std::string>())
                                    + fr (" (x.astype(numpy.float32))")));
    if (a.ndim() != 1 && a.ndim() != 2)
        throw py::value_error (utf8 (juce::String (nom) + fr (" : il faut la forme (échantillons,) ou (échantillons, canaux), celui-ci a ")
                                     + juce::String ((int) a.ndim()) + " dimensions"));
    canaux = a.ndim() == 1 ? 1 : (int) a.shape (1);
    if (canaux < 1 || canaux > 2)
        throw py::value_error (utf8 (juce::String (nom) + fr (" : Vantelor traite du mono ou de la stéréo, pas ")
                                     + juce::String (canaux) + " canaux"));
    return py::array_t<float, py::array::c_style>::ensure (a);
}

py::array formeDe (py::object sortie, int64_t n, int canaux, bool uneDimension)
{
    if (uneDimension)
        return sortie.attr ("reshape") (n);
    return sortie.attr ("reshape") (n, canaux);
}

py::array traiter (Porte& porte, py::handle x, py::handle lateral)
{
    int canaux = 0, canauxLateral = 0;
    auto entree = tableau (x, "x", canaux);
    if (canaux != porte.canaux())
        throw py::value_error (utf8 (fr ("x : le gate a ") + juce::String (porte.canaux()) + (porte.canaux() > 1 ? " canaux" : " canal")
                                     + fr (" et le tableau ") + juce::String (canaux)));
    const int64_t n = entree.shape (0);
    py::array_t<float, py::array::c_style> cote;
    if (! lateral.is_none())
    {
        cote = tableau (lateral, "lateral", canauxLateral);
        if (cote.shape (0) != n)
            throw py::value_error (utf8 (fr ("lateral : il faut autant d'échantillons que x (") + juce::String (n) + " et "
                                         + juce::String ((juce::int64) cote.shape (0)) + ")"));
    }
    py::array_t<float, py::array::c_style> sortie ({ (py::ssize_t) n * canaux });
    auto* dest = sortie.mutable_data();
    auto const* src = entree.data();
    auto const* srcLat = lateral.is_none() ? nullptr : cote.data();
    int64_t k = 0;
    juce::Result r = juce::Result::ok();
    {
        py::gil_scoped_release sans;
        std::lock_guard<std::mutex> garde (porte.verrou);
        k = porte.sortiesPour (n);
        r = porte.traiter (src, n, srcLat, canauxLateral, dest);
    }
    if (r.failed())
        throw py::value_error (utf8 (r.getErrorMessage()));
    py::object coupe = sortie[py::slice (0, (py::ssize_t) (k * canaux), 1)];
    return formeDe (coupe, k, canaux, entree.ndim() == 1);
}

py::array finir (Porte& porte)
{
    py::array_t<float, py::array::c_style> sortie ({ (py::ssize_t) porte.latence() * porte.canaux() });
    int64_t k = 0;
    juce::Result r = juce::Result::ok();
    {
        py::gil_scoped_release sans;
        std::lock_guard<std::mutex> garde (porte.verrou);
        k = porte.sortiesFinales();
        r = porte.finir (sortie.mutable_data());
    }
    if (r.failed())
        throw py::value_error (utf8 (r.getErrorMessage()));
    py::object coupe = sortie[py::slice (0, (py::ssize_t) (k * porte.canaux()), 1)];
    return formeDe (coupe, k, porte.canaux(), porte.canaux() == 1);
}

std::unique_ptr<Porte> creerPorte (double frequence, int canaux, bool aligner, int bloc, py::kwargs const& reglages)
{
    verifierFrequence (frequence);
    if (canaux < 1 || canaux > 2)
        throw py::value_error (utf8 (fr ("Vantelor traite du mono ou de la stéréo : canaux vaut 1 ou 2")));
    if (bloc < 1 || bloc > rendu::blocMaximum)
        throw py::value_error (utf8 (fr ("taille de bloc invalide : ") + juce::String (bloc) + fr (" (de 1 à 65536)")));
    auto porte = std::make_unique<Porte> (frequence, canaux, aligner, bloc);
    for (auto const& [cle, valeur] : reglages)
        regler (*porte, nomDe (cle), valeur);
    return porte;
}

py::tuple ecouterAuto (py::handle x, double frequence, py::object piste, py::object instrument, int bloc)
{
    verifierFrequence (frequence);
    int canaux = 0;
    auto entree = tableau (x, "x", canaux);
    const juce::String nomPiste = piste.is_none() ? juce::String() : nomDe (piste);
    const juce::String nomInstrument = instrument.is_none() ? juce::String() : nomDe (instrument);
    if (nomInstrument.isNotEmpty() && quilmar::autoreglage::typeInstrumentChef (nomInstrument) < 0)
        throw py::value_error (utf8 (fr ("instrument inconnu : ") + nomInstrument + " (" + rendu::instrumentsConnus() + ")"));
    if (bloc < 1 || bloc > rendu::blocMaximum)
        throw py::value_error (utf8 (fr ("taille de bloc invalide : ") + juce::String (bloc)));

    // What the tool reads of a file for its listen: 25 s at most.
    const auto n = (int) std::min<int64_t> (entree.shape (0), (int64_t) std::floor (25.0 * frequence));
    rendu::Son son;
    son.frequence = frequence;
    son.audio.setSize (canaux, n);
    auto const* src = entree.data();
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            son.audio.setSample (c, i, src[(size_t) i * (size_t) canaux + (size_t) c]);

    juce::Result r = juce::Result::ok();
    bool entendu = false;
    quilmar::autoreglage::Resultat resultat;
    struct Valeur
    {
        juce::String id;
        float v;
        bool entier;   // a choice or a switch
    };
    std::vector<Valeur> valeurs;
    {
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

std::string rendre (std::string const& entree, std::string const& sortie, bool automatique, py::dict const& reglages,
                    py::object lateral, int bloc, py::object format, py::object piste, py::object instrument,
                    bool contourne)
{
    // Checked here, before the command line sees them: a name it does not know would be taken for a file.
    juce::StringArray arguments;
    {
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
    arguments.addArray ({ "--", juce::String::fromUTF8 (entree.c_str()) });

    juce::String texte, erreurs;
    int code = 0;
    {
        py::gil_scoped_release sans;
        code = rendu::executer (arguments, texte, erreurs);
    }
    if (code == 2)
        throw py::value_error (utf8 (sansFin (erreurs.upToFirstOccurrenceOf ("\n", false, false).fromFirstOccurrenceOf (" : ", false, false))));
    if (code != 0)
    {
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
    py::array_t<float, py::array::c_style> x ({ (py::ssize_t) n * canaux });
    auto* d = x.mutable_data();
    for (int c = 0; c < canaux; ++c)
    {
        auto const* s = son.audio.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            d[(size_t) i * (size_t) canaux + (size_t) c] = s[i];
    }
    return py::make_tuple (formeDe (x, n, canaux, canaux == 1), son.frequence);
}
} // namespace

PYBIND11_MODULE (_vantelor, m)
{
    // The parameter state runs a timer: the framework's singletons must exist, for the
    // interpreter's whole life.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;

    m.doc() = "La partie compilée de vantelor : voir help(vantelor).";

    erreurRendu = py::reinterpret_steal<py::object> (PyErr_NewExceptionWithDoc (
        "vantelor.Erreur", "Un fichier illisible, une écriture impossible, un rendu refusé : le texte dit pourquoi, en français.",
        PyExc_RuntimeError, nullptr));
    autoEchec = py::reinterpret_steal<py::object> (PyErr_NewExceptionWithDoc (
        "vantelor.AutoEchec", "Le réglage Auto n'a rien pu décider : le texte dit pourquoi, comme le bouton Auto.",
        erreurRendu.ptr(), nullptr));
    m.attr ("Erreur") = erreurRendu;
    m.attr ("AutoEchec") = autoEchec;

    py::list ids;
    for (auto* id : IDS)
        ids.append (id);
    m.attr ("IDS") = py::tuple (ids);
    m.attr ("version") = JucePlugin_VersionString;

    py::class_<Porte> gate (m, "Gate", R"(Gate(frequence, canaux, aligner=False, bloc=512, **reglages)

Le gate de Vantelor sur un flux de tableaux numpy, morceau par morceau.

frequence : fréquence d'échantillonnage en Hz (8000 à 768000).
canaux : 1 (mono) ou 2 (stéréo).
aligner : si vrai, la latence (5 ms) est retirée comme le fait vantelor-rendu : le début du
    premier morceau est gardé en réserve, et finir() rend la fin ; mis bout à bout, les
    morceaux rendus sont alors exactement la sortie de vantelor-rendu.
bloc : la taille de bloc d'un hôte (--bloc de vantelor-rendu) ; elle ne change aucun échantillon.
reglages : les quinze paramètres par leur identifiant, dans leurs unités, avec les règles de
    vantelor-rendu : seuil=-45, plage=float('-inf'), ratio='1:8', detection='RMS', lpf='off'…
    Chacun se règle aussi plus tard comme un attribut : gate.seuil = -40.
)");
    gate.def (py::init (&creerPorte), py::arg ("frequence"), py::arg ("canaux"), py::arg ("aligner") = false,
              py::arg ("bloc") = 512)
        .def ("traiter", &traiter, py::arg ("x"), py::arg ("lateral") = py::none(),
              R"(traiter(x, lateral=None) -> numpy.ndarray

x : float32, de forme (échantillons,) en mono ou (échantillons, canaux).
lateral : le signal de la sidechain (externe=1), float32, (échantillons,) ou
    (échantillons, 1 ou 2), autant d'échantillons que x ; son nombre de canaux est fixé par le
    premier morceau ; None : silence.
Rend le morceau traité, de la même forme. L'état du gate passe d'un appel au suivant : un flux
se donne en morceaux de n'importe quelle taille, le résultat ne change pas. Le GIL est libéré
pendant le traitement. Les échantillons que le gate ne peut pas entendre (NaN, infinis, 1e6 et
plus) comptent comme du silence, comme dans le plug-in.)")
        .def ("finir", &finir, R"(finir() -> numpy.ndarray

La fin du flux : le gate reçoit la latence en silence et rend ce qu'il gardait encore (avec
aligner=True, de quoi rendre autant d'échantillons qu'il en a reçu). Le gate ne prend plus rien
ensuite.)")
        .def_property_readonly ("latence", &Porte::latence, "La latence en échantillons (5 ms), celle annoncée à l'hôte.")
        .def_property_readonly ("frequence", &Porte::frequence, "La fréquence d'échantillonnage, en Hz.")
        .def_property_readonly ("canaux", &Porte::canaux, "1 ou 2.")
        .def_property_readonly ("aligner", &Porte::aligne, "Vrai si la latence est retirée.")
        .def ("__repr__", [] (Porte& p) {
            juce::String t ("vantelor.Gate(" + juce::String (p.frequence(), 0) + ", " + juce::String (p.canaux()));
            for (auto* id : IDS)
                t << ", " << id << "=" << juce::String (p.valeur (id), 0);
            return utf8 (t + ")");
        });
    for (auto* id : IDS)
    {
        const juce::String nom (id);
        gate.def_property (
            id, [nom] (Porte& p) {
                py::gil_scoped_release sans;
                std::lock_guard<std::mutex> garde (p.verrou);
                return (double) p.valeur (nom);
            },
            [nom] (Porte& p, py::object v) { regler (p, nom, v); },
            utf8 (fr ("Le paramètre ") + nom + fr (", dans ses unités (vantelor-rendu --aide les donne tous).")).c_str());
    }

    m.def ("_auto", &ecouterAuto, py::arg ("x"), py::arg ("frequence"), py::arg ("piste") = py::none(),
           py::arg ("instrument") = py::none(), py::arg ("bloc") = 512);
    m.def ("_rendre", &rendre, py::arg ("entree"), py::arg ("sortie"), py::arg ("auto"), py::arg ("reglages"),
           py::arg ("lateral"), py::arg ("bloc"), py::arg ("format"), py::arg ("piste"), py::arg ("instrument"),
           py::arg ("contourne"));
    m.def ("lire", &lire, py::arg ("chemin"), R"(lire(chemin) -> (numpy.ndarray, frequence)

Un fichier audio entier, lu comme vantelor-rendu le lit (WAV, AIFF, FLAC, Ogg, MP3…) :
float32 de forme (échantillons,) en mono, (échantillons, 2) en stéréo, et sa fréquence.
Lève vantelor.Erreur avec la raison si le fichier est refusé.)");
}
