/*
 * Takes two PNG pictures of the plug-in's editor after the processor has been fed some sound.
 * executer reads the options, loads or makes the input, sets up the processor and its editor, then
 * runs the message loop while Hote feeds blocks from its own thread at real-time pace. Hote
 * reaches the editor only through callAsync, so the click and the pictures happen on the message
 * thread, in the order they were posted. The end callback writes both files and stops the loop;
 * then the thread is stopped, the editor destroyed and the processor released, in that order.
 */
#include "outils/instantane/instantane_lib.h"

#include "commun/francais.h"
#include "outils/chef/chef_lib.h"
#include "outils/rendu/demo.h"
#include "outils/rendu/reglages.h"
#include "outils/rendu/source.h"
#include "editeur/editeur.h"
#include "processeur/processeur.h"
#include "reseau/Membre.h"

#include <atomic>
#include <cmath>

namespace instantane
{
namespace
{
using quilmar::francais::fr;

// Eight seconds of stereo white noise between -0.05 and 0.05. The seed is fixed, so two runs feed
// the same samples.
rendu::Son bruitConstant()
{
    rendu::Son s;
    s.frequence = 48000.0;
    s.audio.setSize (2, 8 * 48000);
    juce::Random hasard (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < s.audio.getNumSamples(); ++i)
            s.audio.setSample (c, i, 0.05f * (hasard.nextFloat() * 2.0f - 1.0f));
    return s;
}

// The host: blocks at the audio's own pace, and the scenario's moments posted to the
// message thread when the audio clock passes them.
class Hote : public juce::Thread
{
public:
    Hote (GateProcessor& p, rendu::Son const& e, rendu::Son const* l, OptionsInstantane const& o)
        : juce::Thread ("Vantelor hote"), processeur (p), entree (e), lateral (l), options (o)
    {
    }

    // Both are run on the message thread, never on this one. They must be set before startThread,
    // since run reads them without a lock.
    std::function<void()> clic, fin;

