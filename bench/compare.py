#!/usr/bin/env python3
"""Runs zelkrun's engines (the automatic choice, the leap engine, the bit engine and the record
engine) and Golly's bgolly (QuickLife and HashLife) side by side on the same patterns, each at a
short and a long number of generations, checks that they agree, and prints generations per
second, peak memory and the ratios between them.

    bench/compare.py [--build DIR] [--quick] [--markdown] [--keep DIR] [--only NAME,...]
                     [--set main|golly|all|other] [--length short|long|both] [--engines-only]
                     [--with-literal] [--limits] [--repeat N] [--timeout S] [--wine [WINDIR]]
                     [--threads-table] [--thread-counts N,...]

DIR is a native build folder holding tools/zelkrun (and bench/zelkrun_reference for
--with-literal; default: build/linux in the source tree). --quick divides every
generation count by ten. --set main is the original six patterns, golly the patterns of
Golly's collection and the larger soups, all both of them; other is a further set of Golly's
patterns (guns, breeders, puffers, methuselahs, oscillators, ships) and a soup, kept apart as a check
that nothing is tuned to the first two. Patterns of Golly's collection are skipped when it is absent. --length picks the short runs (10^3 to 10^4 generations), the long ones (10^5 to
10^6) or both (the default). A run that meets the record limit stops there, and every program is
compared at the generation it reached. --engines-only leaves bgolly out. --with-literal adds the
literal reference engine (slow, short runs only). The record engine runs on the short runs only.
--limits runs the two loads at the record limit instead of the patterns, with QuickLife's loads.
--timeout S stops a run of leaps, bits or bgolly after S seconds (default 120) and leaves that
program out of that row; the automatic choice is never stopped.
--repeat N times the automatic choice, the leap and the bit engine and bgolly in turn N times:
rates and memory are the medians, the ratios the medians of the rounds' ratios. The first round of
each engine of zelkrun also writes --out, which is compared; its stepping time does not include
the saving.
--wine runs the 32-bit Windows build's zelkrun.exe (WINDIR/tools/zelkrun.exe; default:
build/windows-x86, the windows-x86 preset's folder) under Wine in place of the native zelkrun,
with the same engines, checks and table (bgolly stays the native 64-bit peer). It runs through
cmake/wine_run.sh in that build's private prefix, with one Wine server kept up for the whole run
and its services started before the first timed run, so that the peak memory (/usr/bin/time) is
that of the Windows process alone, not of the server or of Wine's services; the table adds
auto's peak over the best peer's, and Wine's own baseline (the empty pattern) is printed below it.
--threads-table times the bit engine (--engine bits) with each of --thread-counts (default
1,2,4,8; 'default' gives no --threads, the machine's count) against the first, in turn, --repeat
rounds, on 50 % soups of 2048^2 (300 and 1000 generations) and 4096^2 (100 and 1000), or with
--only on those patterns' short runs; every count must print the same line as the first.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GOLLY_LIFE = "/usr/share/golly/Patterns/Life"
TIME = "/usr/bin/time"
RECORD_LIMIT = 22_000_000
WINE_RUN = os.path.join(HERE, "..", "cmake", "wine_run.sh")


class RleWriter:
    """Streams a B3/S23 RLE file: cells are given a run at a time, row by row; dead runs
    are written only when a live one follows, and lines stay within 70 characters."""

    def __init__(self, path, width, height):
        self.file = open(path, "w", buffering=1 << 20)
        self.file.write(f"x = {width}, y = {height}, rule = B3/S23\n")
        self.column = 0
        self.dead = 0
        self.rows = 0

    def _token(self, count, tag):
        text = (str(count) if count > 1 else "") + tag
        if self.column + len(text) > 70:
            self.file.write("\n")
            self.column = 0
        self.file.write(text)
        self.column += len(text)

    def cells(self, count, alive):
        if not alive:
            self.dead += count
            return
        if self.rows:
            self._token(self.rows, "$")
            self.rows = 0
        if self.dead:
            self._token(self.dead, "b")
            self.dead = 0
        self._token(count, "o")

    def next_row(self, count=1):
        self.dead = 0
        self.rows += count

    def close(self):
        self.file.write("!\n")
        self.file.close()


def write_rows(path, width, rows):
    """rows: strings of 'o' and 'b', one a row."""
    writer = RleWriter(path, width, len(rows))
    for row in rows:
        for match in re.finditer(r"o+|b+", row):
            writer.cells(len(match.group()), match.group()[0] == "o")
        writer.next_row()
    writer.close()


def write_soup(path, side, seed):
    """A random 50 % soup, one bit of the generator a cell, row by row."""
    rng = random.Random(seed)
    rows = ["".join("o" if rng.getrandbits(1) else "b" for _ in range(side)) for _ in range(side)]
    write_rows(path, side, rows)


def write_block_field(path, blocks):
    """blocks x blocks 2 x 2 blocks on a pitch of 4 cells: a still life throughout."""
    row = "oobb" * blocks
    write_rows(path, 4 * blocks - 2, [row, row, "", ""] * blocks)


def write_line(path, length):
    writer = RleWriter(path, length, 1)
    writer.cells(length, True)
    writer.close()


def write_block_grid(path, count, pitch):
    """count 2 x 2 blocks, pitch cells apart both ways, filling rows of a near square grid."""
    across = 1
    while across * across < count:
        across += 1
    down = -(-count // across)
    writer = RleWriter(path, (across - 1) * pitch + 2, (down - 1) * pitch + 2)
    left = count
    while left:
        here = min(across, left)
        for _ in range(2):
            for i in range(here):
                writer.cells(pitch - 2 if i else 0, False)
                writer.cells(2, True)
            writer.next_row()
        left -= here
        if left:
            writer.next_row(pitch - 2)
    writer.close()


def golly_rule_is_life(path):
    """True when the file's header names B3/S23 (or no rule, which means Life)."""
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            match = re.search(r"rule\s*=\s*([^,\s]+)", line, re.I)
            if not match:
                return True
            rule = match.group(1).upper()
            return rule in ("B3/S23", "23/3", "S23/B3")
    return False


