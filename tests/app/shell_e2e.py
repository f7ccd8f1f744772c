#!/usr/bin/env python3
"""The shell-launched program end to end, as a person uses it: the real Nuvrel on an X server
(Xvfb), its windows found and answered with xdotool, the results opened with peer tools.

    shell_e2e.py PATH/TO/Nuvrel [SCREENSHOT_DIR]

With SCREENSHOT_DIR, each window is captured once (ImageMagick's import) for a person to look
at. Exits 77 (skipped) only when a needed tool is not installed.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

SKIPPED = 77
# Generous bounds for a loaded machine; they end a hung run, they measure nothing.
WINDOW_DEADLINE = 120
EXIT_DEADLINE = 120
COMMAND_DEADLINE = 30

PASSWORD_WIDTH = 360
PROGRESS_WIDTH = 480
RESULT_WIDTH = 380
PACKAGE_PASSWORD = "Tr1cky Pass#42"


RUNNING = []


def errors_of(process):
    """What the program wrote to stderr (a file, so a chatty program never blocks on a pipe)."""
    process.log.seek(0)
    return process.log.read().decode(errors="replace")


def fail(message):
    print("FAIL:", message)
    for process in RUNNING:
        if process.poll() is None:
            process.kill()
            process.wait()
        print(f"{process.args[1:]} said: {errors_of(process)}")
    sys.exit(1)


def launch(screen, command, env):
    """Starts the program and waits until it holds a connection to the X server (it has a
    window). The server resets when its last client leaves; a program that connects in that
    moment is turned away, and is simply started again."""
    for _ in range(5):
        log = tempfile.TemporaryFile()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=log)
        process.log = log
        deadline = time.monotonic() + WINDOW_DEADLINE
        while process.poll() is None and time.monotonic() < deadline:
            if screen.run("xdotool", "search", "--pid", str(process.pid), check=False).split():
                RUNNING.append(process)
                return process
            time.sleep(0.1)
        RUNNING.append(process)
        if process.poll() is None:
            fail(f"the program made no window within {WINDOW_DEADLINE} s")
        if "could not connect to display" not in errors_of(process):
            fail(f"the program ended at once (code {process.returncode}): {errors_of(process)}")
        RUNNING.remove(process)
    fail("the X server turned the program away five times")


def watch(seconds):
    """Lines reach the log as they are printed, and a run still going after `seconds` prints
    where it stands and fails, before the test runner's own limit kills it silently."""
    sys.stdout.reconfigure(line_buffering=True)

    def expired(_signum, frame):
        traceback.print_stack(frame, file=sys.stdout)
        fail(f"still running after {seconds} s")

    signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)


def machine_id():
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        if os.path.isfile(path):
            with open(path) as f:
                return f.read().strip()
    return None


