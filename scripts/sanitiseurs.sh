#!/usr/bin/env bash
# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (clang), with each
# libFuzzer target run for a bounded time from its seeds; the concurrency tests under
# ThreadSanitizer. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
export CC=clang-14 CXX=clang++-14
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
jobs="$(nproc)"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELOR_SANITISEURS=address,undefined \
      -DVANTELOR_FUZZ=ON -DVANTELOR_BENCH=OFF -DVANTELOR_FUZZ_SECONDES="${VANTELOR_FUZZ_SECONDES:-20}"
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")

# The real-time test's allocation spies replace what ThreadSanitizer's runtime replaces: it
# stays out of this build, which only needs the concurrency tests.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELOR_SANITISEURS=thread -DVANTELOR_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target tests_concurrence
build-tsan/tests/concurrence/tests_concurrence
