#!/usr/bin/env python3
"""Side-by-side timing of the nvx tool and peer tools doing the same work.

Run through bench/compare.sh, which builds the tool in Release first. Every
operation runs each tool NVX_BENCH_ROUNDS times, alternating the order from
round to round; a row shows the median wall and CPU time, the peak resident
memory (of the process and its children, from wait4 in bench/measure) and the output size, and
the ratio ours/peer. Every extraction is checked against the corpus once.

Environment (all optional):
  NVX_BENCH_WORK         corpora, scratch space and results (default $TMPDIR/nvx-bench)
  NVX_BENCH_MIXED_MB     size of the generated mixed corpus (200)
  NVX_BENCH_MIXED_FILES  number of files in it (5000)
  NVX_BENCH_BIG_MB       size of the generated single-file corpus (1024; 0 skips it)
  NVX_BENCH_ROUNDS       runs per tool and operation (3)
  NVX_BENCH_OPS          comma-separated operations to run (default: all; see --list)
  NVX_BENCH_OUT          the Markdown table (default $NVX_BENCH_WORK/results.md)
  NVX_BENCH_PACK_PEERS   0 measures only our packing (the archive the extractions read)
                         and the extractions, no new passwords

--also LABEL=NVX measures another build of the tool (an older commit, say) in
rows of its own, beside ours in the same run.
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
PASSWORD = "bench-Passw0rd"
MIB = 1024 * 1024


# --- running and measuring -------------------------------------------------

def run_measured(argv, cwd=None, stdin=None):
    """Runs one command; returns (wall s, cpu s, peak rss bytes). Fails loudly on a non-zero exit."""
    result = os.path.join(WORK_LOG_DIR, "measure.out")
    with open(os.devnull, "wb") as devnull, open(os.path.join(WORK_LOG_DIR, "stderr"), "w+b") as err:
        proc = subprocess.Popen([MEASURE, result, *argv], cwd=cwd,
                                stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                stdout=devnull, stderr=err)
        if stdin:
            proc.stdin.write(stdin)
            proc.stdin.close()
        if proc.wait() != 0:
            err.seek(0)
            raise RuntimeError(f"{' '.join(argv)} exited with {proc.returncode}: "
                               f"{err.read().decode(errors='replace').strip()}")
    with open(result) as f:
        wall, cpu, rss_kib, _ = f.read().split()
    return float(wall), float(cpu), int(rss_kib) * 1024


MEASURE = "measure"
WORK_LOG_DIR = "/tmp"


class Tool:
    """One way to do an operation: a list of steps (argv, cwd, stdin) run in sequence."""

    def __init__(self, name, steps, ours=False, needs=(), target=None, prepare=None):
        self.name, self.steps, self.ours, self.needs = name, steps, ours, needs
        self.target = target  # (measure, limit): the ratio ours/this peer we aim to stay under
        self.prepare = prepare  # unmeasured set-up: prepare(ctx, out)

    def available(self):
        return all(shutil.which(n) for n in self.needs)

    def run(self, ctx, out):
        wall = cpu = rss = 0
        if self.prepare:
            self.prepare(ctx, out)
        for argv, cwd, stdin in self.steps(ctx, out):
            w, c, r = run_measured(argv, cwd, stdin)
            wall, cpu, rss = wall + w, cpu + c, max(rss, r)
        return wall, cpu, rss


def sh(script, *args):
    return ["sh", "-c", script, "sh", *args]


# --- the operations ----------------------------------------------------------

def ours_pack(ext, password=False, label="nvx", nvx=None):
    def steps(ctx, out):
        pw = ["--password-stdin"] if password else []
        yield ([nvx or ctx.nvx, "pack", "--quiet", *pw, out, ctx.corpus], None,
               (PASSWORD + "\n").encode() if password else None)
    return Tool(label, steps, ours=nvx is None)


def ours_extract(password=False, label="nvx", nvx=None):
    def steps(ctx, out):
        pw = ["--password-stdin"] if password else []
        yield ([nvx or ctx.nvx, "extract", "--quiet", *pw, ctx.archive, out], None,
               (PASSWORD + "\n").encode() if password else None)
    return Tool(label, steps, ours=nvx is None)


ALSO = []  # (label, path of another build of nvx), from --also


def also_packers(ext, password=False):
    return [ours_pack(ext, password, label, nvx) for label, nvx in ALSO]


def also_extractors(password=False):
    return [ours_extract(password, label, nvx) for label, nvx in ALSO]


def ours_passwd():
    """A new password for our encrypted archive in place (the copy it works on is not measured)."""
    def steps(ctx, out):
        yield ([ctx.nvx, "passwd", "--quiet", "--password-stdin", out], None,
               f"{PASSWORD}\n{PASSWORD}-new\n".encode())
    return Tool("nvx passwd", steps, ours=True,
                prepare=lambda ctx, out: shutil.copyfile(ctx.archive, out))


def full_repack():
    """The same change the long way: extract everything, pack it again with the new password."""
    def steps(ctx, out):
        tree = out + ".tree"
        yield ([ctx.nvx, "extract", "--quiet", "--password-stdin", ctx.archive, tree], None,
               (PASSWORD + "\n").encode())
        yield ([ctx.nvx, "pack", "--quiet", "--password-stdin", out, os.path.join(tree, ctx.name)],
               None, f"{PASSWORD}-new\n".encode())
        yield (["rm", "-rf", tree], None, None)
    return Tool("nvx extract + pack", steps, target=("wall", 0.30))


def baseline(mode, target=("size", 1.00)):
    def steps(ctx, out):
        yield ([ctx.baseline, mode, out, ctx.corpus], None,
               (PASSWORD + "\n").encode() if mode != "plain" else None)
    return Tool(f"libzip direct ({mode})" if mode != "nvx" else "libzip direct (2 stages)", steps,
                target=target)


def peer(name, template, needs, target=None):
    """A one-command peer run in the corpus's parent folder; {out}, {name}, {archive}, {pw} expand."""
    def steps(ctx, out):
        argv = [a.format(out=out, name=ctx.name, archive=ctx.archive, pw=PASSWORD) for a in template]
        yield (argv, ctx.parent, None)
    return Tool(name, steps, needs=needs, target=target)


