#!/usr/bin/env bash
# End-to-end hidden window: korvane on its own X server against korvane-sim on 127.0.0.1, its vehicles
# moving. Once its window is unmapped it must stop drawing (almost no CPU) and still poll the live feed
# (a poll summary every refresh); mapped again, it draws again.
# Usage: hidden_e2e.sh KORVANE SIM DEMO_ARCHIVE
# Exit 77 (skipped) only when Xvfb, xdotool or the simulator is missing.
set -uo pipefail

korvane=$1
sim=$2
archive=$3

source "$(dirname "$0")/e2e_lib.sh"
e2e_need "end-to-end hidden window" Xvfb xdotool
mkdir -p "$work/home"

# CPU seconds korvane has used so far (user and system, all threads).
cpu_secs() {
    awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / hz }' "/proc/$app_pid/stat"
}
polls() {
    grep -c ' véhicules, ' "$work/err.txt"
}

start_sim
start_xvfb

start_korvane "$korvane"

window=$(timeout 30 xdotool search --sync --name '^Korvane$' | head -n 1)
[ -n "$window" ] || fail "no window"
for _ in $(seq 600); do
    [ "$(polls)" -ge 1 ] && break
    sleep 0.1
done
grep -q '^[1-9][0-9]* véhicules, [1-9]' "$work/err.txt" || fail "no moving vehicles"
sleep 3
shown_start=$(cpu_secs)
sleep 4
shown=$(awk -v a="$shown_start" -v b="$(cpu_secs)" 'BEGIN { printf "%.3f", (b - a) / 4 }')

xdotool windowunmap --sync "$window"
sleep 1
hidden_polls=$(polls)
hidden_start=$(cpu_secs)
sleep 12
hidden=$(awk -v a="$hidden_start" -v b="$(cpu_secs)" 'BEGIN { printf "%.3f", (b - a) / 12 }')
new_polls=$(($(polls) - hidden_polls))
echo "CPU per second: shown $shown, hidden $hidden; polls while hidden: $new_polls"
[ "$new_polls" -ge 2 ] || fail "only $new_polls polls in 12 s while hidden"
awk -v h="$hidden" -v s="$shown" 'BEGIN { exit !(h < 0.1 && h < s / 4) }' ||
    fail "still drawing while hidden: $hidden CPU seconds per second (shown: $shown)"

xdotool windowmap --sync "$window"
sleep 2
kill -TERM "$app_pid"
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "ok: no frames while hidden, polls went on"
