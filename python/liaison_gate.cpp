/*
 * Presents a Porte to Python as the class Gate, whose stream is fed in chunks by traiter and ended
 * by finir. Setting a parameter, processing and finishing follow one pattern: check and convert
 * the arguments with the GIL held, release it, lock porte.verrou, work, then raise or build the
 * array once the GIL is back. Threads sharing a gate thus take turns while other Python threads
 * keep running. Keyword arguments and attributes both set parameters through regler, so they
 * accept the same spellings.
 */
#include "python/conversions.h"
#include "python/porte.h"

#include "commun/francais.h"
#include "outils/rendu/passage.h"

namespace vantelor
{
using quilmar::francais::fr;

namespace
{
void regler (Porte& porte, juce::String const& id, py::handle valeur)
{
    // The text is made here because texteDe reads a Python object, which needs the GIL.
    const auto reglage = id + "=" + texteDe (valeur, id);
    juce::Result r = juce::Result::ok();
    {
        // The GIL is released before the mutex is awaited, so a thread waiting for a busy gate
        // does not stall the interpreter. On the way out the mutex goes first, then the GIL is
        // taken back.
        py::gil_scoped_release sans;
        std::lock_guard<std::mutex> garde (porte.verrou);
        r = porte.regler (reglage);
    }
    if (r.failed())
        throw py::value_error (utf8 (r.getErrorMessage()));
}

// Processes one chunk and returns the frames the gate has ready, which can be fewer than it was
// given.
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
        // The sidechain may have another channel count than x, but needs the same number of frames
        // because one n serves for both.
        cote = tableau (lateral, "lateral", canauxLateral);
        if (cote.shape (0) != n)
            throw py::value_error (utf8 (fr ("lateral : il faut autant d'échantillons que x (") + juce::String (n) + " et "
                                         + juce::String ((juce::int64) cote.shape (0)) + ")"));
    }
    // Room for as many frames as came in; the part not filled is cut off below.
    py::array_t<float, py::array::c_style> sortie ({ (py::ssize_t) n * canaux });
    auto* dest = sortie.mutable_data();
    // Raw pointers are taken while the GIL is held; entree and cote keep their arrays alive until
    // the function returns. A null srcLat stands for no sidechain.
    auto const* src = entree.data();
    auto const* srcLat = lateral.is_none() ? nullptr : cote.data();
    int64_t k = 0;
    juce::Result r = juce::Result::ok();
    {
        py::gil_scoped_release sans;
        std::lock_guard<std::mutex> garde (porte.verrou);
        // Asked before traiter and under the same lock, so the count matches the state this chunk
        // starts from and no other thread's chunk can slip in between.
        k = porte.sortiesPour (n);
        r = porte.traiter (src, n, srcLat, canauxLateral, dest);
    }
    if (r.failed())
        throw py::value_error (utf8 (r.getErrorMessage()));
    // The slice counts samples, not frames: with 512 stereo frames in and k at 272, it keeps the
    // first 544 of 1024 values.
    py::object coupe = sortie[py::slice (0, (py::ssize_t) (k * canaux), 1)];
    return formeDe (coupe, k, canaux, entree.ndim() == 1);
}

py::array finir (Porte& porte)
{
    // One latency's worth of frames is the room set aside for the tail; k then says how many of
    // them to return.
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
    // With no input array whose shape could be followed, a mono tail is always (n,), whereas
    // traiter gives (n, 1) back for (n, 1).
    return formeDe (coupe, k, porte.canaux(), porte.canaux() == 1);
}

std::unique_ptr<Porte> creerPorte (double frequence, int canaux, bool aligner, int bloc, py::kwargs const& reglages)
{
    verifierFrequence (frequence);
    if (canaux < 1 || canaux > 2)
        throw py::value_error (utf8 (fr ("Vantelor traite du mono ou de la stéréo : canaux vaut 1 ou 2")));
    if (bloc < 1 || bloc > rendu::blocMaximum)
        throw py::value_error (utf8 (fr ("taille de bloc invalide : ") + juce::String (bloc) + fr (" (de 1 à 65536)")));
    // Settings are applied one by one to the finished gate. If one is refused, regler throws and
    // the unique_ptr frees the gate, so Python never receives one that is partly set.
    auto porte = std::make_unique<Porte> (frequence, canaux, aligner, bloc);
    for (auto const& [cle, valeur] : reglages)
        regler (*porte, nomDe (cle), valeur);
    return porte;
}
} // namespace

void declarerGate (py::module_& m)
{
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
    // The settings are not declared here: pybind11 gathers keywords it finds no py::arg for into
    // creerPorte's py::kwargs.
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
            // With 0 decimal places juce::String does not round to a whole number: -40.5 is still
            // written "-40.5".
            juce::String t ("vantelor.Gate(" + juce::String (p.frequence(), 0) + ", " + juce::String (p.canaux()));
            for (auto* id : IDS)
                t << ", " << id << "=" << juce::String (p.valeur (id), 0);
            return utf8 (t + ")");
        });
    for (auto* id : IDS)
    {
        // Captured by value in both lambdas, which live as long as the class and so outlast this
        // loop.
        const juce::String nom (id);
        gate.def_property (
            id, [nom] (Porte& p) {
                // Only a plain double leaves the getter; pybind11 makes the Python float after
                // both guards are gone and the GIL is held again.
                py::gil_scoped_release sans;
                std::lock_guard<std::mutex> garde (p.verrou);
                return (double) p.valeur (nom);
            },
            [nom] (Porte& p, py::object v) { regler (p, nom, v); },
            utf8 (fr ("Le paramètre ") + nom + fr (", dans ses unités (vantelor-rendu --aide les donne tous).")).c_str());
    }
}
} // namespace vantelor
