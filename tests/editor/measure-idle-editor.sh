#!/usr/bin/env bash
# Measures the CPU the plug-in uses with its editor open and idle: the Standalone build under
# Xvfb (with twm as window manager), its web-view helper and WebKit's processes included. Next to
# it, on a display of its own and over the same intervals, one empty JUCE window of the editor's
# size (tests/editor/empty_window.cpp, built here if missing): the floor that JUCE's own
# per-window work sets for any JUCE window. Prints each process's share and the totals as a
# percentage of one core, per interval, then the best, median and worst interval of the plug-in,
# of the empty window and of their difference, and the machine's load average; keeps a
# screenshot of the editor. A measurement, not a test.
#
#   tests/editor/measure-idle-editor.sh [BUILD_DIR] [SECONDS_PER_INTERVAL] [INTERVALS]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
intervals=${3:-5}
app="$build/plugin/BrellumZodorod_artefacts/RelWithDebInfo/Standalone/Brellum ZODOROD"
[ -x "$app" ] || app=$(find "$build/plugin/BrellumZodorod_artefacts" -path '*Standalone/Brellum ZODOROD' -type f | head -n 1)
[ -x "$app" ] || { echo "no Standalone build under $build" >&2; exit 1; }
empty="$build/tests/editor/empty-window"
if [ ! -x "$empty" ]; then
  cmake --build "$build" --target ov_empty_window > /dev/null || { echo "could not build $empty" >&2; exit 1; }
fi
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

# A display of our own with a window manager: Xvfb picks a free number and writes it to the pipe.
# Sets `display`.
start_display() {
  local file="$work/display.$1"
  exec 3> >(cat > "$file")
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp > "$work/xvfb.$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$file" ] && break; sleep 0.1; done
  display=":$(cat "$file")"
  # Close the pipe: its reader ends, and the clean-up's wait does not wait for it forever.
  exec 3>&-
  DISPLAY=$display twm > /dev/null 2>&1 &
  pids+=($!)
}
start_display editor
editor_display=$display
start_display empty
empty_display=$display
sleep 1

# A private configuration and data folder, so the user's settings are neither read nor changed.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"
DISPLAY=$editor_display "$app" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
DISPLAY=$empty_display "$empty" > "$work/empty.log" 2>&1 &
empty_pid=$!
pids+=($empty_pid)

# The processes of a program: it and all its descendants.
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
load() { cut -d ' ' -f 1-3 /proc/loadavg; }

# Let the page load and settle.
for _ in $(seq 200); do
  [ -n "$(ps -o pid= --ppid "$app_pid" 2> /dev/null)" ] && break
  sleep 0.1
done
sleep 15
DISPLAY=$editor_display xwd -root -silent > "$artefacts/standalone-editor.xwd"
# ImageMagick (Debian's imagemagick) turns it into a PNG; without it the X window dump stays.
if convert "$artefacts/standalone-editor.xwd" "$artefacts/standalone-editor.png" 2> /dev/null; then
  rm "$artefacts/standalone-editor.xwd"
  echo "screenshot: $artefacts/standalone-editor.png"
else
  echo "screenshot: $artefacts/standalone-editor.xwd"
fi

hz=$(getconf CLK_TCK)
percent() { awk -v u="$1" -v hz="$hz" -v s="$2" -v e="$3" 'BEGIN { printf "%.2f", 100 * u / hz / (e - s) }'; }
load_before=$(load)
plugin=()
floor=()
difference=()
for n in $(seq "$intervals"); do
  procs="$(family "$app_pid") $empty_pid"
  declare -A before=()
  for p in $procs; do before[$p]=$(ticks "$p"); done
  start=$(date +%s.%N)
  sleep "$seconds"
  end=$(date +%s.%N)
  total=0
  line=""
  for p in $procs; do
    used=$(( $(ticks "$p") - ${before[$p]} ))
    if [ "$p" = "$empty_pid" ]; then
      empty_used=$used
      continue
    fi
    total=$((total + used))
    line+="  $(name "$p") $(percent "$used" "$start" "$end") %"
  done
  pct=$(percent "$total" "$start" "$end")
  empty_pct=$(percent "$empty_used" "$start" "$end")
  plugin+=("$pct")
  floor+=("$empty_pct")
  difference+=("$(awk -v a="$pct" -v b="$empty_pct" 'BEGIN { printf "%.2f", a - b }')")
  echo "interval $n (${seconds} s): plug-in $pct % of one core;$line; empty JUCE window $empty_pct %"
  unset before
done
summary() {
  printf '%s\n' "${@:2}" | sort -n | awk -v what="$1" '{ v[NR] = $1 } END {
    printf "%s best / median / worst: %.2f / %.2f / %.2f %% of one core\n", what, v[1], v[int((NR + 1) / 2)], v[NR] }'
}
summary "plug-in (editor open, idle):" "${plugin[@]}"
summary "empty JUCE window:" "${floor[@]}"
summary "difference, interval by interval:" "${difference[@]}"
echo "load average (1, 5, 15 min) before: $load_before; after: $(load); $(getconf _NPROCESSORS_ONLN) cores"
