#!/usr/bin/env bash
# End-to-end key taps shorter than a frame: korvane on its own X server against korvane-sim on 127.0.0.1,
# with the default network's vehicles moving on the map. Into the picker's search field, which has the
# focus by itself, "TAMPAXXX" is typed, then three BackSpace taps and one Return tap are sent, each
# press and its release together, so every tap is shorter than a frame. Only if every tap is seen does the
# search read "TAMPA" when Return chooses its first network; SIGTERM then saves the choice. The typed
# letters wait behind the keys before them, so they too keep their order.
# Usage: keys_e2e.sh KORVANE SIM DEMO_DIR
# Exit 77 (skipped) only when Xvfb, xdotool or the simulator is missing.
set -uo pipefail

korvane=$1
sim=$2
archive=$3

source "$(dirname "$0")/e2e_lib.sh"
e2e_need "end-to-end key taps" Xvfb xdotool
mkdir -p "$work/home"

start_sim
start_xvfb

start_korvane "$korvane"

window=$(timeout 30 xdotool search --sync --name '^Korvane$' | head -n 1)
[ -n "$window" ] || fail "no window"
# The default network's first poll: its vehicles now move on the map, a frame every refresh.
wait_for_line ' véhicules, '
grep -q '^[1-9][0-9]* véhicules, [1-9]' "$work/err.txt" || fail "no moving vehicles before the taps"
# Once the default network's timetable is in, Ctrl+F focuses the picker's field, so the taps never race
# the loading.
wait_for_line '^horaires : (rien)$'
xdotool windowfocus --sync "$window"
xdotool key --delay 60 ctrl+f
sleep 0.5
xdotool type --delay 40 "TAMPAXXX"
sleep 0.5
# Each tap is a press and its release at once, 30 ms after the previous one: apart enough that the X
# client library does not take a release and the next press of the same key for auto-repeat (20 ms).
xdotool key --delay 30 BackSpace BackSpace BackSpace Return
# On a busy machine frames come slowly and the taps wait their turn, two frames each: wait for Return's
# choice to close the picker, or for long enough to be sure a tap was lost.
wait_for_line '^liste des villes : (rien)$'

kill -TERM "$app_pid"
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
settings="$work/home/.local/share/Korvane/settings.json"
grep -q '"network":"hart-tampa"' "$settings" ||
    fail "a tap was lost: the saved network is not HART Tampa: $(cat "$settings" 2>/dev/null)"
echo "ok: four taps shorter than a frame, all seen"
