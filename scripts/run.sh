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
# The window itself, wherever it was placed and at any scale: nothing of the screen around it.
import -window "$window" "$shot"
read -r width height < <(xdotool getwindowgeometry --shell "$window" \
    | awk -F= '/^WIDTH/ {w=$2} /^HEIGHT/ {h=$2} END {print w, h}')
picture="$(identify -format '%w %h' "$shot")"
if [ "$picture" != "$width $height" ]; then
    echo "The screenshot is ${picture/ /x}, the window ${width}x${height}: $shot" >&2
    exit 1
fi
# Each corner is the window's own light background, never the black of the screen behind it.
for corner in "0,0" "$((width - 1)),0" "0,$((height - 1))" "$((width - 1)),$((height - 1))"; do
    if [ "$(convert "$shot" -format "%[pixel:p{$corner}]" info:)" = "srgb(0,0,0)" ]; then
        echo "The screenshot's corner $corner is black, not the window: $shot" >&2
        exit 1
    fi
done
echo "Screenshot of the whole window (${width}x${height}) saved: $shot"
echo "To use the window itself, run scripts/run.sh from a desktop session (DISPLAY or"
echo "WAYLAND_DISPLAY set), or start $app there after this build."
exit 0
