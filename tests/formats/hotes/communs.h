#pragma once

// What both hosts expect from the plug-in, and the little signal kit they share.
// Nothing here comes from the product's code: the hosts only know the binaries.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hotes
{
struct Parametre
{
    char const* id;
    char const* nom;
    float debut, fin;
    float milieu;       // value at mid-knob; 0 for a linear range
    float defaut;
    char const* texteDefaut;
};

inline constexpr std::array<Parametre, 15> PARAMETRES { {
    { "seuil", "Threshold", -80.0f, 0.0f, 0.0f, -40.0f, "-40.0" },
    { "plage", "Range", -80.0f, -6.0f, 0.0f, -40.0f, "-40.0" },
    { "ratio", "Ratio", 1.5f, 30.0f, 4.0f, 30.0f, "1:inf" },
    { "attaque", "Attack", 0.1f, 50.0f, 2.0f, 1.0f, "1.0" },
    { "maintien", "Hold", 0.0f, 500.0f, 50.0f, 30.0f, "30" },
    { "relache", "Release", 5.0f, 2000.0f, 150.0f, 150.0f, "150" },
    { "hysteresis", "Hysteresis", 0.0f, 12.0f, 0.0f, 4.0f, "4.0" },
    { "anticipation", "Lookahead", 0.0f, 5.0f, 0.0f, 2.0f, "2.0" },
    { "detection", "Detection", 0.0f, 1.0f, 0.0f, 0.0f, "Peak" },
    { "hpf", "SC HPF", 20.0f, 2000.0f, 200.0f, 20.0f, "20" },
    { "lpf", "SC LPF", 100.0f, 20000.0f, 1414.0f, 20000.0f, "Off" },
    { "ecoute", "Key Listen", 0.0f, 1.0f, 0.0f, 0.0f, "Off" },
    { "externe", "SC Ext", 0.0f, 1.0f, 0.0f, 0.0f, "Off" },
    { "mix", "Mix", 0.0f, 100.0f, 0.0f, 100.0f, "100" },
    { "sortie", "Output", -12.0f, 12.0f, 0.0f, 0.0f, "0.0" },
} };

inline int indexDe (std::string const& id)
{
    for (std::size_t i = 0; i < PARAMETRES.size(); ++i)
        if (id == PARAMETRES[i].id)
            return (int) i;
    return -1;
}

inline Parametre const& parametre (std::string const& id) { return PARAMETRES.at ((std::size_t) indexDe (id)); }

// Knob position of a value: the skew puts the mid-knob value at 0.5.
inline float normalise (Parametre const& p, float valeur)
{
    const double x = std::clamp (((double) valeur - p.debut) / ((double) p.fin - p.debut), 0.0, 1.0);
    if (p.milieu <= 0.0f)
        return (float) x;
    const auto pente = (float) (std::log (0.5) / std::log (((double) p.milieu - p.debut) / ((double) p.fin - p.debut)));
    return (float) std::pow (x, (double) pente);
}

inline constexpr int LATENCE_48K = 240, LATENCE_44K = 221;

inline std::vector<float> sinus (int n, double fs, double frequence, double dBFS)
{
    const double a = std::pow (10.0, dBFS / 20.0);
    std::vector<float> s ((std::size_t) n);
    for (int i = 0; i < n; ++i)
        s[(std::size_t) i] = (float) (a * std::sin (2.0 * M_PI * frequence * i / fs));
    return s;
}

inline std::vector<float> impulsion (int n, int position)
{
    std::vector<float> s ((std::size_t) n, 0.0f);
    s.at ((std::size_t) position) = 1.0f;
    return s;
}

// RMS level in dB of s[debut, end).
inline double niveauDb (std::vector<float> const& s, std::size_t debut)
{
    double somme = 0.0;
    for (std::size_t i = debut; i < s.size(); ++i)
        somme += (double) s[i] * s[i];
    const double rms = std::sqrt (somme / (double) std::max<std::size_t> (1, s.size() - debut));
    return 20.0 * std::log10 (std::max (rms, 1e-12));
}

// Gain in dB that a settled gate applied: compares the second halves, where the
// 5 ms delay and the opening or closing have long passed.
inline double gainDb (std::vector<float> const& entree, std::vector<float> const& sortie)
{
    return niveauDb (sortie, sortie.size() / 2) - niveauDb (entree, entree.size() / 2);
}

struct Pic
{
    std::size_t position = 0;
    float valeur = 0.0f;
    float resteMax = 0.0f;   // largest magnitude anywhere else
};

inline Pic pic (std::vector<float> const& s)
{
    Pic p;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs (s[i]) > std::abs (p.valeur))
            p = { i, s[i], 0.0f };
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i != p.position)
            p.resteMax = std::max (p.resteMax, std::abs (s[i]));
    return p;
}

// Settings under which a lone unit impulse gets through whole: the detector sees it
// the full 5 ms ahead and the gate is wide open by the time it leaves.
struct Reglage
{
    char const* id;
    float valeur;
};

inline constexpr std::array<Reglage, 3> REGLAGE_IMPULSION { { { "seuil", -80.0f },
                                                              { "anticipation", 5.0f },
                                                              { "attaque", 0.1f } } };

// A setting away from every default, on each parameter's step.
inline constexpr std::array<Reglage, 15> REGLAGE_CHANGE { {
    { "seuil", -52.5f }, { "plage", -63.2f }, { "ratio", 8.0f }, { "attaque", 3.5f },
    { "maintien", 120.0f }, { "relache", 420.0f }, { "hysteresis", 2.5f }, { "anticipation", 3.0f },
    { "detection", 1.0f }, { "hpf", 150.0f }, { "lpf", 9000.0f }, { "ecoute", 0.0f },
    { "externe", 1.0f }, { "mix", 80.0f }, { "sortie", -6.0f },
} };

// The factory presets as the build wrote them down beside their files: one line each, the
// name, then "id=value" for the fifteen parameters.
struct Prereglage
{
    std::string nom;
    std::vector<std::pair<std::string, float>> valeurs;
};

inline std::vector<Prereglage> prereglages()
{
    std::vector<Prereglage> liste;
    std::ifstream f (std::string (VANTELOR_PREREGLAGES) + "/valeurs.tsv");
    for (std::string ligne; std::getline (f, ligne);)
    {
        std::istringstream champs (ligne);
        Prereglage p;
        std::getline (champs, p.nom, '\t');
        for (std::string champ; std::getline (champs, champ, '\t');)
        {
            const auto egal = champ.find ('=');
            p.valeurs.emplace_back (champ.substr (0, egal), std::stof (champ.substr (egal + 1)));
        }
        liste.push_back (std::move (p));
    }
    return liste;
}
} // namespace hotes
