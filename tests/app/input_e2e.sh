#!/usr/bin/env bash
# End-to-end keyboard and pointer use: korvane on its own X server with a French (AZERTY) keyboard layout,
# against korvane-sim on 127.0.0.1, driven by real key and pointer events. The window's debug trace says
# what it showed: the picker closed by Escape, the help opened by "?", a vehicle chosen by Tab and followed
# by "f", the keys standing where a US keyboard has "0" and "/" (here "à" and "!") doing nothing, "0"
# (Shift+à) framing everything, which ends following, "/" (Shift+:) reopening the picker, Escape closing
# the card before the picker, and a click made while the pointer still moves, which opens the card of the
# tram under it without moving the map.
# Usage: input_e2e.sh KORVANE SIM CAPTURE_CHECK ARCHIVE
# Exit 77 (skipped) only when Xvfb, xdotool, setxkbmap, ImageMagick or the simulator is missing. With
# KVN_E2E_KEEP=DIR the captures are kept in DIR for a person to look at.
set -uo pipefail

korvane=$1
sim=$2
check=$3
archive=$4

source "$(dirname "$0")/e2e_lib.sh"
e2e_need "input end-to-end" Xvfb xdotool setxkbmap import

tram="173 38 36"
e2e_cleanup_hook() {
    if [ -n "${KVN_E2E_KEEP:-}" ]; then
        mkdir -p "$KVN_E2E_KEEP" && cp "$work"/*.png "$KVN_E2E_KEEP"/ 2>/dev/null
    fi
}

# wait_shown PATTERN [SECONDS]: waits until the debug trace has a line matching PATTERN after the mark.
mark=0
wait_shown() {
    for _ in $(seq $((${2:-20} * 10))); do
        tail -n +$((mark + 1)) "$work/err.txt" | grep -q -E "$1" && return 0
        sleep 0.1
    done
    fail "never shown: $1"
}
set_mark() { mark=$(wc -l <"$work/err.txt"); }

# A key held over a few frames: the toolkit reads key states once per frame.
press() {
    xdotool keydown "$1"
    sleep 0.3
    xdotool keyup "$1"
}

capture() {
    import -window root -crop 1280x800+0+0 +repage "$work/$1" || fail "no capture $1"
}

start_sim
# Without -noreset the server would go back to its first keymap as soon as setxkbmap disconnects.
start_xvfb -noreset
setxkbmap fr || fail "no French keyboard layout"
setxkbmap -query | grep -q '^layout: *fr$' || fail "the French layout did not take"

mkdir -p "$work/home"
korvane_env KVN_DEBUG=1 "$korvane" >"$work/out.txt" 2>"$work/err.txt" &
app_pid=$!
window=$(timeout 30 xdotool search --sync --name '^Korvane$' | head -n 1)
[ -n "$window" ] || fail "no window"
xdotool windowfocus --sync "$window"

# No network restored: the picker is open over the default network, whose vehicles arrive.
wait_shown '^liste des villes : Choisir la ville' 30
wait_shown '^bandeau : EN DIRECT · positions reçues' 30
sleep 2

set_mark
press Escape
wait_shown '^liste des villes : \(rien\)'
xdotool type --delay 80 '?'  # Shift and the comma key on AZERTY
wait_shown '^aide : Raccourcis clavier'
sleep 0.3
capture help.png
press Escape
wait_shown '^aide : \(rien\)'

set_mark
press Tab
wait_shown '^fiche : [^(]'
xdotool type --delay 80 'f'
wait_shown '^suivi : Suivi en cours'
sleep 3
capture follow.png
# The keys where a US keyboard has "0" and "/" type "à" and "!" here: neither is a shortcut, so following
# goes on and the picker stays closed.
set_mark
xdotool type --delay 80 'à!'
sleep 1
tail -n +$((mark + 1)) "$work/err.txt" | grep -q -E '^(suivi : \(rien\)|liste des villes : Choisir)' &&
    fail "a key was taken for the shortcut of its place on a US keyboard"
xdotool type --delay 80 '0'  # Shift and the à key on AZERTY
wait_shown '^suivi : \(rien\)'
xdotool type --delay 80 '/'  # Shift and the colon key on AZERTY
wait_shown '^liste des villes : Choisir la ville'
set_mark
press Escape  # the card first, then the picker
wait_shown '^fiche : \(rien\)'
tail -n +$((mark + 1)) "$work/err.txt" | grep -q '^liste des villes : \(rien\)' && fail "Escape closed the picker before the card"
press Escape
wait_shown '^liste des villes : \(rien\)'

# A click while the pointer still moves: the press arrives together with a 40 x 30 movement, and the
# pointer goes on moving by less than 4 points before the release.
sleep 1
capture before-click.png
read -r tx ty density < <("$check" "$work/before-click.png" densest $tram 700 160 1180 700)
[ "${tx:--1}" -ge 0 ] || fail "no tram marker to click"
set_mark
xdotool mousemove $((tx - 40)) $((ty - 30))
sleep 0.5
xdotool mousemove "$tx" "$ty" mousedown 1 mousemove $((tx + 2)) $((ty + 1)) sleep 0.05 mousemove $((tx + 3)) "$ty" \
    mouseup 1
wait_shown '^fiche : [^(]'
sleep 0.5
if tail -n +$((mark + 1)) "$work/err.txt" | grep -q '^carte : glissée'; then
    fail "the click at $tx,$ty moved the map"
fi
capture clicked.png

# A real drag does move it.
set_mark
xdotool mousemove 900 650 mousedown 1
for i in 1 2 3 4 5 6; do
    xdotool mousemove $((900 + 15 * i)) $((650 - 10 * i))
    sleep 0.05
done
xdotool mouseup 1
wait_shown '^carte : glissée'

echo "ok: AZERTY shortcuts by character, and a click at $tx,$ty while moving opened the card without moving the map"
exit 0
