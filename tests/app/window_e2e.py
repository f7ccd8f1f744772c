#!/usr/bin/env python3
"""The desktop window end to end, as a person uses it: the real Nuvrel on an X server (Xvfb),
typed into and clicked with xdotool, files handed over through the choosers (Xvfb has no file
manager to drag from), the results checked on disk and with 7z.

    window_e2e.py PATH/TO/Nuvrel [SCREENSHOT_DIR]

In a fresh home: set a master password, pack a folder to .nvx on the Pack page, see the
package in the vault, open it (the kept password opens it without a question; it is extracted
and the folder handed to the desktop's opener, here a stand-in that records it), close and start again (locked), unlock, remove the package
from the vault through its question (Escape keeps it; the default answer keeps its file), close
the window (exit code 0). Then the same in English.

With SCREENSHOT_DIR, the window is captured in each state, at 860 x 520 and at the minimum
640 x 400, in Chinese and in English. Exits 77 (skipped) only when a needed tool is missing.
"""

import base64
import ctypes
import ctypes.util
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (SKIPPED, WINDOW_DEADLINE, EXIT_DEADLINE, RUNNING, Screen, fail,  # noqa: E402
                       read_tree, peer, watch, launch, errors_of)

MAIN_SIZE = (860, 520)
MIN_SIZE = (640, 400)
PASSWORD_WIDTH = 360
MASTER = "Quiet-Harbor-2026"


