#!/usr/bin/env bash
# Regenerates the README's pictures of the editor (build first: scripts/construire.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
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

# The Standalone in a real window: Xvfb at 24 bits, a JACK server of its own on the dummy
# driver, a fresh settings folder so it is a first launch (Debian: xvfb jackd2 xdotool imagemagick).
photo_autonome() {
    local appli="$PWD/../build/Vantelor_artefacts/Release/Standalone/Vantelor"
    for p in Xvfb jackd xdotool import; do
        command -v "$p" > /dev/null || { echo "photo du Standalone sautée : $p manque" >&2; return 0; }
    done
    local ecran=":$((90 + RANDOM % 100))" maison
    maison="$(mktemp -d)"
    export JACK_DEFAULT_SERVER="vantelor-photo-$$"
    Xvfb "$ecran" -screen 0 1280x900x24 -nolisten tcp 2> /dev/null & local xvfb=$!
    jackd -d dummy -r 48000 -p 512 > /dev/null 2>&1 & local jack=$!
    sleep 2
    HOME="$maison" DISPLAY="$ecran" QUILMAR_PORT_ESSAI=1 "$appli" & local app=$!
    sleep 5
    local fenetre x y l h
    fenetre="$(DISPLAY="$ecran" xdotool search --name '^Vantelor' | head -1)"
    eval "$(DISPLAY="$ecran" xdotool getwindowgeometry --shell "$fenetre" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/\1=/p')"
    x=$X y=$Y l=$WIDTH h=$HEIGHT
    DISPLAY="$ecran" import -window root -crop "${l}x${h}+${x}+${y}" +repage standalone.png
    # The banner's button opens the audio settings.
    DISPLAY="$ecran" xdotool mousemove $((x + l - 41)) $((y + 40)) click 1
    sleep 2
    DISPLAY="$ecran" import -window root -crop "${l}x${h}+${x}+${y}" +repage standalone-reglages.png
    kill "$app" "$jack" "$xvfb"
    wait "$app" "$jack" "$xvfb" 2> /dev/null || true
    rm -rf "$maison"
}
photo_autonome
