#!/usr/bin/env python3
"""The desktop window as a screen reader sees it: the real Nuvrel on an X server (Xvfb) with
a private session bus and the accessibility bus, its accessible tree read with pyatspi.

    atspi_e2e.py PATH/TO/Nuvrel

In Chinese and in English, in a fresh home whose vault holds one plain archive: Tab stays inside
the master-password prompt, a weak master password is taken only on the second Return, and the
password is set with the keyboard alone; the tabs, the menu button, the vault's list and row,
the Pack page's buttons, format box, Pack button and list rows each have a name and a fitting
role in the window's language; Tab reaches a button and Return activates it (the menu button
opens its menu, the Files button its chooser). The menu's Language entry switches the window
and Qt's own texts at once, its Automatic choice following the system (English under an English
system for the Chinese run, Chinese under a Chinese system for the English run). Locked, the
vault shows no row to Tab or to the screen reader; a wrong master password is asked again; a
quick import leaves the keyboard in the window. Exits 77 (skipped) only when a needed tool is
missing.
"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tarfile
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
# Weak by zxcvbn's measure: taken only when asked for twice.
WEAK_MASTER = "password1"
LANGUAGE_MENU = "Language / 语言"
CHOICES = {"zh": "中文", "en": "English", "auto": "Automatic / 跟随系统"}
# The system each run's program sees: the Chinese run on an English system and the other way.
SYSTEM_LOCALE = {"zh": "en_US.UTF-8", "en": "zh_CN.UTF-8"}

TEXTS = {
    "en": {"vault": "Vault", "pack": "Pack", "menu": "Menu", "files": "Files",
           "folders": "Folders", "delete": "Delete", "clear": "Clear",
           "format": "Compress format", "fileList": "Files to pack",
           "vaultList": "Packages in the vault", "plain": "Not encrypted",
           "about": "About", "more": "More actions for “notes.tar.gz”",
           "master": "Master password", "confirm": "Confirm master password",
           "set": "Set", "cancel": "Cancel", "import": "Import .nvx", "lock": "Lock vault",
           "unlockVault": "Unlock vault", "unlock": "Unlock",
           "wrong": "Incorrect master password.",
           "weak": "This password is easy to guess.",
           "extracted": "extracted files present", "message": "Message",
           "preferences": "Preferences…", "preferencesTitle": "Preferences",
           "onLock": "On locking, files extracted from the vault",
           "close": "Close", "changeMaster": "Change Master Password",
           "secrets": ["Current master password", "New master password",
                       "Confirm new master password"]},
    "zh": {"vault": "保险库", "pack": "打包", "menu": "菜单", "files": "文件",
           "folders": "文件夹", "delete": "删除", "clear": "清空",
           "format": "压缩格式", "fileList": "要打包的文件",
           "vaultList": "保险库中的文件包", "plain": "未加密",
           "about": "关于", "more": "“notes.tar.gz”的更多操作",
           "master": "主密码", "confirm": "确认主密码", "set": "设置", "cancel": "取消",
           "import": "导入 .nvx", "lock": "锁定保险库", "unlockVault": "解锁保险库",
           "unlock": "解锁", "wrong": "主密码不正确。", "weak": "这个密码很容易被猜到。",
           "extracted": "解压文件存在", "message": "消息",
           "preferences": "首选项…", "preferencesTitle": "首选项",
           "onLock": "锁定时，从保险库解压的文件",
           "close": "关闭", "changeMaster": "更改主密码",
           "secrets": ["当前主密码", "新主密码", "确认新主密码"]},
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
    # Imported and extracted well under a second.
    with tarfile.open(os.path.join(home, "Work", "quick.tar.gz"), "w:gz") as archive:
        archive.add(os.path.join(home, "Work", "readme.txt"), arcname="readme.txt")
    return home


def environment(screen, home, system_locale):
    env = dict(os.environ, DISPLAY=screen.display, HOME=home, LANG=system_locale,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_RUNTIME_DIR=os.path.join(home, "runtime"), TMPDIR=home,
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               PATH=os.path.join(home, "bin") + os.pathsep + os.environ.get("PATH", ""))
    for name in ("QT_QPA_PLATFORM", "NUVREL_MOBILE", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                 "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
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

    def visit(self, see):
        """Calls see(node, states) for every object showing on screen."""
        app = self.application()
        if app is None:
            return

        def walk(node, depth):
            if node is None or depth > 60:
                return
            try:
                states = node.getState()
                if not states.contains(pyatspi.STATE_SHOWING) and depth > 1:
                    return
                see(node, states)
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return

        walk(app, 0)

    def nodes(self):
        """(role name, name, description, focused) of every object showing on screen."""
        found = []
        self.visit(lambda node, states: found.append(
            (node.getRoleName(), node.name or "", node.description or "",
             states.contains(pyatspi.STATE_FOCUSED))))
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
        # The innermost: an open menu and its current entry both say they have the keyboard.
        # A password field carries its label as the description only.
        return next(((r, n or d) for r, n, d, f in reversed(self.nodes()) if f), None)

    def enabled(self, role, name):
        """Whether a showing object of that role and name says it can be used."""
        found = []
        self.visit(lambda node, states: found.append(
            states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE))
            if node.getRoleName() == role and node.name == name else None)
        if not found:
            fail(f"no {role} named '{name}' shows")
        return any(found)

    def windows(self):
        """(name, showing) of each window the program lists."""
        app = self.application()
        listed = []
        for i in range(app.childCount if app is not None else 0):
            child = app.getChildAtIndex(i)
            listed.append((child.name, child.getState().contains(pyatspi.STATE_SHOWING)))
        return listed

    def focusable(self, role, name):
        """Whether a showing object of that role and name offers itself to the keyboard."""
        found = []
        self.visit(lambda node, states: found.append(states.contains(pyatspi.STATE_FOCUSABLE))
                   if node.getRoleName() == role and node.name == name else None)
        if not found:
            fail(f"no {role} named '{name}' shows")
        return any(found)

    def without(self, what, check):
        """Waits until `check(nodes)` finds nothing."""
        return self.wait(f"no {what}", lambda nodes: not check(nodes) and nodes)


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


def menu_choose(screen, window, tree, menu, entries):
    """Opens the menu with Tab and Return, and walks down to each entry in turn (Return on an
    entry with a submenu opens it)."""
    tab_to(screen, window, tree, menu)
    screen.key(window, "Return")
    for entry in entries:
        for _ in range(10):
            now = tree.focused()
            if now and now[1] == entry:
                break
            screen.key(window, "Down")
            time.sleep(0.3)
        else:
            fail(f"Down never reached the menu entry '{entry}'; the keyboard is on "
                 f"{tree.focused()}")
        screen.key(window, "Return")
    tree.wait("the menu closing", lambda nodes: not any(r == "menu item" for r, _, _, _ in nodes))


def prompt_holds_the_keyboard(screen, window, tree, texts):
    """Tab walks the prompt's own controls only; the page behind offers nothing."""
    inside = {texts["master"], texts["confirm"], texts["set"], texts["cancel"],
              *CHOICES.values()}
    seen = set()
    for _ in range(len(inside) + 3):
        screen.key(window, "Tab")
        time.sleep(0.3)
        now = tree.focused()
        if now is None or now[1] not in inside:
            fail(f"Tab left the master-password prompt for {now}")
        seen.add(now[1])
    if texts["set"] not in seen or CHOICES["en"] not in seen:
        fail(f"Tab went round the prompt without reaching all of it: {seen}")
    for role, name in (("page tab", texts["vault"]), ("page tab", texts["pack"])):
        if tree.focusable(role, name):
            fail(f"the {role} '{name}' behind the prompt is focusable")


