#!/usr/bin/env bash
# End-to-end capture runs: korvane under Xvfb against korvane-sim on 127.0.0.1.
# Usage: capture_e2e.sh KORVANE SIM DEMO_ARCHIVE SCENARIO   (SCENARIO: live, teleport, silent, unwritable or
# nohome)
# Exit 77 (skipped) only when Xvfb or the simulator is missing.
set -uo pipefail

korvane=$1
sim=$2
archive=$3
scenario=$4

source "$(dirname "$0")/e2e_lib.sh"
e2e_need "end-to-end capture" Xvfb
mkdir -p "$work/home"

fail() {
    echo "FAIL: $*"
    echo "--- korvane stderr:"
    cat "$work/err.txt" 2>/dev/null
    exit 1
}

# A loopback port with nobody listening: bind one through the simulator, then stop it.
dead_port() {
    start_sim
    stop_sim
}

# PNG width and height from the IHDR chunk.
png_size() {
    local b
    b=($(od -An -tu1 -j16 -N8 "$1"))
    echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))x$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}

run_korvane() {
    local out=$1
    shift
    local started=$SECONDS
    korvane_env "$@" \
        timeout 60 "$own_x" "$korvane" --screenshot "$out" \
        >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    elapsed=$((SECONDS - started))
}

case "$scenario" in
live)
    start_sim
    # Wait for a second poll, after the paths have arrived, so its summary counts vehicles on paths.
    run_korvane "$work/shots/live.png" KVN_DEBUG=1 KVN_WAIT=7 KVN_RECORD="$work/rec"
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ -f "$work/shots/live.png" ] || fail "no capture written"
    size=$(png_size "$work/shots/live.png")
    [ "$size" = "1280x800" ] || fail "capture is $size, not 1280x800"
    grep -Eq '^[1-9][0-9]* véhicules, [0-9]+ en mouvement, [1-9][0-9]* sur leur tracé, vitesse moyenne [0-9]+\.[0-9] m/s, \[' \
        "$work/err.txt" || fail "no poll summary counting vehicles on their paths"
    # Markers move on screen in daytime, and none of them leaps.
    grep -Eq '^vitesse affichée max [1-9][0-9]* m/s, sauts 0$' "$work/err.txt" ||
        fail "no speed line with a displayed maximum above 0 and no jump"
    ! grep -Eq '^vitesse affichée max [0-9]+ m/s, sauts [1-9]' "$work/err.txt" || fail "jumps counted"
    ! grep -q '^SAUT ' "$work/err.txt" || fail "SAUT lines printed"
    ls "$work/rec"/t2c-clermont-ferrand_0_*.pb >/dev/null 2>&1 || fail "no feed body recorded under KVN_RECORD"
    ;;
teleport)
    # A share of vehicles leaps 5 km on every second poll: the leaps are counted and described.
    start_sim --teleport 0.3
    run_korvane "$work/shots/teleport.png" KVN_DEBUG=1 KVN_WAIT=12
    [ "$status" -eq 0 ] || fail "exit status $status"
    grep -Eq '^vitesse affichée max [1-9][0-9]* m/s, sauts [1-9][0-9]*$' "$work/err.txt" ||
        fail "no speed line counting jumps"
    grep -Eq '^SAUT [^ ]+: [0-9]+ m en [0-9.]+ s — ' "$work/err.txt" || fail "no SAUT line"
    ;;
silent)
    dead_port
    run_korvane "$work/silent.png"
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ -f "$work/silent.png" ] || fail "no capture written"
    [ "$(png_size "$work/silent.png")" = "1280x800" ] || fail "wrong capture size"
    [ "$elapsed" -ge 30 ] || fail "captured after ${elapsed} s, before the 30 s limit"
    ;;
unwritable)
    start_sim
    echo "not a folder" >"$work/blocker"
    run_korvane "$work/blocker/out.png"
    [ "$status" -eq 1 ] || fail "exit status $status, not 1, when no image was written"
    grep -q '^capture impossible : ' "$work/err.txt" || fail "no 'capture impossible' message"
    ;;
nohome)
    # An empty HOME and relative XDG folders count as unset: the cache goes to the temporary folder's
    # Korvane and nothing lands in the folder korvane was started from.
    start_sim
    mkdir -p "$work/cwd" "$work/tmp"
    cd "$work/cwd" || fail "no work folder"
    run_korvane "$work/nohome.png" HOME= XDG_CACHE_HOME=rel-cache XDG_DATA_HOME=rel-data TMPDIR="$work/tmp"
    cd "$work" || fail "no work folder"
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ -f "$work/nohome.png" ] || fail "no capture written"
    [ -z "$(ls -A "$work/cwd")" ] || fail "files written in the current folder: $(ls -A "$work/cwd")"
    [ -s "$work/tmp/Korvane/networks-v4.json" ] || fail "no catalog cached in the temporary folder"
    ;;
*)
    echo "unknown scenario $scenario"
    exit 2
    ;;
esac
echo "ok: $scenario in ${elapsed} s"
exit 0