def seven_zip_two_stage_pack():
    def steps(ctx, out):
        inner = os.path.join(os.path.dirname(out), "0123456789abcdef.zip")
        yield (["rm", "-f", inner], None, None)  # 7z a would add to a leftover
        yield (["7z", "a", "-tzip", "-bso0", "-bsp0", inner, ctx.name], ctx.parent, None)
        yield (["7z", "a", "-tzip", "-mem=AES256", f"-p{PASSWORD}", "-bso0", "-bsp0", out,
                os.path.basename(inner)], os.path.dirname(inner), None)
        yield (["rm", "-f", inner], None, None)
    return Tool("7z (2 stages)", steps, needs=["7z"], target=("wall", 0.60))


def two_stage_extract(name, first, second, needs, target=None):
    """Unwraps the package into a scratch folder, then extracts the inner zip from it."""
    def steps(ctx, out):
        tmp = out + ".outer"
        script = (f"mkdir -p \"$2\" \"$3\" && {first} && inner=$(ls \"$2\"/*.zip) && "
                  f"{second} && rm -rf \"$2\"")
        yield (sh(script, ctx.archive, tmp, out, PASSWORD), None, None)
    return Tool(name, steps, needs=needs, target=target)


def extractors(*names, password=False, target=None):
    """Peer extractors by short name, reading ctx.archive into {out}."""
    pw7 = ["-p{pw}"] if password else []
    table = {
        "unzip": ("unzip", ["unzip", "-q", "-o", "{archive}", "-d", "{out}"], ["unzip"]),
        "7z": ("7z x", ["7z", "x", "-y", "-bso0", "-bsp0", *pw7, "-o{out}", "{archive}"], ["7z"]),
        "tar": ("tar xf", sh("mkdir -p \"$1\" && exec tar xf \"$2\" -C \"$1\"", "{out}", "{archive}"),
                ["tar"]),
    }
    return [peer(*table[n], target=target) for n in names]


