#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "gate/Moteur.h"

#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace quilmar::mixauto
{
// True when any of the words occurs in the text; an empty word always occurs.
bool contient (std::string_view texte, std::initializer_list<std::string_view> mots);
} // namespace quilmar::mixauto

namespace gate
{

namespace type
{
enum : int
{
    voix = 0,
    batterie = 1,
    kick = 2,
    caisseClaire = 3,
    charley = 4,
    basse = 5,
    instrument = 6,
    toms = 7
};
} // namespace type

struct TypeSon
{
    char const* libelle;   // UTF-8
    bool percussif;
    float hpf;
    float lpf;
};

extern const std::array<TypeSon, 8> typesSon;

// Row of the table; an index outside it is treated as "Instrument".
TypeSon const& typeSon (int indice) noexcept;
juce::String libelle (int indice);
bool percussif (int indice) noexcept;

// The track name's verdict: a type index, or nonReconnu when the sound has to decide.
constexpr int nonReconnu = -1;
int typeDuNom (juce::String const& nom);

// Voice (0) or drums (1) from a full-band level curve: do most loud hits fall away fast?
int typeDuSon (std::vector<double> const& niveaux);

struct Options
{
    bool instrumentImpose = false;
    int instrument = 0;
    double profondeurMin = 12.0;
    double profondeurMax = 20.0;
};

struct AnalyseAuto
{
    int instrument = 0;
    bool instrumentConnu = false;
    double bruit = -200.0;
    double utile = -200.0;
    double seuil = -40.0;
    Reglages reglages;
    double ouvertBruit = 0.0;
    double coupeUtile = 0.0;
    juce::String erreur;
};

// Capture -> sound type, noise floor, useful level and tried-out settings, or the reason why
// there is nothing to gate. `releve` points to the survey's 81 durations (enTranches).
AnalyseAuto analyser (juce::AudioBuffer<float> const& tampon, double frequence, juce::String const& nomPiste,
                      std::array<double, 81> const* releve, Options const* options = nullptr);
AnalyseAuto analyser (juce::AudioBuffer<float> const& tampon, double frequence, juce::String const& nomPiste,
                      double const* releve, Options const* options = nullptr);

// Level at which the running weight of (level, weight) pairs, taken by rising level,
// reaches `part` of the total.
double centile (std::vector<std::pair<double, double>> paires, double part);

// Noise floor (10th percentile of the windows and the quiet survey) and useful level
// (90th percentile of the windows alone).
void niveauxFondEtUtile (std::vector<double> const& niveaux, double const* releve, double& bruit, double& utile);

// Percussive tracks: the widest drop between neighbouring hit levels separates strokes from spill.
void relireParCoups (std::vector<double> const& niveaux, double& bruit, double& utile);

// Empty when there is something to gate, else the French reason.
juce::String verifierNiveaux (double bruit, double utile, bool estPercussif);

} // namespace gate
