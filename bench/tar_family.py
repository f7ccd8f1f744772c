#!/usr/bin/env python3
"""Extraction of the tar family: nvx extract beside bsdtar -xf, CPU time first.

Run through bench/tar_family.sh, which builds the tool in Release first. One
tar of the corpus is compressed by the peer tools (gzip -6, xz -6, zstd -3,
bzip2 -9), so that every tool reads the same archives. Each archive is
extracted by each tool NVX_BENCH_ROUNDS times, alternating the order from
round to round; a row shows the median CPU and wall time, the peak resident
memory and the ratio ours/bsdtar. Every extraction is checked against the
corpus once. bsdtar reads each archive once; an extraction that costs much
more CPU than that decodes the archive more than once.

  tar_family.py --nvx NVX --measure MEASURE [--also LABEL=NVX ...] [CORPUS_DIR]

--also measures another build of the tool alike (an older commit, say), in
its own rows. Without CORPUS_DIR the mixed corpus of bench/gen_corpus.py is
generated once under $NVX_BENCH_WORK.

Environment (all optional):
  NVX_BENCH_WORK         corpora, archives and scratch space (default $TMPDIR/nvx-bench)
  NVX_BENCH_MIXED_MB     size of the generated mixed corpus (200)
  NVX_BENCH_MIXED_FILES  number of files in it (5000)
  NVX_BENCH_ROUNDS       runs per tool and archive (3)
  NVX_BENCH_OUT          the Markdown table (default $NVX_BENCH_WORK/tar-family.md)
"""
import argparse
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024

# Archive name, compressor command reading the tar on stdin.
KINDS = [
    ("tar.gz", ["gzip", "-6", "-c"]),
    ("tar.xz", ["xz", "-6", "-T1", "-c"]),
    ("tar.zst", ["zstd", "-3", "-q", "-c"]),
    ("tar.bz2", ["bzip2", "-9", "-c"]),
]


def run_measured(measure, argv, log_dir):
    """Runs one command through bench/measure; returns (wall s, cpu s, peak rss bytes)."""
    result = os.path.join(log_dir, "measure.out")
    with open(os.path.join(log_dir, "stderr"), "w+b") as err:
        status = subprocess.run([measure, result, *argv], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err).returncode
        if status != 0:
            err.seek(0)
            raise RuntimeError(f"{' '.join(argv)} exited with {status}: "
                               f"{err.read().decode(errors='replace').strip()}")
    with open(result) as f:
        wall, cpu, rss_kib, _ = f.read().split()
    return float(wall), float(cpu), int(rss_kib) * 1024


def manifest(root):
    """Relative path -> sha1 of the content, or '/' for folders."""
    result = {}
    for folder, _, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel != ".":
            result[rel] = "/"
        for name in files:
            h = hashlib.sha1()
            with open(os.path.join(folder, name), "rb") as fh:
                for chunk in iter(lambda: fh.read(MIB), b""):
                    h.update(chunk)
            result[os.path.normpath(os.path.join(rel, name))] = h.hexdigest()
    return result


def corpus_summary(root):
    files = size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(folder, name))
    return files, size


def generated_corpus(work):
    mixed_mb = int(os.environ.get("NVX_BENCH_MIXED_MB", "200"))
    mixed_files = int(os.environ.get("NVX_BENCH_MIXED_FILES", "5000"))
    path = os.path.join(work, "corpus", f"mixed-{mixed_mb}mb-{mixed_files}f")
    if not os.path.isdir(path):
        print(f"generating {path} ...", flush=True)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_corpus.py"), "mixed", path,
                        "--mb", str(mixed_mb), "--files", str(mixed_files)], check=True)
    return path


def make_archives(corpus, folder):
    """The corpus's tar, compressed once by each peer compressor; kept between runs."""
    os.makedirs(folder, exist_ok=True)
    parent, name = os.path.split(corpus)
    tar = os.path.join(folder, name + ".tar")
    if not os.path.exists(tar):
        print(f"writing {tar} ...", flush=True)
        subprocess.run(["tar", "-cf", tar + ".partial", "-C", parent, name], check=True)
        os.rename(tar + ".partial", tar)
    archives = []
    for kind, compress in KINDS:
        path = os.path.join(folder, f"{name}.{kind}")
        if not os.path.exists(path):
            print(f"writing {path} ...", flush=True)
            with open(tar, "rb") as src, open(path + ".partial", "wb") as dst:
                subprocess.run(compress, stdin=src, stdout=dst, check=True)
            os.rename(path + ".partial", path)
        archives.append((kind, path))
    return archives


def bench_settings(table):
    """The work folder (made), the rounds per tool and where the table goes."""
    work = os.path.abspath(os.environ.get(
        "NVX_BENCH_WORK", os.path.join(os.environ.get("TMPDIR", "/tmp"), "nvx-bench")))
    os.makedirs(work, exist_ok=True)
    rounds = int(os.environ.get("NVX_BENCH_ROUNDS", "3"))
    return work, rounds, os.environ.get("NVX_BENCH_OUT", os.path.join(work, table))