def bsdtar_extract(password=False, target=None):
    script = "mkdir -p \"$1\" && exec bsdtar -xf \"$2\" -C \"$1\"" + (" --passphrase \"$3\"" if password else "")
    return peer("bsdtar -xf", sh(script, "{out}", "{archive}", *(["{pw}"] if password else [])), ["bsdtar"],
                target=target)


def operations():
    """(key, label, ext, tools for packing, tools for extracting); extraction reads our archive."""
    nvx_extract_peers = [
        two_stage_extract("7z x (2 stages)",
                          "7z x -y -bso0 -bsp0 -p\"$4\" -o\"$2\" \"$1\"",
                          "7z x -y -bso0 -bsp0 -o\"$3\" \"$inner\"", ["7z"], target=("wall", 0.60)),
        two_stage_extract("bsdtar -xf (2 stages)",
                          "bsdtar -xf \"$1\" -C \"$2\" --passphrase \"$4\"",
                          "bsdtar -xf \"$inner\" -C \"$3\"", ["bsdtar"]),
    ]
    tar_peers = {
        "tar": (["tar", "cf", "{out}", "{name}"], ["bsdtar", "-cf", "{out}", "{name}"]),
        "tar.gz": (["tar", "czf", "{out}", "{name}"], ["bsdtar", "-czf", "{out}", "{name}"]),
        "tar.zst": (["tar", "--zstd", "-cf", "{out}", "{name}"], ["bsdtar", "--zstd", "-cf", "{out}", "{name}"]),
        "tar.xz": (["tar", "cJf", "{out}", "{name}"], ["bsdtar", "-cJf", "{out}", "{name}"]),
    }
    same_speed = ("wall", 1.00)
    ops = [
        ("nvx", ".nvx", "nvx",
         [ours_pack("nvx", True), *also_packers("nvx", True), baseline("nvx"), seven_zip_two_stage_pack()],
         [ours_extract(True), *also_extractors(True), *nvx_extract_peers]),
        ("zip-aes", "zip AES-256", "zip",
         [ours_pack("zip", True), *also_packers("zip", True), baseline("aes"),
          peer("7z a -mem=AES256", ["7z", "a", "-tzip", "-mem=AES256", "-p{pw}", "-bso0", "-bsp0", "{out}", "{name}"],
               ["7z"], target=("wall", 0.80)),
          peer("bsdtar aes256", ["bsdtar", "--format", "zip", "--options", "zip:encryption=aes256",
                                 "--passphrase", "{pw}", "-cf", "{out}", "{name}"], ["bsdtar"])],
         [ours_extract(True), *also_extractors(True), *extractors("7z", password=True, target=("wall", 0.50)),
          bsdtar_extract(True, target=same_speed)]),
        ("zip", "zip", "zip",
         [ours_pack("zip"), *also_packers("zip"), baseline("plain"),
          peer("7z a -tzip", ["7z", "a", "-tzip", "-bso0", "-bsp0", "{out}", "{name}"], ["7z"],
               target=("wall", 0.80)),
          peer("zip -r", ["zip", "-q", "-r", "{out}", "{name}"], ["zip"]),
          peer("bsdtar", ["bsdtar", "--format", "zip", "-cf", "{out}", "{name}"], ["bsdtar"])],
         [ours_extract(), *also_extractors(), *extractors("unzip"), *extractors("7z", target=("wall", 0.50)),
          bsdtar_extract(target=same_speed)]),
    ]
    for ext, (gnu, bsd) in tar_peers.items():
        ops.append((ext, ext, ext,
                    [ours_pack(ext), *also_packers(ext), peer(" ".join(gnu[:-2]), gnu, ["tar"]),
                     peer(" ".join(bsd[:-2]), bsd, ["bsdtar"], target=("cpu", 1.05))],
                    [ours_extract(), *also_extractors(), *extractors("tar"),
                     bsdtar_extract(target=("cpu", 1.00))]))
    ops += [
        ("7z", "7z", "7z",
         [ours_pack("7z"), peer("7z a", ["7z", "a", "-bso0", "-bsp0", "{out}", "{name}"], ["7z"])],
         [ours_extract(), *extractors("7z"), bsdtar_extract()]),
        ("7z-aes", "7z AES-256", "7z",
         [ours_pack("7z", True), peer("7z a -p", ["7z", "a", "-p{pw}", "-bso0", "-bsp0", "{out}", "{name}"], ["7z"])],
         [ours_extract(True), *extractors("7z", password=True)]),
    ]
    return ops


