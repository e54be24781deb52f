"""The module against the render tool: the same samples, the same summaries, the same refusals."""

import os
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sons  # noqa: E402
import vantelor  # noqa: E402


def bits(x):
    return np.ascontiguousarray(x, dtype=np.float32).view(np.uint32)


def identiques(a, b):
    return a.shape == b.shape and np.array_equal(bits(a), bits(b))


def morceaux(n, graine):
    """Random piece lengths covering n, runs of single samples among them."""
    rng = np.random.default_rng(graine)
    tailles, total = [], 0
    while total < n:
        t = int(rng.choice([1, 1, 1, 2, 3, 17, 511, 512, 513, 4097, int(rng.integers(1, 3000))]))
        tailles.append(min(t, n - total))
        total += tailles[-1]
    return tailles


class Module(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        d = cls.dossier = cls.temp.name
        sons.ecrire_wav(os.path.join(d, "mono.wav"), sons.rafales(2.0, 48000, 1, 1), 48000)
        sons.ecrire_wav(os.path.join(d, "stereo.wav"), sons.rafales(2.0, 44100, 2, 2), 44100)
        # a sidechain shorter than the input: the tool pads it with silence
        sons.ecrire_wav(os.path.join(d, "lateral.wav"), sons.rafales(1.3, 44100, 1, 3), 44100)
        abime = sons.rafales(1.0, 48000, 2, 4)
        abime[1000:1010, 0] = np.nan
        abime[5000:5003, 1] = np.inf
        abime[9000, :] = 2e6
        sons.ecrire_wav(os.path.join(d, "abime.wav"), abime, 48000)
        code, _, err = sons.rendu("--contourne", "-o", os.path.join(d, "demo.wav"))
        assert code == 0, err

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def chemin(self, nom):
        return os.path.join(self.dossier, nom)

    def par_l_outil(self, entree, arguments):
        sortie = self.chemin("outil-" + os.path.basename(entree))
        code, texte, err = sons.rendu(entree, "-o", sortie, *arguments)
        self.assertEqual(code, 0, err)
        y, _ = vantelor.lire(sortie)
        return y, texte, sortie

    # Each case: input, sidechain, settings as Python values, the same as the tool's texts.
    CAS = [
        ("mono.wav", None, {"seuil": -35, "plage": float("-inf")}, ["seuil=-35", "plage=-inf"]),
        ("stereo.wav", None, {"ratio": "1:4", "detection": "RMS", "hpf": 200.5, "maintien": 0},
         ["ratio=1:4", "detection=RMS", "hpf=200.5", "maintien=0"]),
        ("stereo.wav", "lateral.wav", {"externe": True, "seuil": -30, "lpf": "off", "relache": 20},
         ["externe=1", "seuil=-30", "lpf=off", "relache=20"]),
        ("abime.wav", None, {"seuil": -40}, ["seuil=-40"]),
        ("demo.wav", None, {}, []),
    ]

    def test_identique_a_l_outil_entier_et_en_morceaux(self):
        for nom, nom_lateral, reglages, textes in self.CAS:
            with self.subTest(entree=nom, lateral=nom_lateral, reglages=textes):
                x, fs = vantelor.lire(self.chemin(nom))
                arguments = list(textes)
                lat = None
                if nom_lateral:
                    arguments += ["--lateral", self.chemin(nom_lateral)]
                    l, _ = vantelor.lire(self.chemin(nom_lateral))
                    lat = np.zeros(len(x), dtype=np.float32)
                    lat[:len(l)] = l[:len(x)]
                attendu, _, _ = self.par_l_outil(self.chemin(nom), arguments)
                canaux = 1 if x.ndim == 1 else x.shape[1]

                g = vantelor.Gate(fs, canaux, aligner=True, **reglages)
                entier = np.concatenate([g.traiter(x, lateral=lat), g.finir()])
                self.assertTrue(identiques(entier, attendu), "tableau entier")

                g = vantelor.Gate(fs, canaux, aligner=True, **reglages)
                pieces, debut = [], 0
                for t in morceaux(len(x), graine=len(nom)):
                    pieces.append(g.traiter(x[debut:debut + t], lateral=None if lat is None else lat[debut:debut + t]))
                    debut += t
                pieces.append(g.finir())
                self.assertTrue(identiques(np.concatenate(pieces), attendu), "en morceaux")

                # Not aligned: the plug-in's own output, the latency still in it.
                g = vantelor.Gate(fs, canaux, **reglages)
                brut = g.traiter(x, lateral=lat)
                self.assertEqual(brut.shape, x.shape)
                self.assertTrue(identiques(brut[g.latence:], attendu[:len(x) - g.latence]))

    def test_reglage_en_cours_de_flux(self):
        x, fs = vantelor.lire(self.chemin("mono.wav"))
        g = vantelor.Gate(fs, 1, aligner=True)
        avant = g.traiter(x[:48000])
        g.seuil = -20
        self.assertEqual(g.seuil, -20.0)
        apres = np.concatenate([g.traiter(x[48000:]), g.finir()])
        self.assertEqual(len(avant) + len(apres), len(x))
        self.assertFalse(identiques(apres, vantelor.Gate(fs, 1, aligner=True).traiter(x)[48000 - g.latence:]))

    def test_rendre_octet_pour_octet(self):
        cas = [("stereo.wav", dict(ratio="1:4", sortie=-3), ["ratio=1:4", "sortie=-3"], {}),
               ("stereo.wav", dict(externe=1), ["externe=1", "--lateral", self.chemin("lateral.wav"), "--format", "wav24"],
                dict(lateral=self.chemin("lateral.wav"), format="wav24")),
               ("demo.wav", {}, ["--auto", "--piste", "Voix lead"], dict(auto=True, piste="Voix lead"))]
        for nom, reglages, arguments, options in cas:
            with self.subTest(entree=nom, arguments=arguments):
                _, texte, fichier = self.par_l_outil(self.chemin(nom), arguments)
                sortie = self.chemin("module-" + nom)
                resume = vantelor.rendre(self.chemin(nom), sortie, **options, **reglages)
                self.assertEqual(resume, texte.rstrip().replace("outil-" + nom, "module-" + nom))
                with open(fichier, "rb") as a, open(sortie, "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_auto_comme_l_outil(self):
        x, fs = vantelor.lire(self.chemin("demo.wav"))
        for piste, instrument in [(None, None), ("Drum OH", None), (None, "basse")]:
            with self.subTest(piste=piste, instrument=instrument):
                arguments = ["--auto"] + (["--piste", piste] if piste else []) + (["--instrument", instrument] if instrument else [])
                attendu, texte, _ = self.par_l_outil(self.chemin("demo.wav"), arguments)
                try:
                    reglages, resume = vantelor.auto(x, fs, piste=piste, instrument=instrument)
                except vantelor.AutoEchec as e:
                    self.fail("AutoEchec : %s (l'outil : %s)" % (e, texte))
                lignes = texte.splitlines()
                self.assertEqual(resume, lignes[0])
                self.assertEqual(sorted(reglages), sorted(vantelor.IDS))
                for ligne in lignes[1:16]:
                    ident, valeur = ligne.strip().split("=")
                    self.assertAlmostEqual(reglages[ident], float(valeur.replace(",", ".").replace("\u2212", "-")),
                                           delta=0.051, msg=ident)
                g = vantelor.Gate(fs, 2, aligner=True, **reglages)
                self.assertTrue(identiques(np.concatenate([g.traiter(x), g.finir()]), attendu))

    def test_auto_echec_dit_ce_que_dit_l_outil(self):
        silence = np.zeros((48000 * 3, 2), dtype=np.float32)
        sons.ecrire_wav(self.chemin("silence.wav"), silence, 48000)
        code, _, err = sons.rendu(self.chemin("silence.wav"), "--auto", "-o", self.chemin("jamais.wav"))
        self.assertEqual(code, 1)
        with self.assertRaises(vantelor.AutoEchec) as e:
            vantelor.auto(silence, 48000)
        self.assertEqual("Auto : %s. Aucun fichier écrit." % e.exception, err.strip())
        with self.assertRaises(vantelor.AutoEchec):
            vantelor.rendre(self.chemin("silence.wav"), self.chemin("jamais.wav"), auto=True)
        self.assertFalse(os.path.exists(self.chemin("jamais.wav")))

    def test_mauvaises_entrees(self):
        x = np.zeros((1000, 2), dtype=np.float32)
        g = vantelor.Gate(48000, 2)
        cas = [
            (lambda: g.traiter(x.astype(np.float64)), TypeError, "float32"),
            (lambda: g.traiter([0.0, 1.0]), TypeError, "numpy"),
            (lambda: g.traiter(x[:, :1]), ValueError, "2 canaux et le tableau 1"),
            (lambda: g.traiter(np.zeros((10, 3), np.float32)), ValueError, "mono ou de la stéréo"),
            (lambda: g.traiter(np.zeros((2, 2, 2), np.float32)), ValueError, "3 dimensions"),
            (lambda: g.traiter(x, lateral=np.zeros(999, np.float32)), ValueError, "autant d'échantillons"),
            (lambda: vantelor.Gate(48000, 3), ValueError, "mono ou de la stéréo"),
            (lambda: vantelor.Gate(1000, 1), ValueError, "fréquence"),
            (lambda: vantelor.Gate(48000, 1, bloc=0), ValueError, "taille de bloc"),
            (lambda: vantelor.Gate(48000, 1, volume=3), ValueError, "paramètre inconnu : volume"),
            (lambda: vantelor.Gate(48000, 1, seuil=12), ValueError, "valeur hors plage pour seuil : 12 (de \u221280 à 0 dB)"),
            (lambda: vantelor.Gate(48000, 1, ratio="1:x"), ValueError, "valeur illisible pour ratio : 1:x"),
            (lambda: vantelor.Gate(48000, 1, seuil=float("nan")), ValueError, "valeur illisible pour seuil"),
            (lambda: vantelor.Gate(48000, 1, seuil=[1]), TypeError, "valeur illisible pour seuil"),
            (lambda: setattr(g, "plage", "beaucoup"), ValueError, "valeur illisible pour plage"),
            (lambda: vantelor.auto(x, 48000, instrument="triangle"), ValueError, "instrument inconnu : triangle"),
            (lambda: vantelor.rendre(self.chemin("absent.wav"), self.chemin("x.wav")), vantelor.Erreur, "absent.wav"),
            (lambda: vantelor.rendre(self.chemin("mono.wav"), self.chemin("mono.wav")), ValueError, "remplacerait un fichier lu"),
            (lambda: vantelor.rendre(self.chemin("mono.wav"), self.chemin("x.wav"), seuil2=3), ValueError, "paramètre inconnu"),
            (lambda: vantelor.lire(self.chemin("absent.wav")), vantelor.Erreur, "absent.wav"),
        ]
        for appel, erreur, texte in cas:
            with self.subTest(attendu=texte):
                with self.assertRaises(erreur) as e:
                    appel()
                self.assertIn(texte, str(e.exception))
        # refused values change nothing
        self.assertEqual(g.plage, vantelor.Gate(48000, 2).plage)
        g.finir()
        with self.assertRaisesRegex(ValueError, "fini"):
            g.traiter(x)

    def test_le_gil_est_libre_pendant_le_traitement(self):
        x = np.zeros(48000 * 360, dtype=np.float32) + np.float32(0.1)
        g = vantelor.Gate(48000, 1)
        commence, resultat = threading.Event(), []

        def traiter():
            commence.set()
            resultat.append(g.traiter(x))

        fil = threading.Thread(target=traiter)
        fil.start()
        commence.wait()
        # this thread runs while the other is inside traiter, which a held GIL would forbid
        time.sleep(0.01)
        pendant = fil.is_alive() and not resultat
        fil.join()
        self.assertTrue(pendant)
        self.assertEqual(len(resultat[0]), len(x))

    def test_aide_lisible(self):
        for objet in (vantelor, vantelor.Gate, vantelor.Gate.traiter, vantelor.auto, vantelor.rendre, vantelor.lire):
            self.assertTrue(objet.__doc__ and len(objet.__doc__) > 40, objet)
        self.assertIn("seuil=-45", vantelor.__doc__)


if __name__ == "__main__":
    unittest.main()
