#!/usr/bin/env bash
# One case of the real-workstation test: essai.sh <LV2|VST3> <channels> <bundle folder> <work folder>
# Runs the steps of essai.lua in Ardour's headless Lua host, each bounded in time, in a home
# of its own so that the user's Ardour set-up plays no part.
set -uo pipefail
format=$1 canaux=$2 artefacts=$3 travail=$4
ici="$(cd "$(dirname "$0")" && pwd)"
limite=${VANTELOR_ARDOUR_LIMITE:-120}

rm -rf "$travail"
mkdir -p "$travail/home/.lv2" "$travail/home/.vst3" "$travail/config"
export HOME="$travail/home" XDG_CONFIG_HOME="$travail/config" XDG_CACHE_HOME="$travail/home/.cache"
export VANTELOR_FORMAT=$format VANTELOR_CANAUX=$canaux VANTELOR_DOSSIER=$travail
ln -s "$artefacts/LV2/Vantelor.lv2" "$HOME/.lv2/"
ln -s "$artefacts/VST3/Vantelor.vst3" "$HOME/.vst3/"
export LV2_PATH="$HOME/.lv2"

if [ "$format" = VST3 ]; then
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout "$limite" /usr/lib/ardour7/ardour-vst3-scanner "$HOME/.vst3/Vantelor.vst3" \
        || { echo "the VST3 scanner failed"; exit 1; }
fi

etapes="creer regler rouvrir automatiser relire"
[ "$canaux" = 1 ] && etapes="$etapes souple"
etapes="$etapes analyser"
# Ardour 7.3's headless host sometimes corrupts its own heap around an export and dies of it,
# with or without a plug-in in the session: a step killed by a signal is run again, at most
# three times. Every step can run again: the signal and the plug-in are put back as they were.
for etape in $etapes; do
    for essai in 1 2 3; do
        echo "== $etape"
        sortie=$(VANTELOR_ETAPE=$etape timeout -k 10 "$limite" ardour7-lua "$ici/essai.lua" < /dev/null 2>&1)
        code=$?
        echo "$sortie" | grep -E "^(ok|ECHEC|mesure|RESULTAT|Error)"
        if [ $code -eq 124 ] || [ $code -eq 137 ]; then
            echo "step $etape took longer than $limite s"
            exit 1
        fi
        if [ $code -gt 128 ] && ! echo "$sortie" | grep -q "^RESULTAT"; then
            echo "Ardour died (exit code $code) during step $etape; its last lines:"
            echo "$sortie" | tail -n 5
            continue
        fi
        break
    done
    if ! echo "$sortie" | grep -q "^RESULTAT OK"; then
        echo "step $etape failed (exit code $code); its last lines:"
        echo "$sortie" | tail -n 20
        exit 1
    fi
done
