#!/usr/bin/env bash
# End-to-end shutdown by signal: korvane on its own X server against korvane-sim on 127.0.0.1 gets SIGINT
# or SIGTERM once it polls; it must close its window and end normally within a few seconds, having saved
# its settings (normal mode) or nothing at all (capture mode).
# Usage: signals_e2e.sh KORVANE SIM DEMO_ARCHIVE SIGNAL MODE   (SIGNAL: INT or TERM; MODE: normal or capture)
# Exit 77 (skipped) only when Xvfb or the simulator is missing.
set -uo pipefail

korvane=$1
sim=$2
archive=$3
signal=$4
mode=$5

source "$(dirname "$0")/e2e_lib.sh"
e2e_need "end-to-end shutdown by signal" Xvfb
mkdir -p "$work/home"

start_sim
start_xvfb

args=()
[ "$mode" = capture ] && args=(--screenshot "$work/shot.png")
# KVN_WAIT keeps a capture from ending by itself before the signal.
start_korvane KVN_WAIT=60 "$korvane" "${args[@]}"

# The first poll summary: the network is chosen, its feed read, the frame loop running.
for _ in $(seq 600); do
    grep -q ' véhicules, ' "$work/err.txt" 2>/dev/null && break
    kill -0 "$app_pid" 2>/dev/null || fail "korvane ended before the signal"
    sleep 0.1
done
grep -q ' véhicules, ' "$work/err.txt" || fail "no poll within a minute"

kill "-$signal" "$app_pid"
sent=$SECONDS
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "still running 10 s after SIG$signal"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -lt 128 ] || fail "exit status $status after SIG$signal (the signal ended the process)"
# A normal close is a success; a capture's status is the capture's own affair.
[ "$mode" = capture ] || [ "$status" -eq 0 ] || fail "exit status $status after SIG$signal, not 0"
grep -q '^trame la plus longue ' "$work/err.txt" || fail "the frame loop did not end normally"

settings="$work/home/.local/share/Korvane/settings.json"
if [ "$mode" = capture ]; then
    [ ! -e "$settings" ] || fail "capture mode saved settings: $(cat "$settings")"
    echo "ok: capture ended by SIG$signal in $((SECONDS - sent)) s, nothing saved"
else
    [ -s "$settings" ] || fail "no settings saved"
    grep -q '"network":"' "$settings" || fail "the chosen network is not saved: $(cat "$settings")"
    grep -q '"refresh_secs":5' "$settings" || fail "the refresh period is not saved: $(cat "$settings")"
    ls "$(dirname "$settings")" | grep -q 'tmp' && fail "a temporary file is left: $(ls "$(dirname "$settings")")"
    echo "ok: closed by SIG$signal in $((SECONDS - sent)) s, settings saved"
fi
exit 0
