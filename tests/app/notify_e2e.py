#!/usr/bin/env python3
"""What the shell-launched program tells the desktop, end to end: the real Nuvrel on an X server
(Xvfb) with a session bus of its own, where a stand-in for the notification service and the file
manager records every call it receives.

    notify_e2e.py PATH/TO/Nuvrel

- A pack that ends while no window of the program is active sends one Notify, with the program's
  name, what happened and the archive's name; one that ends before the time that is worth a
  notification (NUVREL_NOTIFY_AFTER_MS), or in a window that is active, sends none.
- "Open folder" in the result window asks the file manager to show the archive (ShowItems with
  its file URI), and the window stays until OK.

Exits 77 (skipped) only when a needed tool is not installed.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e  # noqa: E402
from shell_e2e import (PROGRESS_WIDTH, RESULT_WIDTH, SKIPPED, Screen, fail, start,  # noqa: E402
                       wait_exit, watch)

STAND_IN = r'''
import json, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

address, record = sys.argv[1], sys.argv[2]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)


def note(call, args):
    with open(record, "a") as f:
        f.write(json.dumps({"call": call, "args": args}) + "\n")


class Notifications(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        note("Notify", [str(app), int(replaces), str(icon), str(summary), str(body),
                        [str(a) for a in actions], {str(k): str(v) for k, v in hints.items()},
                        int(timeout)])
        return 7


class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        note("ShowItems", [[str(u) for u in uris], str(startup)])

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup):
        note("ShowFolders", [[str(u) for u in uris], str(startup)])


names = [dbus.service.BusName("org.freedesktop.Notifications", bus),
         dbus.service.BusName("org.freedesktop.FileManager1", bus)]
Notifications(bus, "/org/freedesktop/Notifications")
FileManager(bus, "/org/freedesktop/FileManager1")
print("ready", flush=True)
GLib.MainLoop().run()
'''


def dbus_python():
    """An interpreter that has python3-dbus and GObject introspection (the system's, when this
    one is another)."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import dbus.service, dbus.mainloop.glib, gi"],
                capture_output=True).returncode == 0:
            return candidate
    return None


