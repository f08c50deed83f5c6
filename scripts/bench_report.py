#!/usr/bin/env python3
"""One table of every benchmark pair: ours beside its anchor, the ratio and the goal.

Each bench/<program>.cpp opens with a table of its pairs, before its first
#include, in comment lines:

    // | case            | anchor           | measure | goal   |
    // | BM_Ours/*       | BM_Anchor/*      | time    | <= 1.5 |
    // | BM_Idle         | -                | time    | < 1 us |

case and anchor are benchmark names as Google Benchmark reports them; a name
ending in "/*" stands for every run of that family, paired with the anchor's
run of the same arguments. measure is "time" (real time), "cpu" (CPU time),
"rate" (bytes or items per second) or the name of a user counter; a counter
named s_per_*, *_ms or *_us is a time in seconds, milliseconds or
microseconds, shown and bounded like one ("< 50 us"). The ratio
is ours / anchor for times and counters, anchor / ours for rates, so above 1
means ours is slower. goal is "-" (report only), a bound on the ratio when
an anchor is named ("<= 1.5"), or a bound on ours alone when it is not
("< 50 us", ">= 300 MB/s", "0.9..1.0" for a counter).

    bench_report.py --sources bench result.json ...   prints the table
    bench_report.py --check bench                      checks every table
"""

import argparse
import json
import os
import re
import statistics
import sys

TIME_UNITS = {"ns": 1.0, "us": 1e3, "µs": 1e3, "ms": 1e6, "s": 1e9}
RATE_UNITS = {"/s": 1.0, "k/s": 1e3, "M/s": 1e6, "G/s": 1e9,
              "B/s": 1.0, "KB/s": 1e3, "MB/s": 1e6, "GB/s": 1e9}
MEASURES_BUILT_IN = ("time", "cpu", "rate")


def counter_time_scale(measure):
    """Nanoseconds per unit of a counter whose name says it is a time, else None."""
    if measure in MEASURES_BUILT_IN:
        return None
    if measure.startswith("s_per_"):
        return 1e9
    if measure.endswith("_ms"):
        return 1e6
    if measure.endswith("_us"):
        return 1e3
    return None


def is_time(measure):
    return measure in ("time", "cpu") or counter_time_scale(measure) is not None


class TableError(Exception):
    pass


class Goal:
    """A bound: on the ratio when the pair names an anchor, else on ours."""

    def __init__(self, text, measure, has_anchor):
        self.text = text.strip()
        self.low = self.high = None
        self.strict_low = self.strict_high = False
        if self.text == "-":
            return
        m = re.fullmatch(r"(\S+)\s*\.\.\s*(\S+)", self.text)
        if m:
            self.low = self._number(m.group(1), measure, has_anchor)
            self.high = self._number(m.group(2), measure, has_anchor)
            return
        m = re.fullmatch(r"(<=|<|>=|>)\s*(.+)", self.text)
        if not m:
            raise TableError(f"goal {self.text!r}: expected '-', '<= x', '>= x' or 'a..b'")
        value = self._number(m.group(2), measure, has_anchor)
        if m.group(1).startswith("<"):
            self.high, self.strict_high = value, m.group(1) == "<"
        else:
            self.low, self.strict_low = value, m.group(1) == ">"

    @staticmethod
    def _number(text, measure, has_anchor):
        m = re.fullmatch(r"([0-9.]+(?:e[-+]?[0-9]+)?)\s*(\S*)", text.strip())
        if not m:
            raise TableError(f"goal value {text!r} is not a number")
        value, unit = float(m.group(1)), m.group(2)
        if has_anchor or (measure not in MEASURES_BUILT_IN and not is_time(measure)):
            if unit not in ("", "x"):
                raise TableError(f"goal value {text!r}: a ratio or counter takes no unit")
            return value
        if measure not in MEASURES_BUILT_IN and unit == "":
            # A time counter's bare value is in the counter's own unit.
            return value * counter_time_scale(measure)
        units = RATE_UNITS if measure == "rate" else TIME_UNITS
        if unit not in units:
            raise TableError(f"goal value {text!r}: unit must be one of {', '.join(units)}")
        return value * units[unit]

    def applies(self):
        return self.low is not None or self.high is not None

    def met(self, value):
        if self.low is not None and (value < self.low or (self.strict_low and value == self.low)):
            return False
        if self.high is not None and (value > self.high or (self.strict_high and value == self.high)):
            return False
        return True


class Pair:
    def __init__(self, case, anchor, measure, goal, line):
        self.case = case
        self.anchor = None if anchor == "-" else anchor
        self.measure = measure
        self.goal = Goal(goal, measure, self.anchor is not None)
        self.line = line
        if self.anchor and self.case.endswith("/*") != self.anchor.endswith("/*"):
            raise TableError("case and anchor must both end in '/*' or neither")


def read_table(path):
    """The pairs of the table that opens path (before its first #include)."""
    pairs, header = [], False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                break
            if not line.startswith("// |"):
                if header:
                    break
                continue
            cells = [c.strip() for c in line[3:].strip().strip("|").split("|")]
            if not header:
                if [c.lower() for c in cells] != ["case", "anchor", "measure", "goal"]:
                    raise TableError(f"{path}:{number}: the table header is | case | anchor | measure | goal |")
                header = True
                continue
            if all(re.fullmatch(r"-+", c) for c in cells):
                continue
            if len(cells) != 4:
                raise TableError(f"{path}:{number}: a row has four cells")
            try:
                pairs.append(Pair(*cells, line=number))
            except TableError as e:
                raise TableError(f"{path}:{number}: {e}") from None
    if not header:
        raise TableError(f"{path}: no table of pairs before the first #include")
    return pairs


