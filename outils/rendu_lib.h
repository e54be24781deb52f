#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "gate/Derivation.h"
#include "gate/Releve.h"
#include "processeur/processeur.h"

#include <array>

// Offline render of an audio file through a real GateProcessor, driven the way
// a host drives it. Everything here is usable from tests without a process.
namespace rendu
{

struct Son
{
    juce::AudioBuffer<float> audio;
    double frequence = 0.0;
};

struct Options
{
    juce::String entree;        // the first input; empty: the built-in demo clip
    juce::StringArray entrees;  // every input as typed: files or folders
    juce::String dossier;       // --dossier: where the outputs go; empty: beside each input
    int format = 0;             // FormatSortie
    int taches = 1;             // -j: files rendered at once
    bool silencieux = false;
    juce::String sortie;        // empty: derived from the input
    juce::String lateral;       // empty: no sidechain
    int bloc = 512;
    bool contourne = false;
    bool aide = false;
    bool automatique = false;   // --auto: listen, analyse and apply before rendering
    juce::String piste;         // track name handed to the analysis
    juce::String instrument;    // hub instrument name; empty: none
    juce::StringArray reglages; // "id=valeur", as typed
};

// What the Auto button would hear of a file: the first 6 s of sounding blocks (peak at or
// above -60 dBFS) in the capture, the quieter blocks in the survey, 25 s at most.
struct Ecoute
{
    juce::AudioBuffer<float> capture;   // only the captured samples
    std::array<double, 81> releve {};
};
juce::Result ecouterCommeAuto (Son const& entree, int bloc, Ecoute&);

// Analyses what was heard and sets the fifteen parameters as the Auto button does.
// Fills the summary; fails with the analysis's French sentence.
juce::Result reglerCommeAuto (GateProcessor&, Ecoute const&, double frequence, juce::String const& piste,
                              juce::String const& instrument, quilmar::autoreglage::Resultat&);

struct Bilan
{
    double creteEntree = 0.0;   // dBFS, -inf for silence
    double creteSortie = 0.0;   // dBFS
    double reduction = 0.0;     // dB, see fenetreReduction
    juce::int64 illisibles = 0; // input samples the gate takes as silence: NaN, infinite, 1e6 or more
};

inline constexpr int blocMaximum = 65536;
inline constexpr int tachesMaximum = 16;   // -j
inline constexpr double fenetreReduction = 0.010;   // seconds
inline constexpr double reductionMaximum = 80.0;    // dB counted for a muted window

juce::Result lireOptions (juce::StringArray const& arguments, Options&);

// A value typed in the parameter's own units, checked against its range.
juce::Result lireValeur (juce::RangedAudioParameter const&, juce::String const& texte, float& valeur);
// "id=valeur": sets the parameter through the parameter state, as a host would.
juce::Result appliquerReglage (GateProcessor&, juce::String const& reglage);

juce::Result chargerSon (juce::File const&, juce::String const& nomAffiche, Son&);

// Deterministic voice-like phrases over hiss, 48 kHz stereo.
Son clipDemo();

// Sets the bus layout from the channel counts, prepares, runs the blocks and
// removes the reported latency: `sortie` is aligned with `entree` and as long.
juce::Result rendre (GateProcessor&, Son const& entree, Son const* lateral, int bloc, bool contourne,
                     juce::AudioBuffer<float>& sortie);

Bilan mesurer (juce::AudioBuffer<float> const& entree, juce::AudioBuffer<float> const& sortie, double frequence);

// 32-bit float WAV, written beside the target and moved into place only when complete.
juce::Result ecrireWav (juce::File const& cible, juce::AudioBuffer<float> const&, double frequence);

// French number text: decimal comma, minus sign U+2212.
juce::String nombre (double v, int decimales);
juce::String decibels (double db);   // one decimal, "−inf" below any level

juce::String resume (juce::String const& nomEntree, juce::String const& nomSortie, int echantillons,
                     double frequence, Bilan const&, bool contourne);

juce::String aide (GateProcessor&);

// Audio files of a folder, by name; the tool's own outputs ("-gate.") and temporary files left out.
juce::Array<juce::File> fichiersAudio (juce::File const& dossier);

// Where the progress line goes (stderr unless told): the tool points it at the terminal once
// the decoders' own English chatter on stderr has been sent to /dev/null.
void reglerSortieProgres (int descripteur);

// The whole command: returns the exit code, fills what goes to stdout and stderr. After a
// signal (interruption.h) the renders under way are dropped, nothing of them is left, and the
// code is 128 + the signal.
int executer (juce::StringArray const& arguments, juce::String& sortie, juce::String& erreurs);

} // namespace rendu