def close_window(display, window):
    """What a window manager does when the close button is clicked: WM_DELETE_WINDOW."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        fail("cannot open the X display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


class Session:
    """One run of the program in a home, with its main window."""

    def __init__(self, screen, app, home, shots, language):
        self.screen = screen
        self.home = home
        self.shots = shots
        self.language = language
        env = dict(os.environ, DISPLAY=screen.display, HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), TMPDIR=home,
                   PATH=os.path.join(home, "bin") + os.pathsep + os.environ.get("PATH", ""))
        for name in ("QT_QPA_PLATFORM", "NUVREL_MOBILE", "XDG_CURRENT_DESKTOP",
                     "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"):
            env.pop(name, None)
        self.process = launch(screen, [app], env)
        self.window, _ = screen.wait_for(self.process, MAIN_SIZE[0])
        screen.settled(self.window)
        self.focus()

    def focus(self, window=None):
        self.screen.focus(window or self.window)

    def click(self, x, y, window=None, button="1", repeat=1):
        self.screen.run("xdotool", "mousemove", "--window", window or self.window, str(x),
                        str(y), "click", "--repeat", str(repeat), "--delay", "80", button)
        time.sleep(0.3)

    def key(self, *keys):
        self.screen.run("xdotool", "key", "--delay", "60", *keys)
        time.sleep(0.3)

    def type(self, text):
        self.screen.run("xdotool", "type", "--delay", "25", text)

    def shoot(self, name, sizes=(MAIN_SIZE,)):
        """The window in this state, at each size (back to the normal size afterwards)."""
        if not self.shots:
            return
        for width, height in sizes:
            self.screen.run("xdotool", "windowsize", self.window, str(width), str(height))
            time.sleep(0.6)
            path = os.path.join(self.shots, f"{self.language}-{name}-{width}x{height}.png")
            # The window opens centred on the screen, not at its corner.
            place = self.screen.run("xdotool", "getwindowgeometry", self.window)
            x, y = place.split("Position: ")[1].split()[0].split(",")
            self.screen.run("import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                            path)
        self.screen.run("xdotool", "windowsize", self.window, str(MAIN_SIZE[0]),
                        str(MAIN_SIZE[1]))
        time.sleep(0.4)

    def frame(self):
        """A signature of what the window shows now."""
        return self.screen.run("convert", f"x:{self.window}", "-format", "%#", "info:",
                               check=False).strip()

    def still_frame(self):
        """What the window shows once it holds still (popups open and close with a short
        animation, a hovered control lights up)."""
        last = None
        for _ in range(50):
            now = self.frame()
            if now and now == last:
                return now
            last = now
            time.sleep(0.2)
        return last

    def changed_from(self, before, what):
        """Waits for the window to show something other than `before`, then for it to hold
        still, returning what it shows."""
        wait_until(what, lambda: self.frame() not in ("", before))
        return self.still_frame()

    def new_window(self, known):
        """A window of the program that was not there before (a chooser or a dialog)."""
        deadline = time.monotonic() + WINDOW_DEADLINE
        while time.monotonic() < deadline:
            for window, size in self.screen.windows(self.process.pid).items():
                if window not in known:
                    time.sleep(0.5)
                    return window, size
            time.sleep(0.1)
        fail("no new window appeared")

    def choose(self, x, y, path):
        """Clicks a button that opens a chooser and hands it a path, typed, then Return."""
        known = set(self.screen.windows(self.process.pid))
        self.click(x, y)
        chooser, _ = self.new_window(known)
        self.belongs_to_main_window(chooser)
        self.focus(chooser)
        self.type(path)
        self.key("Return")
        self.wait_gone(chooser)
        self.focus()

    def belongs_to_main_window(self, dialog):
        """A dialog is transient for the main window and opens over its centre."""
        hint = self.screen.run("xprop", "-id", dialog, "WM_TRANSIENT_FOR")
        owner = hint.split("#")[-1].strip() if "#" in hint else ""
        if not owner or int(owner, 16) != int(self.window):
            fail(f"the dialog is not transient for the main window {self.window}: {hint}")

        def centre(window):
            out = self.screen.run("xdotool", "getwindowgeometry", window)
            x, y = out.split("Position: ")[1].split()[0].split(",")
            w, h = out.split("Geometry: ")[1].split()[0].split("x")
            return int(x) + int(w) // 2, int(y) + int(h) // 2
        (dx, dy), (mx, my) = centre(dialog), centre(self.window)
        if abs(dx - mx) > 8 or abs(dy - my) > 8:
            fail(f"the dialog's centre {dx},{dy} is not over the main window's {mx},{my}")

    def wait_gone(self, window):
        deadline = time.monotonic() + WINDOW_DEADLINE
        while window in self.screen.windows(self.process.pid):
            if time.monotonic() > deadline:
                fail("a window did not close")
            time.sleep(0.1)

    def close(self):
        close_window(self.screen.display, self.window)
        try:
            code = self.process.wait(timeout=EXIT_DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the program did not end after its window was closed")
        if code != 0:
            fail(f"exit code {code} after closing the window: "
                 f"{errors_of(self.process)[-2000:]}")


def wait_until(what, check, deadline=WINDOW_DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


def library(home):
    path = os.path.join(home, ".local", "share", "Nuvrel", "library.json")
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    return [item for item in data if isinstance(item, dict)]


def key_file(home):
    return os.path.join(home, ".local", "share", "Nuvrel", "vault.key")


def vault_password(home, master, item):
    """A package's password as the vault keeps it, opened here with libsodium itself: the
    master password derives (Argon2id) the key that decrypts the vault's secret key, which opens
    the record's sealed box; the box names the record's id before the password."""
    name = ctypes.util.find_library("sodium") or "libsodium.so.23"
    sodium = ctypes.CDLL(name)
    if sodium.sodium_init() < 0:
        fail("libsodium cannot be initialised")
    with open(key_file(home), encoding="utf-8") as f:
        key = json.load(f)
    salt, nonce, public, encrypted = (base64.b64decode(key[k])
                                      for k in ("salt", "nonce", "publicKey", "secretKey"))
    u64, size = ctypes.c_ulonglong, ctypes.c_size_t
    derived = ctypes.create_string_buffer(32)
    secret = master.encode()
    if sodium.crypto_pwhash(derived, u64(32), secret, u64(len(secret)), salt,
                            u64(int(key["opsLimit"])), size(int(key["memLimit"])),
                            ctypes.c_int(2)) != 0:  # crypto_pwhash_ALG_ARGON2ID13
        fail("the key derivation failed")
    data = b"nuvrel vault key v1" + public
    secret_key = ctypes.create_string_buffer(32)
    length = u64()
    if sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(
            secret_key, ctypes.byref(length), None, encrypted, u64(len(encrypted)), data,
            u64(len(data)), nonce, derived) != 0:
        fail("the master password does not open the vault's key")
    sealed = base64.b64decode(item["sealed"])
    opened = ctypes.create_string_buffer(len(sealed) - 48)  # crypto_box_SEALBYTES
    if sodium.crypto_box_seal_open(opened, sealed, u64(len(sealed)), public, secret_key) != 0:
        fail(f"the vault's key does not open the password of {item}")
    record, _, password = opened.raw.partition(b"\0")
    if record != item["id"].encode():
        fail(f"the sealed password names record {record!r}, not {item['id']}")
    return password.decode()


def write_vault_key(home, master):
    """The vault's key file as setting `master` as the master password writes it, made here with
    libsodium itself (cheap derivation parameters): for runs that need a vault but set none."""
    sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
    if sodium.sodium_init() < 0:
        fail("libsodium cannot be initialised")
    u64 = ctypes.c_ulonglong
    public, secret = ctypes.create_string_buffer(32), ctypes.create_string_buffer(32)
    sodium.crypto_box_keypair(public, secret)
    salt, nonce = os.urandom(16), os.urandom(24)
    ops, mem = 1, 8192
    derived = ctypes.create_string_buffer(32)
    word = master.encode()
    if sodium.crypto_pwhash(derived, u64(32), word, u64(len(word)), salt, u64(ops),
                            ctypes.c_size_t(mem), ctypes.c_int(2)) != 0:
        fail("the key derivation failed")
    context = b"nuvrel vault key v1"
    data = context + public.raw
    encrypted = ctypes.create_string_buffer(32 + 16)
    length = u64()
    sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(
        encrypted, ctypes.byref(length), secret, u64(32), data, u64(len(data)), None, nonce,
        derived)
    checked = (context + str(ops).encode() + b":" + str(mem).encode() + b":" + salt + nonce +
               public.raw + encrypted.raw)
    check = ctypes.create_string_buffer(32)
    sodium.crypto_generichash(check, ctypes.c_size_t(32), checked, u64(len(checked)), None,
                              ctypes.c_size_t(0))
    b64 = lambda raw: base64.b64encode(raw).decode()  # noqa: E731
    os.makedirs(os.path.dirname(key_file(home)), exist_ok=True)
    with open(key_file(home), "w", encoding="utf-8") as f:
        json.dump({"version": 1, "kdf": "argon2id13", "opsLimit": ops, "memLimit": mem,
                   "salt": b64(salt), "nonce": b64(nonce), "publicKey": b64(public.raw),
                   "secretKey": b64(encrypted.raw), "check": b64(check.raw)}, f)
    os.chmod(key_file(home), 0o600)


def prepare_home(root, language):
    home = os.path.join(root, language)
    os.makedirs(os.path.join(home, "bin"))
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    # The desktop's opener, as the program finds it on PATH: records what it was asked to open.
    opener = os.path.join(home, "bin", "xdg-open")
    with open(opener, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{home}/opened.log"\n')
    os.chmod(opener, stat.S_IRWXU)
    if language == "en":
        os.makedirs(os.path.join(home, ".config", "Nuvrel Labs"))
        with open(os.path.join(home, ".config", "Nuvrel Labs", "Nuvrel.conf"), "w") as f:
            f.write("[i18n]\nlangPref=en\n")
    project = os.path.join(home, "Work", "Project")
    os.makedirs(os.path.join(project, "docs"))
    files = {"readme.txt": b"hello\n", "docs/plan.txt": b"plan " * 2000,
             "docs/data.bin": os.urandom(200_000)}
    for name, data in files.items():
        with open(os.path.join(project, name), "wb") as f:
            f.write(data)
    with open(os.path.join(home, "Work", "notes.txt"), "wb") as f:
        f.write(b"loose notes\n")
    return home, project, files


# Where things are in the 860 x 520 window (the layout's own numbers).
TAB_VAULT = (50, 22)
TAB_PACK = (150, 22)
TOOLBAR_Y = MAIN_SIZE[1] - 16 - 17
FILES_BUTTON = (92, TOOLBAR_Y)
FOLDERS_BUTTON = (180, TOOLBAR_Y)
PACK_BUTTON = (MAIN_SIZE[0] - 16 - 25, TOOLBAR_Y)
FORMAT_BOX = (MAIN_SIZE[0] - 16 - 70 - 8 - 84, TOOLBAR_Y)  # left of Pack, with Nuvrel chosen
FIRST_ROW = (200, 44 + 16 + 2 + 29)   # tab bar, page margin, list margin, half a row
ROW_HEIGHT = 58


def pack_on_page(session, paths, typed, destination, asks_password=True):
    """The Pack page: the items through the choosers, Pack, a name typed into the save chooser
    (the chosen format's extension replaces its own), the password; `destination` is where the
    package must land."""
    for path in paths:
        button = FOLDERS_BUTTON if os.path.isdir(path) else FILES_BUTTON
        session.choose(*button, path)
    known = set(session.screen.windows(session.process.pid))
    session.choose(*PACK_BUTTON, typed)
    if asks_password:
        # A fresh home remembers the random password: it fills both fields; Return accepts it.
        dialog, (width, _) = session.new_window(known)
        if width != PASSWORD_WIDTH:
            fail(f"expected the password dialog, got a {width}-wide window")
        session.screen.settled(dialog)
        session.focus(dialog)
        session.key("Return")
        session.wait_gone(dialog)
    wait_until(f"{destination} to be written",
               lambda: any(item.get("path") == destination for item in library(session.home)))
    session.focus()


def run(screen, app, root, shots, language):
    home, project, files = prepare_home(root, language)
    opened_log = os.path.join(home, "opened.log")

    # First start: the vault tab, locked, with the prompt to create a master password.
    session = Session(screen, app, home, shots, language)
    session.shoot("prompt-create", (MAIN_SIZE, MIN_SIZE))
    session.focus()
    session.type(MASTER)
    session.key("Tab")
    session.type(MASTER)
    session.key("Return")
    wait_until("the master password to be stored", lambda: os.path.isfile(key_file(home)))
    session.shoot("vault-empty", (MAIN_SIZE, MIN_SIZE))

    # The Pack page: a folder, packed to .nvx.
    session.click(*TAB_PACK)
    out = os.path.join(home, "Out")
    os.makedirs(out)
    package = os.path.join(out, "Project.nvx")
    session.choose(*FOLDERS_BUTTON, project)
    session.shoot("pack-files", (MAIN_SIZE, MIN_SIZE))
    pack_on_page(session, [], os.path.join(out, "Project"), package)
    if not os.path.isfile(package):
        fail(f"{package} was not written")
    session.shoot("message", (MAIN_SIZE, MIN_SIZE))
    session.key("Return")

    # The package opens in two steps with 7z, with the password the vault keeps for it.
    item = next(i for i in library(home) if i.get("path") == package)
    if "password" in item or not item.get("sealed"):
        fail(f"the vault keeps no sealed password for the package: {item}")
    password = vault_password(home, MASTER, item)
    if not password:
        fail(f"the vault keeps an empty password for the package: {item}")
    outer = tempfile.mkdtemp(dir=home)
    peer("7z", "x", "-p" + password, "-o" + outer, package)
    inner = os.listdir(outer)
    if len(inner) != 1:
        fail(f"the package holds {inner}")
    unpacked = tempfile.mkdtemp(dir=home)
    peer("7z", "x", "-o" + unpacked, os.path.join(outer, inner[0]))
    expected = {os.path.join("Project", k): v for k, v in files.items()}
    if read_tree(unpacked) != expected:
        fail(f"7z read back {sorted(read_tree(unpacked))}, not {sorted(expected)}")
    print(f"ok [{language}]: packed a folder on the Pack page; 7z opens the package")

    # A second package, a plain zip (the folder still listed, and a loose file added): the format
    # box opened and closed again, then "z" picks Zip; Encrypt stays off, so no password.
    # Each key waits for the window to show the last one's effect: on a loaded machine the list
    # can open after the Escape meant to close it.
    session.screen.run("xdotool", "mousemove", "--window", session.window, *map(str, FORMAT_BOX))
    shown = session.still_frame()
    session.click(*FORMAT_BOX)
    shown = session.changed_from(shown, "the format list to open")
    session.key("Escape")
    shown = session.changed_from(shown, "the format list to close")
    session.type("z")
    session.changed_from(shown, "Zip to be chosen")
    both = os.path.join(out, "Both.zip")
    pack_on_page(session, [os.path.join(home, "Work", "notes.txt")], both, both,
                 asks_password=False)
    session.key("Return")
    peer("unzip", "-t", both)
    if len(library(home)) != 2:
        fail(f"the vault lists {len(library(home))} packages, not 2")
    session.shoot("pack-two-files", (MAIN_SIZE, MIN_SIZE))

    # The vault: open the first package; the password the vault keeps opens it without a
    # question, and its folder is handed to the opener.
    session.click(*TAB_VAULT)
    session.shoot("vault-two", (MAIN_SIZE, MIN_SIZE))
    known = set(screen.windows(session.process.pid))
    session.click(*FIRST_ROW, repeat=2)
    opened = wait_until("the extracted folder to be opened",
                        lambda: os.path.isfile(opened_log) and open(opened_log).read().split("\n")[0])
    if opened.startswith("file://"):
        opened = urllib.parse.unquote(opened[len("file://"):])
    if read_tree(opened) != expected:
        fail(f"the opened folder holds {sorted(read_tree(opened))}, not {sorted(expected)}")
    if any(w == PASSWORD_WIDTH for w, _ in
           (size for window, size in screen.windows(session.process.pid).items()
            if window not in known)):
        fail("opening a package whose password the vault keeps asked for it")
    print(f"ok [{language}]: opening the package extracted it and opened {opened}")
    session.focus()
    session.close()
    print(f"ok [{language}]: closing the window ended the program with 0")

    # Started again: locked, the prompt asks to unlock; a wrong password is refused.
    session = Session(screen, app, home, shots, language)
    session.shoot("prompt-unlock")
    session.type("not-it")
    session.key("Return")
    session.shoot("prompt-error", (MAIN_SIZE, MIN_SIZE))
    session.key("ctrl+a")
    session.type(MASTER)
    typed = session.still_frame()
    session.key("Return")
    # The key derivation (256 MiB) holds the window for a moment on a loaded machine.
    session.changed_from(typed, "the vault to unlock")
    session.shoot("vault-unlocked")

    # Delete the first package through its row menu and the question: Escape cancels and keeps
    # everything; Return takes the default answer, "Remove from vault", which forgets the record
    # and keeps the file.
    for answer in ("Escape", "Return"):
        known = set(screen.windows(session.process.pid))
        before = session.still_frame()
        session.click(*FIRST_ROW, button="3")
        # A click that reaches the menu before it has opened is lost.
        session.changed_from(before, "the row menu to open")
        session.shoot("row-menu")
        # The menu opens at the pointer: 6 pixels of padding, eight 34-pixel items and a
        # 9-pixel separator before the sixth; the last item is Delete from vault.
        session.click(FIRST_ROW[0] + 60, FIRST_ROW[1] + 6 + 7 * 34 + 9 + 17)
        confirm, _ = session.new_window(known)
        screen.settled(confirm)
        if shots:
            screen.run("import", "-window", "root", os.path.join(shots, f"{language}-confirm.png"))
        session.focus(confirm)
        session.key(answer)
        if answer == "Escape":
            time.sleep(1.0)
            if len(library(home)) != 2:
                fail(f"Escape on the delete question changed the vault: {library(home)}")
    wait_until("the package to leave the vault",
               lambda: [i.get("path") for i in library(home)] == [both])
    if not os.path.exists(package):
        fail("\"Remove from vault\" deleted the package file")
    print(f"ok [{language}]: the package left the vault and its file stayed on disk")
    session.focus()
    session.close()
    print(f"ok [{language}]: closed with 0")


def arguments_and_tools():
    """The program and the screenshot folder from the command line; skips (77) when a tool the
    window tests need is missing."""
    app = os.path.abspath(sys.argv[1])
    shots = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    for tool in ("Xvfb", "xdotool", "xprop", "7z", "unzip", "convert") + (("import",) if shots else ()):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            sys.exit(SKIPPED)
    if not ctypes.util.find_library("X11"):
        print("SKIP: libX11 is not installed")
        sys.exit(SKIPPED)
    if shots:
        os.makedirs(shots, exist_ok=True)
    return app, shots


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    app, shots = arguments_and_tools()

    watch(840)
    screen = Screen()
    try:
        with tempfile.TemporaryDirectory() as root:
            for language in ("zh", "en"):
                run(screen, app, root, shots, language)
    finally:
        screen.close()


if __name__ == "__main__":
    main()
