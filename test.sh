#!/usr/bin/env bash
# Checks the layers of ARCHITECTURE.md, builds the library and its tests under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer (recovery off), checks the compiled objects against
# the layers too and the exported names against the public headers, and runs the whole test
# suite through CTest. The concurrency tests run a second time in a ThreadSanitizer build; a
# plain build is installed into a temporary prefix and serves a small C program; last, a clang
# build runs every fuzz target for a fixed number of inputs (ZYN_FUZZ_RUNS, default 4000).
set -euo pipefail
cd "$(dirname "$0")"
jobs=${ZYN_JOBS:-$(nproc 2>/dev/null || echo 4)}

tools/check_layers.py
cmake -S . -B build-test -G Ninja -DZYN_SANITIZE=ON -DZYN_BENCH=OFF >/dev/null
cmake --build build-test -j "$jobs"
tools/check_layers.py --objects build-test/CMakeFiles/zyn.dir
tools/version_script.py --check build-test/CMakeFiles/zyn.dir
tools/version_script.py --check-library build-test/libzyn.so
ctest --test-dir build-test --output-on-failure -j "$jobs"

if [ -d tests/runtime/tasks ]; then
  cmake -S . -B build-tsan -G Ninja -DZYN_TSAN=ON -DZYN_BENCH=OFF \
    "-DZYN_TEST_DIRS=runtime/tasks;runtime/sync;docpipe/filters/threads;api/threads;knowledge/clustering;collection/threads;retrieval/engine" >/dev/null
  cmake --build build-tsan -j "$jobs"
  ctest --test-dir build-tsan --output-on-failure -j "$jobs"
fi

# A plain build installed into a temporary prefix serves a C program through pkg-config and
# through find_package(zyn).
tests/install/run.sh build-install "$jobs"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZYN_FUZZ=ON -DZYN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
tests/run_fuzz.sh build-fuzz "${ZYN_FUZZ_RUNS:-4000}" "$jobs"
