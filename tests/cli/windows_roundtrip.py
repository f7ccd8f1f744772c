#!/usr/bin/env python3
"""nvx.exe under Wine against the Linux peers, in both directions.

    windows_roundtrip.py BUILD_DIR

BUILD_DIR is the Windows build (the "windows" preset); WINEPREFIX names the Wine prefix to use.
The work happens on the prefix's drive C:, which nvx.exe sees as C:\\nvx-roundtrip and the Linux
peers (7z, bsdtar, Python's zipfile) as $WINEPREFIX/drive_c/nvx-roundtrip. Every kind is packed
by nvx.exe and read by a peer, and made by a peer and read by nvx.exe; then passwords, a wrong
password, names Windows must refuse and links.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

BUILD = os.path.abspath(sys.argv[1])
NVX = os.path.join(BUILD, "cli", "nvx.exe")
KIT_BIN = os.path.join(BUILD, "sdk", "x86_64-w64-mingw32", "bin")
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
PREFIX = os.environ["WINEPREFIX"]
WORK = os.path.join(PREFIX, "drive_c", "nvx-roundtrip")
WORK_WIN = "C:\\nvx-roundtrip"

ENV = dict(os.environ)
for name in ("DISPLAY", "WAYLAND_DISPLAY"):
    ENV.pop(name, None)
# The saved-password store lives under HOME: one of the prefix's own, never the user's.
ENV.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
           WINEPATH="Z:" + KIT_BIN, HOME=WORK_WIN + "\\home")

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def win(path):
    """The Windows name of a path under WORK."""
    return WORK_WIN + "\\" + os.path.relpath(path, WORK).replace("/", "\\")


def nvx(*args, stdin=""):
    # Output goes through files: Wine's background processes inherit the streams and would hold
    # a pipe open after the program has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.TemporaryFile() as inp:
        inp.write(stdin.encode())
        inp.seek(0)
        code = subprocess.run([WINE, NVX, *args], env=ENV, stdin=inp, stdout=out, stderr=err,
                              timeout=300).returncode
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def peer(*args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def tree(root):
    """Relative path -> content, folders -> None."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root)] = None
        for f in files:
            with open(os.path.join(folder, f), "rb") as handle:
                found[os.path.relpath(os.path.join(folder, f), root)] = handle.read()
    return found


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def make_source(folder, unicode_names):
    src = fresh(os.path.join(WORK, folder, "src"))
    rng = random.Random(38)
    files = {
        "plain.txt": b"hello\n",
        "big.bin": bytes(rng.getrandbits(8) for _ in range(300 * 1024)),
    }
    if unicode_names:
        # Outside every ANSI code page at once: only UTF-16 paths carry these.
        files["日本語/名前.txt"] = "名前\n".encode()
        files["Ελληνικά – ü/файл.txt"] = b"mixed\n"
    # A path beyond 260 characters, reachable only through the extended-length form.
    deep = "/".join(["folder-of-a-long-name-" + str(i) * 20 for i in range(7)])
    files[deep + "/at-the-bottom.txt"] = b"deep\n"
    for name, data in files.items():
        path = os.path.join(src, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data)
    os.makedirs(os.path.join(src, "empty"))
    check(len(win(os.path.join(src, deep, "at-the-bottom.txt"))) > 260, "the deep path is over 260")
    return src


def same_tree(got_root, want_root, what):
    got, want = tree(got_root), tree(want_root)
    if got != want:
        missing = sorted(set(want) - set(got))[:5]
        extra = sorted(set(got) - set(want))[:5]
        differ = sorted(k for k in set(got) & set(want) if got[k] != want[k])[:5]
        print(f"     missing {missing} extra {extra} differ {differ}")
    check(got == want, what)


def peer_reads(kind, archive, password, out):
    if kind == "nvx":
        # Two steps: the AES outer zip, then the plain zip inside it.
        outer = fresh(out + "-outer")
        code, log = peer("7z", "x", "-y", "-p" + password, "-o" + outer, archive)
        inner = [os.path.join(outer, n) for n in os.listdir(outer)]
        if code != 0 or len(inner) != 1:
            print(log)
            return False
        return peer("7z", "x", "-y", "-o" + out, inner[0])[0] == 0
    if kind == "zip" and not password:
        with zipfile.ZipFile(archive) as handle:
            handle.extractall(out)
        return True
    if kind in ("zip", "7z"):
        return peer("7z", "x", "-y", "-p" + password, "-o" + out, archive)[0] == 0
    return peer("bsdtar", "-xf", archive, "-C", out)[0] == 0


