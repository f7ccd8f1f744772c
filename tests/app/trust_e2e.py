#!/usr/bin/env python3
"""What the window and the shell-launched flow must never lose, end to end: the real Nuvrel on
an X server (Xvfb), driven with xdotool, closed as a window manager closes windows
(WM_DELETE_WINDOW), results checked on disk, in library.json and with 7z.

    trust_e2e.py PATH/TO/Nuvrel [SCREENSHOT_DIR]

In each language, from a fresh home:
- a long pack runs with its progress window closed: Pack cannot start a second one, and the
  package keeps the password it was packed with;
- the progress window's Cancel stops a pack and leaves nothing; closing the main window while
  work runs asks first (Return keeps it running, Yes stops it and ends the program);
- a password typed over the generated one is asked again and is the package's password;
- a name whose forced extension names an existing archive asks before replacing it, and the
  vault keeps one record for the path;
- a shell-launched pack with a password is recorded in the vault with it.
Exits 77 (skipped) only when a needed tool is missing.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (PROGRESS_WIDTH, RESULT_WIDTH, Screen, fail, peer,  # noqa: E402
                       watch, start, wait_exit)
from window_e2e import (MAIN_SIZE, MIN_SIZE, PASSWORD_WIDTH, MASTER, Session, close_window,  # noqa: E402
                        library, prepare_home, wait_until, key_file, vault_password, TAB_PACK,
                        arguments_and_tools,
                        FILES_BUTTON, PACK_BUTTON, FORMAT_BOX, TOOLBAR_Y)

BIG_MB = 300
CLEAR_BUTTON = (362, TOOLBAR_Y)


def write_big(path):
    with open(path, "wb") as f:
        for _ in range(BIG_MB):
            f.write(os.urandom(1 << 20))


def records_for(home, path):
    return [i for i in library(home) if i.get("path") == path]


def opens_with(package, password):
    return subprocess.run(["7z", "t", "-p" + password, package], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def work_files(folder):
    return [n for n in os.listdir(folder) if n.startswith(".nvx-")]


def dismiss_message(session):
    """The in-window message that follows a recorded package: it shows just after the record is
    written, so a moment passes before Return answers it."""
    time.sleep(1.5)
    session.focus()
    session.key("Return")
    time.sleep(0.5)


def set_master(session, home):
    session.focus()
    session.type(MASTER)
    session.key("Tab")
    session.type(MASTER)
    session.key("Return")
    wait_until("the vault's key to be stored", lambda: os.path.isfile(key_file(home)))


def start_pack(session, typed):
    """Pack, a name typed into the save chooser; the next window of the program (the question,
    the password dialog or the progress window) with its width."""
    known = set(session.screen.windows(session.process.pid))
    session.choose(*PACK_BUTTON, typed)
    return session.new_window(known)


def no_new_window(session, seconds=2.0):
    known = set(session.screen.windows(session.process.pid))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if set(session.screen.windows(session.process.pid)) - known:
            return False
        time.sleep(0.1)
    return True


def progress_of(session, window, width):
    if width == PASSWORD_WIDTH:
        session.screen.settled(window)
        session.focus(window)
        session.key("Return")   # the generated password, remembered from a fresh home
        session.wait_gone(window)
        # The progress window shows as the password dialog goes.
        window, _ = session.screen.wait_for(session.process, PROGRESS_WIDTH)
    elif width != PROGRESS_WIDTH:
        fail(f"expected the progress window, got a {width}-wide window")
    session.screen.settled(window)
    return window


def run_window_cases(screen, app, root, shots, language):
    home, project, _ = prepare_home(root, language)
    out = os.path.join(home, "Out")
    os.makedirs(out)
    big = os.path.join(home, "Work", "huge.bin")
    write_big(big)
    session = Session(screen, app, home, shots, language)
    set_master(session, home)
    session.click(*TAB_PACK)
    session.choose(*FILES_BUTTON, big)

    # 1. A long pack with its progress window closed: the main window says that work runs,
    # Pack starts nothing more, and the package keeps its own password.
    first = os.path.join(out, "first.nvx")
    window, (width, _) = start_pack(session, os.path.join(out, "first"))
    progress = progress_of(session, window, width)
    if shots:
        screen.shoot(shots, f"{language}-progress")
    close_window(screen.display, progress)
    session.wait_gone(progress)
    session.shoot("work-runs", (MAIN_SIZE, MIN_SIZE))
    session.click(*PACK_BUTTON)
    if not no_new_window(session):
        fail("Pack opened a window while a pack was running")
    wait_until("the first package to be recorded", lambda: records_for(home, first), 600)
    dismiss_message(session)
    record = records_for(home, first)
    if len(record) != 1 or not opens_with(first, vault_password(home, MASTER, record[0])):
        fail(f"the vault's password for {first} does not open it: {record}")
    print(f"ok [{language}]: a second Pack during a long pack started nothing; "
          "the package keeps its own password")

    # 9. Cancel in the progress window stops the pack and leaves nothing.
    cancelled = os.path.join(out, "cancelled.nvx")
    window, (width, _) = start_pack(session, os.path.join(out, "cancelled"))
    progress = progress_of(session, window, width)
    session.focus(progress)
    session.key("Return")   # Cancel has the focus
    session.wait_gone(progress)
    time.sleep(1.0)
    if os.path.exists(cancelled) or work_files(out) or records_for(home, cancelled):
        fail(f"a cancelled pack left {os.listdir(out)}")
    print(f"ok [{language}]: Cancel in the progress window stopped the pack and left nothing")

    # 3. A password of one's own typed over the generated one: asked again, then it is the
    # package's password.
    own = os.path.join(out, "own.nvx")
    known = set(session.screen.windows(session.process.pid))
    session.choose(*PACK_BUTTON, os.path.join(out, "own"))
    dialog, (width, _) = session.new_window(known)
    if width != PASSWORD_WIDTH:
        fail(f"expected the password dialog, got a {width}-wide window")
    random_height = screen.settled(dialog)
    if shots:
        screen.shoot(shots, f"{language}-password-random")
    session.focus(dialog)
    session.key("ctrl+a")
    session.type("My own pass 7")
    time.sleep(0.5)
    own_height = screen.settled(dialog)
    if own_height == random_height:
        fail("typing a password of one's own did not bring the confirmation field")
    if shots:
        screen.shoot(shots, f"{language}-password-own")
    session.key("Return")   # not confirmed yet: a warning, nothing packed
    warning, _ = session.new_window(known | {dialog})
    session.focus(warning)
    session.key("Return")
    session.wait_gone(warning)
    session.focus(dialog)
    session.key("Tab")
    session.type("My own pass 7")
    session.key("Return")
    session.wait_gone(dialog)
    wait_until("the own-password package to be recorded", lambda: records_for(home, own), 600)
    dismiss_message(session)
    if not opens_with(own, "My own pass 7"):
        fail("the package does not open with the password typed for it")
    if vault_password(home, MASTER, records_for(home, own)[0]) != "My own pass 7":
        fail("the vault does not keep the typed password")
    print(f"ok [{language}]: a typed password replaced the generated one after confirmation")

    # 6. "zipped" with Zip chosen, when zipped.zip exists: asked (Return keeps the file), then
    # replaced on Yes, with one record for the path.
    session.choose(*FILES_BUTTON, os.path.join(home, "Work", "notes.txt"))
    zipped = os.path.join(out, "zipped.zip")
    session.screen.run("xdotool", "mousemove", "--window", session.window, *map(str, FORMAT_BOX))
    shown = session.still_frame()
    session.click(*FORMAT_BOX)
    shown = session.changed_from(shown, "the format list to open")
    session.key("Escape")
    shown = session.changed_from(shown, "the format list to close")
    session.type("z")
    session.changed_from(shown, "Zip to be chosen")
    with open(zipped, "wb") as f:
        f.write(b"the user's own zipped.zip")
    for answer in ("Return", "alt+y"):
        question, _ = start_pack(session, os.path.join(out, "zipped"))
        if shots and answer == "Return":
            screen.run("import", "-window", "root", os.path.join(shots, f"{language}-replace.png"))
        session.focus(question)
        session.key(answer)
        session.wait_gone(question)
        if answer == "Return":
            time.sleep(1.5)
            if open(zipped, "rb").read() != b"the user's own zipped.zip":
                fail("zipped.zip was replaced although the question was answered No")
    wait_until("zipped.zip to be recorded", lambda: records_for(home, zipped), 600)
    dismiss_message(session)
    peer("unzip", "-t", zipped)
    if len(records_for(home, zipped)) != 1:
        fail(f"the vault lists {zipped} {len(records_for(home, zipped))} times")
    print(f"ok [{language}]: the forced extension asked before replacing zipped.zip")

    # 9. Closing the main window while work runs asks; Return keeps working, Yes stops it. A
    # sparse file of zeros keeps the pack busy for long without filling the disk.
    session.click(*CLEAR_BUTTON)
    endless = os.path.join(home, "Work", "zeros.img")
    with open(endless, "wb") as f:
        f.truncate(24 << 30)
    session.choose(*FILES_BUTTON, endless)
    stopped = os.path.join(out, "stopped.zip")
    window, (width, _) = start_pack(session, os.path.join(out, "stopped"))
    progress = progress_of(session, window, width)
    # The progress window first (it only hides), then the main window.
    close_window(screen.display, progress)
    session.wait_gone(progress)
    for answer in ("Return", "alt+y"):
        known = set(session.screen.windows(session.process.pid))
        close_window(screen.display, session.window)
        question, _ = session.new_window(known)
        if shots and answer == "Return":
            screen.run("import", "-window", "root", os.path.join(shots, f"{language}-quit.png"))
        session.focus(question)
        session.key(answer)
        if answer == "Return":
            session.wait_gone(question)
            if session.process.poll() is not None:
                fail("the program ended although the question was answered No")
    wait_exit(session.process, "Yes to stopping the work and closing")
    if os.path.exists(stopped) or work_files(out):
        fail(f"closing during a pack left {os.listdir(out)}")
    print(f"ok [{language}]: closing while packing asked first; Yes stopped it and left nothing")
    os.remove(big)
    os.remove(endless)
    return home


def run_shell_case(screen, app, home, shots, language):
    """2. A shell-launched pack with a generated password is recorded in the vault with it."""
    work = os.path.join(home, "Shell")
    os.makedirs(os.path.join(work, "docs"))
    with open(os.path.join(work, "docs", "a.txt"), "w") as f:
        f.write("shell-launched\n")
    process = start(screen, app, home, ["-pk", ".nvx", "1", work, os.path.join(work, "docs")])
    window, _ = screen.wait_for(process, PASSWORD_WIDTH)
    screen.settled(window)
    screen.shoot(shots, f"{language}-shell-password")
    screen.focus(window)
    screen.key(window, "Return")
    result, _ = screen.wait_for(process, RESULT_WIDTH)
    screen.settled(result)
    screen.shoot(shots, f"{language}-shell-result")
    screen.key(result, "Return")
    wait_exit(process, "the result window was dismissed")
    package = os.path.join(work, "docs.nvx")
    record = records_for(home, package)
    if len(record) != 1 or not opens_with(package, vault_password(home, MASTER, record[0])):
        fail(f"the shell-launched package is not in the vault with its password: {record}")
    print(f"ok [{language}]: a shell-launched pack is kept in the vault with its password")


def no_password_on_disk(home, language):
    """Every package password the vault keeps, looked for in every file under the home, as UTF-8
    and as UTF-16: none may be there in the clear."""
    passwords = [vault_password(home, MASTER, record) for record in library(home)
                 if record.get("sealed")]
    if len(passwords) < 3:
        fail(f"expected at least three sealed records, found {len(passwords)}")
    forms = [p.encode(encoding) for p in passwords for encoding in ("utf-8", "utf-16-le",
                                                                      "utf-16-be")]
    for folder, _, names in os.walk(home):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            for form in forms:
                if form in data:
                    fail(f"{path} holds a package password in the clear")
    print(f"ok [{language}]: no file under the home holds any of the "
          f"{len(passwords)} package passwords")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    app, shots = arguments_and_tools()

    watch(2300)
    screen = Screen()
    if shots:
        # What the screen showed when a step failed, taken before the program is ended.
        import shell_e2e
        import window_e2e
        give_up = shell_e2e.fail

        def shoot_and_fail(message):
            screen.run("import", "-window", "root", os.path.join(shots, "failure.png"),
                       check=False)
            give_up(message)
        for module in (shell_e2e, window_e2e, sys.modules[__name__]):
            module.fail = shoot_and_fail
    try:
        with tempfile.TemporaryDirectory() as root:
            # A second run (under another session bus, say) may take one language only.
            languages = os.environ.get("NUVREL_E2E_LANGUAGES", "zh,en").split(",")
            for language in languages:
                home = run_window_cases(screen, app, root, shots, language)
                run_shell_case(screen, app, home, shots, language)
                no_password_on_disk(home, language)
    finally:
        screen.close()


if __name__ == "__main__":
    main()