# name, how the file is had, short and long generation counts. "own" files are in bench/patterns,
# "golly" ones are read from Golly's collection by path, the rest are made in the work folder. The
# long counts keep the slower of QuickLife and HashLife within about a minute here; patterns that
# grow without end stop at the record limit before them.
MAIN_SET = [
    ("r_pentomino", ("own", "r_pentomino.rle"), 10000, 1000000),
    ("acorn", ("own", "acorn.rle"), 10000, 1000000),
    ("gosper_glider_gun", ("own", "gosper_glider_gun.rle"), 10000, 100000),
    ("soup_1024", ("soup", 1024, 20261222), 1000, 100000),
    ("block_field", ("blocks", 250), 10000, 1000000),
    ("spacefiller", ("golly", "Breeders/spacefiller.rle"), 4000, 100000),
]
GOLLY_SET = [
    ("period-52-glider-gun", ("golly", "Guns/period-52-glider-gun.rle"), 10000, 100000),
    ("gun-p165mwss", ("golly", "Guns/gun-p165mwss.rle"), 10000, 200000),
    ("p59-gun-with-Snark-reflectors", ("golly", "Guns/p59-gun-with-Snark-reflectors.rle"), 10000, 100000),
    ("switch-engine-breeder", ("golly", "Breeders/switch-engine-breeder.rle"), 8000, 100000),
    ("rake-breeder", ("golly", "Breeders/rake-breeder.rle"), 3000, 100000),
    ("puffer-train", ("golly", "Puffers/puffer-train.rle"), 8000, 100000),
    ("pi-fuse-puffer", ("golly", "Puffers/pi-fuse-puffer.rle"), 10000, 1000000),
    ("p90-rake-factory", ("golly", "Breeders/p90-rake-factory.rle"), 3000, 100000),
    ("breeder", ("golly", "Breeders/breeder.lif"), 3000, 100000),
    ("iwona", ("golly", "Methuselahs/iwona.rle"), 10000, 100000),
    ("blom", ("golly", "Methuselahs/blom.rle"), 10000, 100000),
    ("lidka-predecessor", ("golly", "Methuselahs/lidka-predecessor.rle"), 10000, 100000),
    ("rabbits-relation-17423", ("golly", "Methuselahs/rabbits-relation-17423.rle"), 10000, 100000),
    ("soup_512", ("soup", 512, 20270101), 3000, 100000),
    ("soup_2048", ("soup", 2048, 20270102), 1000, 100000),
]
# Patterns of Golly's collection that the engines were never tuned on: a check that what pays on the
# sets above pays on others of the same kinds. Not in "all"; --set other runs them.
OTHER_SET = [
    ("loafer-gun-p210", ("golly", "Guns/loafer-gun-p210.rle"), 10000, 100000),
    ("Cordership-gun-p784", ("golly", "Guns/Cordership-gun-p784.rle"), 10000, 100000),
    ("2c5-spaceship-gun-p416", ("golly", "Guns/2c5-spaceship-gun-p416.rle"), 10000, 100000),
    ("vacuum-cleaner", ("golly", "Guns/vacuum-cleaner.rle"), 10000, 100000),
    ("LWSS-breeder", ("golly", "Breeders/LWSS-breeder.rle"), 3000, 100000),
    ("slide-breeder", ("golly", "Breeders/slide-breeder.rle"), 3000, 100000),
    ("c4-diag-switch-engines", ("golly", "Breeders/c4-diag-switch-engines.rle"), 3000, 100000),
    ("puffer-2c5", ("golly", "Puffers/puffer-2c5.rle"), 10000, 100000),
    ("line-puffer-unstable", ("golly", "Puffers/line-puffer-unstable.rle"), 3000, 100000),
    ("zigzag-wickstretcher", ("golly", "Puffers/zigzag-wickstretcher.rle"), 10000, 100000),
    ("justyna", ("golly", "Methuselahs/justyna.rle"), 10000, 100000),
    ("ark1", ("golly", "Methuselahs/ark1.rle"), 10000, 100000),
    ("rabbits-relation-17465", ("golly", "Methuselahs/rabbits-relation-17465.rle"), 10000, 100000),
    ("temp-pulsars-big-s", ("golly", "Methuselahs/temp-pulsars-big-s.rle"), 10000, 100000),
    ("p138", ("golly", "Oscillators/p138.rle"), 10000, 1000000),
    ("queen-bee-turn", ("golly", "Oscillators/queen-bee-turn.rle"), 10000, 1000000),
    ("corderships", ("golly", "Spaceships/corderships.rle"), 10000, 100000),
    ("soup_768", ("soup", 768, 20270103), 2000, 100000),
]
SETS = {"main": MAIN_SET, "golly": GOLLY_SET, "all": MAIN_SET + GOLLY_SET, "other": OTHER_SET}
ZELK_TIMED = ("auto", "leaps", "bits")


