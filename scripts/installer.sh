#!/usr/bin/env bash
# Main job: install dependencies, build, install the plug-ins for this user, render the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependances.sh
scripts/construire.sh

artefacts=build/Vantelor_artefacts/Release
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Vantelor.vst3" "$HOME/.lv2/Vantelor.lv2"
cp -r "$artefacts/VST3/Vantelor.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Vantelor.lv2" "$HOME/.lv2/"
echo "VST3 installé dans $HOME/.vst3/Vantelor.vst3"
echo "LV2 installé dans $HOME/.lv2/Vantelor.lv2"

build/outils/vantelor-rendu -o vantelor-demo.wav
