# Shared pieces of the whole-program runs (sourced, not run): skipping when a tool is missing, one work
# folder cleaned up at exit, the simulator on 127.0.0.1, korvane's environment pointed at it and
# an X server per run.
# The sourcing script sets `sim` and `archive` (what the simulator serves) and may define `fail`.

# e2e_need WHAT TOOL...: exit 77 (skipped) when a tool is missing, saying which.
e2e_need() {
    local what=$1
    shift
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool not found: $what skipped"
            exit 77
        fi
    done
    if [ -z "${sim:-}" ] || [ ! -x "$sim" ]; then
        echo "korvane-sim not built: $what skipped"
        exit 77
    fi
}

# own_x COMMAND...: COMMAND under an X server of its own (see own_x.sh).
own_x="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/own_x.sh"
work=$(mktemp -d)
sim_pid=""
xvfb_pid=""
app_pid=""  # a korvane the sourcing script started in the background, killed at exit when still set
e2e_cleanup_hook() { :; }
e2e_cleanup() {
    e2e_cleanup_hook
    for pid in "$app_pid" "$xvfb_pid"; do
        if [ -n "$pid" ]; then
            kill -KILL "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
        fi
    done
    stop_sim
    rm -rf "$work"
}
trap e2e_cleanup EXIT

# The default failure: the reason, then what korvane printed. A sourcing script may define its own.
fail() {
    echo "FAIL: $*"
    echo "--- korvane stderr:"
    cat "$work/err.txt" 2>/dev/null
    exit 1
}

# Sanitizer builds start slowly on a busy machine: a minute at most.
wait_for_file() {
    for _ in $(seq 600); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# start_sim [OPTIONS...]: (re)starts the simulator on `archive`; a restart keeps the port, since a cached
# catalog holds the feed URLs with it. Sets `port`.
start_sim() {
    stop_sim
    local fixed=()
    [ -n "${port:-}" ] && fixed=(--port "$port")
    rm -f "$work/port"
    "$sim" --port-file "$work/port" "${fixed[@]}" --time "${sim_time:-2024-03-12T08:30:00}" "$@" "$archive" \
        >"$work/sim.log" 2>&1 &
    sim_pid=$!
    wait_for_file "$work/port" || { cat "$work/sim.log"; fail "the simulator did not start"; }
    port=$(cat "$work/port")
}

stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=""
    fi
}

# The env command of korvane_env, in the array kvn_env.
korvane_env_command() {
    kvn_env=(env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u KVN_NETWORK -u KVN_SEARCH -u KVN_START_ZOOM
        -u KVN_RECORD -u KVN_WAIT -u KVN_DEBUG
        HOME="$work/home"
        KVN_CATALOG_URL="http://127.0.0.1:$port/api/datasets"
        KVN_TILE_URL="http://127.0.0.1:$port/tiles/{z}/{x}/{y}.png")
}

# korvane_env COMMAND...: runs COMMAND with none of the user's KVN_ settings, HOME in the work folder and
# the catalog and tiles of the simulator; VAR=VALUE words before COMMAND are added.
korvane_env() {
    korvane_env_command
    "${kvn_env[@]}" "$@"
}

# start_korvane [VAR=VALUE...] COMMAND...: COMMAND in the background as korvane_env runs it, with KVN_DEBUG
# set, its output in out.txt and err.txt of the work folder; app_pid is COMMAND itself, not a subshell.
start_korvane() {
    korvane_env_command
    (exec "${kvn_env[@]}" KVN_DEBUG=1 "$@") >"$work/out.txt" 2>"$work/err.txt" &
    app_pid=$!
}

# wait_for_line PATTERN [AFTER]: waits, a minute at most, for a line of korvane's standard error matching
# PATTERN (grep) after its first AFTER lines.
wait_for_line() {
    for _ in $(seq 600); do
        tail -n +"$((${2:-0} + 1))" "$work/err.txt" 2>/dev/null | grep -q "$1" && return 0
        sleep 0.1
    done
    return 1
}

# start_xvfb [XVFB OPTIONS...]: an X server of the run's own, for runs that drive the window with xdotool
# or signal korvane itself; sets `xvfb_pid` and exports DISPLAY.
start_xvfb() {
    Xvfb -displayfd 3 "$@" -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for_file "$work/display" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
    export DISPLAY=":$(cat "$work/display")"
}