    void run() override
    {
        const double fs = entree.frequence;
        const int n = entree.audio.getNumSamples();
        const int canaux = entree.audio.getNumChannels();
        // processBlock works in place, so the buffer must hold the larger side: a mono input with
        // a stereo sidechain makes 3 channels in for 1 out, hence 3.
        const int canauxHote = std::max (processeur.getTotalNumInputChannels(), processeur.getTotalNumOutputChannels());
        juce::AudioBuffer<float> bloc (canauxHote, options.bloc);
        juce::MidiBuffer midi;
        const double duree = options.duree >= 0.0 ? options.duree : (double) n / fs;
        const double depart = juce::Time::getMillisecondCounterHiRes();
        bool clique = options.clicAuto < 0.0;
        std::int64_t position = 0;

        for (std::int64_t k = 0;; ++k)
        {
            // Audio time at the start of block k, counted in blocks and not read from the clock.
            // With 512 frames at 48000 Hz, a click asked for at 1 s goes out at k = 94 (1.003 s),
            // since k = 93 is only at 0.992 s.
            const double t = (double) (k * options.bloc) / fs;
            if (threadShouldExit())
                return;
            // Tested before the end of the run, so a click and an end that fall on the same block
            // are both posted, the click first.
            if (! clique && t >= options.clicAuto)
            {
                clique = true;
                juce::MessageManager::callAsync (clic);
            }
            if (t >= duree)
                break;

            // Past the end of an input that doesn't loop, no more blocks are processed but the
            // clock runs on, so a longer --duree still waits its full time.
            const bool joue = options.boucle || position < n;
            if (joue)
            {
                // The buffer still holds the last block's output; clearing it also leaves silence
                // after the input's last frame when that falls mid-block.
                bloc.clear();
                for (int i = 0; i < options.bloc; ++i)
                {
                    const auto j = (int) ((position + i) % n);
                    if (! options.boucle && position + i >= n)
                        break;
                    for (int c = 0; c < std::min (canaux, 2); ++c)
                        bloc.setSample (c, i, entree.audio.getSample (c, j));
                    if (lateral != nullptr && lateral->audio.getNumSamples() > 0)
                    {
                        // The sidechain is the second input bus; its channels follow the main ones
                        // in the shared buffer. It wraps at its own length, even without --boucle,
                        // so a short one repeats under a longer input.
                        const int premier = processeur.getChannelIndexInProcessBlockBuffer (true, 1, 0);
                        const int jl = (int) ((position + i) % lateral->audio.getNumSamples());
                        for (int c = 0; c < lateral->audio.getNumChannels() && premier + c < canauxHote; ++c)
                            bloc.setSample (premier + c, i, lateral->audio.getSample (c, jl));
                    }
                }
                processeur.processBlock (bloc, midi);
                position += options.bloc;
            }

            // Keep the host's pace: the next block is due when this one would have played.
            const double echeance = depart + (double) ((k + 1) * options.bloc) * 1000.0 / fs;
            // Deadlines are counted from the start, not from the previous block, so rounding and
            // late wake-ups don't add up. A block of 512 at 48000 Hz lasts 10.67 ms; one that is
            // already late is followed at once by the next.
            const double attente = echeance - juce::Time::getMillisecondCounterHiRes();
            if (attente > 1.0)
                wait ((int) attente);
        }
        // Reached when the duration has passed, not when the thread was told to exit: in that case
        // run returns earlier and nothing is posted.
        juce::MessageManager::callAsync (fin);
    }

private:
    GateProcessor& processeur;
    rendu::Son const& entree;
    rendu::Son const* lateral;
    OptionsInstantane const& options;
};

juce::Result ecrirePng (juce::Image const& image, juce::File const& cible)
{
    // FileOutputStream opens an existing file at its end, so without this the new picture would be
    // appended after the old one's bytes.
    cible.deleteFile();
    juce::FileOutputStream flux (cible);
    juce::PNGImageFormat png;
    if (! flux.openedOk() || ! png.writeImageToStream (image, flux))
        return juce::Result::fail (fr ("impossible d'écrire ") + cible.getFullPathName());
    return juce::Result::ok();
}
} // namespace

juce::String aide()
{
    return fr ("Utilisation : vantelor-instantane [fichier.wav] [options] [id=valeur ...]\n"
                "  -o NOM         écrit NOM.png (1040 × 680) et NOM@2x.png (2080 × 1360)\n"
                "  --duree S      photographie après S secondes (par défaut : la durée du fichier)\n"
                "  --boucle       rejoue le fichier en boucle\n"
                "  --bruit        un souffle constant au lieu de la démo (l'Auto n'y trouve rien à couper)\n"
                "  --lateral F    branche F sur l'entrée sidechain\n"
                "  --auto S       clique sur Auto après S secondes\n"
                "  --chef         ouvre un Orvalune de test sur le port local : l'instance s'y relie\n"
                "  --sombre       la palette sombre\n"
                "  --bloc N       taille des blocs (512)\n");
}

// Walks the arguments once; an option that takes a value steps i past it. An option whose value is
// absent matches no branch and ends up refused as unknown, and so does a second input file.
juce::Result lireOptions (juce::StringArray const& a, OptionsInstantane& o)
{
    // Moves i only when a value follows. Text that isn't a number reads as 0, so "--bloc abc" is
    // stopped by the range check below.
    auto nombre = [&] (int& i, double& v) {
        if (i + 1 >= a.size())
            return false;
        v = a[++i].getDoubleValue();
        return true;
    };
    for (int i = 0; i < a.size(); ++i)
    {
        auto const& x = a[i];
        double v = 0;
        if (x == "-o" && i + 1 < a.size())
            o.sortie = a[++i];
        else if (x == "--duree" && nombre (i, v))
            o.duree = v;
        else if (x == "--auto" && nombre (i, v))
            o.clicAuto = v;
        else if (x == "--bloc" && nombre (i, v))
            o.bloc = (int) v;
        else if (x == "--lateral" && i + 1 < a.size())
            o.lateral = a[++i];
        else if (x == "--boucle")
            o.boucle = true;
        else if (x == "--bruit")
            o.bruit = true;
        else if (x == "--chef")
            o.chef = true;
        else if (x == "--sombre")
            o.sombre = true;
        else if (x == "--aide" || x == "-h")
            o.aide = true;
        else if (x.containsChar ('='))
            o.reglages.add (x);
        else if (! x.startsWith ("-") && o.entree.isEmpty())
            o.entree = x;
        else
            return juce::Result::fail (fr ("option inconnue : ") + x);
    }
    if (o.bloc < 1 || o.bloc > 8192)
        return juce::Result::fail (fr ("taille de bloc invalide : ") + juce::String (o.bloc));
    return juce::Result::ok();
}

// Returns 2 for a refused option or setting, 1 when a file, the hub, the channel layout or a
// picture fails, 0 otherwise. Must be called on the message thread, as it runs the dispatch loop
// itself.
int executer (juce::StringArray const& arguments, juce::String& sortie, juce::String& erreurs)
{
    OptionsInstantane o;
    if (auto r = lireOptions (arguments, o); r.failed())
    {
        erreurs << "vantelor-instantane : " << r.getErrorMessage() << "\n";
        return 2;
    }
    if (o.aide)
    {
        sortie << aide();
        return 0;
    }

    rendu::Son entree, lateral;
    const auto dossier = juce::File::getCurrentWorkingDirectory();
    // --bruit wins over a file given on the same line, which is then not read.
    if (o.bruit)
        entree = bruitConstant();
    else if (o.entree.isEmpty())
        entree = rendu::clipDemo();
    else if (auto r = rendu::chargerSon (dossier.getChildFile (o.entree), o.entree, entree); r.failed())
    {
        erreurs << "vantelor-instantane : " << r.getErrorMessage() << "\n";
        return 1;
    }
    if (o.lateral.isNotEmpty())
        if (auto r = rendu::chargerSon (dossier.getChildFile (o.lateral), o.lateral, lateral); r.failed())
        {
            erreurs << "vantelor-instantane : " << r.getErrorMessage() << "\n";
            return 1;
        }

    // Declared before the processor, so it is destroyed after it and the hub is there for the
    // processor's whole life.
    std::unique_ptr<chef::Chef> hub;
    if (o.chef)
    {
        hub = std::make_unique<chef::Chef>();
        if (! hub->ouvrir (quilmar::reseau::premierPort()))
        {
            erreurs << fr ("vantelor-instantane : aucun port libre pour le hub\n");
            return 1;
        }
    }

    GateProcessor processeur;
    for (auto const& r : o.reglages)
        if (auto res = rendu::appliquerReglage (processeur, r); res.failed())
        {
            erreurs << "vantelor-instantane : " << res.getErrorMessage() << "\n";
            return 2;
        }

    // Mono stays mono and anything else becomes stereo; Hote copies the first two channels at
    // most.
    const int canaux = entree.audio.getNumChannels() == 1 ? 1 : 2;
    auto ensemble = [] (int c) { return c == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    juce::AudioProcessor::BusesLayout disposition;
    disposition.inputBuses.add (ensemble (canaux));
    disposition.outputBuses.add (ensemble (canaux));
    // The sidechain bus must be in the layout even when unused: it is then listed as disabled, and
    // Hote gets a null pointer for it.
    disposition.inputBuses.add (lateral.audio.getNumChannels() > 0 ? ensemble (std::min (2, lateral.audio.getNumChannels()))
                                                                   : juce::AudioChannelSet::disabled());
    if (! processeur.setBusesLayout (disposition))
    {
        erreurs << fr ("vantelor-instantane : disposition de canaux refusée\n");
        return 1;
    }
    // prepareToPlay doesn't store the rate and block size in the base class; a host sets them
    // first, so that getSampleRate and getBlockSize agree with what is prepared.
    processeur.setRateAndBufferSizeDetails (entree.frequence, o.bloc);
    processeur.prepareToPlay (entree.frequence, o.bloc);

    // createEditorIfNeeded hands ownership to the caller. The editor refers to the processor, so
    // it has to go first.
    std::unique_ptr<GateEditor> editeur (dynamic_cast<GateEditor*> (processeur.createEditorIfNeeded()));
    editeur->setVisible (true);
    if (o.sombre)
        paletteActuelle = &SUR_DECOR;

    int code = 0;
    Hote hote (processeur, entree, lateral.audio.getNumChannels() > 0 ? &lateral : nullptr, o);
    // The callbacks capture this function's locals by reference. They run inside runDispatchLoop
    // below, while those locals still exist.
    hote.clic = [&] { editeur->boutonAuto->cliquer(); };
    hote.fin = [&] {
        // One more tick's worth, so the timer has seen the last block.
        juce::Timer::callAfterDelay (120, [&] {
            for (auto [echelle, suffixe] : { std::pair<float, char const*> { 1.0f, ".png" }, { 2.0f, "@2x.png" } })
            {
                // The scale multiplies the pixels, not the layout: a 1040 x 680 editor gives 2080
                // x 1360 at scale 2.
                const auto image = editeur->createComponentSnapshot (editeur->getLocalBounds(), true, echelle);
                const auto cible = dossier.getChildFile (o.sortie + suffixe);
                if (auto r = ecrirePng (image, cible); r.failed())
                {
                    erreurs << "vantelor-instantane : " << r.getErrorMessage() << "\n";
                    // A failed file sets the exit code but doesn't stop the other scale from being
                    // tried.
                    code = 1;
                }
                else
                    sortie << cible.getFullPathName() << " : " << image.getWidth() << " x " << image.getHeight() << "\n";
            }
            // Reached whether or not the files were written; without it runDispatchLoop would not
            // return.
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    };
    hote.startThread (juce::Thread::Priority::high);
    juce::MessageManager::getInstance()->runDispatchLoop();
    // The thread has to be out of processBlock before the editor goes and releaseResources is
    // called.
    hote.stopThread (2000);
    editeur.reset();
    processeur.releaseResources();
    return code;
}

} // namespace instantane
