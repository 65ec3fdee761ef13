#!/usr/bin/env bash
# Frames per second and process CPU per wall second of Korvane in normal mode under Xvfb, against the
# simulator on 127.0.0.1: the demo network in the morning (vehicles moving) and at night (no vehicle).
# Usage: frame_rate.sh BENCH_FRAME_RATE SIM ARCHIVE
set -euo pipefail
exe=$1
sim=$2
archive=$3
if ! command -v xvfb-run >/dev/null 2>&1 || [ -z "$sim" ] || [ ! -x "$sim" ]; then
    echo "xvfb-run or the simulator missing: frame rate benchmark skipped"
    exit 0
fi
work=$(mktemp -d)
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# run CASE TIME: one 20 s measurement with the simulator's clock at TIME; prints the child's line.
run() {
    local time=$2
    rm -f "$work/port"
    "$sim" --port-file "$work/port" --time "$time" "$archive" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 300); do
        [ -s "$work/port" ] && break
        sleep 0.1
    done
    local port
    port=$(cat "$work/port")
    rm -rf "$work/home"
    mkdir -p "$work/home"
    env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u KVN_NETWORK -u KVN_SEARCH -u KVN_START_ZOOM -u KVN_RECORD \
        -u KVN_WAIT -u KVN_DEBUG HOME="$work/home" \
        KVN_CATALOG_URL="http://127.0.0.1:$port/api/datasets" \
        KVN_TILE_URL="http://127.0.0.1:$port/tiles/{z}/{x}/{y}.png" \
        xvfb-run -a -s "-screen 0 1600x1000x24" "$exe" --child | grep '^frames_per_sec '
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

moving=$(run moving 2024-03-12T08:30:00)
still=$(run still 2024-03-12T03:00:00)
echo "moving: $moving"
echo "no vehicle: $still"
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$2"; }
fps_moving=$(field frames_per_sec "$moving")
fps_still=$(field frames_per_sec "$still")
cpu_moving=$(field cpu_per_wall_sec "$moving")
cpu_still=$(field cpu_per_wall_sec "$still")
echo "figure app_frames_per_sec_moving $fps_moving frames/s"
echo "figure app_frames_per_sec_no_vehicle $fps_still frames/s"
echo "figure app_cpu_per_wall_sec_moving $cpu_moving s/s"
echo "figure app_cpu_per_wall_sec_no_vehicle $cpu_still s/s"
echo "figure app_frames_moving_over_no_vehicle $(awk -v a="$fps_moving" -v b="$fps_still" 'BEGIN { printf "%.3f", a / b }') ratio"
echo "figure app_cpu_moving_over_no_vehicle $(awk -v a="$cpu_moving" -v b="$cpu_still" 'BEGIN { printf "%.3f", a / b }') ratio"