def write_report(lines, out_path):
    """The Markdown table, to the file and to the terminal."""
    report = "\n".join(lines) + "\n"
    with open(out_path, "w") as f:
        f.write(report)
    print(report)
    print(f"written to {out_path}")


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)


def tool_versions():
    out = []
    for argv in (["bsdtar", "--version"], ["gzip", "--version"], ["xz", "--version"],
                 ["zstd", "--version"]):
        text = subprocess.run(argv, capture_output=True, text=True, errors="replace")
        lines = [t for t in (text.stdout + text.stderr).strip().splitlines() if t.strip()]
        if lines:
            out.append(lines[0].strip("* ").replace(" ***", ""))
    return out


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nvx", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=NVX",
                        help="another build of the tool, measured alike")
    parser.add_argument("corpus", nargs="?", help="folder to measure (default: generate one)")
    args = parser.parse_args()
    measure = os.path.abspath(args.measure)
    # bsdtar reads and writes the corpus's non-ASCII names only in a UTF-8 locale.
    os.environ["LC_ALL"] = "C.UTF-8"
    work, rounds, out_path = bench_settings("tar-family.md")
    corpus = os.path.abspath(args.corpus or generated_corpus(work))
    if not os.path.isdir(corpus):
        sys.exit(f"tar_family: {corpus} is not a folder")

    tools = [("nvx", [os.path.abspath(args.nvx), "extract", "--quiet", "{archive}", "{dest}"])]
    for also in args.also:
        label, _, path = also.partition("=")
        if not path:
            sys.exit(f"tar_family: --also wants LABEL=NVX, not {also}")
        tools.append((label, [os.path.abspath(path), "extract", "--quiet", "{archive}", "{dest}"]))
    tools.append(("bsdtar -xf", ["bsdtar", "-xf", "{archive}", "-C", "{dest}"]))

    files, size = corpus_summary(corpus)
    expected = manifest(corpus)
    name = os.path.basename(corpus)
    archives = make_archives(corpus, os.path.join(work, "tar-family"))
    scratch = os.path.join(work, "scratch")
    log_dir = os.path.join(work, "log")
    os.makedirs(log_dir, exist_ok=True)

    rows = []
    for kind, archive in archives:
        samples = {label: [] for label, _ in tools}
        for r in range(rounds):
            order = tools if r % 2 == 0 else list(reversed(tools))
            for label, template in order:
                remove(scratch)
                os.makedirs(scratch)
                argv = [a.replace("{archive}", archive).replace("{dest}", scratch) for a in template]
                samples[label].append(run_measured(measure, argv, log_dir))
                if r == 0 and manifest(os.path.join(scratch, name)) != expected:
                    sys.exit(f"tar_family: {label} extracted {archive} wrongly")
                print(f"{kind} {label}: {samples[label][-1][1]:.2f} s CPU", flush=True)
        remove(scratch)
        peer = statistics.median(s[1] for s in samples["bsdtar -xf"])
        peer_wall = statistics.median(s[0] for s in samples["bsdtar -xf"])
        for label, _ in tools:
            wall = statistics.median(s[0] for s in samples[label])
            cpu = statistics.median(s[1] for s in samples[label])
            rss = max(s[2] for s in samples[label])
            rows.append((kind, os.path.getsize(archive), label, cpu, wall, rss,
                         cpu / peer if label != "bsdtar -xf" else None,
                         wall / peer_wall if label != "bsdtar -xf" else None))

    lines = ["# Tar family extraction: nvx beside bsdtar", "",
             f"{time.strftime('%Y-%m-%d %H:%M')} · {cpu_model()} · {os.cpu_count()} cores · "
             f"{rounds} rounds per tool, alternating; medians of CPU and wall time, peak RSS over "
             "rounds.", "",
             f"Corpus {name}: {files} files, {size / MIB:.1f} MiB; one tar of it, compressed by "
             "gzip -6, xz -6, zstd -3 and bzip2 -9.", "",
             "Tools: " + "; ".join(tool_versions()), "",
             "| Archive | MiB | Tool | CPU s | Wall s | Peak RSS MiB | CPU ours/bsdtar | "
             "Wall ours/bsdtar |",
             "|---|---:|---|---:|---:|---:|---:|---:|"]
    for kind, archive_size, label, cpu, wall, rss, cpu_ratio, wall_ratio in rows:
        ratios = [f"{x:.2f}" if x is not None else "—" for x in (cpu_ratio, wall_ratio)]
        lines.append(f"| {kind} | {archive_size / MIB:.1f} | {label} | {cpu:.2f} | {wall:.2f} | "
                     f"{rss / MIB:.1f} | " + " | ".join(ratios) + " |")
    write_report(lines, out_path)


if __name__ == "__main__":
    main()