def switch_language(screen, window, tree, texts, choice, expected):
    menu_choose(screen, window, tree, texts["menu"], [LANGUAGE_MENU, CHOICES[choice]])
    now = TEXTS[expected]
    tree.has("page tab", now["vault"])
    tree.has("page tab", now["pack"])
    tree.named(now["menu"])
    return now


def qt_texts_follow(screen, window, process, tree, texts):
    """The chooser, Qt's own, speaks the window's language."""
    tab_to(screen, window, tree, texts["import"])
    known = set(screen.windows(process.pid))
    screen.key(window, "Return")
    tree.has("push button", texts["cancel"])
    chooser = next((w for w in screen.windows(process.pid) if w not in known), None)
    if chooser is None:
        fail("the import chooser has no window")
    screen.key(chooser, "Escape")
    tree.without("chooser", lambda nodes: any(r == "push button" and n == texts["cancel"]
                                              for r, n, _, _ in nodes))


def locked_vault_offers_only_unlock(screen, window, tree, texts):
    tree.has("push button", texts["unlockVault"])
    tree.without("vault row or list while locked", lambda nodes: any(
        (r == "list item" and n == "notes.tar.gz") or (r == "list" and n == texts["vaultList"])
        or n == texts["import"] for r, n, _, _ in nodes))
    for _ in range(8):
        screen.key(window, "Tab")
        time.sleep(0.2)
        now = tree.focused()
        if now and now[0] == "list item":
            fail(f"Tab reached the row '{now[1]}' of the locked vault")


