#!/usr/bin/env bash
# Measures the CPU the plug-in uses with its editor open and idle: the Standalone build under
# Xvfb (with twm as window manager), its web-view helper and WebKit's processes included. Prints
# each process's share and the total as a percentage of one core, per interval, then the best,
# median and worst interval; keeps a screenshot of the display. A measurement, not a test.
#
#   tests/editor/measure-idle-editor.sh [BUILD_DIR] [SECONDS_PER_INTERVAL] [INTERVALS]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
intervals=${3:-3}
app="$build/plugin/BrellumZodorod_artefacts/RelWithDebInfo/Standalone/Brellum ZODOROD"
[ -x "$app" ] || app=$(find "$build/plugin/BrellumZodorod_artefacts" -path '*Standalone/Brellum ZODOROD' -type f | head -n 1)
[ -x "$app" ] || { echo "no Standalone build under $build" >&2; exit 1; }
artefacts=${PRT_ARTEFACTS:-$build/test-artefacts}
mkdir -p "$artefacts"
work=$(mktemp -d)

pids=()
cleanup() {
  # Only what this script started, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the pipe.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
# Close the pipe: its reader ends, and the clean-up's wait does not wait for it forever.
exec 3>&-
twm > /dev/null 2>&1 &
pids+=($!)
sleep 1

# A private configuration and data folder, so the user's settings are neither read nor changed.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"
"$app" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

# The processes of the plug-in: the app and all its descendants.
family() {
  local list=("$1") i=0
  while [ $i -lt ${#list[@]} ]; do
    for child in $(ps -o pid= --ppid "${list[i]}" 2> /dev/null); do list+=("$child"); done
    i=$((i + 1))
  done
  echo "${list[@]}"
}
ticks() { # utime + stime of one process, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2> /dev/null || echo 0
}
name() { tr -d '\n' < "/proc/$1/comm" 2> /dev/null || echo '?'; }

# Let the page load and settle.
for _ in $(seq 200); do
  [ -n "$(ps -o pid= --ppid "$app_pid" 2> /dev/null)" ] && break
  sleep 0.1
done
sleep 15
xwd -root -silent > "$artefacts/standalone-editor.xwd"
# ImageMagick (Debian's imagemagick) turns it into a PNG; without it the X window dump stays.
if convert "$artefacts/standalone-editor.xwd" "$artefacts/standalone-editor.png" 2> /dev/null; then
  rm "$artefacts/standalone-editor.xwd"
  echo "screenshot: $artefacts/standalone-editor.png"
else
  echo "screenshot: $artefacts/standalone-editor.xwd"
fi

hz=$(getconf CLK_TCK)
totals=()
for n in $(seq "$intervals"); do
  procs=$(family "$app_pid")
  declare -A before=()
  for p in $procs; do before[$p]=$(ticks "$p"); done
  start=$(date +%s.%N)
  sleep "$seconds"
  end=$(date +%s.%N)
  total=0
  line=""
  for p in $procs; do
    used=$(( $(ticks "$p") - ${before[$p]} ))
    total=$((total + used))
    line+=$(awk -v u="$used" -v hz="$hz" -v s="$start" -v e="$end" -v n="$(name "$p")" \
      'BEGIN { printf "  %s %.2f %%", n, 100 * u / hz / (e - s) }')
  done
  pct=$(awk -v u="$total" -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", 100 * u / hz / (e - s) }')
  totals+=("$pct")
  echo "interval $n (${seconds} s): total $pct % of one core;$line"
  unset before
done
printf '%s\n' "${totals[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "best / median / worst: %.2f / %.2f / %.2f %% of one core\n", v[1], v[int((NR + 1) / 2)], v[NR] }'
