#!/usr/bin/env python3
"""scripts/suite-report on small records of a ctest run: the counts per
required suite, the skip reasons, and the failure when a required suite
passed no case."""
import contextlib
import importlib.machinery
import io
import json
import sys
import tempfile
import types
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "suite-report"
loader = importlib.machinery.SourceFileLoader("suite_report", str(SCRIPT))
# Loaded as a module of its own, under its name (the script has no .py ending).
suite_report = types.ModuleType(loader.name)
suite_report.__file__ = str(SCRIPT)
sys.modules[loader.name] = suite_report
loader.exec_module(suite_report)

PARAMETER = "Rows/SplitTest.Splits/empty  # GetParam() = empty"


def listing(*tests):
    """ctest --show-only=json-v1 for (name, labels) pairs."""
    return json.dumps({"kind": "ctestInfo", "tests": [
        {"name": name, "properties": [{"name": "LABELS", "value": labels}] if labels else []}
        for name, labels in tests]})


def junit(*cases):
    """ctest's JUnit file for (name, outcome) pairs."""
    body = {
        "passed": '<testcase name="{0}" status="run"/>',
        "failed": '<testcase name="{0}" status="fail"><failure message="Failed"/></testcase>',
        "skipped": '<testcase name="{0}" status="notrun"><skipped message="x"/></testcase>',
    }
    return "<testsuite>" + "".join(body[outcome].format(name) for name, outcome in cases) + \
        "</testsuite>"


GTEST_XML = """<testsuites><testsuite name="Rows/SplitTest">
<testcase name="Splits/empty" result="skipped"><skipped message="x.cpp:3&#x0A;needs code page 932"/>
</testcase></testsuite></testsuites>"""


class SuiteReportTest(unittest.TestCase):
    def run_report(self, tests, results, gtest_xml=None):
        with tempfile.TemporaryDirectory() as folder:
            Path(folder, "tests.json").write_text(tests, encoding="utf-8")
            Path(folder, "junit.xml").write_text(results, encoding="utf-8")
            xml_folder = Path(folder, "gtest")
            xml_folder.mkdir()
            if gtest_xml:
                Path(xml_folder, "case-1.xml").write_text(gtest_xml, encoding="utf-8")
            out, err = io.StringIO(), io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = suite_report.report(Path(folder, "tests.json"), Path(folder, "junit.xml"),
                                             xml_folder)
            return status, out.getvalue(), err.getvalue()

    def test_outcomes(self):
        tests = listing(("FetchTest.A", ["required:FetchTest"]), ("FetchTest.B", ["required:FetchTest"]),
                        (PARAMETER, ["required:SplitTest"]), ("Other.C", []))
        cases = [
            ("every required suite passed a case",
             [("FetchTest.A", "passed"), ("FetchTest.B", "failed"), (PARAMETER, "passed"),
              ("Other.C", "failed")], 0, []),
            ("a required suite whose only case was skipped",
             [("FetchTest.A", "passed"), (PARAMETER, "skipped")], 1, ["SplitTest"]),
            ("a required suite whose cases all failed",
             [("FetchTest.A", "failed"), ("FetchTest.B", "failed"), (PARAMETER, "passed")], 1,
             ["FetchTest"]),
            ("a run that ran nothing", [], 1, ["FetchTest", "SplitTest"]),
        ]
        tests_with_known_failure = listing(
            ("FetchTest.A", ["known-failure", "required:FetchTest"]),
            (PARAMETER, ["required:SplitTest"]))
        with self.subTest("a known failure that failed as expected shows no suite at work"):
            status, out, err = self.run_report(
                tests_with_known_failure, junit(("FetchTest.A", "passed"), (PARAMETER, "passed")))
            self.assertEqual(status, 1)
            self.assertIn("required suite FetchTest passed", err)
            self.assertRegex(out, r"FetchTest +0 passed, 0 skipped, 0 failed, 1 known failures")
        for name, results, expected_status, missing in cases:
            with self.subTest(name):
                status, out, err = self.run_report(tests, junit(*results))
                self.assertEqual(status, expected_status)
                for suite in missing:
                    self.assertIn(f"required suite {suite} passed", err)
                self.assertEqual(err.count("passed"), len(missing))

    def test_counts_and_the_skip_reason(self):
        tests = listing(("FetchTest.A", ["required:FetchTest"]), ("FetchTest.B", ["required:FetchTest"]),
                        (PARAMETER, ["required:SplitTest"]))
        status, out, _ = self.run_report(
            tests, junit(("FetchTest.A", "passed"), ("FetchTest.B", "skipped"), (PARAMETER, "skipped")),
            GTEST_XML)
        self.assertEqual(status, 1)
        self.assertRegex(out, r"FetchTest +1 passed, 1 skipped, 0 failed")
        self.assertIn(f"{PARAMETER}: needs code page 932", out)
        self.assertIn("FetchTest.B: (no reason recorded)", out)

    def test_a_missing_junit_file_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                status = suite_report.report(Path(folder, "t.json"), Path(folder, "none.xml"))
            self.assertEqual(status, 1)
            self.assertIn("did not finish", err.getvalue())


if __name__ == "__main__":
    unittest.main()
