#!/usr/bin/env bash
# Regenerates the README's pictures of the editor (build first: scripts/construire.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
outil="$PWD/build/outils/vantelor-instantane"
mkdir -p images
cd images
"$outil" --duree 0 -o repos &
"$outil" -o voix &
"$outil" ecoute=1 hpf=300 --duree 4 -o ecoute &
wait
"$outil" --boucle --auto 1 --duree 4 -o auto-ecoute &
"$outil" --boucle --auto 0.5 --duree 13 -o auto-pose &
"$outil" --bruit --boucle --auto 0.5 --duree 9 -o auto-echec &
wait
"$outil" --chef --boucle --duree 6 -o chef
"$outil" --sombre -o sombre   # after the hub has closed, or it would link too
wait
# One picture at scale 2 is enough to show the decor and the text at high density.
find . -name "*@2x.png" ! -name "voix@2x.png" -delete
