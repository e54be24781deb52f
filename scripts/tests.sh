#!/usr/bin/env bash
# Whole test suite: install dependencies, build everything, run every test; then the same
# suite under AddressSanitizer + UndefinedBehaviorSanitizer with the fuzz targets, and the
# concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependances.sh
scripts/construire.sh
(cd build && ctest --output-on-failure -j"$(nproc)" -LE ardour)
# Ardour 7.3 headless can still hang, or crash more often than essai.sh retries a step:
# a case passes if one of three runs does.
(cd build && ctest --output-on-failure -L ardour --repeat until-pass:3)
scripts/sanitiseurs.sh
