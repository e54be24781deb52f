"""Vantelor en Python : le gate, son réglage Auto et le rendu de fichiers.

Le même moteur que le plug-in et que vantelor-rendu (une seule bibliothèque), avec les mêmes
règles de valeurs et les mêmes textes :

    >>> import vantelor
    >>> gate = vantelor.Gate(48000, 2, seuil=-45, plage=float('-inf'), ratio='1:8')
    >>> y = gate.traiter(x)                      # x : float32, (n,) ou (n, canaux)
    >>> reglages, resume = vantelor.auto(x, 48000)
    >>> print(vantelor.rendre('voix.wav', 'voix-gate.wav', auto=True))

Les quinze paramètres (vantelor.IDS) : seuil, plage, ratio, attaque, maintien, relache,
hysteresis, anticipation, detection, hpf, lpf, ecoute, externe, mix, sortie.

Un dossier entier sur un cluster Dask : python3 -m vantelor.lot DOSSIER --sortie DOSSIER
(python3 -m vantelor.lot --help).
"""

from ._vantelor import AutoEchec, Erreur, Gate, IDS, lire, version
from . import _vantelor

__all__ = ["AutoEchec", "Erreur", "Gate", "IDS", "auto", "lire", "rendre", "version"]


def auto(x, frequence, piste=None, instrument=None, bloc=512):
    """Le réglage Auto sur un son : la même écoute et la même analyse que le bouton Auto et
    que vantelor-rendu --auto (les 6 premières secondes qui sonnent, les passages calmes des
    25 premières secondes comme bruit de fond).

    x : float32, (échantillons,) ou (échantillons, canaux) ; frequence en Hz.
    piste : le nom de la piste, qui aide à reconnaître l'instrument ("Voix", "Drum OH"…).
    instrument : un instrument imposé comme par la console (voix, batterie, kick, basse…).

    Rend (reglages, resume) : les quinze valeurs dans un dict {identifiant: valeur}, à donner
    telles quelles à vantelor.Gate(frequence, canaux, **reglages), et le résumé en français.
    Lève vantelor.AutoEchec avec la raison quand il n'y a rien à régler.
    """
    return _vantelor._auto(x, frequence, piste, instrument, bloc)


def rendre(entree, sortie, /, auto=False, *, lateral=None, bloc=512, format=None, piste=None,
           instrument=None, contourne=False, **reglages):
    """Rend un fichier exactement comme vantelor-rendu : mêmes octets, même résumé.

    entree, sortie : chemins ; la sortie ne remplace jamais un fichier lu.
    auto : écoute et réglage Auto avant le rendu (les réglages donnés gardent le dernier mot).
    lateral : fichier de sidechain ; bloc, format ('wav16', 'wav24', 'flac16', 'flac'), piste,
    instrument, contourne : les options du même nom de vantelor-rendu.
    reglages : les paramètres par identifiant (seuil=-45, sortie=-3…).

    Rend le texte que l'outil écrit (le résumé ; avec auto, aussi les quinze valeurs).
    Lève ValueError pour un réglage refusé, vantelor.AutoEchec quand Auto n'a rien décidé,
    vantelor.Erreur quand le fichier n'a pas pu être rendu ; rien n'est alors écrit.
    """
    return _vantelor._rendre(str(entree), str(sortie), auto, reglages, None if lateral is None else str(lateral),
                             bloc, format, piste, instrument, contourne)
