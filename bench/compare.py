#!/usr/bin/env python3
"""Runs zelkrun, the reference engine and Golly's bgolly side by side on the same
patterns and generation counts, checks that they agree, and prints generations per
second, peak memory and the ratios between them.

    bench/compare.py [--build DIR] [--quick] [--markdown] [--keep DIR] [--only NAME,...]

DIR is a native build folder holding tools/zelkrun and bench/zelkrun_reference
(default: build/linux in the source tree). --quick divides every generation count by
ten. bgolly is used when it is installed; the spacefiller comes from Golly's pattern
collection and is skipped without it.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOLLY_SPACEFILLER = "/usr/share/golly/Patterns/Life/Breeders/spacefiller.rle"
TIME = "/usr/bin/time"


def rle_text(width, height, rows):
    """RLE of rows given as strings of 'o' and 'b', lines of at most 70 characters."""
    tokens = []
    pending_rows = 0
    for row in rows:
        row = row.rstrip("b")
        if not row:
            pending_rows += 1
            continue
        if tokens:
            tokens.append(f"{pending_rows + 1}$" if pending_rows else "$")
        pending_rows = 0
        for match in re.finditer(r"o+|b+", row):
            run = len(match.group())
            tokens.append((str(run) if run > 1 else "") + match.group()[0])
    lines, line = [], ""
    for token in tokens:
        if len(line) + len(token) > 70:
            lines.append(line)
            line = ""
        line += token
    lines.append(line + "!")
    return f"x = {width}, y = {height}, rule = B3/S23\n" + "\n".join(lines) + "\n"


def soup_rle(side, seed):
    rng = random.Random(seed)
    rows = ["".join("o" if rng.getrandbits(1) else "b" for _ in range(side)) for _ in range(side)]
    return rle_text(side, side, rows)


def block_field_rle(blocks):
    """blocks x blocks 2 x 2 blocks on a pitch of 4 cells: a still life throughout."""
    row = "oobb" * blocks
    rows = []
    for _ in range(blocks):
        rows += [row, row, "", ""]
    return rle_text(4 * blocks - 2, 4 * blocks - 2, rows)


def patterns(work, scale):
    """(name, file, generations) for every pattern that can be run here."""
    made = {
        "soup_1024": soup_rle(1024, 20261222),
        "block_field": block_field_rle(250),
    }
    for name, text in made.items():
        with open(os.path.join(work, name + ".rle"), "w") as f:
            f.write(text)
    own = lambda name: os.path.join(HERE, "patterns", name + ".rle")
    made_file = lambda name: os.path.join(work, name + ".rle")
    chosen = [
        ("r_pentomino", own("r_pentomino"), 1103 * 10),
        ("acorn", own("acorn"), 5206 * 4),
        ("gosper_glider_gun", own("gosper_glider_gun"), 10000),
        ("soup_1024", made_file("soup_1024"), 300),
        ("block_field", made_file("block_field"), 1000000),
    ]
    if os.path.exists(GOLLY_SPACEFILLER):
        chosen.append(("spacefiller", GOLLY_SPACEFILLER, 4000))
    return [(n, f, max(1, g // scale)) for n, f, g in chosen]


def timed(command):
    """Runs command under /usr/bin/time -v: (stdout, stderr, exit status, peak RSS in KB)."""
    result = subprocess.run([TIME, "-v"] + command, capture_output=True, text=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    peak = int(match.group(1)) if match else None
    return result.stdout, result.stderr, result.returncode, peak


SUMMARY = re.compile(
    r"generation=(\d+) population=(\d+) records=(\d+) box=(-?\d+),(-?\d+),(-?\d+),(-?\d+) seconds=([\d.]+)")


def run_ours(program, pattern, generations, out):
    stdout, stderr, status, peak = timed([program, pattern, "--generations", str(generations), "--out", out])
    match = SUMMARY.search(stdout)
    if status != 0 or not match:
        raise RuntimeError(f"{os.path.basename(program)} failed ({status}): {stderr.strip()[-400:]}")
    g, p, r, x0, y0, x1, y1 = (int(v) for v in match.groups()[:7])
    return {"generation": g, "population": p, "records": r, "box": (x0, y0, x1, y1),
            "seconds": float(match.group(8)), "peak": peak}


def run_bgolly(bgolly, algorithm, pattern, generations):
    """bgolly with its own timestamps: the stepping time runs from the first population
    line (after the load) to the line of the last generation."""
    choice = ["-h"] if algorithm == "HashLife" else ["-a", algorithm]
    stdout, stderr, status, peak = timed(
        [bgolly] + choice + ["-m", str(generations), "-i", str(generations), "-b", pattern])
    stamps = re.findall(r"^([\d.e+-]+) pop ([\d,]+)$", stdout, re.M)
    if status != 0 or len(stamps) < 2:
        raise RuntimeError(f"bgolly {algorithm} failed ({status}): {(stdout + stderr).strip()[-400:]}")
    seconds = float(stamps[-1][0]) - float(stamps[0][0])
    return {"population": int(stamps[-1][1].replace(",", "")), "seconds": seconds, "peak": peak}


def rate(result, generations):
    return generations / result["seconds"] if result["seconds"] > 0 else float("inf")


def fmt_rate(value):
    if value == float("inf"):
        return "inf"
    for limit, unit in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= limit:
            return f"{value / limit:.2f}{unit}"
    return f"{value:.1f}"


def fmt_ratio(a, b):
    if a is None or b is None or b == 0 or b == float("inf") or a == float("inf"):
        return "-"
    return f"{a / b:.3g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--quick", action="store_true", help="a tenth of every generation count")
    parser.add_argument("--markdown", action="store_true", help="print the tables as Markdown")
    parser.add_argument("--keep", help="folder for the generated patterns and results (kept)")
    parser.add_argument("--only", help="comma-separated pattern names to run (default: all)")
    args = parser.parse_args()

    zelkrun = os.path.join(args.build, "tools", "zelkrun")
    reference = os.path.join(args.build, "bench", "zelkrun_reference")
    for program in (zelkrun, reference):
        if not os.access(program, os.X_OK):
            sys.exit(f"compare.py: {program} is missing; build the targets zelkrun and zelkrun_reference")
    if not os.access(TIME, os.X_OK):
        sys.exit("compare.py: /usr/bin/time is missing (Debian package 'time')")
    bgolly = shutil.which("bgolly")

    work = args.keep or tempfile.mkdtemp(prefix="zelk-compare-")
    os.makedirs(work, exist_ok=True)
    rows, failures = [], []
    chosen = patterns(work, 10 if args.quick else 1)
    if args.only:
        wanted = args.only.split(",")
        chosen = [p for p in chosen if p[0] in wanted]
    for name, pattern, generations in chosen:
        print(f"{name}: {generations} generations ...", file=sys.stderr, flush=True)
        ours = run_ours(zelkrun, pattern, generations, os.path.join(work, name + ".zelkrun.rle"))
        ref = run_ours(reference, pattern, generations, os.path.join(work, name + ".reference.rle"))
        for key in ("generation", "population", "box"):
            if ours[key] != ref[key]:
                failures.append(f"{name}: {key} zelkrun {ours[key]} reference {ref[key]}")
        with open(os.path.join(work, name + ".zelkrun.rle"), "rb") as a, \
                open(os.path.join(work, name + ".reference.rle"), "rb") as b:
            if a.read() != b.read():
                failures.append(f"{name}: the --out files of zelkrun and the reference differ")
        golly = {}
        if bgolly:
            for algorithm in ("QuickLife", "HashLife"):
                golly[algorithm] = run_bgolly(bgolly, algorithm, pattern, generations)
                if golly[algorithm]["population"] != ours["population"]:
                    failures.append(f"{name}: population zelkrun {ours['population']} "
                                    f"{algorithm} {golly[algorithm]['population']}")
        rows.append((name, generations, ours, ref, golly))

    header = ["pattern", "generations", "population",
              "zelkrun gen/s", "reference gen/s", "QuickLife gen/s", "HashLife gen/s",
              "vs reference", "vs QuickLife", "vs HashLife",
              "zelkrun MB", "reference MB", "QuickLife MB", "HashLife MB"]
    table = []
    for name, generations, ours, ref, golly in rows:
        speeds = {"zelkrun": rate(ours, generations), "reference": rate(ref, generations)}
        memory = {"zelkrun": ours["peak"], "reference": ref["peak"]}
        for algorithm, result in golly.items():
            speeds[algorithm] = rate(result, generations)
            memory[algorithm] = result["peak"]
        mb = lambda kb: f"{kb / 1024:.0f}" if kb is not None else "-"
        table.append([name, str(generations), str(ours["population"]),
                      fmt_rate(speeds["zelkrun"]), fmt_rate(speeds["reference"]),
                      fmt_rate(speeds["QuickLife"]) if "QuickLife" in speeds else "-",
                      fmt_rate(speeds["HashLife"]) if "HashLife" in speeds else "-",
                      fmt_ratio(speeds["zelkrun"], speeds["reference"]),
                      fmt_ratio(speeds["zelkrun"], speeds.get("QuickLife")),
                      fmt_ratio(speeds["zelkrun"], speeds.get("HashLife")),
                      mb(memory["zelkrun"]), mb(memory["reference"]),
                      mb(memory.get("QuickLife")), mb(memory.get("HashLife"))])

    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join("---" for _ in header) + "|")
        for line in table:
            print("| " + " | ".join(line) + " |")
    else:
        widths = [max(len(r[i]) for r in [header] + table) for i in range(len(header))]
        for line in [header] + table:
            print("  ".join(cell.rjust(w) if i else cell.ljust(w) for i, (cell, w) in enumerate(zip(line, widths))))
    print("ratios are zelkrun's generations per second over the other's; MB is peak resident memory")
    if not bgolly:
        print("bgolly is not installed: the Golly columns are empty")
    if failures:
        print("DISAGREEMENTS:\n  " + "\n  ".join(failures))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
