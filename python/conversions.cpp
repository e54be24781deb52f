/*
 * Turns Python arguments into the strings and arrays the rest of the module works with, and its
 * refusals into Python exceptions. Setting names and values become text for an "id=value" pair,
 * while arrays pass a type and shape check before their samples are read. All of it touches Python
 * objects, so callers must hold the GIL.
 */
#include "python/conversions.h"

#include "commun/francais.h"
#include "outils/rendu/textes.h"

#include <cmath>

namespace vantelor
{
using quilmar::francais::fr;

py::object erreurRendu, autoEchec;

// The error must be set before the throw, because error_already_set takes over whatever Python
// error is pending at that moment.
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
    // Tested before int, since Python's bool is a subclass of int: the other way round True would
    // be spelled "True" instead of "1".
    if (py::isinstance<py::bool_> (valeur))
        return valeur.cast<bool>() ? "1" : "0";
    if (py::isinstance<py::int_> (valeur))
        return juce::String (py::str (valeur).cast<std::string>());
    // PyNumber_Check also lets in number-like objects such as numpy scalars; one that float()
    // refuses, a Python complex for instance, ends in the type error below.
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
        // Infinities pass this test and skip the whole-number branch, so they leave as repr spells
        // them, "inf" or "-inf".
        if (std::isnan (v))
            throw py::value_error (utf8 (fr ("valeur illisible pour ") + id + " : nan"));
        // 1.0 is typed "1", which the choices and switches take too
        if (std::isfinite (v) && v == std::floor (v) && std::abs (v) < 1e15)
            return juce::String ((juce::int64) v);
        std::string t = py::repr (py::float_ (v)).cast<std::string>();
        // repr turns to an exponent for very small or large values: 0.00005 comes out as "5e-05"
        // and is rewritten as "0.000050000000".
        if (std::isfinite (v) && t.find_first_of ("eE") != std::string::npos)
            t = py::str ("{:.12f}").attr ("format") (v).cast<std::string>();
        return juce::String (t);
    }
    throw py::type_error (utf8 (fr ("valeur illisible pour ") + id + fr (" : il faut un nombre ou un texte")));
}

juce::String nomDe (py::handle cle) { return juce::String::fromUTF8 (py::str (cle).cast<std::string>().c_str()); }

void verifierFrequence (double frequence)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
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
    // Another sample type is refused rather than converted, and the message names the conversion
    // to use.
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
    // An array already in C order is handed on as it is and another layout is copied, so callers
    // can index data() as frame * canaux + channel.
    return py::array_t<float, py::array::c_style>::ensure (a);
}

// The flat array must hold exactly n * canaux values, or numpy's reshape raises.
py::array formeDe (py::object sortie, int64_t n, int canaux, bool uneDimension)
{
    if (uneDimension)
        return sortie.attr ("reshape") (n);
    return sortie.attr ("reshape") (n, canaux);
}
} // namespace vantelor
