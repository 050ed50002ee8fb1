#!/usr/bin/env python3
"""Runs the process-level tests of a build tree once more, against a second binary.

A process-level test either names the program on its command line (a script given the path
of the built vorlenka) or is a test program that runs vorlenka itself and takes the path from
VORLENKA_PROGRAM in its environment. This script reads the tree's tests from ctest, keeps
those, writes them into a scratch test tree with the second binary's path in the place of the
built one and in VORLENKA_PROGRAM, and runs that tree with ctest. Its status is ctest's; a
missing second binary skips (77), or fails under CI=true.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

SKIPPED = 77
THIS_SCRIPT = os.path.realpath(__file__)


def bracket(text):
    """text as one CMake bracket argument, whatever it holds."""
    fence = "="
    while f"]{fence}]" in text:
        fence += "="
    return f"[{fence}[{text}]{fence}]"


def runs_the_program(test, programs, runners):
    command = test.get("command") or []
    if not command or any(os.path.realpath(word) == THIS_SCRIPT for word in command):
        return False
    return command[0] in runners or any(word in programs for word in command)


def property_value(value):
    if isinstance(value, bool):
        return "ON" if value else "OFF"
    if isinstance(value, list):
        return ";".join(str(item) for item in value)
    return str(value)


def test_file(tests, programs, second):
    lines = []
    for test in tests:
        command = [second if word in programs else word for word in test["command"]]
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        environment = [entry for entry in properties.get("ENVIRONMENT", [])
                       if not entry.startswith("VORLENKA_PROGRAM=")]
        properties["ENVIRONMENT"] = environment + [f"VORLENKA_PROGRAM={second}"]
        lines.append(f"add_test({bracket(test['name'])} "
                     + " ".join(bracket(word) for word in command) + ")")
        settings = " ".join(f"{name} {bracket(property_value(value))}"
                            for name, value in properties.items())
        lines.append(f"set_tests_properties({bracket(test['name'])} PROPERTIES {settings})")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--tree", required=True, help="the build tree whose tests run")
    parser.add_argument("--second", required=True, help="the binary they run against")
    parser.add_argument("--program", action="append", default=[],
                        help="a built program the tests name, replaced by the second binary")
    parser.add_argument("--runner", action="append", default=[],
                        help="a test program that runs vorlenka itself")
    parser.add_argument("--jobs", default=os.environ.get("VORLENKA_SECOND_JOBS", "4"))
    options = parser.parse_args()

    if not os.access(options.second, os.X_OK):
        print(f"SKIPPED: no second binary {options.second}; build it first"
              " (cmake --preset release && cmake --build --preset release)")
        return 1 if os.environ.get("CI") == "true" else SKIPPED

    listed = subprocess.run([options.ctest, "--test-dir", options.tree,
                             "--show-only=json-v1"], check=True, capture_output=True)
    tests = [test for test in json.loads(listed.stdout)["tests"]
             if runs_the_program(test, set(options.program), set(options.runner))]
    if not tests:
        print(f"FAILED: no test in {options.tree} runs {options.program} or {options.runner}")
        return 1
    print(f"{len(tests)} tests against {options.second}:")
    with tempfile.TemporaryDirectory(prefix="vorlenka-second-") as tree:
        with open(os.path.join(tree, "CTestTestfile.cmake"), "w", encoding="utf-8") as out:
            out.write(test_file(tests, set(options.program), options.second))
        return subprocess.run([options.ctest, "--test-dir", tree, "--output-on-failure",
                               "--no-tests=error", "-j", options.jobs]).returncode


if __name__ == "__main__":
    sys.exit(main())
