/*
 * Turns an analysis into the list of parameter values and a one-line summary. An analysis with an
 * error gives that error alone, with no values and no summary.
 */
#include "controleurs/resultat.h"

#include "commun/francais.h"
#include "gate/Releve.h"
#include "gate/decibels.h"
#include "processeur/table.h"

#include <cmath>

namespace quilmar::autoreglage
{
using francais::fr;
using francais::nombre;

Resultat resultatDe (gate::AnalyseAuto const& a)
{
    Resultat res;
    if (a.erreur.isNotEmpty())
    {
        res.erreur = a.erreur;
        return res;
    }

    gate::Reglages const& r = a.reglages;
    // Every parameter as the derivation left it (listen and sidechain off, all wet, unity output).
    for (auto const& p : TABLE)
        res.reglages.emplace_back (p.id, p.moteur.lire (r));

    const bool perc = gate::percussif (a.instrument);
    juce::String resume = gate::libelle (a.instrument);
    if (! a.instrumentConnu)
        resume += fr (" (d'après le son)");
    resume += " : ";
    resume += perc ? "repisse " : "fond ";
    resume += gate::enDb (a.bruit);
    resume += ", ";
    resume += perc ? "coups " : (a.instrument == gate::type::voix ? "chant " : "son ");
    resume += gate::enDb (a.utile);
    resume += fr (" \xe2\x86\x92 Threshold ");   // U+2192
    resume += gate::enDb (a.seuil);
    resume += ", Range ";
    resume += gate::enDb (r.plage);
    // The limit sits just under 30, so a ratio of 30 adds nothing to the line, while a ratio of 4
    // is written after "1:" with one decimal.
    if (r.ratio < 29.999999)
        resume += " (1:" + nombre ((double) r.ratio, 1) + ")";
    resume += ", Release ";
    // Rounds to a whole number, halves to even: 102.5 ms reads 102.
    resume += nombre (std::nearbyint ((double) r.relache), 0);
    resume += " ms";
    res.resume = resume;
    return res;
}
} // namespace quilmar::autoreglage
