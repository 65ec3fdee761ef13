#!/usr/bin/env bash
# Fault runs end to end: korvane in capture mode with KVN_DEBUG under Xvfb against korvane-sim's fault
# options on 127.0.0.1. Each scenario asserts what the window showed (the debug trace of shown texts and
# poll summaries) and that nothing was lost or left torn in the cache.
# Usage: faults_e2e.sh KORVANE SIM DEMO_ARCHIVE SCENARIO MAX_FRAME_MS
# Exit 77 (skipped) only when Xvfb or the simulator is missing.
set -uo pipefail

korvane=$1
sim=$2
archive=$3
scenario=$4
max_frame_ms=$5

source "$(dirname "$0")/e2e_lib.sh"
e2e_need "fault runs" Xvfb
cache="$work/cache"
mkdir -p "$work/home" "$cache"

fail() {
    echo "FAIL ($scenario): $*"
    echo "--- korvane stderr:"
    cat "$work/err.txt" 2>/dev/null
    echo "--- simulator:"
    tail -n 20 "$work/sim.log" 2>/dev/null
    exit 1
}

# run_korvane [VAR=VALUE...]: one capture run; status in $status.
run_korvane() {
    korvane_env XDG_CACHE_HOME="$cache" KVN_DEBUG=1 "$@" \
        timeout 100 "$own_x" "$korvane" --screenshot "$work/shot.png" \
        >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ -s "$work/shot.png" ] || fail "no capture written"
}

shown() { grep -q -F -- "$1" "$work/err.txt"; }
polls_with_vehicles() { grep -c -E '^[1-9][0-9]* véhicules, ' "$work/err.txt"; }
polls_without_vehicles() { grep -c -E '^0 véhicules, ' "$work/err.txt"; }
longest_frame() { sed -n 's/^trame la plus longue \([0-9.]*\) ms$/\1/p' "$work/err.txt"; }
archives() { ls "$cache"/Korvane/gtfs/*.zip 2>/dev/null | wc -l; }

case "$scenario" in
unstable)
    # One feed request in two fails: the vehicles stay and the banner says the connection is unstable.
    start_sim --feed-error 0.5
    run_korvane KVN_WAIT=25
    shown "bandeau : EN DIRECT · connexion instable" || fail "the banner never said the connection is unstable"
    [ "$(polls_with_vehicles)" -ge 2 ] || fail "fewer than two polls with vehicles"
    [ "$(polls_without_vehicles)" -eq 0 ] || fail "vehicles vanished after a failed poll"
    ;;
stalled)
    # Feeds held past the live time-out: polls fail slowly, but the UI thread never waits for them.
    start_sim --feed-stall 0.5 --stall-secs 15
    run_korvane KVN_WAIT=30
    frame=$(longest_frame)
    [ -n "$frame" ] || fail "no frame time printed"
    awk -v f="$frame" -v m="$max_frame_ms" 'BEGIN { exit !(f < m) }' || fail "longest frame $frame ms (limit $max_frame_ms ms)"
    [ "$(polls_with_vehicles)" -ge 1 ] || fail "no poll got through"
    ;;
corrupt)
    # Every feed body is garbage: the map says why there is nothing to show.
    start_sim --feed-corrupt 1
    run_korvane
    grep -q -E '^note : .*flux illisible' "$work/err.txt" || fail "no note about the unreadable feed"
    [ "$(polls_with_vehicles)" -eq 0 ] || fail "vehicles from a corrupt feed"
    ;;
cut-archive)
    # An archive cut mid-download leaves nothing in the cache; the next start downloads it again.
    start_sim --cut-archive
    run_korvane
    [ "$(archives)" -eq 0 ] || fail "a cut archive was kept in the cache"
    start_sim
    run_korvane KVN_WAIT=7
    [ "$(archives)" -eq 1 ] || fail "the archive was not downloaded on the next start"
    grep -q -E '^[1-9][0-9]* véhicules, [0-9]+ en mouvement, [1-9][0-9]* sur leur tracé' "$work/err.txt" ||
        fail "no vehicle on its path after the archive arrived"
    ;;
catalog-down)
    # The listing answers 503 and nothing is cached: no network, no crash.
    start_sim --catalog-error 1
    run_korvane
    [ ! -e "$cache/Korvane/networks-v4.json" ] || fail "a catalog was cached from a failed listing"
    [ "$(polls_with_vehicles)" -eq 0 ] || fail "vehicles without a catalog"
    # With a day-old cached catalog the listing is asked again, fails, and the cached list still serves.
    start_sim
    run_korvane
    [ -s "$cache/Korvane/networks-v4.json" ] || fail "no catalog cached"
    cp "$cache/Korvane/networks-v4.json" "$work/catalog.json"
    touch -d '2 days ago' "$cache/Korvane/networks-v4.json"
    start_sim --catalog-error 1
    run_korvane
    cmp -s "$cache/Korvane/networks-v4.json" "$work/catalog.json" || fail "the cached catalog changed"
    [ "$(polls_with_vehicles)" -ge 1 ] || fail "no vehicles with the cached catalog"
    ;;
unwritable-cache)
    # The cache root lies under a plain file, so nothing can be written there (whoever runs the test).
    echo "not a folder" >"$work/blocker"
    cache="$work/blocker/cache"
    start_sim
    run_korvane KVN_WAIT=7
    [ "$(polls_with_vehicles)" -ge 1 ] || fail "no vehicles without a cache folder"
    # The timetable is read from an unnamed copy: line names, shapes and the reason are shown.
    shown "horaires : Horaires chargés sans être gardés" || fail "no note that the timetable is not kept"
    grep -q -E '^[1-9][0-9]* véhicules, [0-9]+ en mouvement, [1-9][0-9]* sur leur tracé' "$work/err.txt" ||
        fail "no vehicle on its path without a cache folder"
    ;;
*)
    echo "unknown scenario $scenario"
    exit 2
    ;;
esac
echo "ok: $scenario"
exit 0
