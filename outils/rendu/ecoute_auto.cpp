/*
 * Turns a file into what a live listen would have gathered, then into parameter values. Each block
 * goes both to the survey of quiet passages and to the capture, and the resulting Ecoute feeds the
 * analysis that sets the processor. The listen has to succeed first, because it fills the Ecoute
 * only then. Failure sentences written for the button are reworded for a file at the end.
 */
#include "outils/rendu/ecoute_auto.h"

#include "commun/francais.h"
#include "gate/Releve.h"
#include "controleurs/autoreglage.h"
#include "controleurs/ecoutechef.h"

#include <algorithm>
#include <cmath>

namespace rendu
{
using quilmar::francais::fr;

juce::Result ecouterCommeAuto (Son const& entree, int bloc, Ecoute& ecoute)
{
    const double fs = entree.frequence;
    const int total = entree.audio.getNumSamples();
    const int canauxSon = entree.audio.getNumChannels();
    const int longueur = (int) std::ceil (6.0 * fs);
    const int canaux = canauxSon < 2 ? 1 : 2;
    // At 48 kHz the walk ends at 288000 captured samples or once a block would start at 1200000,
    // whichever comes first. bloc must be above zero for debut to advance.
    const int limite = (int) std::min<double> (total, std::floor (25.0 * fs));

    gate::ReleveCalmes releve;
    juce::AudioBuffer<float> capture (canaux, longueur);
    int position = 0;
    for (int debut = 0; debut < limite && position < longueur; debut += bloc)
    {
        const int n = std::min (bloc, total - debut);
        // A view on the file's own samples, not a copy: the cast only satisfies the AudioBuffer
        // constructor, so nothing may write through vue.
        juce::AudioBuffer<float> vue (const_cast<float* const*> (entree.audio.getArrayOfReadPointers()), canauxSon, debut, n);
        releve.noter (vue, std::min (canauxSon, 2), true, false);
        position += quilmar::autoreglage::capturer (vue, capture, position);
    }

    if (! quilmar::autoreglage::assezEntendu (position, fs))
        return juce::Result::fail (fr ("je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto"));
    ecoute.capture.setSize (canaux, position);
    for (int c = 0; c < canaux; ++c)
        ecoute.capture.copyFrom (c, 0, capture, c, 0, position);
    ecoute.releve = releve.enTranches (fs);
    return juce::Result::ok();
}

juce::Result reglerCommeAuto (GateProcessor& processeur, Ecoute const& ecoute, double frequence, juce::String const& piste,
                              juce::String const& instrument, quilmar::autoreglage::Resultat& resultat)
{
    // with an instrument, as a listen the hub asks for
    const auto options = quilmar::autoreglage::optionsChef (instrument);
    resultat = quilmar::autoreglage::analyserCapture (ecoute.capture, frequence, piste, ecoute.releve,
                                                      instrument.isNotEmpty() ? &options : nullptr);
    // An analysis error returns before appliquer, which leaves the processor's parameters as they
    // were.
    if (resultat.erreur.isNotEmpty())
        return juce::Result::fail (resultat.erreur);
    quilmar::autoreglage::appliquer (processeur.parametres, resultat.reglages);
    return juce::Result::ok();
}

juce::String messageAutoPourFichier (juce::String const& message, bool entendu)
{
    // The button's sentences ask for playback and clicks; here there is only the file.
    if (! entendu)
        return fr ("je n'ai rien entendu : il faut au moins 2 s au-dessus de \u2212" "60 dBFS "
                   "dans les 25 premières secondes du fichier");
    // Recognised by the start of the French sentence: if that wording changes, the message falls
    // through and is returned as it is.
    if (message.startsWith (fr ("je n'ai pas assez entendu")))
        return fr ("je n'ai pas assez entendu : le fichier ne sonne pas assez longtemps dans ses 25 premières secondes");
    return message;
}
} // namespace rendu
