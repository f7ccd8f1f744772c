#!/usr/bin/env python3
"""Changing a large archive in place: nvx delete and nvx add beside zip -d / zip -u
and 7z d / 7z u, on the same archives.

Run through bench/edit_cost.sh, which builds the tool in Release first. The
corpus (bench/gen_corpus.py mixed) is packed once by the peers: zip -r (deflate
-6) and 7z a -mx=1 (LZMA2, solid), so that every tool changes the same file.
Each change runs on a fresh copy of that archive (the copy is not measured),
NVX_BENCH_ROUNDS times per tool, alternating the order; a row shows the median
wall and CPU time, the peak resident memory and the ratios ours/peer. Deleting
costs about a copy of the archive for both (a 7z's solid block that loses a
file is packed again by either); adding costs the new file's compression on
top of that copy. Every result is checked once by listing it.

  edit_cost.py --nvx NVX --measure MEASURE [CORPUS_DIR]

Environment (all optional):
  NVX_BENCH_WORK         corpora, archives and scratch space (default $TMPDIR/nvx-bench)
  NVX_BENCH_MIXED_MB     size of the generated mixed corpus (1024)
  NVX_BENCH_MIXED_FILES  number of files in it (20000)
  NVX_BENCH_ROUNDS       runs per tool and change (3)
  NVX_BENCH_KINDS        the archives to change, of zip and 7z (zip,7z)
  NVX_BENCH_OUT          the Markdown table (default $NVX_BENCH_WORK/edit-cost.md)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from tar_family import (MIB, bench_settings, corpus_summary, cpu_model, run_measured,
                         write_report)

ADDED_MB = 8


def generated_corpus(work):
    mixed_mb = int(os.environ.get("NVX_BENCH_MIXED_MB", "1024"))
    mixed_files = int(os.environ.get("NVX_BENCH_MIXED_FILES", "20000"))
    os.environ["NVX_BENCH_MIXED_MB"] = str(mixed_mb)
    os.environ["NVX_BENCH_MIXED_FILES"] = str(mixed_files)
    import tar_family
    return tar_family.generated_corpus(work)


def made_once(path, argv, cwd=None):
    if not os.path.exists(path):
        print(f"writing {path} ...", flush=True)
        subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return path


def middle_file(corpus):
    """A file about halfway through the walk, as a name inside the archives."""
    names = []
    parent = os.path.dirname(corpus)
    for folder, _, files in os.walk(corpus):
        for name in sorted(files):
            names.append(os.path.relpath(os.path.join(folder, name), parent))
    return sorted(names)[len(names) // 2]


def listing(kind, archive):
    if kind == "zip":
        argv = [sys.executable, "-c",
                "import sys,zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                archive]
    else:
        argv = ["7z", "l", "-slt", archive]
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nvx", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("corpus", nargs="?", help="folder to pack (default: generate one)")
    args = parser.parse_args()
    nvx = os.path.abspath(args.nvx)
    measure = os.path.abspath(args.measure)
    os.environ["LC_ALL"] = "C.UTF-8"
    work, rounds, out_path = bench_settings("edit-cost.md")
    corpus = os.path.abspath(args.corpus or generated_corpus(work))
    parent, name = os.path.split(corpus)
    folder = os.path.join(work, "edit-cost")
    os.makedirs(folder, exist_ok=True)
    archives = {
        "zip": made_once(os.path.join(folder, name + ".zip"),
                         ["zip", "-q", "-r", "-6", os.path.join(folder, name + ".zip"), name],
                         cwd=parent),
        "7z": made_once(os.path.join(folder, name + ".7z"),
                        ["7z", "a", "-mx=1", os.path.join(folder, name + ".7z"), name],
                        cwd=parent),
    }
    added = os.path.join(folder, "added.bin")
    if not os.path.exists(added):
        # Half text, half incompressible, as the corpus mixes them.
        with open(added, "wb") as f:
            f.write((b"archive package folder password vault library\n" * (ADDED_MB * MIB // 96)))
            f.write(os.urandom(ADDED_MB * MIB // 2))
    gone = middle_file(corpus)

    changes = {
        "delete": {
            "zip": [("nvx delete", [nvx, "delete", "--quiet", "{a}", gone]),
                    ("zip -d", ["zip", "-q", "-d", "{a}", gone])],
            "7z": [("nvx delete", [nvx, "delete", "--quiet", "{a}", gone]),
                   ("7z d", ["7z", "d", "{a}", gone])],
        },
        "add": {
            "zip": [("nvx add", [nvx, "add", "--quiet", "--overwrite=replace", "{a}", added]),
                    ("zip -u", ["zip", "-q", "-u", "-j", "-6", "{a}", added])],
            "7z": [("nvx add", [nvx, "add", "--quiet", "--overwrite=replace", "{a}", added]),
                   ("7z u", ["7z", "u", "-mx=1", "{a}", added])],
        },
    }
    scratch = os.path.join(work, "edit-scratch")
    log_dir = os.path.join(work, "log")
    os.makedirs(log_dir, exist_ok=True)
    kinds = os.environ.get("NVX_BENCH_KINDS", "zip,7z").split(",")
    rows = []
    for change, by_kind in changes.items():
        for kind, tools in by_kind.items():
            if kind not in kinds:
                continue
            source = archives[kind]
            samples = {label: [] for label, _ in tools}
            for r in range(rounds):
                order = tools if r % 2 == 0 else list(reversed(tools))
                for label, template in order:
                    shutil.rmtree(scratch, ignore_errors=True)
                    os.makedirs(scratch)
                    copy = os.path.join(scratch, os.path.basename(source))
                    shutil.copyfile(source, copy)
                    argv = [a.replace("{a}", copy) for a in template]
                    samples[label].append(run_measured(measure, argv, log_dir))
                    if r == 0:
                        names = listing(kind, copy)
                        wanted = "added.bin" in names if change == "add" else gone not in names
                        if not wanted:
                            sys.exit(f"edit_cost: {label} left {kind} without the change")
                    print(f"{change} {kind} {label}: {samples[label][-1][0]:.2f} s wall", flush=True)
            peer = tools[1][0]
            peer_wall = statistics.median(s[0] for s in samples[peer])
            peer_cpu = statistics.median(s[1] for s in samples[peer])
            for label, _ in tools:
                wall = statistics.median(s[0] for s in samples[label])
                cpu = statistics.median(s[1] for s in samples[label])
                rss = max(s[2] for s in samples[label])
                ours = label != peer
                rows.append((change, kind, os.path.getsize(source), label, wall, cpu, rss,
                             wall / peer_wall if ours else None, cpu / peer_cpu if ours else None))
    shutil.rmtree(scratch, ignore_errors=True)

    files, size = corpus_summary(corpus)
    lines = ["# Changing an archive in place: nvx beside zip and 7z", "",
             f"{time.strftime('%Y-%m-%d %H:%M')} · {cpu_model()} · {os.cpu_count()} cores · "
             f"load {os.getloadavg()[0]:.1f} at the end · {rounds} rounds per tool, alternating; "
             "medians of wall and CPU time, peak RSS over rounds.", "",
             f"Corpus {name}: {files} files, {size / MIB:.1f} MiB, packed by zip -r -6 and "
             f"7z a -mx=1; the file deleted is {gone}; the file added is {ADDED_MB} MiB, half "
             "text, half incompressible.", "",
             "| Change | Archive | MiB | Tool | Wall s | CPU s | Peak RSS MiB | Wall ours/peer | "
             "CPU ours/peer |",
             "|---|---|---:|---|---:|---:|---:|---:|---:|"]
    for change, kind, archive_size, label, wall, cpu, rss, wall_ratio, cpu_ratio in rows:
        ratios = [f"{x:.2f}" if x is not None else "—" for x in (wall_ratio, cpu_ratio)]
        lines.append(f"| {change} | {kind} | {archive_size / MIB:.1f} | {label} | {wall:.2f} | "
                     f"{cpu:.2f} | {rss / MIB:.1f} | " + " | ".join(ratios) + " |")
    write_report(lines, out_path)


if __name__ == "__main__":
    main()
