"""Un dossier entier rendu par vantelor sur un cluster Dask, une tâche par fichier.

    python3 -m vantelor.lot DOSSIER --sortie DOSSIER [--auto] [--planificateur tcp://HOTE:8786]
                            [--ecraser] [--travailleurs N] [--format wav24] [id=valeur ...]

Chaque fichier audio de l'arborescence de DOSSIER est rendu comme par vantelor-rendu dans
l'arborescence de --sortie, en <nom>-gate.wav. Les fichiers sont lus et écrits par les
travailleurs eux-mêmes (un cluster partage son stockage) : seuls les chemins et les résumés
passent par le planificateur. Sans --planificateur, un LocalCluster de processus sur cette
machine. Une tâche qui échoue (un travailleur perdu, une erreur du système) est relancée ; un
fichier refusé (illisible, rien à régler pour Auto) est signalé dans le tableau final. Une
entrée n'est jamais remplacée ; une sortie qui existe déjà est sautée, sauf avec --ecraser.
"""

import argparse
import contextlib
import os
import sys
import time
import uuid

EXTENSIONS = {".wav", ".wave", ".rf64", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga", ".opus", ".mp3",
              ".w64", ".caf", ".au", ".snd"}


def nombre(v, decimales=1):
    """A figure as the French read it: decimal comma, minus sign."""
    return ("%.*f" % (decimales, v)).replace(".", ",").replace("-", "\u2212")


def rendre_fichier(entree, cible, auto, reglages, format):
    """One file, on a worker: the render tool's own render, timed. A refused file is a result
    (it would fail again anywhere); anything else is raised, for Dask to try again."""
    import vantelor

    debut = time.monotonic()
    os.makedirs(os.path.dirname(cible), exist_ok=True)
    try:
        texte = vantelor.rendre(entree, cible, auto=auto, format=format, **reglages)
        return {"resume": texte, "erreur": None, "duree": time.monotonic() - debut}
    except (vantelor.Erreur, ValueError) as e:
        return {"resume": None, "erreur": str(e), "duree": time.monotonic() - debut}


def planifier(dossier, sortie, format=None):
    """(input, output) of every audio file of the tree, the output folder itself left out."""
    dossier, sortie = os.path.abspath(dossier), os.path.abspath(sortie)
    extension = ".flac" if format in ("flac", "flac16") else ".wav"
    exclu = os.path.realpath(sortie)
    paires = []
    for racine, dossiers, noms in os.walk(dossier):
        dossiers[:] = sorted(d for d in dossiers
                             if not d.startswith(".") and os.path.realpath(os.path.join(racine, d)) != exclu)
        for nom in sorted(noms):
            base, ext = os.path.splitext(nom)
            # hidden files (the renders' temporary ones among them) and earlier outputs are no inputs
            if nom.startswith(".") or ext.lower() not in EXTENSIONS or base.endswith("-gate"):
                continue
            relatif = os.path.relpath(racine, dossier)
            paires.append((os.path.join(racine, nom), os.path.normpath(os.path.join(sortie, relatif, base + "-gate" + extension))))
    return paires


def rendre_dossier(dossier, sortie, auto=False, ecraser=False, client=None, planificateur=None, travailleurs=2,
                   reglages=None, format=None, essais=2, progres=True):
    """Renders the tree; returns one row per input: dict(fichier, sortie, etat, duree, texte),
    etat being 'rendu', 'echec' or 'saute'."""
    from distributed import Client, LocalCluster, progress, wait

    reglages = dict(reglages or {})
    paires = planifier(dossier, sortie, format)
    entrees = {os.path.realpath(e) for e, _ in paires}
    lignes, a_rendre = [], []
    for entree, cible in paires:
        ligne = {"fichier": os.path.relpath(entree, os.path.abspath(dossier)), "sortie": cible, "etat": None,
                 "duree": None, "texte": ""}
        lignes.append(ligne)
        if os.path.realpath(cible) in entrees:
            ligne.update(etat="echec", texte="la sortie remplacerait un fichier lu : " + cible)
        elif os.path.exists(cible) and not ecraser:
            ligne.update(etat="saute", texte="déjà rendu (--ecraser pour le refaire)")
        else:
            a_rendre.append(ligne)
    if not a_rendre:
        return lignes

    grappe = None
    if client is None:
        if planificateur:
            client = Client(planificateur)
        else:
            grappe = LocalCluster(n_workers=travailleurs, threads_per_worker=1, processes=True,
                                  dashboard_address=None)
            client = Client(grappe)
        fermer = True
    else:
        fermer = False
    try:
        # a key of this run only: the cluster must never answer with an earlier run's result
        tour = uuid.uuid4().hex
        taches = [client.submit(rendre_fichier, os.path.abspath(os.path.join(dossier, l["fichier"])), l["sortie"], auto,
                                reglages, format, key="vantelor-%s-%d" % (tour, i), retries=essais, pure=False)
                  for i, l in enumerate(a_rendre)]
        if progres:
            # on stderr, as the tool's: stdout keeps only the table
            with contextlib.redirect_stdout(sys.stderr):
                progress(taches, notebook=False)
            print(file=sys.stderr)
        wait(taches)
        for ligne, tache in zip(a_rendre, taches):
            try:
                r = tache.result()
            except Exception as e:  # the task failed every time it was tried
                ligne.update(etat="echec", texte="la tâche a échoué à chaque essai : %s: %s" % (type(e).__name__, e))
                continue
            ligne["duree"] = r["duree"]
            if r["erreur"] is None:
                ligne.update(etat="rendu", texte=r["resume"])
            else:
                ligne.update(etat="echec", texte=r["erreur"])
    finally:
        if fermer:
            client.close()
            if grappe is not None:
                grappe.close()
    return lignes