class Bus:
    """A private session bus with the stand-in services on it."""

    def __init__(self, python, record):
        self.record = record
        self.stand_in = None
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            self.close()
            fail("dbus-daemon gave no address")
        self.stand_in = subprocess.Popen([python, "-c", STAND_IN, self.address, record],
                                         stdout=subprocess.PIPE, text=True)
        if self.stand_in.stdout.readline().strip() != "ready":
            self.close()
            fail("the stand-in services did not start on the private bus")

    def calls(self, name):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [c["args"] for c in map(json.loads, f) if c["call"] == name]

    def wait_for(self, name, count, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if len(self.calls(name)) >= count:
                return self.calls(name)
            time.sleep(0.1)
        fail(f"{name} was called {len(self.calls(name))} times, not {count}")

    def close(self):
        for process in (self.stand_in, self.daemon):
            if process and process.poll() is None:
                process.terminate()
                process.wait()


def english(home):
    folder = os.path.join(home, ".config", "Nuvrel Labs")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Nuvrel.conf"), "w") as f:
        f.write("[i18n]\nlangPref=en\n")


def root_window(screen):
    for line in screen.run("xwininfo", "-root").splitlines():
        if "Window id:" in line:
            return line.split()[3]
    fail("xwininfo named no root window")


def wait_for_either(screen, process, widths):
    """The first of these widths that a window of the process shows."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        if process.poll() is not None:
            fail(f"the program ended (code {process.returncode}) before its windows showed")
        for w, _ in screen.windows(process.pid).values():
            if w in widths:
                return w
        time.sleep(0.05)
    fail(f"no window {widths} wide within 120 s; the screen shows {screen.describe()}")


def pack(screen, app, home, work, bus, after_ms, look_away):
    """-pk .tar.gz 0 WORK WORK/data with the given notification time; the result window and the
    archive's path. look_away: once the progress window shows, the keyboard goes to the screen's
    root, as when the user turns to another program (the program's modal windows take it when
    they show, and Xvfb has no window manager to say otherwise)."""
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    os.environ["NUVREL_NOTIFY_AFTER_MS"] = str(after_ms)
    archive = os.path.join(work, "data.tar.gz")
    if os.path.exists(archive):
        os.remove(archive)
    process = start(screen, app, home, ["-pk", ".tar.gz", "0", work, os.path.join(work, "data")])
    if look_away:
        # A quick pack may end between two looks; only the long one must be seen running.
        shown = wait_for_either(screen, process, (PROGRESS_WIDTH, RESULT_WIDTH))
        if shown == RESULT_WIDTH and after_ms == 0:
            fail("the pack ended before its progress window was seen")
        screen.run("xdotool", "windowfocus", root_window(screen))
    window, _ = screen.wait_for(process, RESULT_WIDTH)
    height = screen.settled(window)
    if not os.path.isfile(archive):
        fail("data.tar.gz was not written")
    return process, window, height, archive


def press_ok(screen, process, window, height):
    # OK: 88 x 34, 12 pixels from the right and bottom edges.
    screen.click(window, RESULT_WIDTH - 12 - 44, height - 12 - 17)
    wait_exit(process, "OK in the result window")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    app = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "xwininfo", "convert", "dbus-daemon"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            sys.exit(SKIPPED)
    python = dbus_python()
    if not python:
        print("SKIP: python3-dbus with GObject introspection is not installed")
        sys.exit(SKIPPED)

    watch(400)
    screen = Screen()
    try:
        with tempfile.TemporaryDirectory() as home:
            english(home)
            bus = Bus(python, os.path.join(home, "calls.jsonl"))
            try:
                work = os.path.join(home, "Work")
                os.makedirs(os.path.join(work, "data"))
                # Incompressible: seconds of gzip, time enough to look away from the progress.
                with open(os.path.join(work, "data", "big.bin"), "wb") as f:
                    for _ in range(64):
                        f.write(os.urandom(1 << 20))

                process, window, height, archive = pack(screen, app, home, work, bus, 0, True)
                notes = bus.wait_for("Notify", 1)
                app_name, _, _, summary, body, _, hints, _ = notes[0]
                if (app_name, summary, body) != ("Nuvrel", "Pack succeeded", "data.tar.gz"):
                    fail(f"the notification said {notes[0]}")
                if hints.get("category") != "transfer.complete":
                    fail(f"the notification's hints are {hints}")
                print("ok: a pack that ended in the background sent one notification")

                # "Open folder": right of the margin, left of OK, in the same row.
                if bus.calls("ShowItems"):
                    fail("the file manager was asked before Open folder was pressed")
                screen.key(window, "Tab")  # from OK to Open folder, as Return would then press
                screen.key(window, "Return")
                shown = bus.wait_for("ShowItems", 1)
                expected = "file://" + quote(archive)
                if shown[0] != [[expected], ""]:
                    fail(f"ShowItems got {shown[0]}, not [[{expected!r}], '']")
                if process.poll() is not None or not screen.windows(process.pid):
                    fail("the result window went away with Open folder")
                press_ok(screen, process, window, height)
                print("ok: Open folder asked the file manager to show the archive; OK ended it")

                # The same pack, under the time worth a notification: nothing more is said.
                process, window, height, _ = pack(screen, app, home, work, bus, 600000, True)
                press_ok(screen, process, window, height)
                if len(bus.calls("Notify")) != 1:
                    fail(f"a quick pack still notified: {bus.calls('Notify')[1:]}")
                print("ok: a pack quicker than the notification time sent none")

                # Watched to its end: the user saw it, nothing more is said.
                process, window, height, _ = pack(screen, app, home, work, bus, 0, False)
                press_ok(screen, process, window, height)
                if len(bus.calls("Notify")) != 1:
                    fail(f"a pack watched to its end still notified: {bus.calls('Notify')[1:]}")
                print("ok: a pack that ended in an active window sent none")
            finally:
                bus.close()
    finally:
        screen.close()


if __name__ == "__main__":
    main()
