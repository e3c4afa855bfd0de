#!/usr/bin/env python3
"""Lists what a CTest run skipped, from its JUnit file, and fails on a skip nobody allowed.

A skipped test exits like a passed one (QSKIP exits 0; CTest reads 77 as "skipped" but counts the
run green), so a machine that lacks what a test needs would otherwise pass it without running it.
Skips are read two ways: CTest entries whose status is skipped or not run, and QtTest's
"SKIP   : Class::function(row) reason" lines in each entry's output.

Usage: check_skips.py <junit.xml> <allowed.txt> [--fail]
  allowed.txt: one skip per line, "<ctest entry>" or "<ctest entry>:<function>", then "#" and why.
  --fail: exit 1 when a skip is not on the list (the CI run passes it); otherwise only report.
"""

import re
import sys
import xml.etree.ElementTree as ET

QT_SKIP = re.compile(r"^SKIP\s*:\s*\w+::(\w+)\(([^)]*)\)\s*(.*)$")


def allowed_skips(path):
    allowed = {}
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            entry, _, why = line.partition("#")
            entry = entry.strip()
            if not entry:
                continue
            if not why.strip():
                raise SystemExit(f"{path}: '{entry}' says not why it may skip")
            allowed[entry] = why.strip()
    return allowed


def skips_in(junit):
    found = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name", "")
        status = case.get("status", "")
        output = case.findtext("system-out") or ""
        if status in ("skipped", "notrun", "disabled") or case.find("skipped") is not None:
            found.append((name, None, "the whole entry: " + (output.strip().splitlines() or ["(no output)"])[-1]))
            continue
        for line in output.splitlines():
            match = QT_SKIP.match(line.strip())
            if match:
                found.append((name, match.group(1), line.strip()))
    return found


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    fail = "--fail" in sys.argv[3:]
    allowed = allowed_skips(sys.argv[2])
    unallowed = []
    for entry, function, text in skips_in(sys.argv[1]):
        keys = [entry] + ([f"{entry}:{function}"] if function else [])
        ok = any(key in allowed for key in keys)
        print(f"{'skipped (allowed)' if ok else 'SKIPPED, NOT ALLOWED'}: {entry}"
              f"{':' + function if function else ''}: {text}")
        if not ok:
            unallowed.append(entry)
    if unallowed and fail:
        print(f"{len(unallowed)} skip(s) not on {sys.argv[2]}: in CI a skipped test is a failed one")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
