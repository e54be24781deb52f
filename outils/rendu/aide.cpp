/*
 * Builds the help text of the command-line renderer as one string. Fixed paragraphs frame two
 * generated parts: the options, taken from tableOptions, and the parameters, whose names, accepted
 * forms and defaults are asked of the processor itself, so both follow the tables and the plug-in
 * without being retyped here. deuxColonnes lays out the options and the exit codes; parameters get
 * one unfolded line each. The processor is only read, and it is the default values that are shown,
 * so settings applied beforehand don't change the text.
 */
#include "outils/rendu/aide.h"

#include "commun/francais.h"
#include "outils/rendu/options.h"
#include "outils/rendu/reglages.h"
#include "outils/rendu/textes.h"

namespace rendu
{
namespace
{
using quilmar::francais::fr;

// "  gauche   texte…", the text folded at a terminal's width under its own column.
juce::String deuxColonnes (juce::String const& gauche, juce::String const& texte)
{
    // The text column starts at 23: two spaces, the left part padded to 20, one space. The two
    // paddings below must keep adding up to this.
    constexpr int colonne = 23, largeur = 100;
    const auto marge = juce::String::repeatedString (" ", colonne);
    juce::String t = "  " + gauche.paddedRight (' ', colonne - 3) + " ";
    // A left part over 20 characters takes a line of its own, and the text starts on the next one,
    // at the same column.
    if (gauche.length() > colonne - 3)
        t = "  " + gauche + "\n" + marge;
    int position = colonne;
    bool debut = true;
    // Line breaks in the text count as spaces, so it is folded again from scratch; runs of spaces
    // give empty tokens, skipped below.
    for (auto const& mot : juce::StringArray::fromTokens (texte, " \n", ""))
    {
        if (mot.isEmpty())
            continue;
        // The 1 is the space before the word. At position 95 a word of 4 letters ends exactly at
        // 100 and stays, one of 5 goes to the next line. The first word of a line is never folded,
        // so a word wider than the column overflows instead of leaving an empty line.
        if (! debut && position + 1 + mot.length() > largeur)
        {
            t << "\n" << marge;
            position = colonne;
            debut = true;
        }
        if (! debut)
        {
            t << " ";
            ++position;
        }
        t << mot;
        position += mot.length();
        debut = false;
    }
    return t + "\n";
}
} // namespace

juce::String aide (GateProcessor& processeur)
{
    juce::String t;
    t << fr ("vantelor-rendu : passe des fichiers audio dans le gate Vantelor, hors temps réel, comme un hôte.\n\n"
             "Utilisation : vantelor-rendu [option ...] [entrée ou dossier ...] [id=valeur ...]\n\n"
             "Entrées :\n"
             "  Un ou plusieurs fichiers, et des dossiers (leurs fichiers audio, sans les sous-dossiers, les\n"
             "  sorties *-gate.* ni les fichiers temporaires .vantelor-…). Mono ou stéréo, de 8000 à 768000 Hz :\n"
             "  WAV (PCM 8 à 32 bits, flottant 32 ou 64 bits, RF64), AIFF et AIFC, FLAC, Ogg Vorbis et Opus, MP3,\n"
             "  W64, CAF et les autres formats que libsndfile décode. Seuls les fichiers ordinaires sont lus ;\n"
             "  un fichier tronqué ou dont l'en-tête ment est refusé.\n"
             "  Sans entrée, tu rends le clip de démonstration intégré (6 s de voix sur un souffle à\n"
             "  \u2212" "60 dBFS, 48000 Hz, stéréo) dans vantelor-demo.wav, dans le dossier courant.\n\n"
             "Sorties :\n"
             "  Pour chaque entrée, <nom>-gate.wav à côté d'elle, ou dans le dossier de --dossier, ou le fichier\n"
             "  de -o : même fréquence, mêmes canaux, même longueur. La latence du plug-in (5 ms) est retirée,\n"
             "  la sortie est calée sur l'entrée. Une sortie ne remplace jamais une entrée ni le fichier latéral,\n"
             "  et deux entrées ne donnent jamais la même sortie : c'est vérifié avant d'écrire quoi que ce soit.\n"
             "  Sur la sortie standard, une ligne de résumé par fichier (avec --auto, d'abord le résumé de\n"
             "  l'écoute et les valeurs), puis le compte quand il y a plusieurs fichiers ; sur un terminal, la\n"
             "  progression sur la sortie d'erreur ; les erreurs sur la sortie d'erreur. Un fichier en échec\n"
             "  n'arrête pas les autres.\n\n"
             "Options :\n");

    // The left part is the option's names separated by commas, then its argument, if it takes one.
    for (auto const& o : tableOptions())
    {
        auto gauche = o.noms.joinIntoString (", ");
        if (o.argument.isNotEmpty())
            gauche << " " << o.argument;
        t << deuxColonnes (gauche, o.texte);
    }

    t << fr ("\nParamètres : id=valeur dans l'unité du paramètre, point ou virgule décimale, par exemple\n"
             "seuil=-50 plage=-inf ratio=1:8 attaque=0,5 detection=RMS externe=on. Ici : l'id, le nom que\n"
             "montre l'hôte, les valeurs acceptées et la valeur par défaut.\n");

    for (auto* id : IDS)
    {
        auto* p = processeur.parametres.getParameter (id);
        // An id in IDS that the processor doesn't know is left out of the list.
        if (p == nullptr)
            continue;
        // getDefaultValue is normalised from 0 to 1; this turns it into the parameter's own unit,
        // which for a choice is the index in its list and for a switch 0 or 1.
        const float defaut = p->convertFrom0to1 (p->getDefaultValue());
        juce::String texteDefaut;
        // The kinds are tried from the most specific: choices and switches would also pass through
        // the text and number branches, but would not show the words used here.
        if (auto* choix = dynamic_cast<juce::AudioParameterChoice*> (p))
            texteDefaut = choix->choices[(int) defaut];
        else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
            texteDefaut = defaut > 0.5f ? "on" : "off";
        else if (auto mot = p->getText (p->getDefaultValue(), 0); motDuParametre (id, mot))
            texteDefaut = mot.toLowerCase();
        else
            texteDefaut = texteNombre (defaut, 0);
        // Padding never cuts: an id over 14 characters or a name over 12 pushes the rest of its
        // line to the right rather than losing letters.
        t << "  " << juce::String (id).paddedRight (' ', 14) << p->getName (40).paddedRight (' ', 12) << formesAcceptees (*p)
          << fr (" ; défaut ") << texteDefaut << "\n";
    }

    t << fr ("\nCodes de sortie :\n");
    // These codes are a promise to scripts that call the program, so this table has to change
    // together with the code that returns them.
    t << deuxColonnes ("0", fr ("tout est rendu."))
      << deuxColonnes ("1", fr ("au moins un fichier n'est pas rendu (introuvable, illisible, nom qui n'est pas en "
                                "UTF-8, rien entendu par --auto, disque plein…) ; les autres le sont. Ou un dossier "
                                "donné n'a aucun fichier audio : rien n'est rendu."))
      << deuxColonnes ("2", fr ("ligne de commande refusée (option, paramètre ou valeur inconnus, -o avec plusieurs "
                                "entrées, dossier de --dossier introuvable…) : rien n'est écrit ; ou une sortie "
                                "remplacerait un fichier lu : cette entrée n'est pas rendue, les autres si."))
      << deuxColonnes ("130, 143, 129", fr ("interrompu par Ctrl-C, SIGTERM ou SIGHUP."));
    // The cleanup described here depends on how outputs are written: to a temporary file beside
    // the target, moved into place once complete. A change to that scheme or to the temporary
    // names must be carried over here, and to the input paragraph above, which says such files are
    // skipped.
    t << fr ("\n"
             "Erreurs et interruptions :\n"
             "  Chaque sortie s'écrit dans un fichier temporaire caché posé à côté d'elle,\n"
             "  .vantelor-<pid>-<n>-<t>.tmp, et n'est mise à sa place qu'une fois complète : après une erreur\n"
             "  (disque plein…), aucun fichier n'est créé ni modifié et le temporaire est effacé.\n"
             "  Ctrl-C, SIGTERM ou SIGHUP : les rendus en cours sont abandonnés et leurs temporaires effacés,\n"
             "  les fichiers déjà finis restent, complets. Le même signal une seconde fois arrête tout\n"
             "  sur-le-champ.\n"
             "  Après kill -9, une coupure de courant ou ce second signal, rien ne peut faire le ménage :\n"
             "  un .vantelor-….tmp peut rester à côté de la cible. Il n'est jamais pris pour une entrée et tu\n"
             "  peux l'effacer. La cible, elle, n'est jamais à moitié écrite : tant que son rendu n'est pas\n"
             "  fini, c'est l'ancien fichier, ou rien.\n\n"
             "Réduction moyenne : la moyenne, sur des fenêtres de 10 ms où l'entrée n'est pas muette, de\n"
             "10·log10(énergie entrée / énergie sortie) tous canaux confondus ; une fenêtre compte au plus 80 dB.\n"
             "Les échantillons que le gate ne peut entendre (NaN, infinis, 1e6 ou plus) comptent comme du\n"
             "silence ; le résumé dit combien il y en avait.\n");
    return t;
}
} // namespace rendu
