#!/usr/bin/env bash
# End-to-end city choice: korvane on its own X server against korvane-sim on 127.0.0.1; a city name is
# typed into the picker and Enter pressed, then the screen is captured and the saved choice checked.
# Usage: panels_e2e.sh KORVANE SIM DEMO_DIR OUT_PNG
# Exit 77 (skipped) only when Xvfb, xdotool, ImageMagick or the simulator is missing.
set -uo pipefail

korvane=$1
sim=$2
demo=$3
out=$4

source "$(dirname "$0")/e2e_lib.sh"
archive=$demo
e2e_need "end-to-end city choice" Xvfb xdotool import convert
mkdir -p "$work/home"

lines_so_far() {
    wc -l <"$work/err.txt"
}
# The note under the status line is gone: the timetable is in.
timetable_in() {
    [ "$(grep '^horaires : ' "$work/err.txt" | tail -n 1)" = "horaires : (rien)" ]
}

start_sim
start_xvfb

# With KVN_DEBUG, what the panels show is printed as it changes.
start_korvane "$korvane"

window=$(timeout 30 xdotool search --sync --name '^Korvane$' | head -n 1)
[ -n "$window" ] || fail "no window"
# The catalog is in once the default network's vehicles are; the search field has the keyboard focus by
# itself.
wait_for_line '^[0-9]* véhicules, ' || fail "no first poll of the default network"
xdotool windowfocus --sync "$window"
xdotool type --delay 60 "TAMPA"
sleep 0.5
# Held over a few frames: the toolkit reads key states once per frame.
xdotool keydown Return
sleep 0.3
xdotool keyup Return
wait_for_line '^liste des villes : (rien)$' || fail "Return did not choose a network: the picker is still open"
# A first poll of the chosen network (those of the previous one are dropped once it is left), and its
# timetable in: the note under the status line, which the frame that closed the picker set to the
# loading text unless the timetable was already in, is gone.
wait_for_line '^[1-9][0-9]* véhicules, ' "$(lines_so_far)" || fail "no first poll of the chosen network"
for _ in $(seq 600); do
    timetable_in && break
    sleep 0.1
done
timetable_in || fail "the chosen network's timetable did not load"
sleep 1
mkdir -p "$(dirname "$out")"
import -window root -crop 1280x800+0+0 +repage "$out" || fail "no capture"

# Pixel checks on the side panel (x below 340): the picker button now invites to choose a city (accent
# fill), the mode chips are on (light accent fill), and the lines list has rows with coloured badges.
column() {
    convert "$out" -crop "$1" +repage txt:- 2>/dev/null | tail -n +2
}
button=$(column 1x120+40+150)
chips=$(column 300x80+16+240)
badges=$(column 1x360+30+420)
grep -qi '#1A73E8' <<<"$button" || fail "no accent 'Choisir la ville' button: the picker is still open"
grep -qi '#E8F0FE' <<<"$chips" || fail "no mode chip turned on"
white=$(grep -ci '#FFFFFF' <<<"$badges")
[ "$white" -lt 300 ] || fail "no line badges in the lines list"

# The choice is saved with the settings (every 30 seconds).
settings="$work/home/.local/share/Korvane"
for _ in $(seq 45); do
    if grep -rqs '"network":"hart-tampa"' "$settings"; then
        echo "ok: HART Tampa chosen by typing, capture in $out"
        exit 0
    fi
    sleep 1
done
fail "the chosen network was not saved"
