#!/usr/bin/env bash
# Whole test suite: install dependencies, build everything, run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependances.sh
scripts/construire.sh
cd build
ctest --output-on-failure -j"$(nproc)"