def unlock_after_a_wrong_password(screen, window, tree, texts, master):
    tab_to(screen, window, tree, texts["unlockVault"])
    screen.key(window, "Return")
    tree.wait("the unlock prompt", lambda nodes: (tree.focused() or ("", ""))[1] == texts["master"])
    screen.type(window, "not the master")
    screen.key(window, "Return")
    tree.named(texts["wrong"])
    # Asked again, the wrong text selected: typing replaces it.
    screen.type(window, master)
    screen.key(window, "Return")
    tree.has("list", texts["vaultList"])


def choose_by_keyboard(screen, window, process, tree, button, path):
    """Tab to `button`; Return opens its chooser, which takes the typed path."""
    tab_to(screen, window, tree, button)
    known = set(screen.windows(process.pid))
    screen.key(window, "Return")
    deadline = time.monotonic() + WINDOW_DEADLINE
    chooser = None
    while chooser is None and time.monotonic() < deadline:
        chooser = next((w for w in screen.windows(process.pid) if w not in known), None)
        time.sleep(0.2)
    if chooser is None:
        fail(f"Return on the focused '{button}' button opened no chooser")
    time.sleep(0.5)
    screen.focus(chooser)
    screen.run("xdotool", "type", "--delay", "25", path)
    screen.run("xdotool", "key", "Return")


def quick_import_keeps_the_keyboard(screen, window, process, tree, texts, home):
    choose_by_keyboard(screen, window, process, tree, texts["import"],
                       os.path.join(home, "Work", "quick.tar.gz"))
    tree.wait("the imported package extracted", lambda nodes: any(
        r == "list item" and n == "quick.tar.gz" and texts["extracted"] in d
        for r, n, d, _ in nodes))
    time.sleep(1)
    # Keys as a person presses them: to whatever has the keyboard now, nothing focused for them.
    if screen.run("xdotool", "getwindowfocus", check=False).strip() != str(window):
        fail("after a quick import the keyboard is not in the main window")
    before = tree.focused()
    moved = set()
    for _ in range(3):
        screen.run("xdotool", "key", "Tab")
        time.sleep(0.3)
        moved.add(tree.focused())
    if before is None or moved == {before} or None in moved:
        fail(f"after a quick import Tab does not move in the window: {before} then {moved}")

    # The same package again: the window's message says so, a dialog named by its title.
    choose_by_keyboard(screen, window, process, tree, texts["import"],
                       os.path.join(home, "Work", "quick.tar.gz"))
    tree.has("dialog", texts["message"])
    screen.key(window, "Return")
    tree.without("message", lambda nodes: any(r == "dialog" and n == texts["message"]
                                              for r, n, _, _ in nodes))


