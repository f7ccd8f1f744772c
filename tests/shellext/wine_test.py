#!/usr/bin/env python3
"""Builds NuvrelExtension.dll with MinGW-w64 and exercises it under Wine in a fresh prefix.

    wine_test.py SOURCE_DIR BUILD_DIR

Registers the DLL machine-wide (regsvr32) and per user (DllInstall with "USER"), checks the keys
in the prefix's registry, registers twice, unregisters, and runs the cross-built driver, which
creates the handler through COM and checks its menu and the command lines of every command.
Exits 77 (skipped) only when the MinGW-w64 or Wine packages are missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def find_tools():
    tools = {}
    for name in ("x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-g++",
                 "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-widl", "cmake", "ninja"):
        tools[name] = shutil.which(name)
    for name in ("wine64", "wineserver"):
        tools[name] = shutil.which(name) or next(
            (p for p in (f"/usr/lib/wine/{name}", f"/usr/lib64/wine/{name}") if os.path.exists(p)),
            None)
    return tools


def identifiers(idl_path):
    """The class, interface and type-library identifiers, read from the IDL that defines them."""
    text = open(idl_path, encoding="utf-8").read()
    found = {}
    for kind, name in (("library", "NuvrelExtensionLib"), ("interface", "INuvrelContextMenu"),
                       ("coclass", "NuvrelContextMenu")):
        match = re.search(r"uuid\(([0-9A-Fa-f-]{36})\)[^\[\]]*\]\s*" + kind + r"\s+" + name, text)
        if not match:
            sys.exit(f"no uuid for {kind} {name} in {idl_path}")
        found[kind] = "{" + match.group(1).upper() + "}"
    return found


class Registry:
    """Exported registry keys of one classes root: key path relative to the root -> values."""

    def __init__(self, paths, root):
        self.keys = {}  # lower-case path -> values
        self.names = {}  # lower-case path -> path as written
        prefix = root.lower() + "\\"
        for path in paths:
            raw = open(path, "rb").read()
            text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode()
            values = None
            for line in text.splitlines():
                if line.startswith("[") and line.endswith("]"):
                    name = line[1:-1]
                    name = name[len(prefix):] if name.lower().startswith(prefix) else ""
                    self.names[name.lower()] = name
                    values = self.keys.setdefault(name.lower(), {})
                elif values is not None and "=" in line:
                    name, _, value = line.partition("=")
                    name = "" if name == "@" else name.strip('"')
                    if value.startswith('"') and value.endswith('"'):
                        value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
                    values[name] = value

    def has(self, key):
        return key.lower() in self.keys

    def values(self, key):
        return self.keys.get(key.lower())

    def subkeys(self, key):
        start = key.lower() + "\\"
        return sorted({self.names[k][len(start):].split("\\")[0]
                       for k in self.keys if k.startswith(start)})


class Wine:
    def __init__(self, tools, prefix):
        self.wine, self.server = tools["wine64"], tools["wineserver"]
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                        HOME=os.path.join(os.path.dirname(prefix), "home"),
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        os.makedirs(self.env["HOME"], exist_ok=True)
        self.prefix = prefix

    def run(self, *args, timeout=120):
        # Output goes through files: Wine's background processes inherit the streams and would
        # hold a pipe open long after the program itself has ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run([self.wine, *args], env=self.env, stdout=out, stderr=err,
                                    timeout=timeout)
            out.seek(0)
            err.seek(0)
            result.stdout, result.stderr = out.read(), err.read()
        return result

    def boot(self):
        # One persistent server for the whole run: each start of a cold one costs seconds.
        os.makedirs(self.prefix)
        subprocess.run([self.server, "-p"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = self.run("wineboot", "-i", timeout=600)
        if result.returncode != 0:
            sys.exit(f"wineboot failed: {result.stderr.decode(errors='replace')}")
        # Always there on Windows; a fresh Wine prefix creates it only when first written.
        self.run("reg", "add", r"HKCU\Software\Classes", "/f")

    def shutdown(self):
        subprocess.run([self.server, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def snapshot(self, ids):
        """The keys the registration touches, in the machine and the per-user classes roots."""
        out = os.path.join(self.prefix, "drive_c", "export")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        # The machine's whole CLSID key is large and slow to export; the user's holds only ours.
        subtrees = {"machine": ("CLSID\\" + ids["coclass"], r"*\shellex", r"Directory\shellex",
                                "TypeLib\\" + ids["library"]),
                    "user": ("CLSID", r"*\shellex", r"Directory\shellex",
                             "TypeLib\\" + ids["library"])}
        roots = {"machine": r"HKEY_LOCAL_MACHINE\Software\Classes",
                 "user": r"HKEY_CURRENT_USER\Software\Classes"}
        exports = {f"{which}{i}": rf"{roots[which]}\{key}"
                   for which in subtrees for i, key in enumerate(subtrees[which])}
        # An absent key fails its export, as it should; every failed export is tried once more,
        # so that a passing failure is not read as a missing key.
        for _ in range(2):
            # Wine's cmd runs "||" even after a command that succeeded; errorlevel is right.
            script = " & ".join(rf"reg export {key} C:\export\{name}.reg /y >nul 2>nul & "
                                rf"(if errorlevel 1 echo failed:{name})"
                                for name, key in exports.items())
            failed = set(re.findall(r"failed:(\w+)", self.run("cmd", "/c", script)
                                    .stdout.decode(errors="replace")))
            exports = {name: key for name, key in exports.items() if name in failed}
            if not exports:
                break
        files = os.listdir(out)
        return tuple(Registry([os.path.join(out, f) for f in files if f.startswith(which)],
                              roots[which]) for which in ("machine", "user"))


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def check_registered(registry, where, ids, dll):
    clsid, libid = ids["coclass"], ids["library"]
    cls = "CLSID\\" + clsid
    check(registry.values(cls) == {"": "NuvrelContextMenu class"}, f"{where}: {cls}")
    check(registry.values(cls + r"\InprocServer32") == {"": dll, "ThreadingModel": "Apartment"},
          f"{where}: InprocServer32 {registry.values(cls + chr(92) + 'InprocServer32')}")
    check(registry.values(cls + r"\TypeLib") == {"": libid}, f"{where}: TypeLib")
    check(registry.values(cls + r"\Version") == {"": "1.0"}, f"{where}: Version")
    check(registry.subkeys(cls) == ["InprocServer32", "TypeLib", "Version"],
          f"{where}: class subkeys {registry.subkeys(cls)}")
    for root in ("*", "Directory"):
        handlers = root + r"\shellex\ContextMenuHandlers"
        check(registry.subkeys(handlers) == ["NuvrelContextMenu"],
              f"{where}: {handlers} holds {registry.subkeys(handlers)}")
        check(registry.values(handlers + r"\NuvrelContextMenu") == {"": clsid},
              f"{where}: {handlers}\\NuvrelContextMenu")


def check_unregistered(registry, where, ids):
    check(not registry.has("CLSID\\" + ids["coclass"]), f"{where}: class key left behind")
    for root in ("*", "Directory"):
        handlers = root + r"\shellex\ContextMenuHandlers"
        check(registry.has(handlers), f"{where}: shared key {handlers} removed")
        check("NuvrelContextMenu" not in registry.subkeys(handlers),
              f"{where}: handler key left in {handlers}")


def check_typelib(registry, where, ids, dll, present):
    key = "TypeLib\\" + ids["library"] + r"\1.0"
    if present:
        check((registry.values(key) or {}).get("") == "NuvrelExtensionLib",
              f"{where}: type library name")
        check((registry.values(key + r"\0\win64") or {}).get("") == dll,
              f"{where}: type library path")
    else:
        check(not registry.has(key), f"{where}: type library left registered")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, build = (os.path.abspath(p) for p in sys.argv[1:])
    tools = find_tools()
    missing = [name for name, path in tools.items() if not path]
    if missing:
        print("skipped: missing", ", ".join(missing),
              "(packages g++-mingw-w64-x86-64, mingw-w64-tools, wine64)")
        return SKIP
    ids = identifiers(os.path.join(source, "shellext", "windows", "NuvrelExtension.idl"))
    started = time.monotonic()

    # The DLL and the Windows test programs, in a build tree of their own.
    dll_build = os.path.join(build, "shellext", "mingw")
    subprocess.run(["cmake", "-S", os.path.join(source, "shellext", "windows"), "-B", dll_build,
                    "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "shellext", "windows",
                                                             "mingw-w64-x86_64.cmake"),
                    "-DNUVREL_WINE_TESTS=" + os.path.join(source, "tests", "shellext", "wine")],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", dll_build], check=True, stdout=subprocess.DEVNULL)
    built = time.monotonic()
    print(f"built the DLL in {built - started:.1f} s")

    top = tempfile.mkdtemp(prefix="nuvrel-wine-")
    wine = Wine(tools, os.path.join(top, "prefix"))
    try:
        wine.boot()
        booted = time.monotonic()
        print(f"fresh Wine prefix in {booted - built:.1f} s")

        folder = os.path.join(wine.prefix, "drive_c", "nuvrel")
        os.makedirs(folder)
        for name in ("NuvrelExtension.dll", "wine-tests/menudriver.exe",
                     "wine-tests/standin.exe"):
            shutil.copy(os.path.join(dll_build, name), folder)
        shutil.copy(os.path.join(folder, "standin.exe"),
                    os.path.join(folder, "standin-machine.exe"))
        dll = r"C:\nuvrel\NuvrelExtension.dll"

        def regsvr32(*args):
            result = wine.run("regsvr32", "/s", *args, dll)
            check(result.returncode == 0, f"regsvr32 {' '.join(args)} exited {result.returncode}")

        # Machine-wide, then again over a tampered registration: the class key and the
        # handler keys are rebuilt, so a stray key or value inside them goes.
        regsvr32()
        machine, user = wine.snapshot(ids)
        check_registered(machine, "machine", ids, dll)
        check_typelib(machine, "machine", ids, dll, True)
        check(not user.has("CLSID\\" + ids["coclass"]), "machine registration wrote per-user keys")
        wine.run("cmd", "/c",
                 rf"reg add HKLM\Software\Classes\CLSID\{ids['coclass']}\Stray /f >nul & "
                 r"reg add HKLM\Software\Classes\*\shellex\ContextMenuHandlers\NuvrelContextMenu"
                 r" /v Stray /d x /f >nul")
        regsvr32()
        machine, _ = wine.snapshot(ids)
        check_registered(machine, "machine, registered twice", ids, dll)
        check_typelib(machine, "machine, registered twice", ids, dll, True)

        # Per user: the text "USER" maps the classes root to HKCU\Software\Classes.
        regsvr32("/n", "/i:USER")
        machine_before = machine
        machine, user = wine.snapshot(ids)
        check_registered(user, "user", ids, dll)
        changed = sorted(k for k in set(machine.keys) | set(machine_before.keys)
                         if machine.keys.get(k) != machine_before.keys.get(k))
        check(not changed, f"per-user registration changed machine keys: {changed}")

        # The handler through COM: menus, commands and the program look-up.
        result = wine.run(r"C:\nuvrel\menudriver.exe", r"C:\nuvrel", timeout=300)
        sys.stdout.write(result.stdout.decode("utf-8", errors="replace"))
        check(result.returncode == 0, f"menudriver exited {result.returncode}")

        # Unregistration removes the class and handler keys and keeps the shared parents.
        regsvr32("/u", "/n", "/i:user")
        machine, user = wine.snapshot(ids)
        check_unregistered(user, "user, unregistered", ids)
        check(user.has("CLSID"), "user, unregistered: shared key CLSID removed")
        check_registered(machine, "machine, after per-user unregistration", ids, dll)
        regsvr32("/u")
        machine, user = wine.snapshot(ids)
        check_unregistered(machine, "machine, unregistered", ids)
        check_typelib(machine, "machine, unregistered", ids, dll, False)

        # Any other text than "user", or none, is machine-wide.
        for text in ("/i:user2", "/i"):
            regsvr32("/n", text)
            machine, user = wine.snapshot(ids)
            check_registered(machine, text, ids, dll)
            check(not user.has("CLSID\\" + ids["coclass"]), f"{text} registered per user")
            regsvr32("/u")
        print(f"registration checks and driver in {time.monotonic() - booted:.1f} s")
    finally:
        wine.shutdown()
        shutil.rmtree(top, ignore_errors=True)

    print(f"{len(failures)} failed registry checks; total {time.monotonic() - started:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
