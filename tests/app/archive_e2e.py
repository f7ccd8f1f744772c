#!/usr/bin/env python3
"""The archive window end to end: the real Nuvrel on an X server (Xvfb) with a window manager
(openbox), driven by the keyboard with xdotool, read through AT-SPI as a screen reader reads it.

    archive_e2e.py PATH/TO/Nuvrel PATH/TO/nvx RAR_FIXTURE PATH/TO/droptarget [SCREENSHOT_DIR]

In Chinese and in English: a 7z opened with --open is browsed by keyboard (folders open, files
chosen with Space), the chosen files extracted through the row menu into a folder typed into the
chooser, a file opened with Return through a stand-in xdg-open (a private copy, gone with the
window); a tar.gz and a rar open by the one-argument form; a .nvx asks its password again after
a wrong one; Test names the damaged entry of a damaged zip; Ctrl+O in the main window opens an
archive; a file dragged out lands on a stand-in drop target as a file URL whose file holds its
bytes; a zip changes in place: a file is added through Add files… (a drop from another program does
not reach the window under Xvfb; the chooser's paths take the same way in), F2 renames it in place, Delete asks (No keeps it, Yes deletes it), each read back by Python's zipfile, while
a rar shows the actions greyed. Exits 77 (skipped) only when a needed tool is missing.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

BUS_MARK = "NUVREL_ATSPI_SESSION"
SYSTEM_PYTHON = "/usr/bin/python3"


def skip(message):
    print("SKIP:", message)
    sys.exit(77)


# The same private session and accessibility bus as atspi_e2e, for this script.
if os.environ.get(BUS_MARK) != "1":
    for tool in ("dbus-run-session", "openbox", "7z", "xdotool", "Xvfb"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
from atspi_e2e import Tree, environment, tab_to  # noqa: E402
from shell_e2e import Screen, fail, launch, watch, WINDOW_DEADLINE, EXIT_DEADLINE  # noqa: E402
from window_e2e import close_window, wait_until  # noqa: E402

PASSWORD = "Nvx#pass-36"
MASTER = "Master#2026"
TEXTS = {
    "en": {"entries": "Entries of the archive", "test": "Test", "extract": "Extract…",
           "closed": "Folder, closed", "open": "Folder, open", "password": "Password",
           "again": "Wrong password", "delete": "Delete", "add": "Add files…"},
    "zh": {"entries": "压缩文件中的条目", "test": "测试", "extract": "解压…",
           "closed": "文件夹，已折叠", "open": "文件夹，已展开", "password": "密码", "again": "密码错误",
           "delete": "删除", "add": "添加文件…"},
}


def make_home(root, language, rar_fixture, nvx_tool):
    home = os.path.join(root, language)
    work = os.path.join(home, "Work")
    for folder in ("bin", ".local/share/Nuvrel", "Work/src/docs", "Work/out"):
        os.makedirs(os.path.join(home, folder))
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    # The desktop's opener: records the file URL it was given, and the file's content then.
    opener = os.path.join(home, "bin", "xdg-open")
    with open(opener, "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "$HOME/opened.txt"\n'
                'cat "${1#file://}" > "$HOME/opened-content"\nexit 0\n')
    os.chmod(opener, stat.S_IRWXU)
    if language == "en":
        os.makedirs(os.path.join(home, ".config", "Nuvrel Labs"))
        with open(os.path.join(home, ".config", "Nuvrel Labs", "Nuvrel.conf"), "w") as f:
            f.write("[i18n]\nlangPref=en\n")
    src = os.path.join(work, "src")
    for name, text in (("docs/a.txt", "alpha"), ("docs/b.txt", "beta"), ("top.txt", "top"),
                       ("notes.txt", "notes")):
        with open(os.path.join(src, name), "w") as f:
            f.write(text)
    subprocess.run(["7z", "a", "-bd", "-y", os.path.join(work, "plain.7z"), "docs", "top.txt",
                    "notes.txt"], cwd=src, check=True, capture_output=True)
    subprocess.run(["tar", "czf", os.path.join(work, "data.tar.gz"), "docs", "top.txt"],
                   cwd=src, check=True)
    shutil.copy(rar_fixture, os.path.join(work, "best.rar"))
    subprocess.run([nvx_tool, "pack", "--password-stdin", os.path.join(work, "secret.nvx"),
                    os.path.join(src, "docs")], input=PASSWORD + "\n", text=True, check=True,
                   capture_output=True)
    with zipfile.ZipFile(os.path.join(work, "edit.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("docs/a.txt", "alpha")
        z.writestr("top.txt", "top")
    # A zip whose second entry's stored bytes are changed after it was written.
    damaged = os.path.join(work, "damaged.zip")
    with zipfile.ZipFile(damaged, "w", zipfile.ZIP_STORED) as z:
        z.writestr("fine.txt", "fine")
        z.writestr("broken.bin", b"B" * 4096)
    with open(damaged, "r+b") as f:
        data = f.read()
        at = data.index(b"B" * 4096) + 2000
        f.seek(at)
        f.write(b"X")
    return home


class Run:
    def __init__(self, screen, app, home, language, shots, drop_target=None):
        self.drop_target = drop_target
        self.screen = screen
        self.app = app
        self.home = home
        self.language = language
        self.texts = TEXTS[language]
        self.shots = shots
        # The system language as the test runner has it: the program's own setting decides.
        self.env = environment(screen, home, os.environ.get("LANG", "C.UTF-8"))
        self.work = os.path.join(home, "Work")

    def start(self, *arguments):
        process = launch(self.screen, [self.app, *arguments], self.env)
        return process, Tree(process.pid)

    def window_named(self, process, start, anywhere=False):
        """The window whose title starts with `start` (holds it, with `anywhere`)."""
        def find():
            for window in self.screen.windows(process.pid):
                name = self.screen.run("xdotool", "getwindowname", window, check=False)
                if name.startswith(start) or (anywhere and start in name):
                    return window, name.strip()
            return None
        window, name = wait_until(f"a window named '{start}…'", find)
        self.screen.settled(window)
        return window, name

    def archive_window(self, process, archive):
        window, name = self.window_named(process, archive)
        if name != f"{archive} \u2014 Nuvrel":
            fail(f"the archive window is titled '{name}'")
        return window

    def key(self, window, *keys):
        """Keys for a window the window manager is asked to activate first, as a click on it
        would (xdotool's focus alone can be taken back by the manager)."""
        self.screen.run("xdotool", "windowactivate", "--sync", window, check=False)
        self.screen.key(window, *keys)

    def type(self, window, text):
        self.screen.run("xdotool", "windowactivate", "--sync", window, check=False)
        self.screen.type(window, text)

    def shoot(self, window, name):
        if self.shots:
            self.screen.run("import", "-window", window,
                            os.path.join(self.shots, f"{self.language}-archive-{name}.png"))

    def end(self, process, window):
        close_window(self.screen.display, window)
        try:
            code = process.wait(timeout=EXIT_DEADLINE)
        except subprocess.TimeoutExpired:
            process.kill()
            fail("the program did not end after its archive window closed")
        if code != 0:
            fail(f"exit code {code}")

    def rows(self, tree, count_at_least=1):
        """The tree items shown, as (name, states) once at least that many are."""
        def read():
            app = tree.application()
            found = []

            def walk(node, depth):
                if node is None or depth > 60:
                    return
                try:
                    states = node.getState()
                    if depth > 1 and not states.contains(pyatspi.STATE_SHOWING):
                        return
                    if node.getRoleName() in ("tree item", "table cell"):
                        found.append((node.name, (states, node.description)))
                    for i in range(node.childCount):
                        walk(node.getChildAtIndex(i), depth + 1)
                except Exception:
                    return
            walk(app, 0)
            return found if len(found) >= count_at_least else None
        return wait_until(f"{count_at_least} rows", read)

    def state_of(self, tree, name):
        for row, states in self.rows(tree):
            if row == name:
                return states
        fail(f"no row '{name}'")

    def browse_extract_open(self):
        """plain.7z by --open: keyboard, the row menu's Extract…, Return opens a file."""
        process, tree = self.start("--open", os.path.join(self.work, "plain.7z"))
        window = self.archive_window(process, "plain.7z")
        tree.has("tree", self.texts["entries"])
        names = [n for n, _ in self.rows(tree, 3)]
        if names != ["docs", "notes.txt", "top.txt"]:
            fail(f"rows {names}: folders first, then files by name")
        states, said = self.state_of(tree, "docs")
        if said != self.texts["closed"] or not states.contains(pyatspi.STATE_SELECTABLE):
            fail(f"docs does not say it is a closed folder: '{said}'")
        # As a screen reader's states too: a folder can open, a file cannot.
        if (not states.contains(pyatspi.STATE_EXPANDABLE)
                or states.contains(pyatspi.STATE_EXPANDED)):
            fail("docs is not exported as a closed, expandable row")
        if self.state_of(tree, "top.txt")[0].contains(pyatspi.STATE_EXPANDABLE):
            fail("the file top.txt is exported as expandable")

        self.key(window, "Right")  # opens docs
        self.rows(tree, 5)
        wait_until("docs to say it is open",
                   lambda: self.state_of(tree, "docs")[1] == self.texts["open"]
                   and self.state_of(tree, "docs")[0].contains(pyatspi.STATE_EXPANDED))
        self.key(window, "Right")  # a.txt
        self.key(window, "space")
        self.key(window, "Down")   # b.txt
        self.key(window, "space")
        wait_until("a.txt and b.txt selected", lambda: all(
            self.state_of(tree, n)[0].contains(pyatspi.STATE_SELECTED) for n in ("a.txt", "b.txt")))
        self.shoot(window, "browsed")

        # The Menu key: the row menu; its second item extracts the chosen rows.
        known = set(self.screen.windows(process.pid))
        self.key(window, "Menu")
        tree.has("menu item", self.texts["extract"])
        self.key(window, "Down", "Down", "Return")
        chooser = wait_until("the folder chooser", lambda: next(
            (w for w in self.screen.windows(process.pid) if w not in known and w != window),
            None))
        time.sleep(0.5)
        out = os.path.join(self.work, "out")
        self.type(chooser, out)
        self.key(chooser, "Return")
        wait_until("the extracted files", lambda: sorted(
            os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
            == ["docs/a.txt", "docs/b.txt"])
        with open(os.path.join(out, "docs", "b.txt")) as f:
            if f.read() != "beta":
                fail("b.txt came out changed")
        wait_until("the progress window to go", lambda: set(
            self.screen.windows(process.pid)) == {window})
        # The keyboard is back in the rows.
        # The innermost object with the keyboard: the tree, or its current row.
        wait_until("the keyboard back in the rows",
                   lambda: (tree.focused() or ("",))[0] in ("tree", "tree item", "table cell"))
        self.shoot(window, "extracted")
        # Ctrl+F to the filter; Down back to the rows; Return opens the only match.
        self.key(window, "ctrl+f")
        self.type(window, "top")
        seen = []

        def filtered():
            seen[:] = [n for n, _ in self.rows(tree)]
            return seen == ["top.txt"]
        wait_until("the filtered rows", filtered)
        self.key(window, "Down", "Return")
        record = os.path.join(self.home, "opened.txt")
        url = wait_until("the opener to be called", lambda: os.path.exists(record) and open(
            record).read().split("\n")[0])
        if not url.startswith("file:///"):
            fail(f"the opener was given {url}")
        opened = urllib.parse.unquote(url[len("file://"):])
        private = os.path.dirname(os.path.dirname(opened))
        if not os.path.basename(private).startswith("nuvrel-open-") or \
                os.path.dirname(private) != self.home:
            fail(f"the opened copy {opened} is not in a private folder of the temporary folder")
        if stat.S_IMODE(os.stat(private).st_mode) != 0o700:
            fail(f"the private folder is open to others: {oct(os.stat(private).st_mode)}")
        content = os.path.join(self.home, "opened-content")
        wait_until("the opened copy to hold top.txt's bytes",
                   lambda: os.path.exists(content) and open(content).read() == "top")
        self.end(process, window)
        if os.path.exists(private):
            fail("the private folder outlived its window")
        print(f"ok [{self.language}]: 7z browsed by keyboard, a selection extracted, "
              "a file opened through a private copy that went with the window")

    def one_argument(self, archive, first_row):
        process, tree = self.start(os.path.join(self.work, archive))
        window = self.archive_window(process, archive)
        names = [n for n, _ in self.rows(tree)]
        if names[0] != first_row:
            fail(f"{archive}: rows {names}")
        self.shoot(window, archive.replace(".", "-"))
        self.end(process, window)
        print(f"ok [{self.language}]: {archive} opens by the one-argument form")

    def package_password(self):
        process, tree = self.start("--open", os.path.join(self.work, "secret.nvx"))
        window = self.archive_window(process, "secret.nvx")
        for attempt in ("wrong", PASSWORD):
            # "Password for “NAME”", or "“NAME”的密码".
            prompt, _ = self.window_named(process, self.texts["password"], anywhere=True)
            self.type(prompt, attempt)
            self.key(prompt, "Return")
            if attempt == "wrong":
                # Asked again, the window saying why.
                tree.wait("the password asked again", lambda nodes: any(
                    self.texts["again"] in n for _, n, _, _ in nodes))
        names = [n for n, _ in self.rows(tree, 3)]
        if names != ["docs", "a.txt", "b.txt"]:
            fail(f"secret.nvx rows {names}: its one folder open")
        self.end(process, window)
        print(f"ok [{self.language}]: .nvx asked again after a wrong password, then opened")

    def damaged_zip(self):
        process, tree = self.start("--open", os.path.join(self.work, "damaged.zip"))
        window = self.archive_window(process, "damaged.zip")
        self.rows(tree, 2)
        tab_to(self.screen, window, tree, self.texts["test"])
        self.key(window, "Return")
        found = tree.wait("the damaged entry named", lambda nodes: next(
            (n for r, n, _, _ in nodes if r in ("alert", "label") and "broken.bin" in n), None))
        if "fine.txt" in found:
            fail(f"the sound entry is called damaged: {found}")
        self.shoot(window, "tested")
        self.end(process, window)
        print(f"ok [{self.language}]: Test names the damaged entry")

    def drag_out(self):
        """top.txt dragged from the rows onto a stand-in drop target: a file URL in the
        private folder, holding its bytes while the window is open."""
        record = os.path.join(self.home, "dropped.txt")
        target = subprocess.Popen([self.drop_target, record], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            target_window = wait_until("the drop target", lambda: next(iter(
                self.screen.windows(target.pid)), None))
            process, tree = self.start("--open", os.path.join(self.work, "plain.7z"))
            window = self.archive_window(process, "plain.7z")
            self.rows(tree, 3)
            self.screen.run("xdotool", "windowmove", window, "0", "0")
            self.screen.run("xdotool", "windowmove", target_window, "900", "450")
            time.sleep(1)
            # top.txt is the third row.
            self.screen.run("xdotool", "mousemove", "--window", window, "90", "154",
                            "mousedown", "1")
            time.sleep(0.3)
            for step in range(1, 16):
                self.screen.run("xdotool", "mousemove", str(90 + step * 60),
                                str(154 + step * 30))
                time.sleep(0.15)
            self.screen.run("xdotool", "mousemove", "--window", target_window, "150", "150")
            time.sleep(0.5)
            self.screen.run("xdotool", "mouseup", "1")
            line = wait_until("the drop to be recorded", lambda: os.path.exists(record) and open(
                record).read().strip())
            url, content = line.split("\t")
            copy = urllib.parse.unquote(url[len("file://"):])
            if not url.startswith("file:///") or not copy.endswith("/top.txt") or \
                    "/nuvrel-open-" not in copy:
                fail(f"the drop target received {line}")
            if bytes.fromhex(content) != b"top":
                fail(f"the dropped file held {bytes.fromhex(content)!r}")
            self.end(process, window)
            if os.path.exists(copy):
                fail("the dragged copy outlived its window")
        finally:
            target.terminate()
            target.wait()
        print(f"ok [{self.language}]: a file dragged out reaches a drop target with its bytes")

    def keyboard_in_rows(self, tree):
        wait_until("the keyboard back in the rows",
                   lambda: (tree.focused() or ("",))[0] in ("tree", "tree item", "table cell"))

    def question(self, process, window):
        return wait_until("the question", lambda: next(
            (w for w in self.screen.windows(process.pid) if w != window), None))

    def change_in_place(self):
        """edit.zip: a file added through Add files…, F2 renames it in place, Delete asks
        before it deletes; Python's zipfile reads each result."""
        archive = os.path.join(self.work, "edit.zip")

        def names():
            try:
                with zipfile.ZipFile(archive) as z:
                    return sorted(n for n in z.namelist() if not n.endswith("/"))
            except (OSError, zipfile.BadZipFile):
                return None  # being replaced this very moment

        process, tree = self.start("--open", archive)
        window = self.archive_window(process, "edit.zip")
        self.rows(tree, 2)
        # A drop from another program does not reach a window under Xvfb here: the file
        # comes in through Add files… and its chooser, the way a drop's paths go in, into the
        # folder of the keyboard's row (docs, the first).
        known = set(self.screen.windows(process.pid))
        tab_to(self.screen, window, tree, self.texts["add"])
        self.key(window, "Return")
        chooser = wait_until("the file chooser", lambda: next(
            (w for w in self.screen.windows(process.pid) if w not in known), None))
        self.screen.settled(chooser)
        self.type(chooser, os.path.join(self.work, "src", "notes.txt"))
        self.key(chooser, "Return")
        wait_until("the added file in the archive",
                   lambda: names() == ["docs/a.txt", "docs/notes.txt", "top.txt"])
        wait_until("the added row", lambda: "notes.txt" in [n for n, _ in self.rows(tree, 3)])
        self.keyboard_in_rows(tree)
        self.shoot(window, "added")

        # The keyboard is on the added row: F2 puts its name in a field over it, the part
        # before the extension chosen.
        self.key(window, "F2")
        tree.wait("the name field", lambda nodes: any(
            r == "text" and f for r, _, _, f in nodes))
        self.shoot(window, "renaming")
        self.type(window, "renamed")
        self.key(window, "Return")
        wait_until("the renamed entry",
                   lambda: names() == ["docs/a.txt", "docs/renamed.txt", "top.txt"])
        wait_until("the renamed row", lambda: "renamed.txt" in [n for n, _ in self.rows(tree, 3)])
        self.keyboard_in_rows(tree)

        # Delete asks; No, where the keyboard starts, keeps the entry.
        self.key(window, "Delete")
        box = self.question(process, window)
        self.shoot(box, "delete-question")
        self.key(box, "Return")
        wait_until("the question to go", lambda: set(self.screen.windows(process.pid)) == {window})
        if names() != ["docs/a.txt", "docs/renamed.txt", "top.txt"]:
            fail(f"No deleted something: {names()}")
        self.keyboard_in_rows(tree)
        self.key(window, "Delete")
        box = self.question(process, window)
        no = wait_until("the answer with the keyboard", lambda: (tree.focused() or ("", ""))[1])
        for _ in range(4):
            self.key(box, "Tab")
            now = tree.focused() or ("", "")
            if now[0] == "push button" and now[1] not in ("", no):
                break
        self.key(box, "space")
        wait_until("the deleted entry gone", lambda: names() == ["docs/a.txt", "top.txt"])
        wait_until("the rows without it",
                   lambda: "renamed.txt" not in [n for n, _ in self.rows(tree, 2)])
        self.keyboard_in_rows(tree)
        self.shoot(window, "changed")
        self.end(process, window)
        print(f"ok [{self.language}]: a zip changed in place: added through Add files…, renamed "
              "by F2, deleted by the Delete key after asking")

    def greyed_for_rar(self):
        """A rar is never written: the Delete key asks nothing and Tab passes over the greyed
        actions. (Qt Quick 6.4 reports no disabled state to AT-SPI for its items.)"""
        process, tree = self.start("--open", os.path.join(self.work, "best.rar"))
        window = self.archive_window(process, "best.rar")
        self.rows(tree, 1)
        known = set(self.screen.windows(process.pid))
        self.key(window, "Delete")
        # The greyed buttons are passed over by Tab.
        seen = []
        for _ in range(12):
            self.key(window, "Tab")
            seen.append((tree.focused() or ("", ""))[1])
        if self.texts["add"] in seen or self.texts["delete"] in seen:
            fail(f"a rar offers a change to the keyboard: {seen}")
        if set(self.screen.windows(process.pid)) != known:
            fail("Delete in a rar opened a window")
        self.shoot(window, "rar")
        self.end(process, window)
        print(f"ok [{self.language}]: a rar offers no change")

    def main_window_ctrl_o(self):
        process, tree = self.start()
        main, _ = self.window_named(process, "Nuvrel")
        self.type(main, MASTER)
        self.key(main, "Tab")
        self.type(main, MASTER)
        self.key(main, "Return")
        time.sleep(1)
        known = set(self.screen.windows(process.pid))
        self.key(main, "ctrl+o")
        chooser = wait_until("the archive chooser", lambda: next(
            (w for w in self.screen.windows(process.pid) if w not in known), None))
        time.sleep(0.5)
        self.type(chooser, os.path.join(self.work, "data.tar.gz"))
        self.key(chooser, "Return")
        window = self.archive_window(process, "data.tar.gz")
        self.rows(tree, 2)
        close_window(self.screen.display, window)
        self.end(process, main)
        print(f"ok [{self.language}]: Ctrl+O in the main window opens an archive window")


def main():
    if len(sys.argv) < 5:
        fail("usage: archive_e2e.py NUVREL NVX RAR_FIXTURE DROPTARGET [SCREENSHOT_DIR]")
    app, nvx_tool, rar_fixture, drop_target = (os.path.abspath(a) for a in sys.argv[1:5])
    shots = os.path.abspath(sys.argv[5]) if len(sys.argv) > 5 else None
    watch(1500)
    screen = Screen()
    manager = subprocess.Popen(["openbox", "--sm-disable"],
                               env=dict(os.environ, DISPLAY=screen.display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    root = tempfile.mkdtemp(prefix="nuvrel-archive-e2e-")
    try:
        for language in ("zh", "en"):
            run = Run(screen, app, make_home(root, language, rar_fixture, nvx_tool), language,
                      shots, drop_target)
            run.change_in_place()
            run.greyed_for_rar()
            run.browse_extract_open()
            run.one_argument("data.tar.gz", "docs")
            run.one_argument("best.rar", "testdir")
            run.package_password()
            run.damaged_zip()
            if language == "en":
                run.drag_out()
                run.main_window_ctrl_o()
    finally:
        manager.terminate()
        manager.wait()
        screen.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
