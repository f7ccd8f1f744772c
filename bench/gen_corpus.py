#!/usr/bin/env python3
"""Deterministic benchmark corpora: the same seed gives the same bytes and names.

  gen_corpus.py mixed DIR [--mb 200] [--files 5000] [--seed 1]
      text, structured binaries and incompressible data in nested folders,
      thousands of small files, empty folders and non-ASCII names
  gen_corpus.py big DIR [--mb 1024] [--seed 2]
      one large file of alternating text and incompressible blocks
  gen_corpus.py system DIR [--mb 66] [--files 1746] [--seed 3]
      many small files copied from this system: text from /usr/share/doc,
      shared libraries from /usr/lib, and a tenth of the bytes random; the
      same seed on the same system gives the same files

DIR must not exist yet; it is written to DIR.partial and renamed when complete.
"""
import argparse
import os
import random
import struct
import sys

MIB = 1024 * 1024

WORDS = (
    "archive package folder password vault library entry stream deflate block header "
    "the of and to in is that for it as with was on be at by this from or have an not "
    "file data name size time read write open close error value table index record "
    "system user program version update manifest progress result message window "
    "Größe café naïve Ωmega 日本語 данные résumé über"
).split()

FOLDER_NAMES = ["src", "docs", "assets", "Größe", "日本語", "build", "data", "café", "Ωmega",
                "logs", "images", "archive 2024", "notes", "données", "lib"]
FILE_STEMS = ["report", "main", "readme", "photo", "Übersicht", "数据", "config", "notes",
              "résumé", "index", "backup", "track", "table", "Ωmega", "log"]
EXTENSIONS = {"text": [".txt", ".md", ".cpp", ".json", ".csv", ".html"],
              "binary": [".bin", ".db", ".exe", ".obj", ".dat"],
              "random": [".jpg", ".png", ".mp3", ".gz", ".enc"]}


def text_pool(rng, size):
    """Word salad with line breaks: compresses like prose or source (~3:1)."""
    out = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 16))) + "\n"
        out.append(line)
        total += len(line.encode())
    return "".join(out).encode()[:size]


