#include "outils/flux_rendu.h"

#include "outils/entete_son.h"
#include "outils/rendu_lib.h"

#include <sndfile.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>

namespace rendu
{
namespace
{
juce::String fr (char const* texte) { return juce::String::fromUTF8 (texte); }

constexpr int trancheLecture = 4096;

class SourceMemoire : public Source
{
public:
    explicit SourceMemoire (Son const& s) : son (s)
    {
        canaux = s.audio.getNumChannels();
        frequence = s.frequence;
        longueur = s.audio.getNumSamples();
        format = "audio";
    }
    bool lire (float* const* dest, int n) override
    {
        if (n < 0 || position + n > longueur)
            return false;
        for (int c = 0; c < canaux; ++c)
            std::memcpy (dest[c], son.audio.getReadPointer (c, (int) position), sizeof (float) * (size_t) n);
        position += n;
        return true;
    }

private:
    Son const& son;
    juce::int64 position = 0;
};

class SourceCadre : public Source
{
public:
    explicit SourceCadre (std::unique_ptr<juce::AudioFormatReader> l) : lecteur (std::move (l)) {}
    bool lire (float* const* dest, int n) override
    {
        if (position + n > longueur || ! lecteur->read (dest, canaux, position, n))
            return false;
        position += n;
        return true;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> lecteur;
    juce::int64 position = 0;
};

// The framework has no 64-bit float WAV reader: the frames are plain little-endian doubles.
class SourceDouble : public Source
{
public:
    explicit SourceDouble (std::unique_ptr<juce::FileInputStream> f) : flux (std::move (f)) {}
    bool lire (float* const* dest, int n) override
    {
        for (int fait = 0; fait < n;)
        {
            const int m = std::min (trancheLecture, n - fait);
            const int octets = m * canaux * 8;
            tampon.resize ((size_t) octets);
            if (flux->read (tampon.data(), octets) != octets)
                return false;
            for (int i = 0; i < m; ++i)
                for (int c = 0; c < canaux; ++c)
                {
                    const auto brut = (juce::uint64) juce::ByteOrder::littleEndianInt64 (tampon.data() + (size_t) (i * canaux + c) * 8);
                    double x;
                    std::memcpy (&x, &brut, sizeof x);
                    dest[c][fait + i] = (float) x;
                }
            fait += m;
        }
        return true;
    }

private:
    std::unique_ptr<juce::FileInputStream> flux;
    std::vector<unsigned char> tampon;
};

class SourceSndfile : public Source
{
public:
    explicit SourceSndfile (SNDFILE* f) : fichier (f) {}
    ~SourceSndfile() override { sf_close (fichier); }
    bool lire (float* const* dest, int n) override
    {
        for (int fait = 0; fait < n;)
        {
            const int m = std::min (trancheLecture, n - fait);
            entrelace.resize ((size_t) (m * canaux));
            if (sf_readf_float (fichier, entrelace.data(), m) != m)
                return false;
            for (int i = 0; i < m; ++i)
                for (int c = 0; c < canaux; ++c)
                    dest[c][fait + i] = entrelace[(size_t) (i * canaux + c)];
            fait += m;
        }
        return true;
    }

private:
    SNDFILE* fichier;
    std::vector<float> entrelace;
};

juce::String nomFormat (int format)
{
    SF_FORMAT_INFO info {};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
        return juce::String (info.name).upToFirstOccurrenceOf (" ", false, false);
    return "audio";
}

juce::Result ouvrirSndfile (juce::File const& fichier, juce::String const& nom, std::unique_ptr<Source>& source)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (fichier.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (f == nullptr)
        return juce::Result::fail ("format illisible : " + nom + fr (" (ni WAV, ni AIFF, ni un format que libsndfile décode : "
                                                                     "FLAC, Ogg, MP3, W64, CAF…)"));
    const auto format = nomFormat (info.format);
    auto refus = [&] (juce::String const& m) {
        sf_close (f);
        return juce::Result::fail (m);
    };
    if (info.channels < 1 || info.channels > 2)
        return refus (nom + " a " + juce::String (info.channels) + fr (" canaux : Vantelor traite du mono ou de la stéréo"));
    if (! (info.samplerate >= frequenceMinimum && info.samplerate <= frequenceMaximum))
        return refus (fr ("fréquence d'échantillonnage non prise en charge : ") + juce::String (info.samplerate) + fr (" Hz dans ")
                      + nom + fr (" (de 8000 à 768000 Hz)"));
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX)
        return refus ("fichier vide : " + nom);
    // Decoders like libsndfile's may keep float data as it is: never scale it.
    sf_command (f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

    auto s = std::make_unique<SourceSndfile> (f);
    s->canaux = info.channels;
    s->frequence = info.samplerate;
    s->longueur = info.frames;
    s->format = format;
    source = std::move (s);
    return juce::Result::ok();
}
} // namespace

std::unique_ptr<Source> sourceMemoire (Son const& son) { return std::make_unique<SourceMemoire> (son); }

juce::Result ouvrirSource (juce::File const& fichier, juce::String const& nom, std::unique_ptr<Source>& source)
{
    if (! fichier.existsAsFile())
        return juce::Result::fail ("fichier introuvable : " + nom);

    Entete entete;
    {
        juce::FileInputStream flux (fichier);
        if (! flux.openedOk())
            return juce::Result::fail ("impossible de lire " + nom);
        if (lireEntete (flux, entete).failed())
            return ouvrirSndfile (fichier, nom, source);   // not WAV nor AIFF
    }
    // W64 and friends share no magic with these; libsndfile would pad a truncated file
    // silently, hence the check of our own first.
    if (auto r = verifierEntete (entete, nom); r.failed())
        return r;

    const auto trames = entete.octetsAnnonces / entete.octetsParTrame();
    if (trames == 0)
        return juce::Result::fail ("fichier vide : " + nom);

    std::unique_ptr<Source> s;
    if (entete.codage == Entete::Codage::flottant && entete.bits == 64)
    {
        auto flux = std::make_unique<juce::FileInputStream> (fichier);
        if (! flux->openedOk() || ! flux->setPosition ((juce::int64) entete.debutDonnees))
            return juce::Result::fail ("lecture interrompue : " + nom);
        s = std::make_unique<SourceDouble> (std::move (flux));
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> lecteur (formats.createReaderFor (fichier));
        if (lecteur == nullptr)
            return juce::Result::fail ("format illisible : " + nom + " (" + entete.conteneur + fr (" que le décodeur refuse)"));
        // The decoder must see the same sound the header announced, and no more than the file holds.
        if (lecteur->numChannels != entete.canaux || lecteur->lengthInSamples != (juce::int64) trames
            || lecteur->bitsPerSample != entete.bits)
            return juce::Result::fail ("format illisible : " + nom + fr (" (en-tête incohérent)"));
        s = std::make_unique<SourceCadre> (std::move (lecteur));
    }
    s->canaux = (int) entete.canaux;
    s->frequence = entete.frequence;
    s->longueur = (juce::int64) trames;
    s->format = entete.conteneur;
    source = std::move (s);
    return juce::Result::ok();
}

juce::Result lireDebut (Source& source, juce::int64 maximum, Son& son)
{
    const auto n = std::min (source.longueur, maximum);
    if (n > (juce::int64) std::numeric_limits<int>::max() - (1 << 20))
        return juce::Result::fail ("fichier trop long");
    try
    {
        son.frequence = source.frequence;
        son.audio.setSize (source.canaux, (int) n);
    }
    catch (std::bad_alloc const&)
    {
        son.audio.setSize (0, 0);
        return juce::Result::fail (fr ("mémoire insuffisante (") + juce::String ((double) n * source.canaux * 4.0 / (1 << 20), 0) + " Mo)");
    }
    if (! source.lire (son.audio.getArrayOfWritePointers(), (int) n))
        return juce::Result::fail ("lecture interrompue");
    return juce::Result::ok();
}

//==============================================================================
juce::String extension (FormatSortie f)
{
    return f == FormatSortie::flac16 || f == FormatSortie::flac24 ? "flac" : "wav";
}

struct Ecrivain::Impl
{
    std::unique_ptr<juce::TemporaryFile> temporaire;
    std::unique_ptr<juce::AudioFormatWriter> wav;
    SNDFILE* flac = nullptr;
    std::vector<float> entrelace;
    int canaux = 0;
    bool echec = false;
    juce::File cible;

