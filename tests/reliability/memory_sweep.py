#!/usr/bin/env python3
"""The program under address-space limits (prlimit --as), from too small for it to start to
enough for the run, with a few words and with many.

Usage: memory_sweep.py <vorlenka binary> <the same without sanitizers> [quiet]

A run that starts either succeeds, the tape complete, or ends with the fatal report
"Out of memory" and status 2, the output as it was; in both cases nothing goes to standard
error. With quiet, the runs are given -q: then nothing goes to standard output, and the
report is the line "vorlenka: Out of memory" on standard error. A run that never started is one in which the program made none of its own system
calls: the limit left no room to load it, which is out of its reach. The sanitizers reserve
more address space than any of these limits, so the sweep runs the build without them.

Exit status 77 (skipped) without prlimit or strace, unless CI=true.
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

from reliability_support import (BORDER_CODE, LONG, Scratch, child_setup, environment,
                                 fatal_report, require_tools)

OLD_TAPE = b"earlier contents\r\n\x00\xff"
# The item for border.bin -sx: the name X padded to ten characters, the default address 49152.
X_ITEM = bytes.fromhex(
    "13 00 00 03 58 20 20 20 20 20 20 20 20 20 05 00 00 c0 00 80 3e"
    "07 00 ff 3e 02 d3 fe c9 27")
LIMITS_KIB = range(1000, 4001, 100)
WORDS = (1, 2000, 10000, 20000, 40000)
OUT_OF_MEMORY = fatal_report("Out of memory")
QUIET_OUT_OF_MEMORY = b"vorlenka: Out of memory\n"
# The program's first call of its own: it looks for closed standard streams.
OWN_FIRST_CALL = re.compile(r"^fcntl\(0, F_GETFD\)", re.MULTILINE)


def ended_as_promised(result, tape, quiet):
    """How a run that started ended, when it kept the promise: "complete" or "out of
    memory"; None otherwise."""
    streams = (result.stdout, result.stderr)
    if result.returncode == 0 and tape == X_ITEM:
        if (quiet and streams == (b"", b"")) or (
                not quiet and not result.stderr and b" in module VORLENKA " not in result.stdout):
            return "complete"
    if result.returncode == 2 and tape == OLD_TAPE:
        if (quiet and streams == (b"", QUIET_OUT_OF_MEMORY)) or (
                not quiet and not result.stderr and OUT_OF_MEMORY.search(result.stdout)):
            return "out of memory"
    return None


def one_run(program, limit_kib, words, quiet):
    """How the run ended ("not started", "complete", "out of memory") and its fault, or
    None."""
    with Scratch() as scratch, tempfile.NamedTemporaryFile(mode="r", suffix=".trace") as trace:
        scratch.write("border.bin", BORDER_CODE)
        scratch.write("out.tap", OLD_TAPE)
        command = ["strace", "-qq", "-e", "trace=fcntl", "-o", trace.name, "prlimit",
                   f"--as={limit_kib * 1024}", program, "border.bin", "out.tap",
                   *(["-sx"] * words), *(["-q"] if quiet else [])]
        result = subprocess.run(command, cwd=scratch.dir, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=LONG, env=environment(traced=True),
                                preexec_fn=child_setup())
        started = OWN_FIRST_CALL.search(trace.read()) is not None
        output, tape = result.stdout, scratch.read("out.tap")
        where = f"{limit_kib} KiB, {words} words: status {result.returncode}"
        if not started:
            return "not started", (
                None if tape == OLD_TAPE else f"{where}: the output changed, yet it never ran")
        end = ended_as_promised(result, tape, quiet)
        if end is not None:
            return end, None
        return "failed", (f"{where}, {len(tape)} bytes of output, standard output "
                          f"{output[-200:]!r}, standard error {result.stderr[:200]!r}")


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["quiet"]):
        sys.exit(__doc__)
    program = os.path.realpath(sys.argv[2])
    quiet = sys.argv[3:] == ["quiet"]
    require_tools("prlimit", "strace")
    cases = [(limit, words) for limit in LIMITS_KIB for words in WORDS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 2)) as pool:
        outcomes = list(pool.map(lambda case: one_run(program, *case, quiet), cases))
    faults = [fault for _, fault in outcomes if fault is not None]
    ends = [end for end, _ in outcomes]
    print(", ".join(f"{ends.count(end)} {end}" for end in ("not started", "complete",
                                                           "out of memory", "failed")))
    if ends.count("out of memory") == 0:
        faults.append("no run ran out of memory, so the sweep shows nothing")
    for fault in faults:
        print(f"FAIL {fault}")
    print(f"{len(faults)} of {len(cases)} runs broke the promise")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