def nvx_reads(archive, password, want_root, what):
    code, out, err = nvx("list", "--password-stdin", win(archive), stdin=password + "\n")
    names = [name for name in tree(want_root) if name.endswith(".txt")]
    check(code == 0 and all(name in out for name in names),
          f"{what}: nvx.exe lists it ({code} {err.strip()})")
    code, out, err = nvx("test", "--quiet", "--password-stdin", win(archive),
                         stdin=password + "\n")
    check(code == 0, f"{what}: nvx.exe tests it ({code} {err.strip()})")
    dest = fresh(os.path.join(WORK, "out", os.path.basename(archive) + "-nvx"))
    code, out, err = nvx("extract", "--quiet", "--password-stdin", win(archive), win(dest),
                         stdin=password + "\n")
    check(code == 0, f"{what}: nvx.exe extracts it ({code} {err.strip()})")
    same_tree(dest, want_root, f"{what}: nvx.exe extracts the same tree")


def packed_by_nvx(src_parent, ansi_parent):
    kinds = [("zip", ""), ("7z", ""), ("tar", ""), ("tar.gz", ""), ("tar.bz2", ""), ("tar.xz", ""),
             ("tar.zst", ""), ("zip", "pw"), ("7z", "pw"), ("nvx", "pw")]
    archives = {}
    for kind, password in kinds:
        name = ("aes-" if password else "") + "packed." + kind
        archive = os.path.join(WORK, "archives", name)
        # libarchive 3.6.2's tar writer on Windows takes only names of the ANSI code page.
        parent = ansi_parent if kind.startswith("tar") else src_parent
        asked = ["--password-stdin"] if password else []
        code, out, err = nvx("pack", "--quiet", *asked, win(archive),
                             win(os.path.join(parent, "src")), stdin=password + "\n")
        check(code == 0, f"nvx.exe packs {name} ({code} {err.strip()})")
        peer_out = fresh(os.path.join(WORK, "out", name + "-peer"))
        check(peer_reads(kind, archive, password, peer_out), f"a Linux peer reads {name}")
        same_tree(peer_out, parent, f"{name}: the Linux peer finds the same tree")
        nvx_reads(archive, password, parent, name)
        archives[name] = archive
    # A name outside the ANSI code page fails a tar cleanly, naming it.
    archive = os.path.join(WORK, "archives", "unicode.tar")
    code, out, err = nvx("pack", "--quiet", win(archive), win(os.path.join(src_parent, "src")))
    check(code == 4 and "Ελληνικά" in err and not os.path.exists(archive),
          f"a tar of names outside the ANSI code page fails cleanly ({code} {err.strip()})")
    return archives


def packed_by_peers(src_parent):
    made = os.path.join(WORK, "archives")
    zip_path = os.path.join(made, "python.zip")
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as handle:
        for folder, dirs, files in os.walk(src_parent):
            for name in dirs + files:
                full = os.path.join(folder, name)
                handle.write(full, os.path.relpath(full, src_parent))
    made_by = {zip_path: ""}
    for name, args, password in [("peer.7z", ["7z", "a", "-bd"], ""),
                                 ("peer-aes.7z", ["7z", "a", "-bd", "-ppw", "-mhe=on"], "pw"),
                                 ("peer-aes.zip", ["7z", "a", "-bd", "-tzip", "-mem=AES256",
                                                   "-ppw"], "pw")]:
        path = os.path.join(made, name)
        code = subprocess.run([*args, path, "src"], cwd=src_parent, stdout=subprocess.DEVNULL,
                              stderr=subprocess.STDOUT).returncode
        check(code == 0, f"7z makes {name}")
        made_by[path] = password
    tar_path = os.path.join(made, "peer.tar.gz")
    check(subprocess.run(["bsdtar", "-czf", tar_path, "-C", src_parent, "src"]).returncode == 0,
          "bsdtar makes peer.tar.gz")
    made_by[tar_path] = ""
    for path, password in made_by.items():
        nvx_reads(path, password, src_parent, os.path.basename(path) + " (made on Linux)")
    # Times and the one mode bit NTFS keeps: a file that may not be written stays so.
    os.chmod(os.path.join(src_parent, "src", "plain.txt"), 0o444)
    os.utime(os.path.join(src_parent, "src", "plain.txt"), (1500000000, 1500000000))
    check(subprocess.run(["bsdtar", "-cf", os.path.join(made, "modes.tar"), "-C", src_parent,
                          "src/plain.txt"]).returncode == 0, "bsdtar makes modes.tar")
    os.chmod(os.path.join(src_parent, "src", "plain.txt"), 0o644)
    dest = fresh(os.path.join(WORK, "out", "modes"))
    code, out, err = nvx("extract", "--quiet", win(os.path.join(made, "modes.tar")), win(dest))
    info = os.stat(os.path.join(dest, "src", "plain.txt"))
    check(code == 0 and int(info.st_mtime) == 1500000000, f"the time is kept ({info.st_mtime})")
    check(not info.st_mode & 0o222, f"a read-only file stays read-only ({oct(info.st_mode)})")