class Screen:
    """An X server of the test's own. With NUVREL_E2E_BUS=autolaunch in the environment, the
    programs find their session bus as under startx or ssh -X: no DBUS_SESSION_BUS_ADDRESS, a
    bus autolaunched for the display (dbus-x11). The test starts that bus itself, so that it
    knows the daemon's id and ends it."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            # No key repeat: on a loaded machine the server can see a key held between
            # xdotool's press and release long enough to repeat it into the next window.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp", "-ardelay", "60000", "-arinterval", "60000"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            fail("Xvfb did not start")
        self.display = ":" + number
        self.bus = None
        if os.environ.get("NUVREL_E2E_BUS") == "autolaunch":
            self.autolaunch_bus()

    def autolaunch_bus(self):
        if not shutil.which("dbus-launch") or not machine_id():
            print("SKIP: dbus-launch (dbus-x11) or a machine id is missing")
            self.close()
            sys.exit(SKIPPED)
        os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # What libdbus runs when a program asks for the session bus without an address; later
        # programs on this display find the bus through the X server.
        out = subprocess.run(["dbus-launch", f"--autolaunch={machine_id()}", "--sh-syntax"],
                             env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, timeout=COMMAND_DEADLINE)
        found = re.search(r"DBUS_SESSION_BUS_PID=(\d+)", out.stdout)
        if out.returncode != 0 or not found:
            fail(f"dbus-launch did not start a bus: {out.stdout} {out.stderr}")
        self.bus = int(found.group(1))

    def close(self):
        if self.bus:
            try:
                os.kill(self.bus, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.bus = None
        self.server.terminate()
        self.server.wait()

    def run(self, *command, check=True):
        try:
            result = subprocess.run(list(command), env=dict(os.environ, DISPLAY=self.display),
                                    capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                    timeout=COMMAND_DEADLINE)
        except subprocess.TimeoutExpired:
            # Polling callers (check=False) simply ask again.
            if check:
                fail(f"{command} did not finish within {COMMAND_DEADLINE} s")
            return ""
        if check and result.returncode != 0:
            fail(f"{command} failed: {result.stderr}")
        return result.stdout

    def windows(self, pid):
        out = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
        found = {}
        for window in out.split():
            geometry = self.run("xdotool", "getwindowgeometry", window, check=False)
            for line in geometry.splitlines():
                if "Geometry:" in line:
                    width, height = line.split()[-1].split("x")
                    found[window] = (int(width), int(height))
        return found

    def position(self, window):
        for line in self.run("xdotool", "getwindowgeometry", window).splitlines():
            if "Position:" in line:
                x, y = line.split()[1].split(",")
                return int(x), int(y)
        fail(f"no position for window {window}")

    def wait_for(self, process, width, on_other=None):
        """The process's visible window of that width. Other windows seen meanwhile are passed
        to on_other(width) once per width."""
        deadline = time.monotonic() + WINDOW_DEADLINE
        seen = set()
        while time.monotonic() < deadline:
            if process.poll() is not None:
                fail(f"the program ended (code {process.returncode}) before a {width}-wide "
                     f"window showed: {errors_of(process)}")
            for window, (w, h) in self.windows(process.pid).items():
                if w == width:
                    return window, h
                if w not in seen and on_other:
                    on_other(w)
                seen.add(w)
            time.sleep(0.05)
        fail(f"no {width}-wide window within {WINDOW_DEADLINE} s; the program's windows were "
             f"{sorted(seen)} wide; the screen shows {self.describe()}")

    def describe(self):
        """Every visible window on the screen with its owner's process and size."""
        shown = []
        for window in self.run("xdotool", "search", "--onlyvisible", "--name", "",
                               check=False).split():
            pid = self.run("xdotool", "getwindowpid", window, check=False).strip() or "?"
            geometry = self.run("xdotool", "getwindowgeometry", window, check=False)
            size = next((line.split()[-1] for line in geometry.splitlines()
                         if "Geometry:" in line), "?")
            shown.append(f"{window} (pid {pid}, {size})")
        return ", ".join(shown) or "nothing"

    def settled(self, window):
        """The window's height once it has stopped changing (a dialog fits itself to its
        content just after it shows), and a moment for its first frame."""
        last = None
        steady = 0
        deadline = time.monotonic() + WINDOW_DEADLINE
        while steady < 3 and time.monotonic() < deadline:
            time.sleep(0.1)
            out = self.run("xdotool", "getwindowgeometry", window, check=False)
            size = next((line.split()[-1] for line in out.splitlines() if "Geometry:" in line),
                        None)
            steady = steady + 1 if size == last else 0
            last = size
        if last is None:
            fail("the window went away")
        self.painted(window, deadline)
        return int(last.split("x")[1])

    def painted(self, window, deadline):
        """Waits for the window's first frame: until then it is one flat colour (a slow build,
        such as the sanitizer one, maps it well before it draws)."""
        while time.monotonic() < deadline:
            colours = self.run("convert", f"x:{window}", "-format", "%k", "info:", check=False)
            if colours.strip().isdigit() and int(colours) > 1:
                return
            time.sleep(0.1)
        fail("the window showed nothing but one colour")

    def click(self, window, x, y):
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")

    def focus(self, window):
        """Gives the window the keyboard (Xvfb has no window manager to give it), asking again
        until the server says it has it: xdotool's own --sync can wait forever."""
        deadline = time.monotonic() + WINDOW_DEADLINE
        while time.monotonic() < deadline:
            self.run("xdotool", "windowfocus", window, check=False)
            for _ in range(10):
                if self.run("xdotool", "getwindowfocus", check=False).strip() == str(window):
                    return
                time.sleep(0.05)
        fail(f"window {window} did not get the keyboard")

    def key(self, window, *keys):
        """Keys pressed in the window, which first gets the keyboard. Sent as the keyboard's
        own (XTEST), press and release alike: with --window xdotool picks the way per event,
        and a press that closes the window has its release sent to the gone window instead,
        leaving the key held down in the server for the next program."""
        self.focus(window)
        self.run("xdotool", "key", *keys)

    def type(self, window, text):
        self.focus(window)
        self.run("xdotool", "type", "--delay", "20", text)

    def shoot(self, folder, name):
        if folder:
            self.run("import", "-window", "root", os.path.join(folder, name + ".png"))