# --- corpus ------------------------------------------------------------------

def manifest(root):
    """Relative path -> sha1 of the content, or '/' for folders."""
    result = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel != ".":
            result[rel] = "/"
        for f in files:
            h = hashlib.sha1()
            with open(os.path.join(folder, f), "rb") as fh:
                for chunk in iter(lambda: fh.read(MIB), b""):
                    h.update(chunk)
            result[os.path.normpath(os.path.join(rel, f))] = h.hexdigest()
    return result


def corpus_summary(root):
    files = size = 0
    for folder, _, names in os.walk(root):
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(folder, n))
    return files, size


def generated_corpora(work):
    mixed_mb = int(os.environ.get("NVX_BENCH_MIXED_MB", "200"))
    mixed_files = int(os.environ.get("NVX_BENCH_MIXED_FILES", "5000"))
    big_mb = int(os.environ.get("NVX_BENCH_BIG_MB", "1024"))
    wanted = [("mixed", f"mixed-{mixed_mb}mb-{mixed_files}f", ["--mb", str(mixed_mb), "--files", str(mixed_files)])]
    if big_mb > 0:
        wanted.append(("big", f"big-{big_mb}mb", ["--mb", str(big_mb)]))
    paths = []
    for shape, name, args in wanted:
        path = os.path.join(work, "corpus", name)
        if not os.path.isdir(path):
            print(f"generating {path} ...", flush=True)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            subprocess.run([sys.executable, os.path.join(HERE, "gen_corpus.py"), shape, path, *args], check=True)
        paths.append(path)
    return paths


# --- measuring one corpus ------------------------------------------------------

class Ctx:
    def __init__(self, nvx, baseline, corpus):
        self.nvx, self.baseline = nvx, baseline
        self.corpus = os.path.abspath(corpus)
        self.parent, self.name = os.path.split(self.corpus)
        self.archive = None


