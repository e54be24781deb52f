#!/usr/bin/env bash
# Main job: install what the product needs, build the plug-in and its tools (no tests, no
# benchmarks), install the plug-ins for this user, render the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependances.sh produit
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTELOR_TESTS=OFF
cmake --build build -j"$(nproc)"

artefacts=build/Vantelor_artefacts/Release
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Vantelor.vst3" "$HOME/.lv2/Vantelor.lv2"
cp -r "$artefacts/VST3/Vantelor.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Vantelor.lv2" "$HOME/.lv2/"
echo "VST3 installé dans $HOME/.vst3/Vantelor.vst3"
echo "LV2 installé dans $HOME/.lv2/Vantelor.lv2"

# The VST3 factory presets where hosts look for this maker's plug-in's presets.
prereglages="$HOME/.vst3/presets/Quilmar/Vantelor"
mkdir -p "$prereglages"
cp build/prereglages/fichiers/vst3/*.vstpreset "$prereglages/"
echo "Préréglages VST3 installés dans $prereglages"

# The Python module where this user's Debian python3 looks (its user site), as the plug-ins go
# into this user's folders.
site="$(/usr/bin/python3 -m site --user-site)"
mkdir -p "$site"
echo "$PWD/build/python" > "$site/vantelor.pth"
/usr/bin/python3 -c "import vantelor" && echo "Module Python vantelor installé ($site/vantelor.pth) ; ailleurs : export PYTHONPATH=$PWD/build/python"

build/outils/vantelor-rendu -o vantelor-demo.wav
