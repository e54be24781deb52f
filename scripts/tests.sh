#!/usr/bin/env bash
# Whole test suite: install dependencies, build everything, run every test; then the same
# suite under AddressSanitizer + UndefinedBehaviorSanitizer with the fuzz targets, and the
# concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependances.sh
scripts/construire.sh
(cd build && ctest --output-on-failure -j"$(nproc)")
scripts/sanitiseurs.sh