    ~Impl()
    {
        if (flac != nullptr)
            sf_close (flac);
    }
};

Ecrivain::Ecrivain() : impl (std::make_unique<Impl>()) {}
Ecrivain::~Ecrivain() = default;

juce::Result Ecrivain::ouvrir (juce::File const& cible, FormatSortie format, int canaux, double frequence)
{
    if (cible.isDirectory())
        return juce::Result::fail ("la sortie est un dossier : " + cible.getFullPathName());
    if (! cible.getParentDirectory().isDirectory())
        return juce::Result::fail ("dossier introuvable : " + cible.getParentDirectory().getFullPathName());

    impl->cible = cible;
    impl->canaux = canaux;
    // Deleted by its destructor unless it has been moved onto the target.
    impl->temporaire = std::make_unique<juce::TemporaryFile> (cible);
    auto const chemin = impl->temporaire->getFile();

    if (format == FormatSortie::flac16 || format == FormatSortie::flac24)
    {
        SF_INFO info {};
        info.channels = canaux;
        info.samplerate = (int) std::lround (frequence);
        info.format = SF_FORMAT_FLAC | (format == FormatSortie::flac16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        impl->flac = sf_open (chemin.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (impl->flac == nullptr)
            return juce::Result::fail (fr ("impossible d'écrire dans ") + cible.getParentDirectory().getFullPathName());
        // Overs are clipped, never wrapped round.
        sf_command (impl->flac, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return juce::Result::ok();
    }

    auto flux = std::make_unique<juce::FileOutputStream> (chemin);
    if (! flux->openedOk())
        return juce::Result::fail (fr ("impossible d'écrire dans ") + cible.getParentDirectory().getFullPathName());
    const int bits = format == FormatSortie::pcm16 ? 16 : format == FormatSortie::pcm24 ? 24 : 32;
    juce::WavAudioFormat wav;
    impl->wav.reset (wav.createWriterFor (flux.get(), frequence, (unsigned int) canaux, bits, {}, 0));
    if (impl->wav == nullptr)
        return juce::Result::fail (fr ("impossible d'écrire un WAV de ce format : ") + cible.getFileName());
    flux.release();
    return juce::Result::ok();
}

bool Ecrivain::ecrire (float const* const* canaux, int n)
{
    if (impl->echec)
        return false;
    if (impl->wav != nullptr)
        impl->echec = ! impl->wav->writeFromFloatArrays (canaux, impl->canaux, n);
    else if (impl->flac != nullptr)
    {
        impl->entrelace.resize ((size_t) (n * impl->canaux));
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < impl->canaux; ++c)
                impl->entrelace[(size_t) (i * impl->canaux + c)] = canaux[c][i];
        impl->echec = sf_writef_float (impl->flac, impl->entrelace.data(), n) != n;
    }
    else
        impl->echec = true;
    return ! impl->echec;
}

juce::Result Ecrivain::terminer()
{
    auto const cible = impl->cible;
    bool ok = ! impl->echec;
    if (impl->wav != nullptr)
    {
        ok = impl->wav->flush() && ok;
        impl->wav.reset();   // writes the final header and closes the stream
    }
    if (impl->flac != nullptr)
    {
        ok = sf_close (impl->flac) == 0 && ok;
        impl->flac = nullptr;
    }
    if (! ok)
        return juce::Result::fail (fr ("écriture interrompue : ") + cible.getFullPathName());
    if (! impl->temporaire->overwriteTargetFileWithTemporary())
        return juce::Result::fail ("impossible de remplacer " + cible.getFullPathName());
    return juce::Result::ok();
}

//==============================================================================
Mesureur::Mesureur (int c, double frequence)
    : canaux (c), w (std::max (1, (int) std::lround (fenetreReduction * frequence))),
      fenetreEntree ((size_t) c, std::vector<float> ((size_t) w)), fenetreSortie ((size_t) c, std::vector<float> ((size_t) w))
{
}

void Mesureur::ajouter (float const* const* entree, float const* const* sortie, int n)
{
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
        {
            const float a = std::abs (entree[c][i]);
            if (a < 1e6f)
                creteEntree = std::max (creteEntree, a);
            else
                ++illisibles;   // NaN fails the test too
            creteSortie = std::max (creteSortie, std::abs (sortie[c][i]));
        }

    for (int i = 0; i < n;)
    {
        const int k = std::min (w - remplie, n - i);
        for (int c = 0; c < canaux; ++c)
        {
            std::memcpy (fenetreEntree[(size_t) c].data() + remplie, entree[c] + i, sizeof (float) * (size_t) k);
            std::memcpy (fenetreSortie[(size_t) c].data() + remplie, sortie[c] + i, sizeof (float) * (size_t) k);
        }
        remplie += k;
        i += k;
        if (remplie == w)
            fermerFenetre();
    }
}

// The same sums in the same order as over a whole buffer: channel after channel.
void Mesureur::fermerFenetre()
{
    double ei = 0.0, eo = 0.0;
    for (int c = 0; c < canaux; ++c)
    {
        auto const* x = fenetreEntree[(size_t) c].data();
        auto const* y = fenetreSortie[(size_t) c].data();
        for (int i = 0; i < remplie; ++i)
        {
            const double xi = std::abs (x[i]) < 1e6f ? (double) x[i] : 0.0;   // as the gate hears it
            ei += xi * xi;
            eo += (double) y[i] * y[i];
        }
    }
    remplie = 0;
    if (! (ei > 0.0))
        return;   // digital silence: no gain to speak of
    somme += eo > 0.0 ? std::min (reductionMaximum, 10.0 * std::log10 (ei / eo)) : reductionMaximum;
    ++fenetres;
}

Bilan Mesureur::bilan()
{
    if (remplie > 0)
        fermerFenetre();
    auto enDbfs = [] (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -std::numeric_limits<double>::infinity(); };
    Bilan b;
    b.creteEntree = enDbfs (creteEntree);
    b.creteSortie = enDbfs (creteSortie);
    b.reduction = fenetres > 0 ? somme / fenetres : 0.0;
    b.illisibles = illisibles;
    return b;
}

//==============================================================================
namespace
{
// A second thread that runs one job at a time while the caller works on something else:
// reading and writing overlap the gate, which stays on the caller's thread.
class Equipier
{
public:
    Equipier() : fil ([this] { boucle(); }) {}
    ~Equipier()
    {
        {
            std::lock_guard<std::mutex> garde (verrou);
            fin = true;
        }
        signal.notify_all();
        fil.join();
    }

    void lancer (std::function<void()> j)
    {
        {
            std::lock_guard<std::mutex> garde (verrou);
            travail = std::move (j);
        }
        signal.notify_all();
    }

    void attendre()
    {
        std::unique_lock<std::mutex> garde (verrou);
        signal.wait (garde, [this] { return ! travail; });
    }

private:
    void boucle()
    {
        std::unique_lock<std::mutex> garde (verrou);
        for (;;)
        {
            signal.wait (garde, [this] { return fin || travail; });
            if (! travail)
                return;
            garde.unlock();
            travail();
            garde.lock();
            travail = nullptr;
            signal.notify_all();
        }
    }

    std::mutex verrou;
    std::condition_variable signal;
    std::function<void()> travail;
    bool fin = false;
    std::thread fil;
};

// A run of consecutive host blocks: read ahead, processed, then written, each by its turn.
struct Lot
{
    juce::AudioBuffer<float> hote, entree;
    juce::int64 debut = 0;
    int longueur = 0;
};
} // namespace

juce::Result rendreFlux (GateProcessor& processeur, Source& entree, Source* lateral, int bloc, bool contourne,
                         Puits const& sortie, Mesureur* mesureur, std::function<void (double)> const& progres)
{
    const int canaux = entree.canaux;
    const auto n = entree.longueur;
    const int canauxLateral = lateral != nullptr ? lateral->canaux : 0;
    const double fs = entree.frequence;

    if (canaux < 1 || canaux > 2 || canauxLateral > 2)
        return juce::Result::fail (fr ("Vantelor traite du mono ou de la stéréo"));
    if (n <= 0)
        return juce::Result::fail (fr ("rien à rendre : l'entrée est vide"));
    if (bloc < 1 || bloc > blocMaximum)
        return juce::Result::fail (fr ("taille de bloc invalide : ") + juce::String (bloc));
    if (lateral != nullptr && lateral->frequence != fs)
        return juce::Result::fail (fr ("le fichier latéral est à ") + nombre (lateral->frequence, 0)
                                   + fr (" Hz et l'entrée à ") + nombre (fs, 0) + fr (" Hz : il faut la même fréquence"));

    auto ensemble = [] (int c) {
        return c == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
    juce::AudioProcessor::BusesLayout disposition;
    disposition.inputBuses.add (ensemble (canaux));
    disposition.outputBuses.add (ensemble (canaux));
    for (int b = 1; b < processeur.getBusCount (true); ++b)
        disposition.inputBuses.add (b == 1 && canauxLateral > 0 ? ensemble (canauxLateral)
                                                                : juce::AudioChannelSet::disabled());
    if (canauxLateral > 0 && processeur.getBusCount (true) < 2)
        return juce::Result::fail (fr ("le plug-in n'a pas d'entrée sidechain"));
    if (! processeur.setBusesLayout (disposition))
        return juce::Result::fail (fr ("le plug-in refuse cette disposition de canaux"));

    processeur.setRateAndBufferSizeDetails (fs, bloc);
    processeur.prepareToPlay (fs, bloc);
    // No window watches an offline render.
    const bool affichage = processeur.alimenterAffichage.exchange (false);

    // The host feeds L more samples of silence and drops the first L it gets back.
    const int latence = std::max (0, processeur.getLatencySamples());
    const auto total = n + latence;
    const auto longueurLateral = lateral != nullptr ? std::min (lateral->longueur, total) : 0;
    const int canauxHote = std::max (processeur.getTotalNumInputChannels(), processeur.getTotalNumOutputChannels());
    const int premierLateral = canauxLateral > 0 ? processeur.getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;

    // Lots of whole host blocks, large enough that handing them between threads costs nothing.
    const int tailleLot = std::max (1, 32768 / bloc) * bloc;
    const auto nbLots = (total + tailleLot - 1) / tailleLot;
    Lot lots[3];
    for (auto& lot : lots)
    {
        lot.hote.setSize (canauxHote, tailleLot);
        lot.entree.setSize (canaux, tailleLot);
    }

    auto lireLot = [&] (Lot& lot, juce::int64 numero) -> juce::Result {
        lot.debut = numero * tailleLot;
        lot.longueur = (int) std::min<juce::int64> (tailleLot, total - lot.debut);
        lot.hote.clear();
        const int k = (int) juce::jlimit<juce::int64> (0, lot.longueur, n - lot.debut);
        if (k > 0 && ! entree.lire (lot.hote.getArrayOfWritePointers(), k))
            return juce::Result::fail (fr ("lecture interrompue"));
        const int kl = (int) juce::jlimit<juce::int64> (0, lot.longueur, longueurLateral - lot.debut);
        if (kl > 0)
        {
            float* dest[2] = { lot.hote.getWritePointer (premierLateral), canauxLateral > 1 ? lot.hote.getWritePointer (premierLateral + 1) : nullptr };
            if (! lateral->lire (dest, kl))
                return juce::Result::fail (fr ("lecture interrompue du fichier latéral"));
        }
        for (int c = 0; c < canaux; ++c)
            lot.entree.copyFrom (c, 0, lot.hote, c, 0, lot.longueur);
        return juce::Result::ok();
    };

    juce::MidiBuffer midi;
    auto traiterLot = [&] (Lot& lot) {
        for (int dans = 0; dans < lot.longueur; dans += bloc)
        {
            const int m = std::min (bloc, lot.longueur - dans);
            juce::AudioBuffer<float> vue (lot.hote.getArrayOfWritePointers(), canauxHote, dans, m);
            if (contourne)
                processeur.processBlockBypassed (vue, midi);
            else
                processeur.processBlock (vue, midi);
            midi.clear();
            if (progres)
                progres ((double) (lot.debut + dans + m) / (double) total);
        }
    };

    // The input as it went in, held back by the latency for the measure.
    juce::AudioBuffer<float> retard (canaux, latence + tailleLot);
    retard.clear();
    int enRetard = 0;
    juce::int64 rendus = 0;
    auto ecrireLot = [&] (Lot const& lot) -> juce::Result {
        const int m = lot.longueur;
        for (int c = 0; c < canaux; ++c)
            retard.copyFrom (c, enRetard, lot.entree, c, 0, m);
        enRetard += m;

        // Frames before the latency are dropped; those past the input's end never come out.
        const int saut = (int) juce::jlimit<juce::int64> (0, m, latence - lot.debut);
        const int utiles = (int) std::min<juce::int64> (m - saut, n - rendus);
        if (utiles <= 0)
            return juce::Result::ok();
        float const* sortis[2] = { lot.hote.getReadPointer (0, saut), lot.hote.getReadPointer (std::min (1, canaux - 1), saut) };
        float const* entres[2] = { retard.getReadPointer (0), retard.getReadPointer (std::min (1, canaux - 1)) };
        if (mesureur != nullptr)
            mesureur->ajouter (entres, sortis, utiles);
        if (! sortie (sortis, utiles))
            return juce::Result::fail (fr ("écriture interrompue"));
        rendus += utiles;
        for (int c = 0; c < canaux; ++c)
            std::memmove (retard.getWritePointer (c), retard.getReadPointer (c, utiles), sizeof (float) * (size_t) (enRetard - utiles));
        enRetard -= utiles;
        return juce::Result::ok();
    };

    // Step s: the gate runs lot s while the other thread writes lot s - 1, then reads lot s + 1.
    auto resultat = lireLot (lots[0], 0);
    {
        Equipier equipier;
        for (juce::int64 s = 0; s < nbLots && resultat.wasOk(); ++s)
        {
            auto& courant = lots[s % 3];
            auto& precedent = lots[(s + 2) % 3];
            auto& suivant = lots[(s + 1) % 3];
            juce::Result aCote = juce::Result::ok();
            equipier.lancer ([&, s] {
                if (s > 0)
                    aCote = ecrireLot (precedent);
                if (aCote.wasOk() && s + 1 < nbLots)
                    aCote = lireLot (suivant, s + 1);
            });
            traiterLot (courant);
            equipier.attendre();
            resultat = aCote;
        }
        if (resultat.wasOk())
            resultat = ecrireLot (lots[(nbLots - 1) % 3]);
    }
    processeur.releaseResources();
    processeur.alimenterAffichage = affichage;
    return resultat;
}
} // namespace rendu
