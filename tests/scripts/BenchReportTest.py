"""The benchmark report: tables read from sources, pairs matched, ratios and goals judged."""

import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import bench_report as report  # noqa: E402


def run(name, real_ns, **extra):
    r = {"name": name, "run_name": name, "run_type": "iteration", "real_time": real_ns,
         "cpu_time": real_ns, "time_unit": "ns"}
    r.update(extra)
    return r


def source(folder, name, rows, body="BM_A BM_B BM_C BM_D BM_Fam BM_Anc BM_Rep"):
    lines = ["// What the program measures.", "//", "// | case | anchor | measure | goal |"]
    lines += ["// | " + " | ".join(r) + " |" for r in rows]
    path = os.path.join(folder, name + ".cpp")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n\n#include <benchmark/benchmark.h>\n// " + body + "\n")
    return path


class BenchReportTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def rows(self, table, benchmarks):
        source(self.folder, "p_bench", table)
        pairs = report.read_table(os.path.join(self.folder, "p_bench.cpp"))
        return report.report_rows("p_bench", pairs, {"benchmarks": benchmarks})

    def test_ratios_read_the_same_way_for_times_and_rates(self):
        # (measure, ours, anchor, goal, ratio, status): above 1 always means ours is slower.
        cases = [
            ("time", {"real_time": 200}, {"real_time": 100}, "<= 1.5", "2.00x", "MISSED"),
            ("time", {"real_time": 120}, {"real_time": 100}, "<= 1.5", "1.20x", "met"),
            ("cpu", {"cpu_time": 90}, {"cpu_time": 100}, "<= 1", "0.90x", "met"),
            ("rate", {"bytes_per_second": 100.0}, {"bytes_per_second": 400.0}, "<= 2", "4.00x", "MISSED"),
            ("rate", {"items_per_second": 400.0}, {"items_per_second": 300.0}, "<= 1", "0.75x", "met"),
            ("time", {"real_time": 300}, {"real_time": 100}, "-", "3.00x", ""),
        ]
        for measure, ours, anchor, goal, ratio, status in cases:
            with self.subTest(measure=measure, goal=goal):
                a, b = run("BM_A", 1), run("BM_B", 1)
                a.update(ours)
                b.update(anchor)
                (row,) = self.rows([("BM_A", "BM_B", measure, goal)], [a, b])
                self.assertEqual(row[5], ratio)
                self.assertEqual(row[7], status)

    def test_goals_on_ours_alone_take_units(self):
        cases = [
            ("time", "< 50 us", run("BM_A", 40000), "met"),
            ("time", "< 50 us", run("BM_A", 50000), "MISSED"),
            ("time", "< 5 ms", run("BM_A", 2.5, time_unit="ms"), "met"),
            ("rate", ">= 300 MB/s", run("BM_A", 1, bytes_per_second=2e8), "MISSED"),
            ("rate", ">= 1 M/s", run("BM_A", 1, items_per_second=2e6), "met"),
            ("share", "0.9..1.0", run("BM_A", 1, share=1.05), "MISSED"),
            ("share", "0.9..1.0", run("BM_A", 1, share=0.95), "met"),
            ("copies", "<= 0", run("BM_A", 1, copies=0), "met"),
        ]
        for measure, goal, ours, status in cases:
            with self.subTest(goal=goal):
                (row,) = self.rows([("BM_A", "-", measure, goal)], [ours])
                self.assertEqual(row[7], status)

    def test_families_pair_by_arguments_and_leave_out_what_the_anchor_lacks(self):
        runs = [run("BM_Fam/16", 20), run("BM_Fam/32", 30), run("BM_Fam/64", 80),
                run("BM_Anc/16", 10), run("BM_Anc/64", 40)]
        rows = self.rows([("BM_Fam/*", "BM_Anc/*", "time", "<= 2")], runs)
        self.assertEqual([(r[1], r[3], r[5], r[7]) for r in rows],
                         [("BM_Fam/16", "BM_Anc/16", "2.00x", "met"), ("BM_Fam/64", "BM_Anc/64", "2.00x", "met")])

    def test_a_failed_or_missing_side_is_not_run_and_never_met(self):
        failed = run("BM_B", 10, error_occurred=True, error_message="no display")
        rows = self.rows([("BM_A", "BM_B", "time", "<= 1"), ("BM_C", "-", "time", "< 1 s"),
                          ("BM_D", "BM_B", "rate", "<= 1")], [run("BM_A", 5), failed, run("BM_D", 5)])
        self.assertEqual([r[7] for r in rows], ["not run", "not run", "not run"])

    def test_repetitions_are_read_at_their_median(self):
        median = run("BM_Rep", 30, run_type="aggregate", aggregate_name="median")
        mean = run("BM_Rep", 99, run_type="aggregate", aggregate_name="mean")
        median["name"], mean["name"] = "BM_Rep_median", "BM_Rep_mean"
        (row,) = self.rows([("BM_Rep", "-", "time", "< 40 ns")], [mean, median])
        self.assertEqual((row[2], row[7]), ("30 ns", "met"))
        (row,) = self.rows([("BM_Rep", "-", "time", "< 40 ns")], [run("BM_Rep", v) for v in (10, 35, 90)])
        self.assertEqual((row[2], row[7]), ("35 ns", "met"))

    def test_malformed_tables_are_refused(self):
        cases = [
            [("BM_A/*", "BM_B", "time", "<= 1")],
            [("BM_A", "BM_B", "time", "about 1")],
            [("BM_A", "BM_B", "time", "<= 1 ms")],
            [("BM_A", "-", "time", "< 5 parsecs")],
            [("BM_A", "BM_B", "time")],
        ]
        for table in cases:
            with self.subTest(table=table):
                source(self.folder, "p_bench", table)
                with self.assertRaises(report.TableError):
                    report.read_table(os.path.join(self.folder, "p_bench.cpp"))
        with open(os.path.join(self.folder, "p_bench.cpp"), "w") as f:
            f.write("// No table here.\n#include <cstdio>\n// | case | anchor | measure | goal |\n")
        with self.assertRaises(report.TableError):
            report.read_table(os.path.join(self.folder, "p_bench.cpp"))

    def test_the_check_finds_names_the_source_does_not_have(self):
        source(self.folder, "a_bench", [("BM_A", "BM_Typo", "time", "-")], body="BM_A")
        source(self.folder, "b_bench", [("BM_A/*", "BM_B/*", "time", "<= 2")], body="BM_A BM_B")
        problems = report.check_sources(self.folder)
        self.assertEqual(len(problems), 1)
        self.assertIn("BM_Typo", problems[0])

    def test_the_report_prints_one_table_over_all_programs(self):
        source(self.folder, "one_bench", [("BM_A", "BM_B", "time", "<= 1")])
        source(self.folder, "two_bench", [("BM_C", "-", "time", "< 1 us")])
        files = []
        for name, runs in (("one_bench", [run("BM_A", 300), run("BM_B", 100)]), ("two_bench", [run("BM_C", 20)])):
            files.append(os.path.join(self.folder, name + ".json"))
            with open(files[-1], "w") as f:
                json.dump({"context": {}, "benchmarks": runs}, f)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = report.main(["--sources", self.folder] + files)
        self.assertEqual(status, 0)
        lines = out.getvalue().splitlines()
        self.assertTrue(lines[0].startswith("program"))
        self.assertRegex(lines[1], r"^one_bench\s+BM_A\s+300 ns\s+BM_B\s+100 ns\s+3\.00x\s+<= 1\s+MISSED$")
        self.assertRegex(lines[2], r"^two_bench\s+BM_C\s+20 ns\s+-\s+-\s+-\s+< 1 us\s+met$")
        self.assertIn("2 rows, 1 goals missed", out.getvalue())

    def test_every_benchmark_of_the_tree_opens_with_a_sound_table(self):
        self.assertEqual(report.check_sources(os.path.join(ROOT, "bench")), [])


if __name__ == "__main__":
    unittest.main()