def pattern_file(name, source, work):
    """The file of one pattern, made when it is generated; None when it cannot be had here."""
    kind = source[0]
    if kind == "own":
        return os.path.join(HERE, "patterns", source[1])
    if kind == "golly":
        path = os.path.join(GOLLY_LIFE, source[1])
        if not os.path.exists(path):
            print(f"{name}: {path} is absent, skipped", file=sys.stderr)
            return None
        if not golly_rule_is_life(path):
            print(f"{name}: {path} is not B3/S23, skipped", file=sys.stderr)
            return None
        return path
    path = os.path.join(work, name + ".rle")
    if kind == "soup":
        write_soup(path, source[1], source[2])
    else:
        write_block_field(path, source[1])
    return path


def timed(command):
    """Runs command under /usr/bin/time -v: (stdout, stderr, exit status, peak RSS in KB, wall seconds).
    The output goes through files, not pipes: a Windows program may start Wine's services, which
    inherit its handles and would hold a pipe open long after the program ended."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        status = subprocess.run([TIME, "-v"] + command, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err).returncode
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(command, status, out.read(), err.read())
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    peak = int(match.group(1)) if match else None
    wall = None
    match = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", result.stderr)
    if match:
        wall = 0.0
        for part in match.group(1).split(":"):
            wall = wall * 60 + float(part)
    return result.stdout, result.stderr, result.returncode, peak, wall


SUMMARY = re.compile(
    r"generation=(\d+) population=(\d+) records=(\d+) box=(-?\d+),(-?\d+),(-?\d+),(-?\d+) seconds=([\d.]+)")


TIMED_OUT = 124  # the status of timeout(1) when it stopped the program


def run_zelk(command, generations, out=None, allowed=(0,), limit=None):
    """One run of zelkrun or its literal twin; the summary without its seconds is kept whole
    as "line" for comparisons. With limit, a run that takes longer is stopped and None returned."""
    full = command + ["--generations", str(generations)] + (["--out", out] if out else [])
    stdout, stderr, status, peak, wall = timed((["timeout", str(limit)] if limit else []) + full)
    if limit and status == TIMED_OUT:
        return None
    match = SUMMARY.search(stdout)
    if status not in allowed or not match:
        raise RuntimeError(f"{' '.join(os.path.basename(c) for c in command)} failed ({status}): "
                           f"{stderr.strip()[-400:]}")
    g, p, r, x0, y0, x1, y1 = (int(v) for v in match.groups()[:7])
    return {"generation": g, "population": p, "records": r, "box": (x0, y0, x1, y1),
            "line": stdout[match.start():match.start(8) - len(" seconds=")],
            "seconds": float(match.group(8)), "peak": peak, "wall": wall, "status": status}


def median_run(runs):
    """The run with the median stepping time; its peak memory is the median peak."""
    ordered = sorted(runs, key=lambda r: r["seconds"])
    chosen = dict(ordered[len(ordered) // 2])
    peaks = sorted(r["peak"] for r in runs if r["peak"] is not None)
    if peaks:
        chosen["peak"] = peaks[len(peaks) // 2]
    return chosen


def run_bgolly(bgolly, algorithm, pattern, generations, limit=None):
    """bgolly with its own timestamps: the stepping time runs from the first population
    line (after the load) to the line of the last generation. None when it outlasted limit."""
    choice = ["-h"] if algorithm == "HashLife" else ["-a", algorithm]
    stdout, stderr, status, peak, _ = timed((["timeout", str(limit)] if limit else []) +
        [bgolly] + choice + ["-m", str(generations), "-i", str(generations), "-b", pattern])
    if limit and status == TIMED_OUT:
        return None
    stamps = re.findall(r"^([\d.e+-]+) pop ([\d,]+)$", stdout, re.M)
    if status != 0 or len(stamps) < 2:
        raise RuntimeError(f"bgolly {algorithm} failed ({status}): {(stdout + stderr).strip()[-400:]}")
    seconds = float(stamps[-1][0]) - float(stamps[0][0])
    return {"population": int(stamps[-1][1].replace(",", "")), "seconds": seconds, "peak": peak}


def rate(result, generations):
    return generations / result["seconds"] if result["seconds"] > 0 else float("inf")


def fmt_rate(value):
    if value is None:
        return "-"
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


def fmt_mb(kb):
    return f"{kb / 1024:.0f}" if kb is not None else "-"


def print_table(header, table, markdown):
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join("---" for _ in header) + "|")
        for line in table:
            print("| " + " | ".join(line) + " |")
    else:
        widths = [max(len(r[i]) for r in [header] + table) for i in range(len(header))]
        for line in [header] + table:
            print("  ".join(cell.rjust(w) if i else cell.ljust(w) for i, (cell, w) in enumerate(zip(line, widths))))


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            chunk = fa.read(1 << 20)
            if chunk != fb.read(1 << 20):
                return False
            if not chunk:
                return True


def best_peer(results):
    """The faster of bgolly's two algorithms on this run, or None."""
    peers = [p for p in ("QuickLife", "HashLife") if p in results]
    peers = [p for p in peers if not results[p].get("timed_out")]
    return max(peers, key=lambda p: rate(results[p], results[p]["generations"])) if peers else None


