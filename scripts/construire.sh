#!/usr/bin/env bash
# Configures and builds every target (plug-in formats, tools, tests, benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTELOR_TESTS=ON
cmake --build build -j"$(nproc)"
