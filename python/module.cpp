/*
 * Builds the `_vantelor` extension when Python imports it: JUCE is started first, then the two
 * exception types, the ids and the version are published on the module, and two helpers declare
 * the rest.
 */
#include "python/conversions.h"

#include "processeur/parametres.h"

#include <juce_events/juce_events.h>

using namespace vantelor;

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
    // Erreur is the base class here, so it must be created first; a Python `except` on Erreur then
    // catches AutoEchec too.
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

    declarerGate (m);
    declarerFonctions (m);
}
