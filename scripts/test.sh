#!/usr/bin/env bash
# Runs every test configuration: the full build, then the JUCE-free libraries and tests under
# AddressSanitizer+UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer.
# Sets up and builds first, so it works on a fresh machine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

scripts/setup.sh

echo "== tests: full build"
ctest --test-dir build --output-on-failure -j "$JOBS"

echo "== tests: AddressSanitizer + UndefinedBehaviorSanitizer (JUCE-free)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPRT_WITH_JUCE=OFF -DPRT_BUILD_BENCH=OFF \
  -DPRT_SANITIZE=address,undefined
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

# The renderer's tests once more on the other transform backend (kissfft; the main build uses
# FFTW): their figures must hold on both.
echo "== tests: renderer on the kissfft backend"
cmake -S . -B build-kissfft -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRT_WITH_JUCE=OFF -DPRT_BUILD_BENCH=OFF \
  -DPRT_FFT_BACKEND=kissfft
cmake --build build-kissfft -j "$JOBS" --target test_castor test_zef
ctest --test-dir build-kissfft --output-on-failure -j "$JOBS" -R '^(Castor|Zef)'

# The ".bino" reader under libFuzzer (with ASan+UBSan) where clang is installed; a fixed seed, so
# a run is repeatable.
if ninja -C build -t targets all 2> /dev/null | grep -q '^castor_fuzz_bino:'; then
  echo "== fuzzing: the .bino reader (clang, libFuzzer, 30 s)"
  cmake --build build --target castor_fuzz_bino
  corpus=$(mktemp -d)
  build/tests/castor/fuzz_bino -seed=1 -max_total_time=30 -print_final_stats=1 "$corpus"
  rm -rf "$corpus"
fi

if [ -n "$(ctest --test-dir build-asan -N -L threads 2>/dev/null | grep -E '^ +Test +#')" ]; then
  echo "== tests: ThreadSanitizer (threaded, JUCE-free)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRT_WITH_JUCE=OFF -DPRT_BUILD_BENCH=OFF \
    -DPRT_SANITIZE=thread
  # Only the threaded test executables (named *_threads) are needed here.
  targets=$(ninja -C build-tsan -t targets all | sed -n 's/^\(test_[A-Za-z0-9_]*_threads\): .*/\1/p')
  cmake --build build-tsan -j "$JOBS" --target $targets
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L threads
fi
