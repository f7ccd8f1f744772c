#!/usr/bin/env python3
"""Sealed saved passwords in the shell-launched flow, as a person uses it: the real Nuvrel on an
X server with a window manager (Xvfb, openbox), driven by the keyboard with xdotool. An AES zip
whose password is a saved one, sealed by the nvx tool to the vault's key: the password window
asks for the master password first; a wrong one is refused and asked again, the right one opens
the saved passwords and the archive is extracted; "Skip" leads to typing the archive's own
password instead. Afterwards no file under the home holds the archive's or the master password.
Both languages.

    sealed_e2e.py PATH/TO/Nuvrel PATH/TO/nvx [SCREENSHOT_DIR]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

from shell_e2e import (SKIPPED, WINDOW_DEADLINE, Screen, dismiss_result, fail, read_tree, start,
                       wait_exit, watch)
from window_e2e import write_vault_key

PASSWORD_WIDTH = 360
MASTER = "vault master"
ZIP_PASSWORD = "zip secret 42"


def holding(home, secrets):
    """The files under the home holding any secret, in UTF-8 or UTF-16, compressed or not."""
    found = []
    needles = [n for s in secrets for n in (s.encode(), s.encode("utf-16-le"),
                                            s.encode("utf-16-be"))]
    for folder, _, names in os.walk(home):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            try:
                data += zlib.decompress(data[4:])  # the saved-password store
            except zlib.error:
                pass
            if any(n in data for n in needles):
                found.append(path)
    return found


def prepare(root, language, nvx):
    home = os.path.join(root, language)
    os.makedirs(os.path.join(home, ".config", "Nuvrel Labs"))
    if language == "en":
        with open(os.path.join(home, ".config", "Nuvrel Labs", "Nuvrel.conf"), "w") as f:
            f.write("[i18n]\nlangPref=en\n")
    write_vault_key(home, MASTER)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    for name, password in (("other", "not this one"), ("zipper", ZIP_PASSWORD)):
        added = subprocess.run([nvx, "passwords", "add", name, "--password-stdin"], env=env,
                               input=password + "\n", text=True, capture_output=True,
                               start_new_session=True)
        if added.returncode != 0:
            fail(f"nvx passwords add {name} failed: {added.stdout}{added.stderr}")
    source = os.path.join(home, "source")
    files = {"top/a.txt": b"sealed a\n", "top/b.bin": os.urandom(50_000)}
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
    work = os.path.join(home, "Work")
    os.makedirs(work)
    archive = os.path.join(work, "secret.zip")
    made = subprocess.run(["7z", "a", "-tzip", "-mem=AES256", "-p" + ZIP_PASSWORD, archive, "top"],
                          cwd=source, capture_output=True)
    if made.returncode != 0:
        fail(f"7z could not make the AES zip: {made.stdout[-300:]!r}")
    return home, work, archive, files


def password_window(screen, process, previous=None):
    """The password window, settled; with `previous`, a new one once that one has gone."""
    deadline = time.monotonic() + WINDOW_DEADLINE
    while previous and previous in screen.windows(process.pid):
        if time.monotonic() > deadline:
            fail("the answered password window stayed")
        time.sleep(0.05)
    window, _ = screen.wait_for(process, PASSWORD_WIDTH)
    screen.settled(window)
    return window


def extracted(work, before, files):
    added = set(os.listdir(work)) - before
    if len(added) != 1:
        fail(f"extraction added {added}, not one folder")
    folder = os.path.join(work, added.pop())
    if read_tree(folder) != files:
        fail(f"the extracted files differ: {sorted(read_tree(folder))}")
    shutil.rmtree(folder)


def master_then_saved(screen, app, home, work, archive, files, shots, language):
    """A wrong master password is refused in the window; the right one opens the saved
    passwords, and the archive is extracted with the one that fits."""
    before = set(os.listdir(work))
    process = start(screen, app, home, [archive])
    window = password_window(screen, process)
    screen.shoot(shots, f"master-{language}")
    # The master-password field has the keyboard.
    screen.type(window, "not the master")
    screen.key(window, "Return")
    window = password_window(screen, process, previous=window)
    screen.shoot(shots, f"master-wrong-{language}")
    screen.type(window, MASTER)
    screen.key(window, "Return")
    dismiss_result(screen, process, shots, f"master-result-{language}", key="Return")
    extracted(work, before, files)
    print(f"ok ({language}): a wrong master password was asked again; the right one opened the "
          "saved passwords and extracted the archive")


def skip_to_the_archive_password(screen, app, home, work, archive, files, shots, language):
    """Tab to "Skip", Space: the window asks for the archive's own password, which extracts."""
    before = set(os.listdir(work))
    process = start(screen, app, home, [archive])
    window = password_window(screen, process)
    screen.key(window, "Tab")
    screen.key(window, "space")
    time.sleep(0.5)
    screen.settled(window)
    screen.shoot(shots, f"skipped-{language}")
    screen.type(window, ZIP_PASSWORD)
    screen.key(window, "Return")
    dismiss_result(screen, process, shots, f"skipped-result-{language}", key="Return")
    extracted(work, before, files)
    print(f"ok ({language}): Skip led to the archive's own password, which extracted it")


def declined(screen, app, home, work, archive):
    before = set(os.listdir(work))
    process = start(screen, app, home, [archive])
    window = password_window(screen, process)
    screen.key(window, "Escape")
    wait_exit(process, "Escape on the master-password window")
    if set(os.listdir(work)) != before:
        fail("Escape on the master-password window still extracted")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    app, nvx = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shots = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    for tool in ("Xvfb", "xdotool", "openbox", "7z", "convert") + (("import",) if shots else ()):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            sys.exit(SKIPPED)
    if shots:
        os.makedirs(shots, exist_ok=True)
    watch(840)
    screen = Screen()
    manager = None
    try:
        manager = subprocess.Popen(["openbox", "--sm-disable"],
                                   env=dict(os.environ, DISPLAY=screen.display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        with tempfile.TemporaryDirectory() as root:
            languages = os.environ.get("NUVREL_E2E_LANGUAGES", "zh,en").split(",")
            for language in languages:
                home, work, archive, files = prepare(root, language, nvx)
                master_then_saved(screen, app, home, work, archive, files, shots, language)
                skip_to_the_archive_password(screen, app, home, work, archive, files, shots,
                                             language)
                declined(screen, app, home, work, archive)
                left = holding(home, [ZIP_PASSWORD, MASTER])
                if left:
                    fail(f"files under the home hold a password: {left}")
                print(f"ok ({language}): no file under the home holds the archive's or the "
                      "master password")
    finally:
        if manager is not None:
            manager.terminate()
            manager.wait()
        screen.close()


if __name__ == "__main__":
    main()