def start(screen, app, home, arguments):
    env = dict(os.environ, DISPLAY=screen.display, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), TMPDIR=home)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("NUVREL_MOBILE", None)
    return launch(screen, [app] + arguments, env)


def wait_exit(process, what):
    try:
        code = process.wait(timeout=EXIT_DEADLINE)
    except subprocess.TimeoutExpired:
        process.kill()
        fail(f"the program did not end after {what}")
    if code != 0:
        fail(f"exit code {code} after {what}: {errors_of(process)}")


def dismiss_result(screen, process, shots, name, key=None):
    """The result window answered with a click on OK, or with the key given."""
    # The progress window may come and go faster than it can be seen; captured if it shows.
    def other(width):
        if width == PROGRESS_WIDTH:
            screen.shoot(shots, name + "-progress")

    window, _ = screen.wait_for(process, RESULT_WIDTH, other)
    height = screen.settled(window)
    screen.shoot(shots, name)
    if key:
        screen.key(window, key)
    else:
        # The OK button: 88 x 34, 12 pixels from the right and bottom edges.
        screen.click(window, RESULT_WIDTH - 12 - 44, height - 12 - 17)
    wait_exit(process, "its result window was dismissed")


def write_tree(root):
    os.makedirs(os.path.join(root, "photos", "trip"))
    files = {
        "a.txt": b"first file\n",
        "b.txt": b"second file\n" * 1000,
        "photos/one.jpg": os.urandom(300_000),
        "photos/trip/two.jpg": os.urandom(2_000_000),
    }
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    return files


def read_tree(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def peer(*command):
    try:
        result = subprocess.run(list(command), capture_output=True, stdin=subprocess.DEVNULL,
                                timeout=COMMAND_DEADLINE)
    except subprocess.TimeoutExpired:
        fail(f"{command[0]} did not finish within {COMMAND_DEADLINE} s")
    if result.returncode != 0:
        fail(f"{command[0]} could not read the archive: {result.stdout[-500:]!r}")


def pack_without_prompt(screen, app, work, home, shots):
    """-pk .tar.gz 0 D P: no password window; the archive is named after P."""
    process = start(screen, app, home, ["-pk", ".tar.gz", "0", work,
                                        os.path.join(work, "photos")])
    dismiss_result(screen, process, shots, "tar-gz-result", key="Return")
    archive = os.path.join(work, "photos.tar.gz")
    if not os.path.isfile(archive):
        fail("photos.tar.gz was not written")
    out = tempfile.mkdtemp(dir=home)
    peer("bsdtar", "-xf", archive, "-C", out)
    expected = {k: v for k, v in write_tree_contents(work).items() if k.startswith("photos/")}
    if read_tree(out) != expected:
        fail(f"bsdtar read back {sorted(read_tree(out))}, not {sorted(expected)}")
    print("ok: -pk .tar.gz 0 packed without a prompt; bsdtar reads it back; Return dismissed "
          "the result")


def write_tree_contents(work):
    return {k: v for k, v in read_tree(work).items() if not k.endswith((".gz", ".nvx"))}


def saved_passwords(home, last_index, rows):
    """The saved-password file as the program keeps it: qCompress'd text lines."""
    text = f"{last_index}\n" + "".join(f"{name}\n{password}\n" for name, password in rows)
    data = text.encode()
    folder = os.path.join(home, ".nvx")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "userdata"), "wb") as f:
        f.write(struct.pack(">I", len(data)) + zlib.compress(data))


