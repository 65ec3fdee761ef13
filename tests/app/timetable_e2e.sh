#!/usr/bin/env bash
# End-to-end run of a network shown from its timetable: korvane under Xvfb against korvane-sim listing the
# demo network without vehicle positions, with trip updates delaying every trip. The first poll must show
# exactly the trips the simulator runs, the banner must say the positions are theoretical and the card of
# the tram picked by KVN_START_ZOOM must give its delay.
# Usage: timetable_e2e.sh KORVANE SIM ARCHIVE
# Exit 77 (skipped) when Xvfb or the simulator is missing. KVN_E2E_KEEP=DIR keeps the capture.
set -uo pipefail

korvane=$1
sim=$2
archive=$3

source "$(dirname "$0")/e2e_lib.sh"
e2e_need "timetable end-to-end" Xvfb curl

# Away from whole minutes, so that no trip starts or ends between the two counts.
sim_time=2024-03-12T08:31:10

fail() {
    echo "FAIL: $*"
    echo "--- korvane stderr:"
    cat "$work/err.txt" 2>/dev/null
    echo "--- simulator:"
    cat "$work/sim.log" 2>/dev/null
    exit 1
}

start_sim --timetable-only t2c-clermont-ferrand --delay-share 1 --delay-max 300 --clock-file "$work/clock"
schedule_time=$(awk '$1 == "t2c-clermont-ferrand" { print $2 }' "$work/clock")
[ "$schedule_time" = "$sim_time" ] || fail "clock file gives '$schedule_time'"
mkdir -p "$work/home"
# The simulator's trip updates name one entity per running trip copy ("tu-…").
running=$(curl -sf "http://127.0.0.1:$port/rt/t2c-clermont-ferrand/trip-updates.pb" | grep -ao 'tu-' | wc -l)
korvane_env KVN_DEBUG=1 KVN_NETWORK=T2C KVN_START_ZOOM=14 KVN_WAIT=6 KVN_SCHEDULE_TIME="$schedule_time" \
    timeout 90 "$own_x" "$korvane" --screenshot "$work/timetable.png" >"$work/out.txt" 2>"$work/err.txt" ||
    fail "korvane failed"
[ -n "${KVN_E2E_KEEP:-}" ] && mkdir -p "$KVN_E2E_KEEP" && cp "$work/timetable.png" "$KVN_E2E_KEEP"/
first=$(sed -n 's/^\([0-9]*\) véhicules, .*/\1/p' "$work/err.txt" | head -n 1)
[ -n "$first" ] && [ "$first" -gt 0 ] || fail "no vehicle at the first poll"
[ "$first" -eq "$running" ] || fail "first poll shows $first vehicles, the timetable runs $running trips"
grep -q '^bandeau : HORAIRES THÉORIQUES · positions calculées d.après les horaires et les retards annoncés' \
    "$work/err.txt" || fail "no timetable banner with delays"
grep -q '^bandeau : EN DIRECT' "$work/err.txt" && fail "a live banner for a timetable network"
grep -q -E '^fiche : ' "$work/err.txt" || fail "no card opened"
grep -q -E '^position : .*(retard|en avance|à l.heure)' "$work/err.txt" || fail "the card gives no delay"
echo "ok: $first vehicles from the timetable, delays on the card"
