#!/usr/bin/env python3
"""Fails when any test of a CTest run did not run: skipped or disabled.

CTest counts a GoogleTest test that skipped itself (a missing recording, no
root, no server) as passed, so a machine that lacks what a test needs would
go green having checked nothing. Reads the JUnit report that `ctest
--output-junit` wrote and names each test that did not run, with its reason.
"""

import sys
import xml.etree.ElementTree as ET


def reason(case):
    """The test's own words for its skip: the lines after GoogleTest's "Skipped"."""
    out = case.findtext("system-out") or ""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                said.append(following.strip())
            return " ".join(s for s in said if s) or "no reason given"
    return case.get("status", "")


def main():
    if len(sys.argv) != 2:
        print("usage: no-skipped-tests.py <ctest JUnit report>", file=sys.stderr)
        return 2
    report = sys.argv[1]
    try:
        cases = ET.parse(report).getroot().iter("testcase")
    except (OSError, ET.ParseError) as e:
        print(f"{report}: cannot read the test report: {e}", file=sys.stderr)
        return 1
    total = 0
    not_run = []
    for case in cases:
        total += 1
        if case.get("status") in ("notrun", "disabled"):
            not_run.append((case.get("name"), reason(case)))
    if total == 0:
        print(f"{report}: the report holds no tests", file=sys.stderr)
        return 1
    if not_run:
        print(f"{len(not_run)} of {total} tests did not run ({report}):", file=sys.stderr)
        for name, why in not_run:
            print(f"  {name}: {why}", file=sys.stderr)
        return 1
    print(f"All {total} tests ran ({report}).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
