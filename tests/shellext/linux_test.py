#!/usr/bin/env python3
"""The Linux file-manager integration, installed with `cmake --install` into a fresh prefix.

    linux_test.py BUILD_DIR

Validates the desktop entry, checks every generated Exec line and MIME list, that a .nvx file
gets its type, icon and the program as its default application (and that opening it hands the
program the one path), runs nuvrel-menu with awkward file names against a stand-in program, and
checks that it starts no program that another user could have planted or changed.
Exits 77 (skipped) only when desktop-file-utils is missing.
"""
import configparser
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

SKIP = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


STANDIN = """#!/usr/bin/env python3
import json, os, sys
record = os.path.join({folder!r}, "record.json")
with open(record + ".partial", "w") as f:
    json.dump(sys.argv, f)
os.rename(record + ".partial", record)
"""


def write_standin(path, folder):
    with open(path, "w") as f:
        f.write(STANDIN.format(folder=folder))
    os.chmod(path, 0o755)


def wait_for_record(folder, seconds=10.0):
    record = os.path.join(folder, "record.json")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(record):
            with open(record) as f:
                argv = json.load(f)
            os.remove(record)
            return argv
        time.sleep(0.05)
    return None


def key_file(path):
    parser = configparser.RawConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser


def exec_argv(value):
    """An Exec value as the file manager splits it (format escapes first, then quoting)."""
    return shlex.split(value.replace("\\\\", "\\"))


def globs():
    """Extension -> MIME type, as shared-mime-info names them on this system."""
    out = {}
    with open("/usr/share/mime/globs2") as f:
        for line in f:
            parts = line.strip().split(":")
            if len(parts) >= 3 and parts[2].startswith("*.") and parts[2].count(".") == 1:
                out.setdefault(parts[2][2:], parts[1])
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    if not shutil.which("desktop-file-validate"):
        print("skipped: desktop-file-validate missing (package desktop-file-utils)")
        return SKIP

    top = tempfile.mkdtemp(prefix="nuvrel-xdg-")
    try:
        run(build, top)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print(f"{len(failures)} failed checks")
    return 1 if failures else 0


