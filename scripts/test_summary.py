#!/usr/bin/env python3
"""Prints how many tests ran and which were skipped, from one or more of CTest's JUnit reports
(the main build's and the sanitizer build's)."""
import sys
import xml.etree.ElementTree as ET

cases = [case for report in sys.argv[1:] for case in ET.parse(report).getroot().iter("testcase")]
ran, skipped, failed = [], [], []
for case in cases:
    name = case.get("name", "?")
    status = case.get("status", "run")
    if case.find("skipped") is not None or status in ("notrun", "disabled"):
        skipped.append(name)
    elif case.find("failure") is not None or status == "fail":
        failed.append(name)
        ran.append(name)
    else:
        ran.append(name)
for name in skipped:
    print(f"  skipped: {name}")
for name in failed:
    print(f"  failed: {name}")
# Last, in the plain form a reader (or a script) finds without reading the table above.
print(f"tests: {len(ran) - len(failed)} passed, {len(failed)} failed, {len(skipped)} skipped")