def output_size(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return None


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def measure(tools, ctx, scratch, rounds, ext, extracting, expected):
    """Runs every available tool `rounds` times, alternating; returns rows and ours' kept output."""
    tools = [t for t in tools if t.available()]
    if not extracting and os.environ.get("NVX_BENCH_PACK_PEERS", "1") == "0":
        tools = [t for t in tools if t.ours]
    samples = {t.name: [] for t in tools}
    sizes = {}
    kept = None
    for r in range(rounds):
        order = tools if r % 2 == 0 else list(reversed(tools))
        for tool in order:
            slug = "".join(c if c.isalnum() else "_" for c in tool.name)
            out = os.path.join(scratch, f"{slug}.{ext}" if not extracting else slug)
            remove(out)
            try:
                samples[tool.name].append(tool.run(ctx, out))
            except RuntimeError as e:
                if tool.ours and not extracting and r == 0:
                    return None, str(e)  # the operation is not available in our build
                raise
            sizes[tool.name] = output_size(out)
            if extracting and r == 0:
                got = manifest(out)
                if got != expected:
                    missing = sorted(set(expected) - set(got))[:3]
                    extra = sorted(set(got) - set(expected))[:3]
                    differ = sorted(k for k in expected if k in got and got[k] != expected[k])[:3]
                    raise RuntimeError(f"{tool.name} extracted a different tree: missing {missing}, "
                                       f"extra {extra}, differing {differ}")
            if tool.ours and not extracting and r == rounds - 1:
                kept = os.path.join(scratch, "kept-" + os.path.basename(out))  # keeps its suffix
                os.rename(out, kept)
            else:
                remove(out)
    rows = []
    for tool in tools:
        s = samples[tool.name]
        rows.append({"tool": tool.name, "ours": tool.ours, "target": tool.target,
                     "wall": statistics.median(x[0] for x in s),
                     "cpu": statistics.median(x[1] for x in s),
                     "rss": max(x[2] for x in s),
                     "size": sizes.get(tool.name)})
    return rows, kept


def measure_corpus(ctx, work, rounds, selected, log):
    scratch = os.path.join(work, "scratch")
    remove(scratch)
    os.makedirs(scratch)
    global WORK_LOG_DIR
    WORK_LOG_DIR = scratch
    expected = {os.path.join(ctx.name, k): v for k, v in manifest(ctx.corpus).items()}
    expected[ctx.name] = "/"
    results = []
    for key, label, ext, packers, unpackers in operations():
        if selected and key not in selected:
            continue
        print(f"  {label}: pack", flush=True)
        rows, kept = measure(packers, ctx, scratch, rounds, ext, False, expected)
        if rows is None:
            log.append(f"{label}: skipped, our tool cannot pack it here ({kept})")
            print(f"    skipped: {kept}", flush=True)
            continue
        results.append((key, label, "pack", rows))
        ctx.archive = kept
        print(f"  {label}: extract", flush=True)
        rows, _ = measure(unpackers, ctx, scratch, rounds, ext, True, expected)
        results.append((key, label, "extract", rows))
        if key in ("nvx", "zip-aes") and os.environ.get("NVX_BENCH_PACK_PEERS", "1") != "0":
            print(f"  {label}: new password", flush=True)
            rows, changed = measure([ours_passwd(), full_repack()], ctx, scratch, rounds, ext,
                                    False, expected)
            results.append((key, label, "new password", rows))
            remove(changed)
        remove(kept)
    remove(scratch)
    return results


# --- reporting -------------------------------------------------------------------

def fmt_ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "—"


def table(results):
    lines = ["| Operation | Tool | Wall s | CPU s | CPU/wall | Peak RSS MiB | Output MiB | Wall ours/peer | "
             "CPU ours/peer | RSS ours/peer | Size ours/peer | Target |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for key, label, what, rows in results:
        ours = next(r for r in rows if r["ours"])
        for r in rows:
            size = f"{r['size'] / MIB:.1f}" if r["size"] is not None else "—"
            if r["ours"]:
                ratios = ["—"] * 4 + [""]
            else:
                ratios = [fmt_ratio(ours["wall"], r["wall"]), fmt_ratio(ours["cpu"], r["cpu"]),
                          fmt_ratio(ours["rss"], r["rss"]), fmt_ratio(ours["size"], r["size"])]
                target = r["target"]
                verdict = ""
                if target:
                    measure_name, limit = target
                    ratio = ours[measure_name] / r[measure_name] if r[measure_name] else 0
                    verdict = f"{measure_name} ≤ {limit:.2f} {'✓' if ratio <= limit else '✗'}"
                ratios.append(verdict)
            lines.append(f"| {label} {what} | {r['tool']} | {r['wall']:.2f} | {r['cpu']:.2f} | "
                         f"{fmt_ratio(r['cpu'], r['wall'])} | "
                         f"{r['rss'] / MIB:.1f} | {size} | " + " | ".join(ratios) + " |")
    return "\n".join(lines)


def tool_versions():
    probes = [("7z", ["7z"], 1), ("bsdtar", ["bsdtar", "--version"], 0), ("tar", ["tar", "--version"], 0),
              ("zip", ["zip", "-v"], 1), ("unzip", ["unzip", "-v"], 0)]
    out = []
    for name, argv, line in probes:
        if not shutil.which(argv[0]):
            continue
        text = subprocess.run(argv, capture_output=True, text=True, errors="replace").stdout.strip().splitlines()
        text = [t for t in text if t.strip()]
        if len(text) > line:
            out.append(f"{name}: {text[line].strip()}")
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
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nvx", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--list", action="store_true", help="list the operations and exit")
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=NVX",
                        help="another build of nvx, measured in rows of its own")
    parser.add_argument("corpus", nargs="*", help="folders to measure (default: generate the standard corpora)")
    args = parser.parse_args()
    global MEASURE
    MEASURE = os.path.abspath(args.measure)
    for also in args.also:
        label, _, path = also.partition("=")
        if not path or not os.access(path, os.X_OK):
            sys.exit(f"compare: --also wants LABEL=NVX, an executable: {also}")
        ALSO.append((label, os.path.abspath(path)))
    # Peers read and write the corpus's non-ASCII names only in a UTF-8 locale.
    os.environ["LC_ALL"] = "C.UTF-8"
    if args.list:
        for key, label, *_ in operations():
            print(f"{key}\t{label}")
        return
    work = os.path.abspath(os.environ.get("NVX_BENCH_WORK",
                                          os.path.join(os.environ.get("TMPDIR", "/tmp"), "nvx-bench")))
    os.makedirs(work, exist_ok=True)
    rounds = int(os.environ.get("NVX_BENCH_ROUNDS", "3"))
    selected = {s.strip() for s in os.environ.get("NVX_BENCH_OPS", "").split(",") if s.strip()}
    corpora = args.corpus or generated_corpora(work)
    out_path = os.environ.get("NVX_BENCH_OUT", os.path.join(work, "results.md"))

    report = ["# nvx beside peer tools", "",
              f"{time.strftime('%Y-%m-%d %H:%M')} · {cpu_model()} · {os.cpu_count()} cores · "
              f"{rounds} rounds per tool, alternating; medians of wall and CPU time, peak RSS over rounds.",
              "", "Peers: " + "; ".join(tool_versions()), "",
              "Targets: against 7z, wall time (both tools use every core); against libzip's own "
              "writing (what nvx wrote before its worker pool), output size.", ""]
    peak = {}
    for corpus in corpora:
        if not os.path.isdir(corpus):
            sys.exit(f"compare: {corpus} is not a folder")
        files, size = corpus_summary(corpus)
        digest = hashlib.sha256(repr(sorted(manifest(corpus).items())).encode()).hexdigest()[:16]
        title = (f"{os.path.basename(os.path.abspath(corpus))}: {files} files, {size / MIB:.1f} MiB, "
                 f"digest {digest}")
        print(f"corpus {title}", flush=True)
        log = []
        results = measure_corpus(Ctx(os.path.abspath(args.nvx), os.path.abspath(args.baseline), corpus),
                                 work, rounds, selected, log)
        section = [f"## {title}", "", table(results), ""] + [f"- {line}" for line in log] + [""]
        print("\n".join(section), flush=True)
        report += section
        for key, label, what, rows in results:
            ours = next(r for r in rows if r["ours"])
            peak.setdefault(f"{label} {what}", {})[corpus] = ours["rss"]
    if len(corpora) > 1:
        report += ["## Peak RSS of nvx across corpora", "",
                   "| Operation | " + " | ".join(os.path.basename(os.path.abspath(c)) for c in corpora) + " |",
                   "|---|" + "---:|" * len(corpora)]
        for op, values in peak.items():
            cells = [f"{values[c] / MIB:.1f} MiB" if c in values else "—" for c in corpora]
            report.append(f"| {op} | " + " | ".join(cells) + " |")
        report.append("")
    with open(out_path, "w") as f:
        f.write("\n".join(report))
    print(f"table written to {out_path}")


if __name__ == "__main__":
    main()
