#!/bin/sh
# Instructions per stereo frame and per call inside the LV2's run(), counted by callgrind over
# the LV2 bench's material: figures the machine's load does not move. "run()" is the
# framework wrapper's, as before; "entry" is the host's whole call into our entry point
# (control ports read, then the wrapper's run).
# Usage: bench/lv2/instructions.sh [build folder] [seconds of material] [block length] [bundle]
# (a bundle path counts another build's plug-in through this build's bench)
set -eu
dossier=${1:-build}
secondes=${2:-60}
bloc=${3:-512}
bundle=${4:+--bundle $4}
sortie=$(mktemp)
trap 'rm -f "$sortie"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$sortie" --collect-atstart=no \
    --toggle-collect='(anonymous namespace)::traiter(void*, unsigned int)' \
    "$dossier/bench/bench_lv2" --secondes "$secondes" --bloc "$bloc" $bundle > /dev/null 2>&1
inclusif() {
    callgrind_annotate --inclusive=yes --threshold=100 "$sortie" 2>/dev/null |
        grep -F "$1" | head -1 | awk '{ gsub(",", "", $1); print $1 }'
}
entree=$(sed -n 's/^summary: //p' "$sortie")
run=$(inclusif 'juce::lv2_client::LV2PluginInstance::run(unsigned int)')
run=${run:-0}
awk -v r="$run" -v e="$entree" -v s="$secondes" -v b="$bloc" 'BEGIN {
    trames = int(s * 48000 + 0.5); appels = int((trames + b - 1) / b)
    printf "%.1f instructions per stereo frame in run() (%d in all, %.0f per call, block %d, %s s at 48 kHz)\n", r / trames, r, r / appels, b, s
    printf "%.1f instructions per stereo frame in the entry point (%d in all, %.0f per call)\n", e / trames, e, e / appels
}'
