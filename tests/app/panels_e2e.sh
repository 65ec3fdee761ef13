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

for tool in Xvfb xdotool import convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool not found: end-to-end city choice skipped"
        exit 77
    fi
done
if [ -z "$sim" ] || [ ! -x "$sim" ]; then
    echo "korvane-sim not built: end-to-end city choice skipped"
    exit 77
fi

work=$(mktemp -d)
sim_pid=""
xvfb_pid=""
app_pid=""
cleanup() {
    for pid in "$app_pid" "$sim_pid" "$xvfb_pid"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home"

fail() {
    echo "FAIL: $*"
    echo "--- korvane output:"
    cat "$work/app.txt" 2>/dev/null
    exit 1
}

wait_for_file() {
    for _ in $(seq 600); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

"$sim" --port-file "$work/port" --time 2024-03-12T08:30:00 "$demo" >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for_file "$work/port" || { cat "$work/sim.log"; fail "the simulator did not start"; }
port=$(cat "$work/port")

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for_file "$work/display" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(cat "$work/display")"

env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u KVN_NETWORK -u KVN_SEARCH -u KVN_START_ZOOM -u KVN_RECORD \
    -u KVN_DEBUG -u KVN_WAIT \
    HOME="$work/home" \
    KVN_CATALOG_URL="http://127.0.0.1:$port/api/datasets" \
    KVN_TILE_URL="http://127.0.0.1:$port/tiles/{z}/{x}/{y}.png" \
    "$korvane" >"$work/app.txt" 2>&1 &
app_pid=$!

window=$(timeout 30 xdotool search --sync --name '^Korvane$' | head -n 1)
[ -n "$window" ] || fail "no window"
# The picker lists the catalog once it has arrived; the search field has the keyboard focus by itself.
sleep 3
xdotool windowfocus --sync "$window"
xdotool type --delay 60 "TAMPA"
sleep 0.5
# Held over a few frames: the toolkit reads key states once per frame.
xdotool keydown Return
sleep 0.3
xdotool keyup Return
# Timetable, paths and a first poll of the chosen network.
sleep 8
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