def locking_removes_extractions(screen, window, tree, texts, home):
    """Preferences by keyboard: locking removes extracted files; Escape gives the keyboard back
    to the menu button; the lock then takes the extracted files away."""
    extractions = os.path.join(home, "Documents", "Nuvrel", "Extractions")
    if not os.listdir(extractions):
        fail("the quick import left no extracted folder")
    menu_choose(screen, window, tree, texts["menu"], [texts["preferences"]])
    tree.has("dialog", texts["preferencesTitle"])
    # It opens with the keyboard on the language in use.
    tree.wait("the keyboard in the preferences", lambda nodes: (tree.focused() or ("", ""))[1]
              in CHOICES.values())
    for _ in range(12):
        now = tree.focused()
        if now and now[1] == texts["onLock"]:
            break
        screen.run("xdotool", "key", "Tab")
        time.sleep(0.3)
    else:
        fail(f"Tab never reached '{texts['onLock']}'; the keyboard is on {tree.focused()}")
    # Down from "ask" is the last choice; pressed again, it stays there.
    settings = os.path.join(home, ".config", "Nuvrel Labs", "Nuvrel.conf")
    deadline = time.monotonic() + WINDOW_DEADLINE
    while time.monotonic() < deadline:
        screen.run("xdotool", "key", "Down")
        time.sleep(1)
        with open(settings) as f:
            if "onLock=remove" in f.read():
                break
    else:
        with open(settings) as f:
            fail(f"Down on the lock choice did not store 'remove'; the keyboard is on "
                 f"{tree.focused()}; stored: {f.read()}")
    screen.run("xdotool", "key", "Escape")
    tree.without("the preferences", lambda nodes: any(
        r == "dialog" and n == texts["preferencesTitle"] for r, n, _, _ in nodes))
    tree.wait("the keyboard back on the menu button",
              lambda nodes: (tree.focused() or ("", ""))[1] == texts["menu"])
    menu_choose(screen, window, tree, texts["menu"], [texts["lock"]])
    deadline = time.monotonic() + WINDOW_DEADLINE
    while os.listdir(extractions) and time.monotonic() < deadline:
        time.sleep(0.3)
    if os.listdir(extractions):
        fail(f"locking left the extracted files: {os.listdir(extractions)}")