def passwords(archives):
    for name in ("aes-packed.zip", "aes-packed.nvx"):
        archive = archives[name]
        code, out, err = nvx("passwd", "--quiet", "--password-stdin", win(archive),
                             stdin="pw\nnew password\n")
        check(code == 0, f"nvx.exe passwd {name} ({code} {err.strip()})")
        check(peer("7z", "t", "-pnew password", archive)[0] == 0, f"7z opens {name} with the new")
        check(peer("7z", "t", "-ppw", archive)[0] != 0, f"7z refuses {name} with the old")
    one = os.path.join(WORK, "in", "src", "plain.txt")
    for kind in ("zip", "7z"):
        archive = os.path.join(WORK, "archives", "one." + kind)
        nvx("pack", "--quiet", "--password-stdin", win(archive), win(one), stdin="pw\n")
        archives["one." + kind] = archive
    # A file of one entry leaves nothing; of many, the folders made before the password failed
    # stay, as on Linux.
    for name in ("aes-packed.nvx", "one.zip", "one.7z", "aes-packed.zip", "aes-packed.7z"):
        dest = fresh(os.path.join(WORK, "out", name + "-wrong"))
        code, out, err = nvx("extract", "--quiet", "--password-stdin", win(archives[name]),
                             win(dest), stdin="not it\n")
        files = [n for n, data in tree(dest).items() if data is not None]
        check(code == 2 and not files, f"a wrong password for {name} is 2, no file written "
                                       f"({code} {err.strip()})")


def refusals():
    unsafe = ["../evil.txt", "..\\evil2.txt", "/abs.txt", "C:/drive.txt", "C:drive2.txt", "CON",
              "aux.txt", "sub/nul.txt", "file.txt:stream", "com1.log"]
    archive = os.path.join(WORK, "archives", "hostile.zip")
    with zipfile.ZipFile(archive, "w") as handle:
        handle.writestr("ok.txt", "fine\n")
        for name in unsafe:
            handle.writestr(zipfile.ZipInfo(name), "bad\n")
    parent = fresh(os.path.join(WORK, "hostile"))
    dest = os.path.join(parent, "dest")
    code, out, err = nvx("extract", "--quiet", win(archive), win(dest))
    check(code == 0, f"a hostile zip extracts what is safe ({code} {err.strip()})")
    check(tree(parent) == {"dest": None, os.path.join("dest", "ok.txt"): b"fine\n"},
          f"only ok.txt is written: {sorted(tree(parent))}")
    check(not os.path.exists(os.path.join(PREFIX, "drive_c", "abs.txt")) and
          not os.path.exists(os.path.join(PREFIX, "drive_c", "drive.txt")), "nothing on C:\\")
    for name in unsafe:
        check(f"refused {name}: " in err, f"{name} is named as refused")
    code, out, err = nvx("list", win(archive))
    check(code == 0 and out.count("[refused:") == len(unsafe), "nvx list marks each as refused")

    links = fresh(os.path.join(WORK, "links-src"))
    with open(os.path.join(links, "target.txt"), "w") as handle:
        handle.write("target\n")
    os.symlink("target.txt", os.path.join(links, "soft"))
    os.link(os.path.join(links, "target.txt"), os.path.join(links, "hard"))
    tar = os.path.join(WORK, "archives", "links.tar")
    subprocess.run(["bsdtar", "-cf", tar, "-C", links, "target.txt", "soft", "hard"], check=True)
    dest = fresh(os.path.join(WORK, "out", "links"))
    code, out, err = nvx("extract", "--quiet", win(tar), win(dest))
    check(code == 0 and set(tree(dest)) == {"target.txt"},
          f"links are not made on Windows ({code}, {sorted(tree(dest))})")
    check("refused soft: " in err and "refused hard: " in err and "not made on Windows" in err,
          f"each link is named with the reason: {err.strip()}")


def main():
    fresh(WORK)
    os.makedirs(os.path.join(WORK, "archives"))
    os.makedirs(os.path.join(WORK, "home"))
    src_parent = os.path.dirname(make_source("in", True))
    ansi_parent = os.path.dirname(make_source("in-ansi", False))
    archives = packed_by_nvx(src_parent, ansi_parent)
    packed_by_peers(src_parent)
    passwords(archives)
    refusals()
    if failures:
        print(f"{len(failures)} round-trip checks failed")
        return 1
    print("all round-trip checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
