#!/usr/bin/env python3
"""The desktop window as a screen reader sees it: the real Nuvrel on an X server (Xvfb) with
a private session bus and the accessibility bus, its accessible tree read with pyatspi.

    atspi_e2e.py PATH/TO/Nuvrel

In Chinese and in English, in a fresh home whose vault holds one plain archive: the master
password is set with the keyboard alone; the tabs, the menu button, the vault's list and row,
the Pack page's buttons, format box, Pack button and list rows each have a name and a fitting
role in the window's language; Tab reaches a button and Return activates it (the menu button
opens its menu, the Files button its chooser). Exits 77 (skipped) only when a needed tool is
missing.
"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import uuid

BUS_MARK = "NUVREL_ATSPI_SESSION"
SYSTEM_PYTHON = "/usr/bin/python3"
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def skip(message):
    print("SKIP:", message)
    sys.exit(77)


# A private session bus for the program, the accessibility bus and this script alike; pyatspi
# belongs to the system's Python.
if os.environ.get(BUS_MARK) != "1":
    if not shutil.which("dbus-run-session"):
        skip("dbus-run-session is not installed")
    if not os.path.exists(LAUNCHER):
        skip("the accessibility bus launcher (at-spi2-core) is not installed")
    python = sys.executable
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        python = SYSTEM_PYTHON if os.path.exists(SYSTEM_PYTHON) else None
    if not python:
        skip("pyatspi (python3-pyatspi) is not installed")
    os.environ[BUS_MARK] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", python, os.path.abspath(__file__),
                                   *sys.argv[1:]])

try:
    import pyatspi
    from gi.repository import GLib
except ImportError:
    skip("pyatspi (python3-pyatspi) is not installed")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import Screen, fail, launch, watch, WINDOW_DEADLINE  # noqa: E402

MAIN_WIDTH = 860
MASTER = "Master#2026"

TEXTS = {
    "en": {"vault": "Vault", "pack": "Pack", "menu": "Menu", "files": "Files",
           "folders": "Folders", "delete": "Delete", "clear": "Clear",
           "format": "Compress format", "fileList": "Files to pack",
           "vaultList": "Packages in the vault", "plain": "Not encrypted",
           "about": "About", "more": "More actions for “notes.tar.gz”"},
    "zh": {"vault": "保险库", "pack": "打包", "menu": "菜单", "files": "文件",
           "folders": "文件夹", "delete": "删除", "clear": "清空",
           "format": "压缩格式", "fileList": "要打包的文件",
           "vaultList": "保险库中的文件包", "plain": "未加密",
           "about": "关于", "more": "“notes.tar.gz”的更多操作"},
}


def make_home(root, language):
    home = os.path.join(root, language)
    for folder in ("bin", ".local/share/Nuvrel", "Work"):
        os.makedirs(os.path.join(home, folder))
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    opener = os.path.join(home, "bin", "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(opener, stat.S_IRWXU)
    if language == "en":
        os.makedirs(os.path.join(home, ".config", "Nuvrel Labs"))
        with open(os.path.join(home, ".config", "Nuvrel Labs", "Nuvrel.conf"), "w") as f:
            f.write("[i18n]\nlangPref=en\n")
    # One plain archive in the vault, and a file to pack.
    archive = os.path.join(home, "Work", "notes.tar.gz")
    with open(archive, "wb") as f:
        f.write(b"\x1f\x8b not really compressed")
    with open(os.path.join(home, ".local", "share", "Nuvrel", "library.json"), "w") as f:
        json.dump([{"id": str(uuid.uuid4()), "type": 0, "name": "notes.tar.gz",
                    "path": archive, "sizeBytes": 24, "added": "2026-01-02T03:04:05",
                    "imported": False}], f)
    with open(os.path.join(home, "Work", "readme.txt"), "w") as f:
        f.write("hello\n")
    return home


def environment(screen, home):
    env = dict(os.environ, DISPLAY=screen.display, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_RUNTIME_DIR=os.path.join(home, "runtime"), TMPDIR=home,
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               PATH=os.path.join(home, "bin") + os.pathsep + os.environ.get("PATH", ""))
    for name in ("QT_QPA_PLATFORM", "NUVREL_MOBILE", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                 "LANGUAGE", "LC_ALL"):
        env.pop(name, None)
    env[BUS_MARK] = "0"
    return env


class Tree:
    """The program's accessible objects, read afresh each time (the tree changes under us)."""

    def __init__(self, pid):
        self.pid = pid

    def application(self):
        # The registry's news of programs that came and went arrives as signals: take them in, or
        # the list of programs stays as it was when first read.
        while GLib.MainContext.default().iteration(False):
            pass
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def nodes(self):
        """(role name, name, description, states) of every object showing on screen."""
        app = self.application()
        found = []
        if app is None:
            return found

        def walk(node, depth):
            if node is None or depth > 60:
                return
            try:
                states = node.getState()
                if not states.contains(pyatspi.STATE_SHOWING) and depth > 1:
                    return
                found.append((node.getRoleName(), node.name or "", node.description or "",
                              states.contains(pyatspi.STATE_FOCUSED)))
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return

        walk(app, 0)
        return found

    def wait(self, what, check, deadline=WINDOW_DEADLINE):
        end = time.monotonic() + deadline
        last = []
        while time.monotonic() < end:
            last = self.nodes()
            result = check(last)
            if result:
                return result
            time.sleep(0.3)
        fail(f"the accessible tree never showed {what}; it held: "
             + "; ".join(f"{r} '{n}'" for r, n, _, _ in last[:120]))

    def has(self, role, name):
        return self.wait(f"a {role} named '{name}'",
                         lambda nodes: any(r == role and n == name for r, n, _, _ in nodes))

    def named(self, name):
        return self.wait(f"something named '{name}'",
                         lambda nodes: next(((r, n, d) for r, n, d, _ in nodes if n == name),
                                            None))

    def focused(self):
        return next(((r, n) for r, n, _, f in self.nodes() if f), None)


