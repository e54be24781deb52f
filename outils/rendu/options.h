#pragma once

#include "outils/rendu/ecrivain.h"

#include <vector>

// The command line's options, in one table: the parser recognises them from it and --aide
// describes them from it, so what the help says and what the tool accepts cannot part.
namespace rendu
{
enum class Option
{
    finDesOptions,
    aide,
    sortie,
    dossier,
    format,
    taches,
    silencieux,
    lateral,
    bloc,
    contourne,
    automatique,
    piste,
    instrument,
};

struct DescriptionOption
{
    Option option;
    juce::StringArray noms;   // the first is the one the help leads with
    juce::String argument;    // what follows it, as the help names it; empty: nothing follows
    juce::String manque;      // "il manque <manque> après …"
    juce::String exemple;     // a value the parser takes, for tests and the usage line
    juce::String texte;       // help lines, without indentation
};

std::vector<DescriptionOption> const& tableOptions();

// The entry one of whose names is exactly `nom`, or nullptr.
DescriptionOption const* trouverOption (juce::String const& nom);

// Output formats, by the name --format takes.
struct FormatNomme
{
    juce::String nom;
    FormatSortie format;
    juce::String description;   // for the help and the refusal
};
std::vector<FormatNomme> const& formatsSortie();

// The instrument names --instrument takes, as the hub names them.
juce::String instrumentsConnus();

inline constexpr int tachesMaximum = 16;   // -j

// What a command line asks for.
struct OptionsRendu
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

juce::Result lireOptions (juce::StringArray const& arguments, OptionsRendu&);
} // namespace rendu
