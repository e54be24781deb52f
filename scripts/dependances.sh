#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs: `produit` for the plug-in and its tools only
# (the main job), anything else (the default) for the whole test suite as well.
set -euo pipefail

paquets=(
    build-essential cmake ccache pkg-config
    juce-modules-source          # JUCE 7.0.5 with its -dev libraries
    libsndfile1-dev              # the render tool reads FLAC, Ogg, MP3, W64...
    libjack-jackd2-dev           # the Standalone's JACK device type
    fonts-dejavu-core            # the editor's sans-serif and monospaced typefaces
    pybind11-dev python3-dev     # the Python module vantelor
    python3-numpy                # its arrays
    python3-dask python3-distributed   # vantelor.lot, folders on a Dask cluster (its tests need nothing more)
)
if [ "${1:-tout}" != produit ]; then
    paquets+=(
        libgtest-dev libbenchmark-dev
        liblilv-dev lv2-dev          # the LV2 test host
        ffmpeg                       # MP3 fixtures without a frame-count header
        ardour                       # the real-workstation test (ardour7-lua, VST3 scanner)
        clang-14 libclang-rt-14-dev  # sanitised builds and libFuzzer
    )
fi

manquants=()
for p in "${paquets[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
done

if [ ${#manquants[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq "${manquants[@]}"
fi
