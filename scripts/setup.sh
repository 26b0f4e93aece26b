#!/usr/bin/env bash
# Installs every Debian package the project needs (on a fresh Debian 12 machine) and builds
# everything into build/. Safe to run again: installed packages are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  juce-modules-source juce-tools juce-modules-source-data
  nlohmann-json3-dev libkissfft-dev libfftw3-dev libzita-convolver-dev libconcurrentqueue-dev libreaderwriterqueue-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmysofa-dev libmysofa1 libsamplerate0-dev libsoxr-dev gnuplot-nox
  lilv-utils jalv jackd2 jack-tools xvfb
  chromium fonts-league-spartan fonts-3270 woff2 woff-tools
  libcpp-httplib-dev libgtk-3-dev libwebkit2gtk-4.0-dev twm x11-apps
  # tests/editor/measure-idle-editor.sh: its screenshot of the editor as a PNG
  imagemagick
  # scripts/test.sh: the sanitizer and fuzzing configuration (clang, libFuzzer), its test listing
  clang libclang-rt-14-dev jq
)
# Node and npm for the page's packages and the browser tests; a machine may have them from
# elsewhere already (Debian's npm would then conflict).
command -v node > /dev/null || PACKAGES+=(nodejs)
command -v npm > /dev/null || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: the page's tween library and the browser test driver (package-lock.json pins them).
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund
fi

JOBS=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRT_WITH_JUCE=ON -DPRT_SANITIZE=
cmake --build build -j "$JOBS"
