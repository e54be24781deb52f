"""vantelor.lot on a LocalCluster of two worker processes, one of them killed mid-run."""

import io
import os
import signal
import sys
import tempfile
import threading
import time
import unittest
from contextlib import redirect_stdout

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sons  # noqa: E402
import vantelor  # noqa: E402
from vantelor import lot  # noqa: E402


class Lot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from distributed import Client, LocalCluster

        cls.grappe = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
        cls.client = Client(cls.grappe)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.grappe.close()

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.entrees = os.path.join(self.temp.name, "entrees")
        self.sorties = os.path.join(self.temp.name, "sorties")
        os.makedirs(os.path.join(self.entrees, "saison 2"))
        self.bons = []
        for i in range(12):
            nom = os.path.join(self.entrees, "saison 2" if i % 3 == 0 else "", "episode %02d.wav" % i)
            sons.ecrire_wav(nom, sons.rafales(30.0, 48000, 1 + i % 2, 10 + i), 48000)
            self.bons.append(nom)
        with open(self.bons[0], "rb") as f:
            debut = f.read(20000)
        self.casse = os.path.join(self.entrees, "casse.wav")
        with open(self.casse, "wb") as f:
            f.write(debut)   # a header that announces 30 s over a few milliseconds

    def tearDown(self):
        self.temp.cleanup()

    def attendu(self, entree, *arguments):
        cible = os.path.join(self.temp.name, "outil.wav")
        code, _, err = sons.rendu(entree, "-o", cible, *arguments)
        self.assertEqual(code, 0, err)
        with open(cible, "rb") as f:
            return f.read()

    def sortie_de(self, entree):
        relatif = os.path.relpath(entree, self.entrees)
        return os.path.join(self.sorties, os.path.splitext(relatif)[0] + "-gate.wav")

    def test_un_travailleur_tue_rien_de_perdu(self):
        pids = self.client.run(os.getpid)
        tues = []

        def tueur():
            # as soon as one file is out, the other worker is busy with another: kill one of them
            limite = time.monotonic() + 120
            while time.monotonic() < limite and not any(os.path.exists(self.sortie_de(b)) for b in self.bons):
                time.sleep(0.005)
            occupes = {adresse: taches for adresse, taches in self.client.processing().items() if taches}
            adresse = sorted(occupes)[0] if occupes else sorted(pids)[0]
            os.kill(pids[adresse], signal.SIGKILL)
            tues.append(len(occupes.get(adresse, [])))

        fil = threading.Thread(target=tueur)
        fil.start()
        lignes = lot.rendre_dossier(self.entrees, self.sorties, auto=True, client=self.client,
                                    reglages={"sortie": -1}, progres=False)
        fil.join()
        self.assertEqual(len(tues), 1)
        self.assertGreater(tues[0], 0, "le travailleur tué n'avait rien en cours")

        parFichier = {l["fichier"]: l for l in lignes}
        self.assertEqual(len(lignes), 13)
        casse = parFichier["casse.wav"]
        self.assertEqual(casse["etat"], "echec")
        self.assertIn("fichier tronqué", casse["texte"])
        self.assertFalse(os.path.exists(self.sortie_de(self.casse)))
        for b in self.bons:
            with self.subTest(fichier=b):
                ligne = parFichier[os.path.relpath(b, self.entrees)]
                self.assertEqual(ligne["etat"], "rendu", ligne["texte"])
                with open(self.sortie_de(b), "rb") as f:
                    self.assertEqual(f.read(), self.attendu(b, "--auto", "sortie=-1"))
        tableau = lot.tableau(lignes)
        self.assertIn("12 rendus, 1 en échec, 0 déjà rendu", tableau)
        self.assertIn("échec : fichier tronqué", tableau)

    def test_sorties_existantes_et_entrees_jamais_remplacees(self):
        a, b = self.bons[1], self.bons[2]
        os.makedirs(self.sorties)
        with open(self.sortie_de(a), "wb") as f:
            f.write(b"ancien")
        # an output that is, through a link, an input
        os.symlink(b, self.sortie_de(b))
        with open(b, "rb") as f:
            avant = f.read()

        for ecraser in (False, True):
            with self.subTest(ecraser=ecraser):
                lignes = {l["fichier"]: l for l in lot.rendre_dossier(self.entrees, self.sorties, ecraser=ecraser,
                                                                    client=self.client, progres=False)}
                ligneA = lignes[os.path.relpath(a, self.entrees)]
                ligneB = lignes[os.path.relpath(b, self.entrees)]
                self.assertEqual(ligneB["etat"], "echec")
                self.assertIn("remplacerait un fichier lu", ligneB["texte"])
                with open(b, "rb") as f:
                    self.assertEqual(f.read(), avant)
                with open(self.sortie_de(a), "rb") as f:
                    contenu = f.read()
                if ecraser:
                    self.assertEqual(ligneA["etat"], "rendu")
                    self.assertEqual(contenu, self.attendu(a))
                else:
                    self.assertEqual(ligneA["etat"], "saute")
                    self.assertEqual(contenu, b"ancien")
        # the same files again on the same cluster, elsewhere: rendered again, not an earlier run's result
        ailleurs = os.path.join(self.temp.name, "ailleurs")
        lignes = lot.rendre_dossier(self.entrees, ailleurs, client=self.client, progres=False)
        self.assertEqual(sum(l["etat"] == "rendu" for l in lignes), 12)
        for l in lignes:
            self.assertTrue(l["etat"] != "rendu" or os.path.exists(l["sortie"]), l["sortie"])
        # a second run finds everything done, and its own outputs are no inputs
        lignes = lot.rendre_dossier(self.entrees, self.entrees, client=self.client, progres=False)
        self.assertEqual(len(lignes), 13)
        lignes = lot.rendre_dossier(self.entrees, self.entrees, client=self.client, progres=False)
        self.assertEqual(sorted({l["etat"] for l in lignes}), ["echec", "saute"])

    def test_ligne_de_commande_sur_un_planificateur_existant(self):
        texte = io.StringIO()
        with redirect_stdout(texte):
            code = lot.main([self.entrees, "--sortie", self.sorties, "seuil=-50", "--planificateur",
                             self.grappe.scheduler_address])
        self.assertEqual(code, 1)   # the corrupt file
        lignes = texte.getvalue().splitlines()
        self.assertTrue(lignes[0].startswith("fichier"))
        self.assertEqual(lignes[-1], "12 rendus, 1 en échec, 0 déjà rendu")
        self.assertTrue(any(l.startswith("casse.wav") and "échec : fichier tronqué" in l for l in lignes))
        for b in self.bons[:2]:
            with open(self.sortie_de(b), "rb") as f:
                self.assertEqual(f.read(), self.attendu(b, "seuil=-50"))

    def test_ligne_de_commande_refuse_avant_tout(self):
        for arguments, texte in [([self.entrees, "--sortie", self.sorties, "seuil=9"], "valeur hors plage pour seuil"),
                                 ([self.entrees, "--sortie", self.sorties, "volume=3"], "paramètre inconnu : volume"),
                                 ([self.entrees], "il manque : --sortie"),
                                 ([os.path.join(self.entrees, "rien"), "--sortie", self.sorties], "pas un dossier"),
                                 ([self.entrees, "--sortie", self.sorties, "--format", "mp3"], "choix invalide : 'mp3'")]:
            with self.subTest(arguments=arguments[-1]):
                erreurs = io.StringIO()
                with redirect_stdout(io.StringIO()), self.assertRaises(SystemExit) as e:
                    sys.stderr, ancien = erreurs, sys.stderr
                    try:
                        lot.main(arguments)
                    finally:
                        sys.stderr = ancien
                self.assertEqual(e.exception.code, 2)
                self.assertIn(texte, erreurs.getvalue())
                self.assertTrue(erreurs.getvalue().startswith("utilisation : python3 -m vantelor.lot [-h]"))
                self.assertFalse(os.path.exists(self.sorties))


if __name__ == "__main__":
    unittest.main()