def choose_folder(helper, archives, program, env, top):
    """Offset 10 asks for the folder in a chooser: cancelled, nothing starts."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1280x800x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = ":" + f.readline().strip()
    env = dict(env, DISPLAY=display)
    target = os.path.join(top, "chosen folder")
    os.makedirs(target)
    try:
        for typed, keys in (([], ["key", "Escape"]),
                            (["key", "ctrl+a", "type", "--delay", "20", target], ["key", "Return"])):
            chooser = subprocess.Popen([helper, "10", *archives], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = None
            deadline = time.monotonic() + 30
            while not window and time.monotonic() < deadline:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                        str(chooser.pid), "--name", "选择解压目标文件夹"],
                                       env=env, capture_output=True, text=True).stdout.split()
                window = found[0] if found else None
                time.sleep(0.1)
            check(window is not None, "no folder chooser titled 选择解压目标文件夹")
            status = None
            if window and typed:
                subprocess.run(["xdotool", "windowfocus", "--sync", window, *typed], env=env)
            # A key sent while the dialog is settling, or taken by the path completer's popup,
            # does not end it: send it again.
            for _ in range(4 if window else 0):
                subprocess.run(["xdotool", "windowfocus", "--sync", window, *keys], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    status = chooser.wait(timeout=5)
                    break
                except subprocess.TimeoutExpired:
                    pass
            if status is None:
                chooser.kill()
                chooser.wait()
            check(status == 0, f"chooser ({keys[-1]}) exit status {status}")
        # The first run was cancelled, so the one record is the second run's.
        check(wait_for_record(top) == [program, "-xs", target, *archives], "chosen folder")
    finally:
        server.terminate()
        server.wait()


def run(build, top):
    prefix = os.path.join(top, "pre fix")  # a space that every Exec line must survive
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(top, "data"),
               XDG_CONFIG_HOME=os.path.join(top, "config"),
               XDG_CONFIG_DIRS=os.path.join(top, "sysconfig"),
               XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/share")
    env.pop("DESTDIR", None)
    subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--component", "shellext"],
                   check=True, stdout=subprocess.DEVNULL, env=env)
    share = os.path.join(prefix, "share")
    helper = os.path.join(prefix, "bin", "nuvrel-menu")

    entry = os.path.join(share, "applications", "nuvrel.desktop")
    result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate: {result.stdout}{result.stderr}")

    # Every command, in every form, runs the helper with its offset and the paths as %F.
    families = {
        "applications": [entry],
        "kio": [os.path.join(share, "kio", "servicemenus", f)
                for f in sorted(os.listdir(os.path.join(share, "kio", "servicemenus")))],
        "nemo": [os.path.join(share, "nemo", "actions", f)
                 for f in sorted(os.listdir(os.path.join(share, "nemo", "actions")))],
        "file-manager": [os.path.join(share, "file-manager", "actions", f)
                         for f in sorted(os.listdir(os.path.join(share, "file-manager", "actions")))],
    }
    names = {}
    for family, files in families.items():
        offsets = []
        for path in files:
            parser = key_file(path)
            for section in parser.sections():
                if section == "Desktop Action open":
                    # Opens one archive in the program's archive window, not a menu command.
                    check(exec_argv(parser.get(section, "Exec"))
                          == [os.path.join(prefix, "bin", "Nuvrel"), "--open", "%f"]
                          and parser.get(section, "Name") == "Open in Nuvrel",
                          f"{path} [{section}]")
                    continue
                if parser.has_option(section, "Exec") and section != "Desktop Entry":
                    argv = exec_argv(parser.get(section, "Exec"))
                    check(argv[0] == helper and argv[2] == "%F" and len(argv) == 3,
                          f"{path} [{section}] Exec {argv}")
                    offsets.append(int(argv[1]))
                    name = parser.get(section, "Name", fallback=None) or parser.get(
                        "Desktop Entry", "Name")
                    names.setdefault(family, {})[int(argv[1])] = name
        check(sorted(offsets) == list(range(11)), f"{family}: commands {sorted(offsets)}")
    check(names["applications"][2] == "打包为 zip（加密）", "flat name of the encrypted zip")
    check(names["kio"][2] == "zip（加密）", "submenu name of the encrypted zip")
    check(names["nemo"][10] == "解压到...", "name of extract-to")
    check(key_file(families["kio"][1]).get("Desktop Entry", "X-KDE-Submenu") == "打包为",
          "KDE submenu")
    app = key_file(entry)
    check(exec_argv(app.get("Desktop Entry", "Exec")) == [os.path.join(prefix, "bin", "Nuvrel"),
                                                          "%f"], "program Exec")

    # The extract menus and the program (which opens them all) cover every archive type the
    # system names by extension.
    known = globs()
    for what, where in (("the extract menu", os.path.join(
            share, "kio", "servicemenus", "nuvrel-extract.desktop")), ("the program", entry)):
        listed = key_file(where).get("Desktop Entry", "MimeType").split(";")
        for extension in ("zip", "7z", "rar", "tar", "gz", "tgz", "bz2", "tbz2", "tbz", "xz",
                          "txz", "zst", "tzst"):
            check(extension in known and known[extension] in listed,
                  f"*.{extension} ({known.get(extension)}) missing from {what}")
        check("application/x-nuvrel-package" in listed, f"packages missing from {what}")

    # A package: its type, its icon, and the program as the application that opens it.
    program = os.path.join(prefix, "bin", "Nuvrel")
    write_standin(program, top)
    subprocess.run(["update-desktop-database", os.path.join(share, "applications")],
                   check=True, env=env)
    files = os.path.join(top, "my files")
    os.makedirs(files)
    package = os.path.join(files, "report 2024.nvx")
    with zipfile.ZipFile(package, "w") as z:
        z.writestr("0123456789abcdef.zip", b"")
    info = subprocess.run(["gio", "info", "-a", "standard::content-type,standard::icon", package],
                          capture_output=True, text=True, env=env).stdout
    check("standard::content-type: application/x-nuvrel-package" in info, f"content type: {info}")
    check("standard::icon: nuvrel," in info, f"icon: {info}")
    check(os.path.exists(os.path.join(share, "icons", "hicolor", "256x256", "apps", "nuvrel.png")),
          "icon file")
    default = subprocess.run(["gio", "mime", "application/x-nuvrel-package"],
                             capture_output=True, text=True, env=env).stdout
    check("nuvrel.desktop" in default.splitlines()[0], f"default application: {default}")
    subprocess.run(["gio", "open", package], env=env, capture_output=True, timeout=30)
    check(wait_for_record(top) == [program, package], "opening a package")

    # The helper: the selection reaches the program as separate, unchanged arguments.
    names = ["a b.zip", "-x.7z", "q\"uote'.rar", "semi;colon $HOME.tar.gz", "*.tzst"]
    archives = []
    for name in names + ["notes.txt"]:
        path = os.path.join(files, name)
        open(path, "w").close()
        archives.append(path)
    text_file = archives.pop()

    def menu(offset, *paths):
        return subprocess.run([helper, str(offset), *paths], env=env, capture_output=True,
                              text=True, timeout=30).returncode

    # Nothing recorded anywhere: the program installed beside the helper.
    check(menu(9, *archives) == 0, "extract separately")
    check(wait_for_record(top) == [program, "-xs", files, *archives], "offset 9, installed program")

    user_standin = os.path.join(top, "user standin")
    write_standin(user_standin, top)
    os.makedirs(os.path.join(top, "config", "Nuvrel Labs"))
    with open(os.path.join(top, "config", "Nuvrel Labs", "ProgramPath.conf"), "w") as f:
        f.write(f"[General]\npath={user_standin}\n")
    cases = [
        (0, [archives[0], text_file], ["-p"]),
        (2, [text_file], ["-pk", ".zip", "1"]),
        (5, archives, ["-pk", ".tar.gz", "0"]),
        (8, archives, ["-xc"]),
    ]
    for offset, paths, arguments in cases:
        check(menu(offset, *paths) == 0, f"offset {offset} exit status")
        check(wait_for_record(top) == [user_standin, *arguments, files, *paths],
              f"offset {offset} command line")
    for offset, paths in ((8, [archives[0], text_file]), (10, [text_file]), (11, archives),
                          (0, []), ("x", archives)):
        check(menu(offset, *paths) == 2, f"offset {offset} on {paths} is refused")

    if shutil.which("Xvfb") and shutil.which("xdotool"):
        choose_folder(helper, archives, user_standin, env, top)
    else:
        print("note: Xvfb or xdotool missing, the folder chooser was not tried")

    # A machine-wide record comes first; present without a path, it stops the launch.
    machine_standin = os.path.join(top, "machine standin")
    write_standin(machine_standin, top)
    os.makedirs(os.path.join(top, "sysconfig", "Nuvrel Labs"))
    machine_conf = os.path.join(top, "sysconfig", "Nuvrel Labs", "ProgramPath.conf")
    with open(machine_conf, "w") as f:
        f.write("[General]\nother=1\n")
    check(menu(1, text_file) == 2, "machine record without a path")
    with open(machine_conf, "w") as f:
        f.write(f"[General]\npath={machine_standin}\n")
    check(menu(1, text_file) == 0, "machine record")
    check(wait_for_record(top) == [machine_standin, "-pk", ".zip", "0", files, text_file],
          "machine record's program")
    check(wait_for_record(top, 0.5) is None, "a refused command started the program")

    planted_programs(helper, program, machine_conf, text_file, files, env, top)


def planted_programs(helper, installed, machine_conf, text_file, files, env, top):
    """A recorded program that others could have planted or changed is not started: the one
    installed beside the helper is, and when that fails the check too, nothing is."""
    def plant(path, mode=0o755):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_standin(path, top)
        os.chmod(path, mode)
        return path

    def menu_with(recorded):
        with open(machine_conf, "w") as f:
            f.write(f"[General]\npath={recorded}\n")
        result = subprocess.run([helper, "1", text_file], env=env, capture_output=True,
                                text=True, timeout=30)
        return result.returncode, result.stderr

    shared = os.path.join(top, "shared")
    sticky = os.path.join(top, "sticky")
    open_above = os.path.join(top, "open above")
    for folder, mode in ((shared, 0o777), (sticky, 0o1777), (open_above, 0o777)):
        os.makedirs(folder)
        os.chmod(folder, mode)
    trusted = os.path.join(top, "trusted")
    link = os.path.join(trusted, "link to shared")
    os.makedirs(trusted)
    os.symlink(plant(os.path.join(shared, "linked")), link)
    cases = [
        (plant(os.path.join(shared, "Nuvrel")), f"the folder {shared} is writable by others"),
        (plant(os.path.join(sticky, "Nuvrel")), f"the folder {sticky} is writable by others"),
        (plant(os.path.join(open_above, "bin", "Nuvrel")),
         f"the folder {open_above} is writable by others"),
        (link, f"the folder {shared} is writable by others"),
        (plant(os.path.join(trusted, "group writable"), 0o775),
         f"{trusted}/group writable is writable by its group or by others"),
        (os.path.join(shared, "gone"), "No such file or directory"),
    ]
    if os.geteuid() == 0:
        foreign = plant(os.path.join(trusted, "foreign"))
        os.chown(foreign, 65534, 65534)
        cases.append((foreign, f"{foreign} is owned by another user"))
    command = ["-pk", ".zip", "0", files, text_file]
    for recorded, why in cases:
        status, errors = menu_with(recorded)
        check(status == 0, f"{recorded}: exit status {status}: {errors}")
        check(wait_for_record(top) == [installed, *command], f"{recorded} was started")
        check(f"not starting {recorded}: " in errors and why in errors,
              f"{recorded}: the message does not say {why!r}: {errors}")

    # Neither acceptable: nothing starts, and the message names both reasons.
    os.chmod(installed, 0o775)
    try:
        status, errors = menu_with(cases[0][0])
    finally:
        os.chmod(installed, 0o755)
    check(status != 0, "nothing acceptable, yet exit status 0")
    check(wait_for_record(top, 0.5) is None, "nothing acceptable, yet a program started")
    check(f"the folder {shared} is writable by others" in errors
          and f"{installed} is writable by its group or by others" in errors
          and "nothing started" in errors, f"nothing acceptable: {errors}")

    # The ordinary case, reached through a symbolic link: the recorded program starts.
    own = plant(os.path.join(trusted, "own"))
    os.symlink(own, os.path.join(trusted, "link to own"))
    for recorded in (own, os.path.join(trusted, "link to own")):
        check(menu_with(recorded)[0] == 0, f"{recorded}: exit status")
        check(wait_for_record(top) == [own, *command], f"{recorded} was not started")


if __name__ == "__main__":
    sys.exit(main())