def compare_run(args, name, pattern, generations, long, zelkrun, literal, bgolly, work, failures):
    """One pattern at one length: the results of every program, and the medians of the ratios."""
    print(f"{name}: {generations} generations ...", file=sys.stderr, flush=True)
    allowed = (0, 3)
    results, outs = {}, {}
    # The record engine and the literal reference are slow: short runs only.
    checked = [] if long else ["records"] + (["literal"] if literal else [])
    for program in checked:
        outs[program] = os.path.join(work, f"{name}.{generations}.{program}.rle")
        command = [literal, pattern] if program == "literal" else zelkrun + [pattern, "--engine", program]
        results[program] = run_zelk(command, generations, outs[program], allowed)
    peers = ["QuickLife", "HashLife"] if bgolly else []
    # Everything timed runs in turn, round after round, so that a change in the machine's load falls
    # on all; a run that met the record limit is compared at the generation it reached.
    # A program that outlasts --timeout once is left out of that run's rounds and shown as such.
    timed = {p: [] for p in list(ZELK_TIMED) + peers}
    reached = None
    out_of_time = set()
    for round_ in range(args.repeat):
        for program in ZELK_TIMED:
            if program in out_of_time:
                continue
            out = None
            if round_ == 0:
                out = outs[program] = os.path.join(work, f"{name}.{generations}.{program}.rle")
            # The automatic choice comes first and is never cut short: the others are compared with it.
            result = run_zelk(zelkrun + [pattern, "--engine", program], generations, out, allowed,
                              None if program == "auto" else args.timeout)
            if result is None:
                out_of_time.add(program)
                outs.pop(program, None)
                continue
            timed[program].append(result)
            if reached is None:
                reached = result["generation"]
        for program in peers:
            if program in out_of_time:
                continue
            result = run_bgolly(bgolly, program, pattern, reached, args.timeout)
            if result is None:
                out_of_time.add(program)
                continue
            timed[program].append(result)
    for program in out_of_time:
        timed.pop(program)
    for program, runs in timed.items():
        results[program] = dict(median_run(runs), line=runs[0].get("line"), status=runs[0].get("status"))
    for r in results.values():
        r["generations"] = r.get("generation", reached)
    ratios = {}
    for program in [p for p in ZELK_TIMED if p in timed]:
        for other in [p for p in timed if p != program]:
            pairs = sorted(o["seconds"] / m["seconds"] for m, o in zip(timed[program], timed[other]) if m["seconds"] > 0)
            ratios[(program, other)] = pairs[len(pairs) // 2] if pairs else None

    first = results["auto"]
    for program in results:
        if program in peers or program == "auto" or program in out_of_time:
            continue
        if program == "literal":
            for key in ("generation", "population", "box"):
                if results["literal"][key] != first[key]:
                    failures.append(f"{name} ({generations}): {key} auto {first[key]} literal {results['literal'][key]}")
        elif results[program]["line"] != first["line"] or results[program]["status"] != first["status"]:
            failures.append(f"{name} ({generations}): auto '{first['line']}' exit {first['status']}, "
                            f"{program} '{results[program]['line']}' exit {results[program]['status']}")
    for program in outs:
        if program != "auto" and not same_bytes(outs["auto"], outs[program]):
            failures.append(f"{name} ({generations}): the --out files of auto and {program} differ")
    for program in peers:
        if program not in out_of_time and results[program]["population"] != first["population"]:
            failures.append(f"{name} ({generations}): population auto {first['population']} "
                            f"{program} {results[program]['population']}")
    for program in out_of_time:
        results[program] = {"timed_out": True}
    return results, ratios


def print_wine_note(args):
    if args.wine:
        print(f"zelkrun: the 32-bit zelkrun.exe under Wine; its MB are the Windows process alone, of which "
              f"Wine's own baseline (the empty pattern) is {fmt_mb(args.wine_baseline)}")


def compare_patterns(args, zelkrun, literal, bgolly, work, failures):
    chosen = SETS[args.set]
    if args.only:
        wanted = args.only.split(",")
        everything = SETS["all"] + OTHER_SET
        unknown = [w for w in wanted if w not in {n for n, *_ in everything}]
        if unknown:
            sys.exit(f"compare.py: no pattern named {', '.join(unknown)}")
        chosen = [p for p in everything if p[0] in wanted]
    scale = 10 if args.quick else 1
    lengths = {"short": (False,), "long": (True,), "both": (False, True)}[args.length]

    rows = []
    for name, source, short, long_ in chosen:
        pattern = pattern_file(name, source, work)
        if pattern is None:
            continue
        for long in lengths:
            generations = max(1, (long_ if long else short) // scale)
            results, ratios = compare_run(args, name, pattern, generations, long, zelkrun, literal, bgolly,
                                          work, failures)
            rows.append((name, results, ratios))

    columns = [p for p in ("auto", "leaps", "bits", "records", "literal", "QuickLife", "HashLife")
               if any(p in r for _, r, _ in rows)]
    peers = [p for p in ("QuickLife", "HashLife") if p in columns]
    header = (["pattern", "generations", "population"] + [f"{p} gen/s" for p in columns] +
              (["auto/best peer"] if peers else []) + ["auto/bits", "leaps/bits"] +
              [f"{p} MB" for p in columns if p not in ("records", "literal")] +
              (["auto MB/best peer MB"] if args.wine and peers else []))
    table = []
    for name, results, ratios in rows:
        auto = results["auto"]
        generations = auto["generation"]
        cells = [name, str(generations) + (" (limit)" if auto["status"] == 3 else ""), str(auto["population"])]
        cells += [f">{args.timeout} s" if results.get(p, {}).get("timed_out") else
                  fmt_rate(rate(results[p], generations)) if p in results else "-" for p in columns]
        if peers:
            best = best_peer(results)
            cells.append(f"{ratios[('auto', best)]:.3g} ({best[0]}L)" if best and ratios.get(("auto", best)) else "-")
        for program in ("auto", "leaps"):
            value = ratios.get((program, "bits"))
            cells.append(f"{value:.3g}" if value is not None else "-")
        cells += [fmt_mb(results[p]["peak"]) if "peak" in results.get(p, {}) else "-"
                  for p in columns if p not in ("records", "literal")]
        if args.wine and peers:
            best = best_peer(results)
            cells.append(fmt_ratio(auto["peak"], results[best]["peak"]) if best else "-")
        table.append(cells)
    print_table(header, table, args.markdown)
    print("gen/s: stepping alone; auto/X: the automatic choice's generations per second over X's (medians "
          "of the rounds' ratios; best peer: the faster of QuickLife (QL) and HashLife (HL) on that run); "
          "MB: peak resident memory of the whole process; (limit): the run stopped at the record limit")
    print_wine_note(args)
    if not bgolly:
        print("bgolly left out: " + ("--engines-only" if args.engines_only else "it is not installed"))


def run_quicklife_load(bgolly, pattern):
    """bgolly's QuickLife loading the pattern alone. It is given room for all of it: within its
    default memory limit a load of hundreds of MB stops part way, sooner, with exit status 10."""
    stdout, stderr, status, peak, wall = timed([bgolly, "-a", "QuickLife", "-M", "100000", "-m", "0", pattern])
    match = re.search(r"^0: ([\d,]+)$", stdout, re.M)
    if status != 0 or not match:
        raise RuntimeError(f"bgolly QuickLife failed ({status}): {(stdout + stderr).strip()[-400:]}")
    return {"population": int(match.group(1).replace(",", "")), "wall": wall, "peak": peak}


def compare_limits(args, zelkrun, bgolly, work, failures):
    """The two loads that come nearest the record limit: a solid line (3 records a cell
    and 6 at its ends) and isolated blocks (16 records each, the sparsest way there); with
    bgolly, QuickLife's load of each as well."""
    line_cells = (RECORD_LIMIT - 6) // 3
    blocks = 1_370_000
    loads = [("line", f"{line_cells} cells in one row", write_line, (line_cells,), 3 * line_cells + 6),
             ("blocks", f"{blocks} blocks 1000 apart", write_block_grid, (blocks, 1000), 16 * blocks)]
    header = ["load", "cells", "engine", "generations", "exit", "population", "records", "wall s", "MB"]
    table = []
    for name, what, write, params, records in loads:
        path = os.path.join(work, f"limit_{name}.rle")
        print(f"{name}: writing {what} ...", file=sys.stderr, flush=True)
        write(path, *params)
        for generations in (0, 1):
            seen = {}
            for engine in ("auto", "leaps", "bits", "records"):
                print(f"{name}: {engine}, {generations} generations ...", file=sys.stderr, flush=True)
                result = run_zelk(zelkrun + [path, "--engine", engine], generations, allowed=(0, 3))
                seen[engine] = result
                table.append([name, what, engine, str(generations),
                              "0" if result["status"] == 0 else "3 (limit)",
                              str(result["population"]), str(result["records"]),
                              f"{result['wall']:.2f}", fmt_mb(result["peak"])])
                if generations == 0 and (result["status"] != 0 or result["records"] != records):
                    failures.append(f"{name}: {engine} loaded {result['records']} records (exit "
                                    f"{result['status']}), not the {records} of a whole load")
            if generations == 0 and bgolly:
                print(f"{name}: QuickLife, 0 generations ...", file=sys.stderr, flush=True)
                peer = run_quicklife_load(bgolly, path)
                table.append([name, what, "QuickLife", "0", "0", str(peer["population"]), "-",
                              f"{peer['wall']:.2f}", fmt_mb(peer["peak"])])
                if peer["population"] != seen["auto"]["population"]:
                    failures.append(f"{name}: QuickLife loaded {peer['population']} cells, auto "
                                    f"{seen['auto']['population']}")
            for engine in ("leaps", "bits", "records"):
                if seen[engine]["line"] != seen["auto"]["line"] or seen[engine]["status"] != seen["auto"]["status"]:
                    failures.append(f"{name}, {generations} generations: auto '{seen['auto']['line']}' "
                                    f"exit {seen['auto']['status']}, {engine} '{seen[engine]['line']}' "
                                    f"exit {seen[engine]['status']}")
    print_table(header, table, args.markdown)
    print("wall s and MB: the whole process (load, and the generation if any); "
          "exit 3: the generation was refused at the record limit")
    print_wine_note(args)


# The soups of --threads-table: side, seed, generations (the first hundreds and 1000).
THREAD_SOUPS = [(2048, 20270102, 300), (2048, 20270102, 1000), (4096, 20270103, 100), (4096, 20270103, 1000)]


def compare_threads(args, zelkrun, work, failures):
    """The bit engine's stepping time with each thread count of --thread-counts against its first,
    on the soups of THREAD_SOUPS or, with --only, on the named patterns' short runs. The counts run
    in turn within a round, in an order that moves on by one every round; medians of the rounds."""
    counts = args.thread_counts.split(",")
    bad = [c for c in counts if c != "default" and not c.isdigit()]
    if bad:
        sys.exit(f"compare.py: --thread-counts takes numbers and 'default', not {', '.join(bad)}")
    scale = 10 if args.quick else 1
    cases = []
    if args.only:
        by_name = {n: (src, short) for n, src, short, _ in SETS["all"]}
        for name in args.only.split(","):
            if name not in by_name:
                sys.exit(f"compare.py: no pattern named {name}")
            path = pattern_file(name, by_name[name][0], work)
            if path:
                cases.append((name, path, max(1, by_name[name][1] // scale)))
    else:
        for side, seed, generations in THREAD_SOUPS:
            path = os.path.join(work, f"soup_{side}_{seed}.rle")
            if not os.path.exists(path):
                write_soup(path, side, seed)
            cases.append((f"{side}^2 soup", path, max(1, generations // scale)))
    header = ["pattern", "generations"] + [f"{c} s" for c in counts] + [f"{c}/{counts[0]}" for c in counts[1:]]
    table = []
    for name, path, generations in cases:
        print(f"{name}: {generations} generations, threads {args.thread_counts} ...", file=sys.stderr, flush=True)
        runs = {c: [] for c in counts}
        for round_ in range(args.repeat):
            for c in counts[round_ % len(counts):] + counts[:round_ % len(counts)]:
                threads = [] if c == "default" else ["--threads", c]
                runs[c].append(run_zelk(zelkrun + [path, "--engine", "bits"] + threads, generations,
                                        allowed=(0, 3)))
        for c in counts[1:]:
            if any(r["line"] != runs[counts[0]][0]["line"] for r in runs[c]):
                failures.append(f"{name} ({generations}): threads {c} and {counts[0]} give different lines")
        cells = [name, str(generations)]
        cells += [f"{median_run(runs[c])['seconds']:.4f}" for c in counts]
        for c in counts[1:]:
            speedups = sorted(a["seconds"] / b["seconds"] for a, b in zip(runs[counts[0]], runs[c]) if b["seconds"] > 0)
            cells.append(f"{speedups[len(speedups) // 2]:.3g}" if speedups else "-")
        table.append(cells)
    print_table(header, table, args.markdown)
    print(f"s: median stepping seconds of --engine bits with that --threads (default: none given); "
          f"N/{counts[0]}: the median over the rounds of {counts[0]}'s seconds over N's (above 1: N is faster)")


def start_wine(windir, launcher, work):
    """Readies the build's Wine prefix and keeps one Windows process waiting (cmd's pause on a pipe)
    for the whole comparison, so that the Wine server and its services are up before the first timed
    run and stay up between runs: every timed Windows process then runs alone under /usr/bin/time,
    the server and the services being none of its children. Returns the waiting process and the
    peak memory in KB of zelkrun.exe on an empty pattern (median of three), Wine's own baseline."""
    os.environ.setdefault("ZELK_WINEPREFIX", os.path.join(os.path.abspath(windir), "wineprefix"))
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(launcher + ["--help"], stdin=subprocess.DEVNULL, **quiet)
    keeper = subprocess.Popen([launcher[0], "cmd", "/c", "pause"], stdin=subprocess.PIPE, **quiet)
    empty = os.path.join(work, "empty.rle")
    with open(empty, "w") as f:
        f.write("x = 0, y = 0, rule = B3/S23\n!\n")
    # The services start in the background; a first run after them is not counted either.
    time.sleep(2)
    subprocess.run(launcher + [empty], stdin=subprocess.DEVNULL, **quiet)
    peaks = sorted(run_zelk(launcher + [empty], 0)["peak"] or 0 for _ in range(3))
    return keeper, peaks[1]


def stop_wine(keeper):
    """Ends the waiting process: its pause returns at the end of its input."""
    keeper.stdin.close()
    try:
        keeper.wait(30)
    except subprocess.TimeoutExpired:
        keeper.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "linux"))
    parser.add_argument("--quick", action="store_true", help="a tenth of every generation count")
    parser.add_argument("--markdown", action="store_true", help="print the tables as Markdown")
    parser.add_argument("--keep", help="folder for the generated patterns and results (kept)")
    parser.add_argument("--only", help="comma-separated pattern names to run, from any set")
    parser.add_argument("--set", choices=sorted(SETS), default="all", help="the pattern set (default all)")
    parser.add_argument("--length", choices=("short", "long", "both"), default="both",
                        help="the short runs, the long ones or both (the default)")
    parser.add_argument("--engines-only", action="store_true", help="leave bgolly out")
    parser.add_argument("--repeat", type=int, default=1,
                        help="rounds of timed runs of zelkrun's engines and bgolly; medians count")
    parser.add_argument("--timeout", type=int, default=120,
                        help="seconds after which a run of leaps, bits or bgolly is stopped and left out (default 120)")
    parser.add_argument("--with-literal", action="store_true",
                        help="add the literal reference engine, bench/zelkrun_reference (slow)")
    parser.add_argument("--limits", action="store_true",
                        help="run the two loads at the record limit instead of the patterns")
    parser.add_argument("--threads-table", action="store_true",
                        help="the bit engine's thread counts against the first of them on 2048^2 and "
                             "4096^2 soups (with --only: on those patterns' short runs)")
    parser.add_argument("--thread-counts", default="1,2,4,8",
                        help="the --threads values of --threads-table, 'default' for none (default 1,2,4,8)")
    parser.add_argument("--wine", nargs="?", metavar="WINDIR",
                        const=os.path.join(HERE, "..", "build", "windows-x86"),
                        help="run WINDIR/tools/zelkrun.exe under Wine in place of the native zelkrun "
                             "(default WINDIR: build/windows-x86)")
    args = parser.parse_args()
    if args.wine and args.with_literal:
        sys.exit("compare.py: --with-literal is a native program; it cannot run with --wine")

    if args.wine:
        zelkrun = os.path.join(args.wine, "tools", "zelkrun.exe")
    else:
        zelkrun = os.path.join(args.build, "tools", "zelkrun")
    literal = os.path.join(args.build, "bench", "zelkrun_reference") if args.with_literal else None
    for program in filter(None, (zelkrun, literal)):
        if not os.access(program, os.X_OK):
            sys.exit(f"compare.py: {program} is missing; build the target {os.path.splitext(os.path.basename(program))[0]}")
    if not os.access(TIME, os.X_OK):
        sys.exit("compare.py: /usr/bin/time is missing (Debian package 'time')")
    bgolly = None if args.engines_only else shutil.which("bgolly")

    work = args.keep or tempfile.mkdtemp(prefix="zelk-compare-")
    os.makedirs(work, exist_ok=True)
    launcher, keeper = [zelkrun], None
    failures = []
    try:
        if args.wine:
            if not shutil.which("wine"):
                sys.exit("compare.py: --wine needs wine (Debian packages wine and wine32)")
            launcher = [os.path.abspath(WINE_RUN), os.path.abspath(zelkrun)]
            keeper, args.wine_baseline = start_wine(args.wine, launcher, work)
        zelkrun = launcher
        if args.threads_table:
            compare_threads(args, zelkrun, work, failures)
        elif args.limits:
            compare_limits(args, zelkrun, bgolly, work, failures)
        else:
            compare_patterns(args, zelkrun, literal, bgolly, work, failures)
    finally:
        if keeper:
            stop_wine(keeper)
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("DISAGREEMENTS:\n  " + "\n  ".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
