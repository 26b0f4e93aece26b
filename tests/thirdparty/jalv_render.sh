#!/usr/bin/env bash
# jalv_render.sh BUNDLE PLUGIN_URI BRMHOST WAVTOOL STATETOOL WORKDIR
#
# Renders stereo noise through the built LV2 bundle in jalv, a third-party LV2 host, on a JACK
# server of its own (dummy driver: no sound card, no real-time rights), and checks the binaural
# image in the recorded ears.
#
# The LV2 plug-in always has 32 inputs. Loaded as it is, without a state, it must play what comes
# in on its first inputs (the default layout for 32 channels). Then layouts come in with saved
# states that jalv restores (jalv -l), the way a host restores a session, so a routing taken from
# the state must show in the ears.
#
# Exits 77 (the test's skip code) when jalv or JACK's tools are not installed.
set -u

bundle=$1 uri=$2 brmhost=$3 wavtool=$4 statetool=$5 work=$6

missing=()
for tool in jalv jackd jack_wait jack_lsp jack-play jack-record timeout mkfifo; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: not installed: ${missing[*]} (Debian packages jalv, jackd2, jack-tools)"
  exit 77
fi
if [ ! -f "$bundle/manifest.ttl" ]; then
  echo "FAIL: no LV2 bundle at '$bundle'"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# A server of our own, so parallel runs and a user's JACK are left alone; clients never start
# one by themselves (it would outlive the test).
export JACK_DEFAULT_SERVER="prt-jalv-$$-$RANDOM"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
# Only this bundle on the LV2 path.
export LV2_PATH
LV2_PATH=$(dirname "$bundle")

# stop PID: TERM, then KILL if it is still there after a grace period (jalv with this many
# ports hangs in jack_client_close on jackd 1.9.21).
stop() {
  kill "$1" 2> /dev/null || return 0
  local t
  for ((t = 0; t < 20; t++)); do
    kill -0 "$1" 2> /dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2> /dev/null
  wait "$1" 2> /dev/null
  return 0
}

# Background processes, stopped newest first on every exit.
pids=()
stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop "${pids[$i]}"
  done
  pids=()
}
trap stop_all EXIT
trap 'echo "FAIL: interrupted (time limit)"; exit 1' TERM INT
# The whole run is bounded even if something hangs.
(
  sleep 100 &
  trap 'kill $!; wait; exit' TERM
  wait $!
  kill -TERM $$
) > /dev/null 2>&1 &
pids+=($!)

fail() {
  echo "FAIL: $*"
  local log
  for log in jackd.log *jalv.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
  exit 1
}

# step TIMEOUT COMMAND...: a bounded command in the foreground.
step() {
  local limit=$1
  shift
  timeout -k 2 "$limit" "$@" || fail "'$*' exited with $?"
}

# start_jalv NAME [STATE_DIR]: the plug-in as JACK client "brm", with the state restored when one
# is given. No GUI;
# jalv's console quits at the end of its input, so its input is a pipe that stays open (jalv
# holds the write end itself) and it runs until it is stopped.
start_jalv() {
  rm -f console
  mkfifo console
  exec 3<> console
  local restore=()
  if [ -n "${2:-}" ]; then restore=(-l "$2"); else restore=("$uri"); fi
  jalv -x -n brm "${restore[@]}" <&3 > "$1-jalv.log" 2>&1 &
  jalv_pid=$!
  pids+=("$jalv_pid")
  exec 3>&-
  local i
  for ((i = 0; i < 100; i++)); do
    jack_lsp 2> /dev/null | grep -qx 'brm:audio_out_2' && break
    kill -0 "$jalv_pid" 2> /dev/null || fail "jalv exited before its ports appeared"
    sleep 0.2
  done
  jack_lsp 2> /dev/null | grep -qx 'brm:audio_in_32' || fail "jalv's client 'brm' has no port audio_in_32"
}

stop_jalv() {
  stop "$jalv_pid"
  unset 'pids[-1]'
  # A state the plug-in refused shows only in its messages.
  grep -i "not restored\|refused\|error" "$1-jalv.log" && fail "the plug-in in jalv reported an error"
  return 0
}

# render IN OUT: plays IN into inputs 1 and 2 and records outputs 1 and 2 meanwhile.
render() {
  jack-record -n 2 -p 'brm:audio_out_%d' -t 3 "$2" > "$2.log" 2>&1 &
  local recorder=$! i
  pids+=("$recorder")
  for ((i = 0; i < 50; i++)); do
    # Both outputs connected: jack_lsp -c lists each connection indented under its port.
    [ "$(jack_lsp -c brm:audio_out_ 2> /dev/null | grep -c '^ .*jack-record')" -ge 2 ] && break
    sleep 0.1
  done
  ((i < 50)) || fail "jack-record did not connect to brm's outputs"
  JACK_PLAY_CONNECT_TO='brm:audio_in_%d' step 15 jack-play "$1" > "$1.play.log" 2>&1
  wait "$recorder" || fail "jack-record exited with $? for $2"
  unset 'pids[-1]'
  [ -s "$2" ] || fail "jack-record wrote no $2"
}

# Noise on input 1 only and on input 2 only, and a base state saved by our own host (so it holds
# the current patch preset).
step 10 "$wavtool" make left.wav 2 2 48000 1
step 10 "$wavtool" make right.wav 2 2 48000 2
step 30 "$brmhost" left.wav host-left.wav --save-state base.state > brmhost.log 2>&1

jackd --no-realtime --timeout 5000 -d dummy -r 48000 -p 512 > jackd.log 2>&1 &
pids+=($!)
step 10 jack_wait --wait --timeout 8 > jack_wait.log 2>&1

# name | page layout state (none: no state, the default buses as loaded) | dB | input file:ear
# that must be louder by that many dB, ...
# The default layout for 32 inputs puts input 1 slightly left of centre (5.6 degrees) and input 2
# as far right, so their ears differ by about 2 dB only; the stereo layout puts input 1 at 30
# degrees left; routing [1,0] takes the speakers' inputs the other way round.
stereo='"states":[1,1],"gains":[1,1],"highCutFrequency":[-1,-1],"coordinates":[30,0,-30,0]'
cases=(
  "default||1|left.wav:left right.wav:right"
  "stereo|{\"routing\":[0,1],$stereo}|3|left.wav:left right.wav:right"
  "swapped|{\"routing\":[1,0],$stereo}|3|left.wav:right"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name layout decibels checks <<< "$entry"
  if [ -n "$layout" ]; then
    step 10 "$statetool" base.state "$layout" "$uri" "$name-state"
    start_jalv "$name" "$name-state"
  else
    start_jalv "$name"
  fi
  for check in $checks; do
    render "${check%%:*}" "$name-${check%%:*}"
  done
  stop_jalv "$name"
  for check in $checks; do
    out="$name-${check%%:*}"
    echo -n "$name, ${check%%:*}: "
    # Not silent, and that ear louder.
    timeout 10 "$wavtool" louder "$out" "${check##*:}" "$decibels" || fail "$out: not louder in the ${check##*:} ear"
  done
done
echo "PASS: jalv played the plug-in as loaded, restored the layout states and rendered every file"
