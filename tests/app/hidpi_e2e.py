#!/usr/bin/env python3
"""The main window on a 1280 x 800 screen at the scales 1, 1.5 and 2: the real Nuvrel under
Xvfb, its window read with xdotool and xprop.

    hidpi_e2e.py PATH/TO/Nuvrel [SCREENSHOT_DIR]

At every scale the window, and its minimum size, lie wholly inside the screen; at scale 1 it
opens at its designed 860 x 520. Closed, it is remembered; a remembered place off the screen
(edited into the settings) is brought back onto it. With SCREENSHOT_DIR, the window at scale 2
is captured in Chinese and in English. Exits 77 (skipped) only when a needed tool is missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import SKIPPED, Screen, fail, launch, watch, EXIT_DEADLINE, errors_of  # noqa: E402
from window_e2e import close_window  # noqa: E402

SCREEN = (1280, 800)


def environment(screen, home, scale):
    env = dict(os.environ, DISPLAY=screen.display, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_RUNTIME_DIR=os.path.join(home, "runtime"), TMPDIR=home,
               QT_SCALE_FACTOR=str(scale))
    for name in ("QT_QPA_PLATFORM", "NUVREL_MOBILE", "QT_AUTO_SCREEN_SCALE_FACTOR",
                 "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"):
        env.pop(name, None)
    return env


def geometry(screen, window):
    out = screen.run("xdotool", "getwindowgeometry", window)
    x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
    w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
    return x, y, w, h


def minimum_size(screen, window):
    hints = screen.run("xprop", "-id", window, "WM_NORMAL_HINTS")
    found = re.search(r"minimum size: (\d+) by (\d+)", hints)
    if not found:
        fail(f"the window states no minimum size: {hints}")
    return tuple(map(int, found.groups()))


def open_window(screen, app, home, scale):
    process = launch(screen, [app], environment(screen, home, scale))
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        shown = screen.windows(process.pid)
        if shown:
            window = next(iter(shown))
            screen.settled(window)
            return process, window
        time.sleep(0.1)
    fail(f"no window at scale {scale}")


def close(screen, process, window):
    close_window(screen.display, window)
    try:
        code = process.wait(timeout=EXIT_DEADLINE)
    except subprocess.TimeoutExpired:
        process.kill()
        fail("the program did not end after its window was closed")
    if code != 0:
        fail(f"exit code {code} after closing: {errors_of(process)[-2000:]}")


def check_inside(screen, window, scale, what):
    x, y, w, h = geometry(screen, window)
    if x < 0 or y < 0 or x + w > SCREEN[0] or y + h > SCREEN[1]:
        fail(f"at scale {scale} the window {what} lies at {w}x{h}+{x}+{y}, not inside "
             f"the {SCREEN[0]}x{SCREEN[1]} screen")
    min_w, min_h = minimum_size(screen, window)
    # Room to spare: a window as small as it can be is still smaller than the screen.
    if min_w >= SCREEN[0] or min_h >= SCREEN[1] or min_w > w or min_h > h:
        fail(f"at scale {scale} the minimum size {min_w}x{min_h} does not fit ({what}, "
             f"window {w}x{h})")
    return x, y, w, h, min_w, min_h


def settings_file(home):
    return os.path.join(home, ".config", "Nuvrel Labs", "Nuvrel.conf")


def move_saved_place(home, place):
    """Rewrites the remembered geometry, as a run on a since-changed desktop might have left it."""
    path = settings_file(home)
    with open(path) as f:
        text = f.read()
    changed, count = re.subn(r"(?m)^(\S*geometry=).*$", lambda m: f'{m.group(1)}"{place}"', text)
    if count != 1:
        fail(f"expected one remembered geometry in {path}, found {count}:\n{text}")
    with open(path, "w") as f:
        f.write(changed)


def run_scale(screen, app, root, scale, shots):
    home = os.path.join(root, f"scale-{scale}")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    process, window = open_window(screen, app, home, scale)
    x, y, w, h, min_w, min_h = check_inside(screen, window, scale, "at its first start")
    if scale == 1 and ((w, h) != (860, 520) or (min_w, min_h) != (640, 400)):
        fail(f"at scale 1 the window is {w}x{h} (minimum {min_w}x{min_h}), not 860x520 "
             f"(minimum 640x400)")
    print(f"ok: scale {scale}: {w}x{h}+{x}+{y}, minimum {min_w}x{min_h}, inside the screen")

    # A size and place of the user's own come back in the next run.
    left = (10, 20, 1100, 700)
    screen.run("xdotool", "windowsize", window, *map(str, left[2:]))
    screen.run("xdotool", "windowmove", window, *map(str, left[:2]))
    time.sleep(0.5)
    close(screen, process, window)
    process, window = open_window(screen, app, home, scale)
    back = geometry(screen, window)
    # Kept in the scaled (logical) pixels: a pixel or two of rounding at 1.5.
    if any(abs(a - b) > 2 for a, b in zip(back, left)):
        fail(f"at scale {scale} the window came back as {back}, not as it was left {left}")
    close(screen, process, window)

    # Remembered off the screen: brought back, whole.
    move_saved_place(home, "5000,4000,3000,2000")
    process, window = open_window(screen, app, home, scale)
    x, y, w, h, _, _ = check_inside(screen, window, scale, "remembered off the screen")
    print(f"ok: scale {scale}: a place remembered off the screen came back as {w}x{h}+{x}+{y}")
    close(screen, process, window)

    if shots and scale == 2:
        for language in ("zh", "en"):
            shot_home = os.path.join(root, f"shot-{language}")
            os.makedirs(os.path.join(shot_home, "runtime"), mode=0o700)
            if language == "en":
                os.makedirs(os.path.dirname(settings_file(shot_home)))
                with open(settings_file(shot_home), "w") as f:
                    f.write("[i18n]\nlangPref=en\n")
            process, window = open_window(screen, app, shot_home, scale)
            screen.run("import", "-window", "root",
                       os.path.join(shots, f"hidpi-{language}-scale2.png"))
            close(screen, process, window)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    app = os.path.abspath(sys.argv[1])
    shots = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    for tool in ("Xvfb", "xdotool", "xprop", "convert") + (("import",) if shots else ()):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            sys.exit(SKIPPED)
    if shots:
        os.makedirs(shots, exist_ok=True)
    watch(540)
    screen = Screen()
    try:
        with tempfile.TemporaryDirectory() as root:
            for scale in (1, 1.5, 2):
                run_scale(screen, app, root, scale, shots)
    finally:
        screen.close()


if __name__ == "__main__":
    main()
