#!/usr/bin/env python3
""""Extract here" onto files the user already has, as a person answers the question: the real
Nuvrel on an X server, the question window answered by keyboard alone.

    overwrite_e2e.py PATH/TO/Nuvrel [SCREENSHOT_DIR]

Skip keeps the user's file, Keep both writes the archive's as "name (1).ext", Replace puts the
archive's in its place, and a damaged archive after Replace gives the user's file back.
"Apply to all" answers the rest. Exits 77 (skipped) only when a needed tool is not installed.
"""

import os
import shutil
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e as e2e  # noqa: E402  the shared Xvfb and xdotool helpers

QUESTION_WIDTH = 460
MINE = b"my work\n"
THEIRS = b"the archive's copy\n"


def make_archives(folder):
    incoming = os.path.join(folder, "incoming.zip")
    with zipfile.ZipFile(incoming, "w") as z:
        z.writestr("report.txt", THEIRS)
        z.writestr("zz-last.bin", b"x" * 5000)
    damaged = os.path.join(folder, "damaged.zip")
    data = bytearray(open(incoming, "rb").read())
    data[data.find(b"xxxxx") + 100] = ord("y")  # the last entry's data no longer checks out
    with open(damaged, "wb") as f:
        f.write(data)
    return incoming, damaged


def downloads(home, name, files):
    folder = os.path.join(home, name)
    os.makedirs(folder)
    for file, data in files.items():
        with open(os.path.join(folder, file), "wb") as f:
            f.write(data)
    return folder


def contents(folder):
    return {name: open(os.path.join(folder, name), "rb").read()
            for name in sorted(os.listdir(folder))}


TITLES = {"zh": "文件已存在 \u2014 Nuvrel", "en": "File already exists \u2014 Nuvrel"}


def answer(screen, process, keys, shots, shot, language):
    """The question window, in the user's language, then the keys that answer it (Skip has
    the keyboard first)."""
    window, _ = screen.wait_for(process, QUESTION_WIDTH)
    screen.settled(window)
    title = screen.run("xdotool", "getwindowname", window).strip()
    if title != TITLES[language]:
        e2e.fail(f"the question is titled {title!r}, not {TITLES[language]!r}")
    screen.shoot(shots, shot)
    screen.key(window, *keys)


def case(screen, app, home, shots, label, archive, mine, keys, expected, questions=1):
    language = os.path.basename(home)
    folder = downloads(home, label, mine)
    process = e2e.start(screen, app, home, ["-xc", folder, archive])
    for i in range(questions):
        answer(screen, process, keys[i], shots, f"question-{language}-{label}-{i}", language)
    e2e.dismiss_result(screen, process, shots, f"result-{language}-{label}", key="Escape")
    found = contents(folder)
    if found != expected:
        e2e.fail(f"{label}: the folder holds {found}, not {expected}")
    print(f"ok: {language}: {label}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    app = os.path.abspath(sys.argv[1])
    shots = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    for tool in ("Xvfb", "xdotool", "convert") + (("import",) if shots else ()):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            sys.exit(e2e.SKIPPED)
    if shots:
        os.makedirs(shots, exist_ok=True)

    e2e.watch(540)
    screen = e2e.Screen()
    try:
        with tempfile.TemporaryDirectory() as root:
            for language in ("zh", "en"):
                home = os.path.join(root, language)
                os.makedirs(home)
                if language == "en":
                    os.makedirs(os.path.join(home, ".config", "Nuvrel Labs"))
                    with open(os.path.join(home, ".config", "Nuvrel Labs", "Nuvrel.conf"), "w") as f:
                        f.write("[i18n]\nlangPref=en\n")
                incoming, damaged = make_archives(home)
                last = b"x" * 5000
                # Tab order: Apply to all, Replace, Keep both, Skip; Skip has the keyboard.
                case(screen, app, home, shots, "skip", incoming, {"report.txt": MINE},
                     [["Return"]], {"report.txt": MINE, "zz-last.bin": last})
                case(screen, app, home, shots, "keep-both", incoming, {"report.txt": MINE},
                     [["shift+Tab", "Return"]],
                     {"report (1).txt": THEIRS, "report.txt": MINE, "zz-last.bin": last})
                case(screen, app, home, shots, "replace", incoming, {"report.txt": MINE},
                     [["shift+Tab", "shift+Tab", "Return"]],
                     {"report.txt": THEIRS, "zz-last.bin": last})
                case(screen, app, home, shots, "replace-then-damage", damaged, {"report.txt": MINE},
                     [["shift+Tab", "shift+Tab", "Return"]], {"report.txt": MINE})
                # Both files are there: "Apply to all" with Replace answers once for both.
                case(screen, app, home, shots, "replace-all", incoming,
                     {"report.txt": MINE, "zz-last.bin": MINE},
                     [["Tab", "space", "Tab", "Return"]], {"report.txt": THEIRS, "zz-last.bin": last})
    finally:
        screen.close()


if __name__ == "__main__":
    main()
