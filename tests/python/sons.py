"""Fixtures for the Python tests and benchmark: generated sounds, float WAV files and the render tool."""

import os
import struct
import subprocess

import numpy as np


def outil():
    """The built vantelor-rendu: VANTELOR_RENDU, or the build folder beside the module."""
    chemin = os.environ.get("VANTELOR_RENDU")
    if chemin:
        return chemin
    import vantelor
    construit = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(vantelor.__file__))))
    return os.path.join(construit, "outils", "vantelor-rendu")


def rendu(*arguments):
    """Runs the tool; returns (code, stdout, stderr) as text."""
    p = subprocess.run([outil(), *map(str, arguments)], capture_output=True, timeout=600)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def ecrire_wav(chemin, x, frequence):
    """A 32-bit float WAV, exactly these samples: (n,) mono or (n, c)."""
    x = np.asarray(x, dtype="<f4")
    canaux = 1 if x.ndim == 1 else x.shape[1]
    donnees = x.tobytes()
    fmt = struct.pack("<HHIIHH", 3, canaux, int(frequence), int(frequence) * 4 * canaux, 4 * canaux, 32)
    fact = struct.pack("<I", len(x))
    corps = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<I", 4) + fact
             + b"data" + struct.pack("<I", len(donnees)) + donnees)
    with open(chemin, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(corps)) + corps)


def rafales(secondes, frequence, canaux, graine, fond_db=-62.0):
    """Tone bursts of changing level over a noise floor: the gate opens and closes all along."""
    rng = np.random.default_rng(graine)
    n = int(secondes * frequence)
    t = np.arange(n) / frequence
    niveau = np.zeros(n)
    debut = 0
    while debut < n:
        longueur = int(rng.uniform(0.05, 0.6) * frequence)
        if rng.random() < 0.6:
            niveau[debut:debut + longueur] = 10 ** (rng.uniform(-40, -6) / 20)
        debut += longueur
    colonnes = []
    for c in range(canaux):
        ton = np.sin(2 * np.pi * (180 + 90 * c) * t) * niveau
        bruit = rng.standard_normal(n) * 10 ** (fond_db / 20)
        colonnes.append(ton + bruit)
    x = np.stack(colonnes, axis=1).astype(np.float32)
    return x[:, 0].copy() if canaux == 1 else x