def pack_with_prompt(screen, app, work, home, shots):
    """-p D P P: the password typed twice into the real dialog; 7z opens the package in two
    steps."""
    # A saved password remembered from before: the dialog opens with it in both fields.
    saved_passwords(home, 1, [("saved", "saved-pw")])
    # A vault to keep the package's password in.
    from window_e2e import write_vault_key
    write_vault_key(home, "shell-master")
    password = PACKAGE_PASSWORD
    process = start(screen, app, home, ["-p", work, os.path.join(work, "a.txt"),
                                        os.path.join(work, "photos")])
    window, _ = screen.wait_for(process, PASSWORD_WIDTH)
    height = screen.settled(window)
    if height != 408:
        fail(f"the pack password window is {height} high, not 408")
    # With no window to belong to, it opens over the middle of the screen, not at its corner.
    x, y = screen.position(window)
    if abs(x - (1280 - PASSWORD_WIDTH) // 2) > 2 or abs(y - (800 - height) // 2) > 2:
        fail(f"the pack password window opened at {x},{y}, not over the screen's middle")
    screen.shoot(shots, "password-window")
    screen.focus(window)
    # The password field has the focus; Tab leads to the confirmation.
    screen.run("xdotool", "key", "ctrl+a")
    screen.run("xdotool", "type", "--delay", "20", password)
    screen.run("xdotool", "key", "Tab")
    screen.run("xdotool", "key", "ctrl+a")
    screen.run("xdotool", "type", "--delay", "20", password)
    # OK: the right half, 40 high, at the bottom of the 24-pixel margin.
    screen.click(window, PASSWORD_WIDTH * 3 // 4, height - 24 - 20)
    dismiss_result(screen, process, shots, "nvx-result")

    package = os.path.join(work, os.path.basename(work) + ".nvx")
    if not os.path.isfile(package):
        fail(f"{package} was not written")
    from window_e2e import library, vault_password
    records = [i for i in library(home) if i.get("path") == package]
    if len(records) != 1 or vault_password(home, "shell-master", records[0]) != password:
        fail(f"the vault does not keep the package with its password: {records}")
    outer = tempfile.mkdtemp(dir=home)
    peer("7z", "x", "-p" + password, "-o" + outer, package)
    inner = os.listdir(outer)
    if len(inner) != 1 or not inner[0].endswith(".zip"):
        fail(f"the package holds {inner}, not one inner zip")
    files = tempfile.mkdtemp(dir=home)
    peer("7z", "x", "-o" + files, os.path.join(outer, inner[0]))
    expected = {k: v for k, v in write_tree_contents(work).items()
                if k == "a.txt" or k.startswith("photos/")}
    if read_tree(files) != expected:
        fail(f"7z read back {sorted(read_tree(files))}, not {sorted(expected)}")
    print("ok: -p asked for the password; 7z opens the package in two steps")


def open_package(screen, app, work, home, shots):
    """Nuvrel X.nvx: Escape on the prompt declines and extracts nothing; the password typed and
    Return extracts beside the package."""
    package = os.path.join(work, os.path.basename(work) + ".nvx")
    before = sorted(os.listdir(work))
    expected = {k: v for k, v in write_tree_contents(work).items()
                if k == "a.txt" or k.startswith("photos/")}
    process = start(screen, app, home, [package])
    window, _ = screen.wait_for(process, PASSWORD_WIDTH)
    if screen.settled(window) != 268:
        fail("the unlock password window is not 268 high")
    screen.shoot(shots, "unlock-window")
    screen.key(window, "Escape")
    wait_exit(process, "Escape on the password prompt")
    if sorted(os.listdir(work)) != before:
        fail(f"Escape on the prompt still wrote {set(os.listdir(work)) - set(before)}")

    process = start(screen, app, home, [package])
    window, _ = screen.wait_for(process, PASSWORD_WIDTH)
    screen.settled(window)
    screen.key(window, "ctrl+a")
    screen.type(window, PACKAGE_PASSWORD)
    screen.key(window, "Return")
    dismiss_result(screen, process, shots, "unlock-result", key="Escape")
    added = set(os.listdir(work)) - set(before)
    if len(added) != 1:
        fail(f"extraction added {added}, not one folder")
    if read_tree(os.path.join(work, added.pop())) != expected:
        fail("the extracted files differ from the packed ones")
    print("ok: Escape on the prompt extracted nothing; the password and Return extracted")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    app = os.path.abspath(sys.argv[1])
    shots = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    for tool in ("Xvfb", "xdotool", "bsdtar", "7z", "convert") + (("import",) if shots else ()):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            sys.exit(SKIPPED)
    if shots:
        os.makedirs(shots, exist_ok=True)

    watch(540)
    screen = Screen()
    try:
        with tempfile.TemporaryDirectory() as home:
            work = os.path.join(home, "Work")
            os.makedirs(work)
            write_tree(work)
            pack_without_prompt(screen, app, work, home, shots)
            pack_with_prompt(screen, app, work, home, shots)
            open_package(screen, app, work, home, shots)
    finally:
        screen.close()


if __name__ == "__main__":
    main()