def binary_pool(rng, size):
    """Records with counters, small enums and a few random bytes: like executables or databases."""
    records = []
    for i in range(size // 16 + 1):
        records.append(struct.pack("<IHBB8s", i * 4 + rng.randint(0, 3), rng.randint(0, 15),
                                   rng.randint(0, 3), 0, rng.randbytes(2) + b"\0" * 6))
    return b"".join(records)[:size]


def slice_of(rng, pool, size):
    """`size` bytes from the pool at a random offset, wrapping around."""
    if size <= 0:
        return b""
    start = rng.randrange(len(pool))
    chunk = pool[start:start + size]
    while len(chunk) < size:
        chunk += pool[:size - len(chunk)]
    return chunk


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def mixed(root, total_mb, files, seed):
    rng = random.Random(seed)
    pools = {"text": text_pool(rng, 8 * MIB), "binary": binary_pool(rng, 8 * MIB)}

    # A folder tree up to five levels deep; every file lands in one of these.
    folders = [""]
    for i in range(max(8, files // 40)):
        parent = rng.choice(folders)
        if parent.count("/") >= 4:
            parent = ""
        name = f"{rng.choice(FOLDER_NAMES)} {i}"
        folders.append(f"{parent}/{name}" if parent else name)
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for i in range(5):  # empty folders, one of them nested
        os.makedirs(os.path.join(root, rng.choice(folders), f"empty {i}", "inner" if i == 0 else ""),
                    exist_ok=True)

    # Sizes: log-uniform from 64 B to 8 MiB, so most files are small and most
    # bytes sit in a few large ones; then scaled to the requested total.
    sizes = [int(2 ** rng.uniform(6, 23)) for _ in range(files)]
    scale = total_mb * MIB / max(1, sum(sizes))
    sizes = [max(0, int(s * scale)) for s in sizes]
    sizes[0] = 0  # a zero-length file
    for i, size in enumerate(sizes):
        kind = rng.choices(["text", "binary", "random"], weights=[50, 30, 20])[0]
        name = f"{rng.choice(FILE_STEMS)} {i}{rng.choice(EXTENSIONS[kind])}"
        data = rng.randbytes(size) if kind == "random" else slice_of(rng, pools[kind], size)
        write_file(os.path.join(root, rng.choice(folders), name), data)


def big(root, total_mb, seed):
    rng = random.Random(seed)
    text = text_pool(rng, 4 * MIB)
    os.makedirs(root)
    with open(os.path.join(root, "big file.bin"), "wb") as f:
        for i in range(total_mb):
            f.write(rng.randbytes(MIB) if i % 4 == 3 else slice_of(rng, text, MIB))


def system_files(top, accept, limit):
    """Regular files below `top` (no links followed) of at most `limit` bytes, sorted."""
    found = []
    for folder, dirs, names in os.walk(top):
        dirs.sort()
        for n in sorted(names):
            path = os.path.join(folder, n)
            if accept(n) and not os.path.islink(path) and os.path.isfile(path):
                size = os.path.getsize(path)
                if 0 < size <= limit:
                    found.append((path, size))
    return found


def system(root, total_mb, files, seed):
    rng = random.Random(seed)
    budget = total_mb * MIB
    # Counts: about 63 % documentation, 28 % libraries, 9 % random; bytes: the
    # libraries fill what the text leaves of nine tenths.
    text_count = files * 63 // 100
    random_count = files * 9 // 100
    texts = system_files("/usr/share/doc", lambda n: not n.endswith(".gz"), 256 * 1024)
    libs = system_files("/usr/lib", lambda n: ".so" in n, 4 * MIB)
    rng.shuffle(texts)
    rng.shuffle(libs)
    chosen = [("doc", p, s) for p, s in texts[:text_count]]
    lib_budget = budget * 9 // 10 - sum(s for _, _, s in chosen)
    lib_count = files - text_count - random_count
    for path, size in libs:
        if lib_count == 0 or lib_budget <= 0:
            break
        if size <= lib_budget:
            chosen.append(("lib", path, size))
            lib_budget -= size
            lib_count -= 1
    random_count = files - len(chosen)
    for kind, path, _ in chosen:
        rel = os.path.relpath(path, "/usr/share/doc" if kind == "doc" else "/usr/lib")
        target = os.path.join(root, kind, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(path, "rb") as f:
            write_file(target, f.read())
    left = max(0, budget - sum(s for _, _, s in chosen))
    sizes = [int(2 ** rng.uniform(8, 18)) for _ in range(random_count)]
    scale = left / max(1, sum(sizes))
    for i, size in enumerate(sizes):
        folder = os.path.join(root, "random", f"set {i % 7}")
        os.makedirs(folder, exist_ok=True)
        write_file(os.path.join(folder, f"{rng.choice(FILE_STEMS)} {i}{rng.choice(EXTENSIONS['random'])}"),
                   rng.randbytes(int(size * scale)))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("shape", choices=["mixed", "big", "system"])
    parser.add_argument("dir")
    parser.add_argument("--mb", type=int)
    parser.add_argument("--files", type=int)
    parser.add_argument("--seed", type=int)
    args = parser.parse_args()
    if os.path.exists(args.dir):
        sys.exit(f"gen_corpus: {args.dir} exists already")
    partial = args.dir.rstrip("/") + ".partial"
    if os.path.exists(partial):
        import shutil
        shutil.rmtree(partial)
    if args.shape == "mixed":
        os.makedirs(partial)
        mixed(partial, args.mb or 200, args.files or 5000, 1 if args.seed is None else args.seed)
    elif args.shape == "system":
        os.makedirs(partial)
        system(partial, args.mb or 66, args.files or 1746, 3 if args.seed is None else args.seed)
    else:
        big(partial, args.mb or 1024, 2 if args.seed is None else args.seed)
    os.rename(partial, args.dir)


if __name__ == "__main__":
    main()
