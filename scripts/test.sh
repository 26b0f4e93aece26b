#!/usr/bin/env bash
# Runs every test configuration: the full build; the JUCE-free libraries and tests under
# AddressSanitizer+UndefinedBehaviorSanitizer; the renderer's tests on its second FFT backend;
# every libFuzzer target of the full build for a while; the threaded JUCE-free tests under
# ThreadSanitizer. With PRT_SANITIZE_JUCE=1 it also runs the processor and plug-in tests under
# ASan+UBSan (clang) and their threaded tests under TSan, and fuzzes the plug-in's inputs (see
# README, "Build configurations"). Sets up and builds first, so it works on a fresh machine.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
started=$SECONDS
stage() { echo "== $* (at $((SECONDS - started)) s)"; }

scripts/setup.sh

stage "tests: full build"
ctest --test-dir build --output-on-failure -j "$JOBS"

stage "tests: AddressSanitizer + UndefinedBehaviorSanitizer (JUCE-free)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPRT_WITH_JUCE=OFF -DPRT_BUILD_BENCH=OFF \
  -DPRT_SANITIZE=address,undefined
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

# The renderer's tests once more on the other transform backend (kissfft; the main build uses
# FFTW): their figures must hold on both.
stage "tests: renderer on the kissfft backend"
cmake -S . -B build-kissfft -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRT_WITH_JUCE=OFF -DPRT_BUILD_BENCH=OFF \
  -DPRT_FFT_BACKEND=kissfft
cmake --build build-kissfft -j "$JOBS" --target test_castor test_zef
ctest --test-dir build-kissfft --output-on-failure -j "$JOBS" -R '^(Castor|Zef)'

# The executables named fuzz_* of a build folder, whoever added them (ninja's list is captured
# first: grep -q on a pipe fails with SIGPIPE under pipefail and would skip the step).
fuzz_targets_of() {
  local all
  all=$(ninja -C "$1" -t targets all)
  sed -n 's#^\([^/: ][^: ]*/fuzz_[A-Za-z0-9_]*\): .*#\1#p' <<< "$all" | sort -u
}

# Runs the fuzz targets ($2...) of build folder $1 for FUZZ_SECONDS each, up to JOBS at once, each
# from a copy of its seeds in tests/fuzz/corpus/<name>/ (when there are any) with a fixed seed, and
# prints each one's final statistics. Any crash, sanitizer report or broken check fails.
run_fuzzers() {
  local dir=$1 work binary name failed=0 running=0
  shift
  work=$(mktemp -d)
  for binary in "$@"; do
    name=$(basename "$binary")
    mkdir -p "$work/$name.corpus"
    if [ -d "tests/fuzz/corpus/$name" ]; then
      cp tests/fuzz/corpus/"$name"/* "$work/$name.corpus"/
    fi
    (
      status=0
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$dir/$binary" -seed=1 -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 -timeout=10 \
          -rss_limit_mb=4096 -artifact_prefix="$work/$name-" "$work/$name.corpus" > "$work/$name.log" 2>&1 || status=$?
      echo "$status" > "$work/$name.status"
    ) &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
      wait -n || true # judged below, from each one's status
      running=$((running - 1))
    fi
  done
  wait || true
  for binary in "$@"; do
    name=$(basename "$binary")
    if [ "$(cat "$work/$name.status" 2> /dev/null)" = 0 ] && grep -q '^stat::number_of_executed_units' "$work/$name.log"; then
      echo "-- $name: $(grep -E '^Done [0-9]+ runs' "$work/$name.log" || echo 'finished')"
      grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$work/$name.log"
    else
      echo "-- $name: FAILED (exit $(cat "$work/$name.status" 2> /dev/null || echo '?'))"
      tail -n 80 "$work/$name.log"
      failed=1
    fi
  done
  rm -rf "$work"
  return "$failed"
}

stage "fuzzing: the full build's fuzz targets, $FUZZ_SECONDS s each (clang, libFuzzer, ASan+UBSan)"
fuzzers=$(fuzz_targets_of build)
if [ -z "$fuzzers" ]; then
  echo "test.sh: no fuzz targets in build/ (is clang installed? scripts/setup.sh installs it)" >&2
  exit 1
fi
# shellcheck disable=SC2086 # a word list
ninja -C build $fuzzers
# shellcheck disable=SC2086
run_fuzzers build $fuzzers

stage "tests: ThreadSanitizer (threaded, JUCE-free)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRT_WITH_JUCE=OFF -DPRT_BUILD_BENCH=OFF \
  -DPRT_SANITIZE=thread
# Only the threaded test executables (named *_threads) are needed here.
all=$(ninja -C build-tsan -t targets all)
targets=$(sed -n 's/^\(test_[A-Za-z0-9_]*_threads\): .*/\1/p' <<< "$all")
# shellcheck disable=SC2086
cmake --build build-tsan -j "$JOBS" --target $targets
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L threads

if [ "${PRT_SANITIZE_JUCE:-0}" = 1 ]; then
  # The processor as a library under the sanitizers: JUCE's modules compiled once (prt_juce), no
  # plug-in formats, no benchmarks, only the test executables. Every test case is labelled with its
  # executable's name (test_*), so "ctest -L ^test_" runs exactly the ones built.
  sanitizer_config=(-G Ninja -DPRT_WITH_JUCE=ON -DPRT_PLUGIN_FORMATS=OFF -DPRT_BUILD_BENCH=OFF)
  # Left out: the editor's tests need its web view.
  sanitizer_skip='^test_editor$'

  stage "tests: processor and plug-in under AddressSanitizer + UndefinedBehaviorSanitizer (clang)"
  # -O1 and line tables only: the processor tests run the real patch, far too slowly unoptimised.
  # libFuzzer's coverage on every object, so the same build makes the plug-in's fuzz targets.
  cmake -S . -B build-asan-juce "${sanitizer_config[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPRT_SANITIZE=address,undefined -DPRT_FUZZ=ON
  all=$(ninja -C build-asan-juce -t targets all)
  asan_tests=$(sed -n 's/^\(test_[A-Za-z0-9_]*\): phony$/\1/p' <<< "$all" | grep -Ev "$sanitizer_skip" || true)
  juce_fuzzers=$(fuzz_targets_of build-asan-juce | grep '^tests/fuzz/' || true)
  # shellcheck disable=SC2086
  cmake --build build-asan-juce -j "$JOBS" --target $asan_tests $juce_fuzzers
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan-juce --output-on-failure -j "$JOBS" -L '^test_'

  stage "fuzzing: the plug-in's inputs, $FUZZ_SECONDS s each"
  # shellcheck disable=SC2086
  run_fuzzers build-asan-juce $juce_fuzzers

  stage "tests: processor and plug-in threaded tests under ThreadSanitizer"
  cmake -S . -B build-tsan-juce "${sanitizer_config[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DPRT_SANITIZE=thread
  # The executables of the cases labelled "threads" (their other label names the executable).
  listing=$(ctest --test-dir build-asan-juce -N -L threads --show-only=json-v1)
  threaded=$(jq -r '.tests[].properties[]? | select(.name == "LABELS") | .value[]' <<< "$listing" | grep '^test_' | sort -u || true)
  # shellcheck disable=SC2086
  cmake --build build-tsan-juce -j "$JOBS" --target $threaded
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan-juce --output-on-failure -j "$JOBS" -L threads
fi

stage "all configurations passed"
