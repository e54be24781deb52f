"""Figures of the Python module and of vantelor.lot (French output, like the other benchmarks).

    PYTHONPATH=build/python python3 bench/python/bench_python.py [--minutes 20] [--fichiers 20]

1. The module against vantelor-rendu on the same generated 20-minute stereo file, both pinned
   to one core: samples per second and multiple of real time.
2. vantelor.lot on a LocalCluster of 1 and then 2 workers over 20 files (and the tool's -j for
   comparison).
3. Dask's overhead per task on small files: the batch's time per file minus the render's own.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))
import sons  # noqa: E402
import vantelor  # noqa: E402
from vantelor import lot  # noqa: E402


def fr(v, d=1):
    return lot.nombre(v, d)


def chrono(fonction):
    debut = time.perf_counter()
    fonction()
    return time.perf_counter() - debut


def outil(*arguments, coeur=None):
    commande = (["taskset", "-c", str(coeur)] if coeur is not None else []) + [sons.outil(), *arguments, "--silencieux"]
    p = subprocess.run(commande, capture_output=True)
    if p.returncode != 0:
        sys.exit(p.stderr.decode())


def rien(i):
    return i


def main():
    a = argparse.ArgumentParser(description="Mesures du module Python et de vantelor.lot")
    a.add_argument("--minutes", type=float, default=20.0)
    a.add_argument("--fichiers", type=int, default=20)
    a.add_argument("--petits", type=int, default=100)
    o = a.parse_args()
    from distributed import Client, LocalCluster

    with tempfile.TemporaryDirectory() as temp:
        # 1. One long file, one core.
        fs = 48000
        long = os.path.join(temp, "long.wav")
        sons.ecrire_wav(long, sons.rafales(o.minutes * 60, fs, 2, 1), fs)
        x, _ = vantelor.lire(long)
        n = len(x)
        duree = n / fs
        print("Fichier de %s min, stéréo, %d Hz (%d échantillons par canal, comptés sur les deux canaux)"
              % (fr(o.minutes, 0), fs, n))

        t_outil = chrono(lambda: outil(long, "-o", os.path.join(temp, "long-outil.wav"), coeur=0))
        t_outil2 = chrono(lambda: outil(long, "-o", os.path.join(temp, "long-outil2.wav")))
        coeurs = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {0})

        def module():
            g = vantelor.Gate(fs, 2, aligner=True)
            for debut in range(0, n, fs):
                g.traiter(x[debut:debut + fs])
            g.finir()

        t_module = chrono(module)
        t_rendre = chrono(lambda: vantelor.rendre(long, os.path.join(temp, "long-rendre.wav")))
        os.sched_setaffinity(0, coeurs)

        # Two Python threads, two gates: the GIL is released while they process.
        t_un = chrono(module)
        fils = [threading.Thread(target=module) for _ in range(2)]
        t_deux = chrono(lambda: ([f.start() for f in fils], [f.join() for f in fils]))
        for nom, t in [("vantelor-rendu, un cœur (lecture, gate, écriture)", t_outil),
                       ("vantelor-rendu, deux cœurs", t_outil2),
                       ("vantelor.Gate.traiter, un cœur (tableau en mémoire)", t_module),
                       ("vantelor.rendre, un cœur (fichier à fichier)", t_rendre)]:
            print("  %-52s %7s s  %6s M échantillons/s  %5s × temps réel"
                  % (nom, fr(t, 2), fr(2 * n / t / 1e6, 1), fr(duree / t, 0)))
        print("  vantelor.Gate.traiter dans deux fils Python à la fois : %s s pour deux fois le fichier, %s s pour une fois"
              " dans un seul (%s × plus de travail par seconde)" % (fr(t_deux, 2), fr(t_un, 2), fr(2 * t_un / t_deux, 2)))
        del x

        # 2. A folder of files on 1 and 2 workers.
        dossier = os.path.join(temp, "lot")
        os.makedirs(dossier)
        secondes = 60.0
        for i in range(o.fichiers):
            sons.ecrire_wav(os.path.join(dossier, "f%02d.wav" % i), sons.rafales(secondes, fs, 2, 100 + i), fs)
        print("\n%d fichiers de %s s, stéréo :" % (o.fichiers, fr(secondes, 0)))
        for taches in (1, 2):
            os.makedirs(os.path.join(temp, "outil-j%d" % taches))
            t = chrono(lambda: outil(dossier, "--dossier", os.path.join(temp, "outil-j%d" % taches), "-j", str(taches)))
            print("  vantelor-rendu -j %d %26s %7s s  %5s × temps réel" % (taches, "", fr(t, 2), fr(o.fichiers * secondes / t, 0)))
        for travailleurs in (1, 2):
            depart = time.perf_counter()
            grappe = LocalCluster(n_workers=travailleurs, threads_per_worker=1, processes=True, dashboard_address=None)
            client = Client(grappe)
            t_grappe = time.perf_counter() - depart
            sortie = os.path.join(temp, "lot-%d" % travailleurs)
            t = chrono(lambda: lot.rendre_dossier(dossier, sortie, client=client, progres=False))
            t_auto = chrono(lambda: lot.rendre_dossier(dossier, sortie + "-auto", auto=True, client=client, progres=False))
            print("  vantelor.lot, %d travailleur%s  %s s, avec --auto %s s  %5s × temps réel (démarrage du LocalCluster %s s)"
                  % (travailleurs, "s" if travailleurs > 1 else " ", fr(t, 2), fr(t_auto, 2),
                     fr(o.fichiers * secondes / t, 0), fr(t_grappe, 1)))
            client.close()
            grappe.close()

        # 3. Small files: what a task costs beyond its render.
        petits = os.path.join(temp, "petits")
        os.makedirs(petits)
        for i in range(o.petits):
            sons.ecrire_wav(os.path.join(petits, "p%03d.wav" % i), sons.rafales(0.1, fs, 1, 1000 + i), fs)
        fichiers = sorted(os.listdir(petits))
        t_seul = chrono(lambda: [vantelor.rendre(os.path.join(petits, f), os.path.join(temp, "seul.wav")) for f in fichiers])
        grappe = LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(grappe)
        lot.rendre_dossier(petits, os.path.join(temp, "chauffe"), client=client, progres=False)   # imports on the worker
        t_lot = chrono(lambda: lot.rendre_dossier(petits, os.path.join(temp, "petits-lot"), client=client, progres=False))
        depart = time.perf_counter()
        client.gather([client.submit(rien, i, pure=False) for i in range(o.petits)])
        t_rien = time.perf_counter() - depart
        client.close()
        grappe.close()
        print("\n%d tâches vides, un travailleur : %s ms par tâche" % (o.petits, fr(1000 * t_rien / o.petits, 2)))
        print("%d fichiers de 0,1 s, un travailleur : %s ms par fichier dans vantelor.lot, %s ms par vantelor.rendre seul,"
              " soit %s ms de Dask par tâche" % (o.petits, fr(1000 * t_lot / o.petits, 1), fr(1000 * t_seul / o.petits, 1),
                                                 fr(1000 * (t_lot - t_seul) / o.petits, 1)))


if __name__ == "__main__":
    main()