def run(screen, app, root, language):
    texts = TEXTS[language]
    home = make_home(root, language)
    process = launch(screen, [app], environment(screen, home, SYSTEM_LOCALE[language]))
    window, _ = screen.wait_for(process, MAIN_WIDTH)
    screen.settled(window)
    tree = Tree(process.pid)
    tree.wait("the program", lambda nodes: len(nodes) > 5)

    # Only the window that shows is listed; the dialogs made for later are not.
    tree.wait("one window listed", lambda nodes: len(tree.windows()) == 1)
    if not all(shown for _, shown in tree.windows()):
        fail(f"a hidden window is listed: {tree.windows()}")

    # The master-password prompt holds the keyboard; its fields have names.
    tree.has("password text", texts["master"])
    tree.has("password text", texts["confirm"])
    prompt_holds_the_keyboard(screen, window, tree, texts)

    # A weak master password, by keyboard alone: refused once with a word, taken the second time.
    tab_to(screen, window, tree, texts["master"])
    screen.type(window, WEAK_MASTER)
    screen.key(window, "Tab")
    screen.type(window, WEAK_MASTER)
    screen.key(window, "Return")
    tree.wait("the weak-password warning",
              lambda nodes: any(n.startswith(texts["weak"]) for _, n, _, _ in nodes))
    screen.key(window, "Return")
    # Set: the keyboard on the page, not in the field that went away.
    tree.wait("the keyboard on the vault page", lambda nodes: (tree.focused() or ("", ""))[0]
              in ("list", "list item", "push button"))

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
    # The desktop's key for the menu.
    screen.key(window, "F10")
    tree.has("menu item", texts["about"])
    screen.key(window, "Escape")
    tree.wait("the menu closing",
              lambda nodes: not any(r == "menu item" for r, _, _, _ in nodes))

    # The language from the menu, by keyboard: the other one, then Automatic (the system's),
    # then back. Qt's own chooser follows at once.
    other = "en" if language == "zh" else "zh"
    now = switch_language(screen, window, tree, texts, other, other)
    qt_texts_follow(screen, window, process, tree, now)
    now = switch_language(screen, window, tree, now, "auto", other)
    switch_language(screen, window, tree, now, language, language)

    # The Pack page, reached by keyboard: Tab to its tab, Return switches.
    tab_to(screen, window, tree, texts["pack"])
    screen.key(window, "Return")
    for name in (texts["files"], texts["folders"], texts["delete"], texts["clear"],
                 texts["pack"]):
        tree.has("push button", name)
    tree.has("combo box", texts["format"])
    tree.has("list", texts["fileList"])
    # Nothing to pack yet: the screen reader hears that Pack and Delete cannot be used.
    for name in (texts["pack"], texts["delete"]):
        if tree.enabled("push button", name):
            fail(f"the button '{name}' is disabled but exported as enabled")

    # Tab to Files; Return opens the chooser, which takes a typed path.
    choose_by_keyboard(screen, window, process, tree, texts["files"],
                       os.path.join(home, "Work", "readme.txt"))
    tree.has("list item", "readme.txt")
    tree.wait("Pack usable", lambda nodes: tree.enabled("push button", texts["pack"]))

    # Change Master Password: its three fields named for a screen reader; Escape closes it.
    menu_choose(screen, window, tree, texts["menu"], [texts["changeMaster"]])
    for name in texts["secrets"]:
        tree.has("password text", name)
    # To the dialog, which has the keyboard (the window behind takes no keys while it shows).
    tree.wait("the keyboard in the dialog",
              lambda nodes: (tree.focused() or ("", ""))[1] == texts["secrets"][0])
    screen.run("xdotool", "key", "Escape")
    tree.without("the change dialog", lambda nodes: any(n == texts["secrets"][0]
                                                        for _, n, _, _ in nodes))

    # Locked from the menu: the vault offers nothing but Unlock; a wrong password is asked again.
    menu_choose(screen, window, tree, texts["menu"], [texts["lock"]])
    tab_to(screen, window, tree, texts["vault"])
    screen.key(window, "Return")
    # The vault asks at once; Escape leaves the lock screen.
    tree.wait("the unlock prompt", lambda nodes: (tree.focused() or ("", ""))[1] == texts["master"])
    screen.key(window, "Escape")
    locked_vault_offers_only_unlock(screen, window, tree, texts)
    unlock_after_a_wrong_password(screen, window, tree, texts, WEAK_MASTER)

    quick_import_keeps_the_keyboard(screen, window, process, tree, texts, home)
    locking_removes_extractions(screen, window, tree, texts, home)

    process.terminate()
    process.wait(timeout=30)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    app = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "convert", "openbox"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    watch(600)
    screen = Screen()
    bus = None
    manager = None
    try:
        # Focus as on a desktop: a window manager decides who has the keyboard when a window
        # goes away.
        manager = subprocess.Popen(["openbox", "--sm-disable"],
                                   env=dict(os.environ, DISPLAY=screen.display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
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
        if manager is not None:
            manager.terminate()
            manager.wait()
        if bus is not None:
            bus.terminate()
            bus.wait()
        screen.close()


if __name__ == "__main__":
    main()
