/*
 * Runs a listen that the hub asks for and holds its outcome until it is read. recevoir stores the
 * request under verrou, relancer freezes a copy of it and clicks autoInterne, and calculer, called
 * back with the capture, files the record if that request is still the current one. etat turns the
 * stored fields and autoInterne's atomics into a progress, failure or result record. A request
 * that comes during an analysis waits for the timer to start it.
 */
#include "controleurs/ecoutechef.h"

#include "commun/francais.h"
#include "controleurs/instruments.h"
#include "reseau/messages.h"

namespace quilmar::autoreglage
{
using francais::fr;
using reseau::objet;

// A name outside the table gives -1: the type is then not imposed and std::max stores 0 in its
// place, so no negative type reaches the analysis.
gate::Options optionsChef (juce::String const& instrument)
{
    gate::Options options;
    const int type = typeInstrumentChef (instrument);
    options.instrumentImpose = type >= 0;
    options.instrument = std::max (type, 0);
    options.profondeurMin = 12.0;
    options.profondeurMax = 15.0;
    return options;
}

juce::var enregistrement (gate::AnalyseAuto const& a, Resultat const& r)
{
    if (r.erreur.isNotEmpty())
    {
        auto e = objet ({ { "erreur", r.erreur }, { "instrument", gate::libelle (a.instrument) } });
        if (a.bruit > -199.0)
            e.getDynamicObject()->setProperty ("bruit", a.bruit);
        if (a.utile > -199.0)
            e.getDynamicObject()->setProperty ("utile", a.utile);
        return e;
    }

    // The var built below takes the reference-counted object over; until then nothing else owns
    // it.
    auto* reglages = new juce::DynamicObject();
    for (auto const& [id, valeur] : r.reglages)
        reglages->setProperty (id, (double) valeur);
    return objet ({ { "instrument", gate::libelle (a.instrument) },
                    { "batterie", gate::percussif (a.instrument) },
                    { "bruit", a.bruit },
                    { "utile", a.utile },
                    { "seuil", a.seuil },
                    { "ouvertBruit", a.ouvertBruit },
                    { "coupeUtile", a.coupeUtile },
                    { "reglages", juce::var (reglages) },
                    { "resume", r.resume } });
}

EcouteChef::EcouteChef()
{
    autoInterne.calcul = [this] (juce::AudioBuffer<float> const& b, double f) { return calculer (b, f); };
}

// The timer must stop here, because the Timer base is destroyed after the members that
// timerCallback reads.
EcouteChef::~EcouteChef()
{
    stopTimer();
}

void EcouteChef::recevoir (juce::var const& message, juce::AudioProcessorValueTreeState& arbre)
{
    reseau::DemandeEcoute d;
    if (! reseau::lireDemandeEcoute (message, d))
        return;
    {
        // The number, the emptied reply and the generation change in one locked step, so etat
        // cannot pair the new number with the old reply.
        std::lock_guard<std::mutex> garde (verrou);
        demande = message;
        numero = d.n;
        reponse = juce::var();
        numeroFini = 0;
        ++generation;
        demandeMs = juce::Time::getMillisecondCounterHiRes();
    }
    parametres = &arbre;

    if (autoInterne.etat.load() == enCalcul)
    {
        enAttente.store (true);
        startTimer (100);
        return;
    }
    relancer();
}

void EcouteChef::relancer()
{
    {
        std::lock_guard<std::mutex> garde (verrou);
        demandeEcoutee = demande;
        numeroEcoute = numero;
        generationEcoute = generation;
    }
    // From enEcoute or pose the extra click leaves that state; the last click is the one that
    // starts the new listen.
    const int e = autoInterne.etat.load();
    if (e == enEcoute || e == pose)
        autoInterne.cliquer (*parametres);
    autoInterne.cliquer (*parametres);
}

void EcouteChef::timerCallback()
{
    if (! enAttente.load())
    {
        stopTimer();
        return;
    }
    // The timer keeps running, so the state is looked at again 100 ms later.
    if (autoInterne.etat.load() == enCalcul)
        return;
    enAttente.store (false);
    stopTimer();
    if (parametres != nullptr)
        relancer();
}

double EcouteChef::dateDemande()
{
    std::lock_guard<std::mutex> garde (verrou);
    return demandeMs;
}

juce::var EcouteChef::etat()
{
    int n, fini;
    double ms;
    juce::var rep;
    {
        std::lock_guard<std::mutex> garde (verrou);
        n = numero;
        fini = numeroFini;
        ms = demandeMs;
        rep = reponse;
    }
    if (n == 0 || ! (ms > 0.0))
        return {};

    const bool attente = enAttente.load();
    const int e = autoInterne.etat.load();
    if (! attente && fini == n && rep.isObject())
    {
        if (rep.hasProperty ("erreur"))
            return objet ({ { "n", n }, { "fini", true }, { "erreur", rep["erreur"] } });
        return objet ({ { "n", n }, { "fini", true }, { "resultat", rep } });
    }
    if (! attente && e == echec)
    {
        // Taken after our own lock is released: no thread holds two.
        auto m = autoInterne.texte();
        if (m.startsWith ("Auto : "))
            m = m.substring (7);
        return objet ({ { "n", n }, { "fini", true }, { "erreur", m.upToLastOccurrenceOf (".", false, false) } });
    }
    const int lon = autoInterne.longueurCapture();
    return objet ({ { "n", n },
                    { "fini", false },
                    { "phase", attente || e == enCalcul ? "calcul" : "ecoute" },
                    { "progression", lon > 0 ? autoInterne.position.load() / (double) lon : 0.0 } });
}

// The Resultat carries no settings whatever the outcome, so autoInterne gets nothing to apply; a
// void record, from an unset or throwing mesure, becomes an error.
Resultat EcouteChef::calculer (juce::AudioBuffer<float> const& capture, double frequence)
{
    juce::var copie;
    int n;
    juce::uint32 g;
    {
        std::lock_guard<std::mutex> garde (verrou);
        copie = demandeEcoutee;
        n = numeroEcoute;
        g = generationEcoute;
    }

    juce::var record;
    try
    {
        if (mesure)
            record = mesure (capture, frequence, copie);
    }
    catch (...)
    {
        record = juce::var();
    }

    Resultat r;
    r.resume = fr ("Mesuré pour le mix auto d'Orvalune.");
    if (! record.isObject())
        r.erreur = fr ("la mesure a échoué");
    else if (record.hasProperty ("erreur"))
        r.erreur = record["erreur"].toString();

    {
        std::lock_guard<std::mutex> garde (verrou);
        // If n = 4 is sent twice, the generations differ (say 7, then 8) and the record of 7 is
        // dropped here.
        if (numero == n && generation == g)
        {
            reponse = record;
            numeroFini = n;
        }
    }
    return r;
}

} // namespace quilmar::autoreglage
