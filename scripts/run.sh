#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program's window.
#
# Without a display (a server, a container, CI) the window runs on a virtual X server instead:
# it is started, photographed into a PNG whose path is printed, and closed again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NUVREL_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
app="$build/app/Nuvrel"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$app" "$@"
fi

shot="${NUVREL_SCREENSHOT:-$build/nuvrel-window.png}"
echo "No display found: running Nuvrel on a virtual screen (Xvfb); a screenshot follows."

fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -f "$fifo"
}
trap cleanup EXIT
display=""
read -r -t 30 display <"$fifo" || true
if [ -z "$display" ]; then
    echo "Xvfb did not start." >&2
    exit 1
fi
export DISPLAY=":$display"
unset QT_QPA_PLATFORM

"$app" "$@" >/dev/null 2>&1 &
app_pid=$!
# The window, then a moment for its first frames; bounded so that this never hangs.
window=""
for _ in $(seq 1 300); do
    window="$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "The window did not appear." >&2
    exit 1
fi
sleep 2
mkdir -p "$(dirname "$shot")"
import -window root -crop "$(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}')+0+0" "$shot"
echo "Screenshot saved: $shot"
exit 0