def tableau(lignes):
    """The final table: file, render time, summary or reason."""
    largeur = max([len("fichier")] + [len(l["fichier"]) for l in lignes])
    sortie = ["%-*s  %9s  %s" % (largeur, "fichier", "durée", "résultat")]
    for l in lignes:
        duree = "" if l["duree"] is None else nombre(l["duree"]) + " s"
        texte = l["texte"].splitlines() or [""]
        if l["etat"] == "rendu":
            # with Auto: its verdict, then the render's summary
            texte = [texte[-1]] + (["Auto : " + texte[0]] if len(texte) > 1 else [])
        elif l["etat"] == "echec":
            texte = ["échec : " + texte[0]] + texte[1:]
        sortie.append("%-*s  %9s  %s" % (largeur, l["fichier"], duree, texte[0]))
        sortie += ["%-*s  %9s  %s" % (largeur, "", "", t) for t in texte[1:]]
    n = {e: sum(1 for l in lignes if l["etat"] == e) for e in ("rendu", "echec", "saute")}
    sortie.append("%d rendu%s, %d en échec, %d déjà rendu%s" % (n["rendu"], "s" if n["rendu"] > 1 else "", n["echec"],
                                                               n["saute"], "s" if n["saute"] > 1 else ""))
    return "\n".join(sortie)


_TRADUCTIONS = {
    "usage: ": "utilisation : ",
    "positional arguments": "arguments",
    "options": "options",
    "show this help message and exit": "affiche cette aide",
    "the following arguments are required: %s": "il manque : %s",
    "unrecognized arguments: %s": "arguments inconnus : %s",
    "expected one argument": "il manque une valeur",
    "argument %(argument_name)s: %(message)s": "%(argument_name)s : %(message)s",
    "invalid %(type)s value: %(value)r": "valeur invalide : %(value)r",
    "%(prog)s: error: %(message)s\n": "%(prog)s : %(message)s\n",
    "invalid choice: %(value)r (choose from %(choices)s)": "choix invalide : %(value)r (au choix : %(choices)s)",
}


def _analyseur():
    argparse._ = lambda texte: _TRADUCTIONS.get(texte, texte)
    a = argparse.ArgumentParser(prog="python3 -m vantelor.lot", description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    a.add_argument("dossier", metavar="DOSSIER", help="le dossier des fichiers à rendre (sous-dossiers compris)")
    a.add_argument("reglages", metavar="id=valeur", nargs="*", help="des paramètres, comme pour vantelor-rendu (seuil=-45)")
    a.add_argument("--sortie", required=True, metavar="DOSSIER", help="où écrire les rendus, en gardant l'arborescence")
    a.add_argument("--auto", action="store_true", help="écoute et réglage Auto de chaque fichier avant son rendu")
    a.add_argument("--planificateur", metavar="tcp://HOTE:8786",
                   help="un planificateur Dask existant ; sans lui, un LocalCluster sur cette machine")
    a.add_argument("--travailleurs", type=int, default=os.cpu_count() or 1, metavar="N",
                   help="processus du LocalCluster (par défaut : un par cœur)")
    a.add_argument("--ecraser", action="store_true", help="refaire les sorties qui existent déjà")
    a.add_argument("--format", choices=["wav", "wav16", "wav24", "flac16", "flac"], help="comme pour vantelor-rendu")
    a.add_argument("--essais", type=int, default=2, metavar="N", help="relances d'une tâche qui échoue (par défaut 2)")
    # kept whole: the intermixed parser would otherwise cut it at the English prefix's length
    a.usage = a.format_usage()[len(_TRADUCTIONS["usage: "]):].rstrip("\n")
    return a


def main(arguments=None):
    analyseur = _analyseur()
    o = analyseur.parse_intermixed_args(arguments)
    import vantelor

    reglages = {}
    for r in o.reglages:
        ident, egal, valeur = r.partition("=")
        if not egal or not ident or not valeur:
            analyseur.error("réglage illisible : %s (forme attendue id=valeur, par exemple seuil=-50)" % r)
        reglages[ident.strip().lower()] = valeur.strip()
    try:
        vantelor.Gate(48000, 1, **reglages)   # refused here, before any file is touched
    except ValueError as e:
        analyseur.error(str(e))
    if not os.path.isdir(o.dossier):
        analyseur.error("pas un dossier : " + o.dossier)
    if o.travailleurs < 1 or o.essais < 0:
        analyseur.error("--travailleurs vaut au moins 1 et --essais au moins 0")

    lignes = rendre_dossier(o.dossier, o.sortie, auto=o.auto, ecraser=o.ecraser, planificateur=o.planificateur,
                            travailleurs=o.travailleurs, reglages=reglages, format=o.format, essais=o.essais,
                            progres=True)
    if not lignes:
        print("aucun fichier audio dans " + o.dossier)
        return 0
    print(tableau(lignes))
    return 1 if any(l["etat"] == "echec" for l in lignes) else 0


if __name__ == "__main__":
    sys.exit(main())
