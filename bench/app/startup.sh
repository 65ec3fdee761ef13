#!/usr/bin/env bash
# Times Korvane's start-up to the first drawn frame with a fresh cached catalog, offline, under Xvfb.
# Usage: startup.sh BENCH_APP_STARTUP
set -euo pipefail
exe=$1
runs=7
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run not found: start-up benchmark skipped"
    exit 0
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
env -u XDG_CACHE_HOME HOME="$home" "$exe" --prepare "$home"
walls=()
inner=()
for _ in $(seq $runs); do
    t0=$(date +%s%N)
    line=$(env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u KVN_NETWORK -u KVN_DEBUG HOME="$home" \
        KVN_CATALOG_URL="http://127.0.0.1:9/api/datasets" KVN_TILE_URL="http://127.0.0.1:9/{z}/{x}/{y}.png" \
        xvfb-run -a -s "-screen 0 1600x1000x24" "$exe" --child | grep '^first_frame_ms ')
    t1=$(date +%s%N)
    walls+=($(( (t1 - t0) / 1000000 )))
    inner+=("${line#first_frame_ms }")
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
echo "runs: $runs; process wall ms: ${walls[*]}; in-process first frame ms: ${inner[*]}"
echo "figure app_startup_first_frame_ms $(median "${inner[@]}") ms"
echo "figure app_startup_process_wall_ms $(median "${walls[@]}") ms"
