#!/usr/bin/env python3
"""Tapes made by one vorlenka command with -r load and run by themselves on a
Spectrum: Fuse as a 48K machine with the OpenSE BASIC ROM, the ROM's own
loader reading the tape signal (no traps). Each tape is played as it is made,
after LOAD "" typed at the keyboard; the probe's results are read through
Fuse's debugger.

  fuse_run_test.py VORLENKA

Exit status: 0 every tape ran, 1 not, 77 skipped (no Fuse or ROM; under
CI=true that is a failure, since CI installs both).
"""

import os
import subprocess
import sys
import tempfile

from fuse_harness import (debugger_script, find_fuse, probe_faults, report, run_fuse,
                          skipped_status)

# The probe runs wherever it is loaded: it sets the border to green, stores
# MARK (the address it was called at, patched in per tape) at 36864 and loops.
#
#   +0  3E 04        LD A,4
#   +2  D3 FE        OUT (254),A
#   +4  21 lo hi     LD HL,MARK
#   +7  22 00 90     LD (36864),HL
#   +10 18 FE        loop: JR loop
LOOP_OFFSET = 10
FILLER = b"\xc9" * 16  # RET: code called here goes back to BASIC, and the probe never runs

LAST_FRAME = 9000  # a 16K item takes about 5000 frames to load


def probe(mark):
    return bytes([0x3E, 0x04, 0xD3, 0xFE, 0x21, mark & 0xFF, mark >> 8, 0x22, 0x00, 0x90,
                  0x18, 0xFE])


# name, the files of the scratch directory, the commands that make t.tap, the run address
CASES = [
    ("code at 32768", {"p.bin": probe(32768)}, [["p.bin", "t.tap", "-a32768", "-r"]], 32768),
    ("a run address past some filler", {"p.bin": FILLER + probe(32784)},
     [["p.bin", "t.tap", "-a32768", "-r32784"]], 32784),
    ("-r in &H..& form", {"p.bin": FILLER + probe(32784)},
     [["p.bin", "t.tap", "-r&H8010&", "-a32768"]], 32784),
    ("16384 bytes at 49152", {"p.bin": (probe(49152) + bytes(16384))[:16384]},
     [["p.bin", "t.tap", "-a49152", "-r"]], 49152),
    ("code at 24000", {"p.bin": probe(24000)}, [["p.bin", "t.tap", "-a24000", "-r"]], 24000),
    ("-r with -e after an earlier CODE item", {"p.bin": probe(32768), "d.bin": FILLER},
     [["d.bin", "t.tap", "-a40000"], ["p.bin", "t.tap", "-a32768", "-r", "-e"]], 32768),
    ("-r with -p of a CODE tape", {"p.bin": probe(32768), "d.bin": FILLER},
     [["d.bin", "d.tap", "-a40000"], ["p.bin", "t.tap", "-a32768", "-r", "-pd.tap"]], 32768),
]


def play(fuse, tape, scratch, loop):
    played = run_fuse(fuse, tape, scratch, debugger_script(loop, LAST_FRAME, []), 120, 3)
    return [played] if isinstance(played, str) else (played[1], played[0])


def faults(vorlenka, fuse, case):
    name, files, commands, run = case
    with tempfile.TemporaryDirectory() as scratch:
        for file, data in files.items():
            with open(os.path.join(scratch, file), "wb") as f:
                f.write(data)
        for arguments in commands:
            made = subprocess.run([vorlenka] + arguments, cwd=scratch, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=60)
            if made.returncode != 0:
                return [f"vorlenka {' '.join(arguments)} ended with {made.returncode}:\n"
                        f"{made.stdout}"]
        played = play(fuse, os.path.join(scratch, "t.tap"), scratch, run + LOOP_OFFSET)
    if isinstance(played, list):
        return played
    (border, low, high), reached = played
    return probe_faults(reached, border, low, high, run, run + LOOP_OFFSET, LAST_FRAME)


def main():
    vorlenka = os.path.abspath(sys.argv[1])
    fuse = find_fuse()
    if not fuse:
        return skipped_status()
    return report([(case[0], lambda c=case: faults(vorlenka, fuse, c), f"loaded and ran at {case[3]}")
                   for case in CASES])


if __name__ == "__main__":
    sys.exit(main())