def tab_to(screen, window, tree, name, limit=16):
    """Presses Tab until the object named `name` has the keyboard, as a screen reader user
    would walk the window."""
    for _ in range(limit):
        now = tree.focused()
        if now and now[1] == name:
            return
        screen.key(window, "Tab")
        time.sleep(0.3)
    fail(f"Tab never reached '{name}'; the keyboard is on {tree.focused()}")


def run(screen, app, root, language):
    texts = TEXTS[language]
    home = make_home(root, language)
    process = launch(screen, [app], environment(screen, home))
    window, _ = screen.wait_for(process, MAIN_WIDTH)
    screen.settled(window)
    tree = Tree(process.pid)
    tree.wait("the program", lambda nodes: len(nodes) > 5)

    # The master password, by keyboard alone: the prompt has the keyboard from the start.
    screen.type(window, MASTER)
    screen.key(window, "Tab")
    screen.type(window, MASTER)
    screen.key(window, "Return")

    # The window's pieces, named in the window's language.
    tree.has("page tab", texts["vault"])
    tree.has("page tab", texts["pack"])
    tree.named(texts["menu"])
    tree.has("list", texts["vaultList"])
    role, _, description = tree.named("notes.tar.gz")
    if role != "list item" or texts["plain"] not in description:
        fail(f"the vault row is a {role} described as '{description}'")
    tree.named(texts["more"])

    # Tab to the menu button; Return opens its menu.
    tab_to(screen, window, tree, texts["menu"])
    screen.key(window, "Return")
    tree.has("menu item", texts["about"])
    screen.key(window, "Escape")
    tree.wait("the menu closing",
              lambda nodes: not any(r == "menu item" for r, _, _, _ in nodes))

    # The Pack page, reached by keyboard: Tab to its tab, Return switches.
    tab_to(screen, window, tree, texts["pack"])
    screen.key(window, "Return")
    for name in (texts["files"], texts["folders"], texts["delete"], texts["clear"],
                 texts["pack"]):
        tree.has("push button", name)
    tree.has("combo box", texts["format"])
    tree.has("list", texts["fileList"])

    # Tab to Files; Return opens the chooser, which takes a typed path.
    tab_to(screen, window, tree, texts["files"])
    known = set(screen.windows(process.pid))
    screen.key(window, "Return")
    deadline = time.monotonic() + WINDOW_DEADLINE
    chooser = None
    while chooser is None and time.monotonic() < deadline:
        chooser = next((w for w in screen.windows(process.pid) if w not in known), None)
        time.sleep(0.2)
    if chooser is None:
        fail("Return on the focused Files button opened no chooser")
    time.sleep(0.5)
    screen.focus(chooser)
    screen.run("xdotool", "type", "--delay", "25", os.path.join(home, "Work", "readme.txt"))
    screen.run("xdotool", "key", "Return")
    tree.has("list item", "readme.txt")

    process.terminate()
    process.wait(timeout=30)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    app = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "convert"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    watch(600)
    screen = Screen()
    bus = None
    try:
        # The accessibility bus, on this private session bus, for the program and pyatspi.
        bus = subprocess.Popen([LAUNCHER, "--launch-immediately"],
                               env=dict(os.environ, DISPLAY=screen.display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        with tempfile.TemporaryDirectory() as root:
            for language in ("zh", "en"):
                run(screen, app, root, language)
                print(f"{language}: names, roles and the keyboard path are right")
    finally:
        if bus is not None:
            bus.terminate()
            bus.wait()
        screen.close()


if __name__ == "__main__":
    main()
