#!/usr/bin/env bash
# End-to-end map checks: korvane under Xvfb against korvane-sim on 127.0.0.1. A first capture must show
# tiles and the tram markers in their line colour; a second run scrolls in on a tram found in the first
# capture and clicks it, and its capture must show the vehicle card and the tram's route.
# Usage: map_e2e.sh KORVANE SIM CAPTURE_CHECK ARCHIVE
# Exit 77 (skipped) only when Xvfb, xdotool or the simulator is missing. With KVN_E2E_KEEP=DIR the two
# captures are kept in DIR for a person to look at.
set -uo pipefail

korvane=$1
sim=$2
check=$3
archive=$4

source "$(dirname "$0")/e2e_lib.sh"
e2e_need "map end-to-end" Xvfb xdotool import

# Tram A of the demo network and the map background.
tram="173 38 36"
background="242 239 233"
map_area="340 0 1280 800"
sim_time=2024-03-12T08:30:00

e2e_cleanup_hook() {
    if [ -n "${KVN_E2E_KEEP:-}" ]; then
        mkdir -p "$KVN_E2E_KEEP" && cp "$work"/*.png "$KVN_E2E_KEEP"/ 2>/dev/null
    fi
}

fail() {
    echo "FAIL: $*"
    echo "--- korvane stderr:"
    cat "$work"/err*.txt 2>/dev/null
    exit 1
}

# Runs the given command with korvane's environment; a fresh home each run, so nothing is cached.
with_env() {
    rm -rf "$work/home"
    mkdir -p "$work/home"
    korvane_env "$@"
}

# 1. A plain capture after 10 s.
start_sim
with_env KVN_WAIT=10 timeout 60 "$own_x" "$korvane" --screenshot "$work/plain.png" \
    >"$work/out1.txt" 2>"$work/err1.txt"
[ $? -eq 0 ] || fail "first capture: exit status not 0"
stop_sim
[ -f "$work/plain.png" ] || fail "no first capture"

# Tiles: most of the map area is not the bare background colour.
other=$("$check" "$work/plain.png" other $background $map_area) || fail "cannot read the first capture"
[ "$other" -gt 100000 ] || fail "only $other map pixels differ from the background: no tiles"
# Markers: tram A is drawn in its line colour, on the map and not on the side panel.
tram_px=$("$check" "$work/plain.png" count $tram $map_area)
[ "$tram_px" -ge 40 ] || fail "only $tram_px pixels in tram A's colour on the map"
panel_px=$("$check" "$work/plain.png" count $tram 0 0 340 800)
[ "$panel_px" -eq 0 ] || fail "tram A's colour on the side panel"
# Away from the overlays: buttons at the top right, legend, banner and attribution at the bottom.
read -r tx ty density < <("$check" "$work/plain.png" densest $tram 360 20 1200 730)
[ "$tx" -ge 0 ] || fail "no tram marker away from the overlays"
echo "tram marker at $tx,$ty ($density pixels around it); $other map pixels from tiles and markers"

# 2. The same start, then scroll in on that tram and click it.
start_sim
with_env KVN_WAIT=18 timeout 60 "$own_x" \
    bash -c '
        "$0" --screenshot "$1" &
        pid=$!
        wid=$(xdotool search --sync --name "^Korvane$" | head -1)
        sleep 9.5
        xdotool mousemove --window "$wid" "$2" "$3"
        sleep 0.3
        for _ in 1 2 3 4 5; do xdotool click --window "$wid" 4; sleep 0.05; done
        sleep 0.8
        # The tram kept moving while the map zoomed in, by how much depends on how busy the machine is:
        # look at the window again, as a person would, and click where the tram is now.
        x=$2
        y=$3
        if import -window root -crop 1280x800+0+0 +repage "$5/zoomed.png" 2>/dev/null &&
            read -r nx ny _ < <("$4" "$5/zoomed.png" densest '"$tram"' 360 20 1200 730) &&
            [ "$nx" -ge 0 ]; then
            x=$nx
            y=$ny
        fi
        xdotool mousemove --window "$wid" "$x" "$y"
        sleep 0.1
        xdotool click --window "$wid" 1
        wait "$pid"
    ' "$korvane" "$work/clicked.png" "$tx" "$ty" "$check" "$work" >"$work/out2.txt" 2>"$work/err2.txt"
[ $? -eq 0 ] || fail "second capture: exit status not 0"
stop_sim
[ -f "$work/clicked.png" ] || fail "no second capture"

# The card: a white box at the top-left corner of the map area.
card_white=$("$check" "$work/clicked.png" count 255 255 255 362 22 670 34)
[ "$card_white" -ge 2400 ] || fail "no vehicle card ($card_white white pixels where it belongs)"
# The route: a long line in tram A's colour, much more of it than the markers alone.
route_px=$("$check" "$work/clicked.png" count $tram $map_area)
[ "$route_px" -ge 1500 ] || fail "no route drawn: $route_px pixels in tram A's colour"
echo "ok: card and route shown ($card_white card pixels, $route_px route pixels)"
exit 0
