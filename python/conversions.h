#pragma once

#include <juce_core/juce_core.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

// What crosses between Python and the render tool's code: values typed as the command line
// types them, arrays checked before anything reads them, and French exceptions.
namespace vantelor
{
namespace py = pybind11;

// vantelor.Erreur and vantelor.AutoEchec, made when the module loads.
extern py::object erreurRendu, autoEchec;

[[noreturn]] void lever (py::object const& type, juce::String const& message);
std::string utf8 (juce::String const&);
juce::String nomDe (py::handle texte);

// A Python value as the command line would type it, for parameter `id`.
juce::String texteDe (py::handle valeur, juce::String const& id);

void verifierFrequence (double frequence);

// A float32 array of (n,) or (n, c) frames, c of 1 or 2, in C order; refused with the reason
// (`nom` names the argument) otherwise.
py::array_t<float, py::array::c_style> tableau (py::handle objet, char const* nom, int& canaux);

// n frames of `canaux` as (n,) or (n, canaux).
py::array formeDe (py::object tableauPlat, int64_t n, int canaux, bool uneDimension);

// The module's parts.
void declarerGate (py::module_&);
void declarerFonctions (py::module_&);
} // namespace vantelor