def check_sources(folder):
    """Checks every table: its syntax, and that each name it pairs appears in the source."""
    problems = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".cpp"):
            continue
        path = os.path.join(folder, name)
        try:
            pairs = read_table(path)
        except TableError as e:
            problems.append(str(e))
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        body = text[text.find("#include"):]
        for p in pairs:
            for n in (p.case, p.anchor):
                if n is None:
                    continue
                base = re.split(r"[/<]", n, maxsplit=1)[0]
                if not re.search(r"\b" + re.escape(base) + r"\b", body):
                    problems.append(f"{path}:{p.line}: {base} is not a benchmark of this file")
    return problems


def scaled_time(run, key):
    return run[key] * TIME_UNITS[run.get("time_unit", "ns")]


def value_of(run, measure):
    if measure == "time":
        return scaled_time(run, "real_time")
    if measure == "cpu":
        return scaled_time(run, "cpu_time")
    if measure == "rate":
        for key in ("bytes_per_second", "items_per_second"):
            if key in run:
                return run[key]
        return None
    value = run.get(measure)
    scale = counter_time_scale(measure)
    return value * scale if value is not None and scale else value


def collect(results):
    """Runs by name: the median aggregate when repetitions were made, else the
    runs; and the names of every run reported, failed ones included."""
    medians, runs, reported = {}, {}, {}
    for run in results.get("benchmarks", []):
        name = run.get("run_name", run["name"])
        reported[name] = True
        if run.get("error_occurred"):
            continue
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                medians[name] = run
        else:
            runs.setdefault(name, []).append(run)
    return medians, runs, reported


def lookup(name, measure, medians, runs):
    if name in medians:
        return value_of(medians[name], measure)
    values = [v for v in (value_of(r, measure) for r in runs.get(name, [])) if v is not None]
    return statistics.median(values) if values else None


def expand(pair, names):
    """(case, anchor) names of the pair's rows among the names reported: a
    family pairs each run with the anchor's run of the same arguments, and
    arguments the anchor family was not run with are left out."""
    if not pair.case.endswith("/*"):
        return [(pair.case, pair.anchor)]
    stem = pair.case[:-2]
    rows = []
    for n in names:
        if n.startswith(stem + "/"):
            anchor = pair.anchor[:-2] + n[len(stem):] if pair.anchor else None
            if anchor is None or anchor in names:
                rows.append((n, anchor))
    return rows or [(pair.case, pair.anchor)]


def show(value, measure):
    if value is None:
        return "-"
    if is_time(measure):
        for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
            if value >= scale:
                return f"{value / scale:.3g} {unit}"
        return f"{value:.3g} ns"
    if measure == "rate":
        for unit, scale in (("G/s", 1e9), ("M/s", 1e6), ("k/s", 1e3)):
            if value >= scale:
                return f"{value / scale:.3g} {unit}"
        return f"{value:.3g} /s"
    return f"{value:.4g}"


def ratio_of(ours, anchor, measure):
    if ours is None or anchor is None or ours == 0 or anchor == 0:
        return None
    return anchor / ours if measure == "rate" else ours / anchor


def report_rows(program, pairs, results):
    medians, runs, reported = collect(results)
    rows = []
    for pair in pairs:
        for case, anchor in expand(pair, reported):
            ours = lookup(case, pair.measure, medians, runs)
            theirs = lookup(anchor, pair.measure, medians, runs) if anchor else None
            ratio = ratio_of(ours, theirs, pair.measure)
            judged = ratio if anchor else ours
            if ours is None or (anchor and theirs is None):
                status = "not run"
            elif not pair.goal.applies():
                status = ""
            else:
                status = "met" if judged is not None and pair.goal.met(judged) else "MISSED"
            rows.append([program, case, show(ours, pair.measure), anchor or "-",
                         show(theirs, pair.measure), f"{ratio:.2f}x" if ratio is not None else "-",
                         pair.goal.text, status])
    return rows


def print_table(rows):
    head = ["program", "case", "ours", "anchor", "anchor's", "ratio", "goal", ""]
    widths = [max(len(str(r[i])) for r in [head] + rows) for i in range(len(head))]
    for r in [head] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sources", help="folder of the benchmark sources")
    parser.add_argument("--check", metavar="FOLDER", help="check every table in FOLDER and exit")
    parser.add_argument("results", nargs="*", help="Google Benchmark JSON files, one per program")
    args = parser.parse_args(argv)
    if args.check:
        problems = check_sources(args.check)
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    if not args.sources:
        parser.error("--sources is needed with result files")
    rows, failed = [], False
    for path in args.results:
        program = os.path.splitext(os.path.basename(path))[0]
        try:
            with open(path, encoding="utf-8") as f:
                results = json.load(f)
            pairs = read_table(os.path.join(args.sources, program + ".cpp"))
        except (OSError, ValueError, TableError) as e:
            print(f"{program}: {e}", file=sys.stderr)
            failed = True
            continue
        rows += report_rows(program, pairs, results)
    print_table(rows)
    missed = sum(1 for r in rows if r[-1] == "MISSED")
    print(f"\n{len(rows)} rows, {missed} goals missed (ratio: ours / anchor for times, anchor / ours for rates)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
