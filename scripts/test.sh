#!/usr/bin/env bash
# Runs every test configuration: the full build and its tests; the renderer's tests on its second
# FFT backend; every libFuzzer target of the full build for a while; every test but the editor's
# under AddressSanitizer+UndefinedBehaviorSanitizer (clang), with the plug-in's inputs fuzzed in
# the same build; the threaded tests under ThreadSanitizer (see README, "Build configurations").
# PRT_SANITIZE_JUCE=0 leaves the processor and plug-in out of the sanitizer builds on a local run.
# Sets up and builds first, so it works on a fresh machine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
started=$SECONDS
stage() { echo "== $* (at $((SECONDS - started)) s)"; }

scripts/setup.sh

stage "tests: full build"
ctest --test-dir build --no-tests=error --output-on-failure -j "$JOBS"

# The renderer's tests once more on the other transform backend (kissfft; the main build uses
# FFTW): their figures must hold on both.
stage "tests: renderer on the kissfft backend"
cmake -S . -B build-kissfft -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRT_WITH_JUCE=OFF -DPRT_BUILD_BENCH=OFF \
  -DPRT_FFT_BACKEND=kissfft
cmake --build build-kissfft -j "$JOBS" --target test_castor test_zef
ctest --test-dir build-kissfft --no-tests=error --output-on-failure -j "$JOBS" -R '^(Castor|Zef)'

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

# The sanitizer builds: one configuration each, clang for ASan (libFuzzer's coverage too), JUCE's
# modules compiled once in it, no plug-in formats, no benchmarks, only the test executables (not
# the editor's: they need its web view); they take the full build's HRIR sets instead of running
# the generator under the sanitizer. Every test case is labelled with its executable's name, so
# "ctest -L" runs exactly the ones built.
if [ "${PRT_SANITIZE_JUCE:-1}" = 1 ]; then with_juce=ON; else with_juce=OFF; fi
sanitizer_config=(-G Ninja -DPRT_WITH_JUCE=$with_juce -DPRT_PLUGIN_FORMATS=OFF -DPRT_BUILD_BENCH=OFF
  -DPRT_HRIR_DIR="$PWD/build/resources/hrir")
# A ctest label expression for exactly the executables of a list.
labels_of() { echo "^($(paste -sd '|' <<< "$1"))\$"; }

stage "tests: AddressSanitizer + UndefinedBehaviorSanitizer (clang; JUCE $with_juce)"
# -O1 and line tables only: the processor tests run the real patch, far too slowly unoptimised.
cmake -S . -B build-asan-juce "${sanitizer_config[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPRT_SANITIZE=address,undefined -DPRT_FUZZ=ON
all=$(ninja -C build-asan-juce -t targets all)
asan_tests=$(sed -n 's/^\(test_[A-Za-z0-9_]*\): phony$/\1/p' <<< "$all" | grep -vx test_editor || true)
plugin_fuzzers=$(fuzz_targets_of build-asan-juce | grep '^tests/fuzz/' || true)
if [ -z "$asan_tests" ]; then
  echo "test.sh: no test executables in build-asan-juce/" >&2
  exit 1
fi
if [ "$with_juce" = ON ] && [ -z "$plugin_fuzzers" ]; then
  echo "test.sh: no plug-in fuzz targets in build-asan-juce/" >&2
  exit 1
fi
# shellcheck disable=SC2086
cmake --build build-asan-juce -j "$JOBS" --target $asan_tests $plugin_fuzzers
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan-juce --no-tests=error --output-on-failure -j "$JOBS" -L "$(labels_of "$asan_tests")"

if [ -n "$plugin_fuzzers" ]; then
  stage "fuzzing: the plug-in's inputs, $FUZZ_SECONDS s each"
  # shellcheck disable=SC2086
  run_fuzzers build-asan-juce $plugin_fuzzers
fi

stage "tests: ThreadSanitizer (threaded; JUCE $with_juce)"
cmake -S . -B build-tsan-juce "${sanitizer_config[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DPRT_SANITIZE=thread
# The executables of the cases labelled "threads" (their other label names the executable).
listing=$(ctest --test-dir build-asan-juce -N -L threads --show-only=json-v1)
threaded=$(jq -r '.tests[].properties[]? | select(.name == "LABELS") | .value[]' <<< "$listing" | grep '^test_' | sort -u || true)
if [ -z "$threaded" ]; then
  echo "test.sh: no test labelled \"threads\" in build-asan-juce/" >&2
  exit 1
fi
# shellcheck disable=SC2086
cmake --build build-tsan-juce -j "$JOBS" --target $threaded
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan-juce --no-tests=error --output-on-failure -j "$JOBS" -L "$(labels_of "$threaded")"

stage "all configurations passed"
