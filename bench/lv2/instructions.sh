#!/bin/sh
# Instructions per stereo frame inside the LV2's run(), counted by callgrind over the LV2
# bench's material at block 512: a figure the machine's load does not move.
# Usage: bench/lv2/instructions.sh [build folder] [seconds of material]
set -eu
dossier=${1:-build}
secondes=${2:-60}
sortie=$(mktemp)
trap 'rm -f "$sortie"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$sortie" --collect-atstart=no \
    --toggle-collect='juce::lv2_client::LV2PluginInstance::run(unsigned int)' \
    "$dossier/bench/bench_lv2" --secondes "$secondes" > /dev/null 2>&1
total=$(sed -n 's/^summary: //p' "$sortie")
awk -v t="$total" -v s="$secondes" \
    'BEGIN { printf "%.1f instructions per stereo frame in run() (%d in all, block 512, %s s at 48 kHz)\n", t / (s * 48000), t, s }'
