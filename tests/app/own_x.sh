#!/usr/bin/env bash
# own_x.sh COMMAND...: runs COMMAND under an X server of its own and exits with COMMAND's status.
# Xvfb picks its display number itself (-displayfd), so runs started side by side never race for one,
# and the server is gone when this script ends, however COMMAND ended.
set -u
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
cpid=""
cleanup() {
    [ -n "$cpid" ] && kill "$cpid" 2>/dev/null
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
    rm -rf "$dir"
}
trap 'cleanup; exit 143' TERM INT
for _ in $(seq 600); do
    [ -s "$dir/display" ] && break
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -s "$dir/display" ]; then
    cat "$dir/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    cleanup
    exit 125
fi
DISPLAY=":$(cat "$dir/display")" "$@" &
cpid=$!
wait "$cpid"
status=$?
cpid=""
cleanup
exit "$status"
