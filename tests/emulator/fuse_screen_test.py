#!/usr/bin/env python3
"""Tapes with a loading screen, made by one vorlenka command with -l and -r,
and the 128K recipe's tape with a bank, load and run on a Spectrum: Fuse as a
48K and as a 128K machine with the OpenSE BASIC ROM, the ROM's own loader
reading the tape signal (no traps). Each tape is played as it is made, after
LOAD "" typed at the keyboard; memory is read through Fuse's debugger once
the probe runs.

  fuse_screen_test.py VORLENKA MAKE_LOADER.PY

Exit status: 0 every tape ran as it should, 1 not, 77 skipped (no Fuse or
ROM; under CI=true that is a failure, since CI installs both).
"""

import os
import random
import subprocess
import sys
import tempfile

from fuse_harness import (debugger_script, find_fuse, probe_faults, report, run_fuse,
                          skipped_status)
from fuse_run_test import FILLER, LOOP_OFFSET, probe

LAST_FRAME = 9000  # a 16K item takes about 5000 frames to load, a screen about 2200
SCREEN, SCREEN_LENGTH, ATTRIBUTES = 16384, 6912, 22528
SCREEN_OUTPUT = 23739  # the low byte of the upper screen's output routine, 244 in both ROMs
BANK, BANK_LENGTH = 49152, 16384


def sample(start, length, step):
    return list(range(start, start + length, step))


# The top third of the screen whole, where header lines would land, pixels and
# attributes; every 7th byte of the rest.
TOP_ROWS = sample(SCREEN, 2048, 1) + sample(ATTRIBUTES, 256, 1)
SCREEN_SAMPLE = sorted(set(TOP_ROWS + sample(SCREEN, SCREEN_LENGTH, 7)))
BANK_SAMPLE = sample(BANK, BANK_LENGTH, 61)

RANDOM = random.Random(23)
SCREEN_FILE = bytes(RANDOM.randrange(256) for _ in range(SCREEN_LENGTH))
BANK_FILE = bytes(RANDOM.randrange(256) for _ in range(BANK_LENGTH))


def screen_case(name, run, commands, extra_files=None):
    files = {"p.bin": probe(run), "s.scr": SCREEN_FILE, **(extra_files or {})}
    return name, files, [["vorlenka", *c] for c in commands], run


# name, the files of the scratch directory, the commands that make t.tap, the run address
SCREEN_CASES = [
    screen_case("-l -r", 32768, [["p.bin", "t.tap", "-a32768", "-ls.scr", "-r"]]),
    screen_case("-l -r with -e after an earlier CODE item", 32768,
                [["d.bin", "t.tap", "-a40000"], ["p.bin", "t.tap", "-r", "-ls.scr", "-a32768", "-e"]],
                {"d.bin": FILLER}),
    screen_case("-l -r with -p of a CODE tape", 32768,
                [["d.bin", "d.tap", "-a40000"], ["p.bin", "t.tap", "-a32768", "-r", "-pd.tap",
                                                 "-ls.scr"]],
                {"d.bin": FILLER}),
    screen_case("-l -r below the system variables, without CLEAR", 23540,
                [["p.bin", "t.tap", "-a23540", "-ls.scr", "-r"]]),
]

# The README's 128K recipe, with the probe as the main code.
BANK_CASE = ("the 128K recipe", {"p.bin": probe(32768), "bank1.bin": BANK_FILE},
             [["make_loader.py", "--bank", "1", "--code", "--name", "game", "t.tap"],
              ["vorlenka", "bank1.bin", "t.tap", "-sbank1", "-a49152", "-e"],
              ["vorlenka", "p.bin", "t.tap", "-sgame", "-a32768", "-e"]], 32768)


def make_tape(programs, scratch, files, commands):
    for file, data in files.items():
        with open(os.path.join(scratch, file), "wb") as f:
            f.write(data)
    for command in commands:
        made = subprocess.run(programs[command[0]] + command[1:], cwd=scratch,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)
        if made.returncode != 0:
            return f"{' '.join(command)} ended with {made.returncode}:\n{made.stdout}{made.stderr}"
    return None


def play(fuse, scratch, run, dump, machine, tape="t.tap"):
    """The faults of the probe's run, and the values of dump; on the 128K machine memory
    is paged from BANKM, as 128 BASIC pages it."""
    values = sum(1 for item in dump if not isinstance(item, str))
    script = debugger_script(run + LOOP_OFFSET, LAST_FRAME, dump, bankm=machine == "128")
    played = run_fuse(fuse, os.path.join(scratch, tape), scratch, script, 180, 3 + values,
                      machine)
    if isinstance(played, str):
        return [played], []
    reached, (border, low, high, *dumped) = played
    return probe_faults(reached, border, low, high, run, run + LOOP_OFFSET, LAST_FRAME), dumped


def differences(addresses, values, data, start):
    wrong = [a for a, v in zip(addresses, values) if v != data[a - start]]
    return wrong[:8]


def screen_faults(fuse, programs, case, machine, tape="t.tap"):
    _, files, commands, run = case
    with tempfile.TemporaryDirectory() as scratch:
        made = make_tape(programs, scratch, files, commands)
        if made:
            return [made]
        found, dumped = play(fuse, scratch, run, [SCREEN_OUTPUT, *SCREEN_SAMPLE], machine, tape)
    if dumped:
        output, screen = dumped[0], dumped[1:]
        if output != 244:
            found.append(f"{SCREEN_OUTPUT} holds {output}, not 244")
        wrong = differences(SCREEN_SAMPLE, screen, SCREEN_FILE, SCREEN)
        top = sum(1 for a in wrong if a in TOP_ROWS)
        if wrong:
            found.append(f"the screen differs from the file at {wrong} ({top} in the top rows)")
    return found


def bank_faults(fuse, programs):
    _, files, commands, run = BANK_CASE
    with tempfile.TemporaryDirectory() as scratch:
        made = make_tape(programs, scratch, files, commands)
        if made:
            return [made]
        # The loader leaves bank 0 at 49152; bank 1 is paged in to be read.
        found, dumped = play(fuse, scratch, run,
                             [*BANK_SAMPLE, "out 32765 17", *BANK_SAMPLE], "128")
    if dumped:
        bank_0, bank_1 = dumped[:len(BANK_SAMPLE)], dumped[len(BANK_SAMPLE):]
        wrong = differences(BANK_SAMPLE, bank_1, BANK_FILE, BANK)
        if wrong:
            found.append(f"page 1 differs from the bank's file at {wrong}")
        if not differences(BANK_SAMPLE, bank_0, BANK_FILE, BANK):
            found.append("page 0 holds the bank's file too: it was not paged")
    return found


def programs_of(argv):
    """The commands of the test's arguments: VORLENKA MAKE_LOADER.PY."""
    return {"vorlenka": [os.path.abspath(argv[1])],
            "make_loader.py": [sys.executable, os.path.abspath(argv[2])]}


def main():
    programs = programs_of(sys.argv)
    fuse = find_fuse()
    if not fuse:
        return skipped_status()
    passed = "loaded and ran, memory as the files"
    runs = [(f"{case[0]}, {machine}K", lambda c=case, m=machine: screen_faults(fuse, programs, c, m),
             passed)
            for machine in ("48", "128") for case in SCREEN_CASES]
    runs.append((f"{BANK_CASE[0]}, 128K", lambda: bank_faults(fuse, programs), passed))
    return report(runs)


if __name__ == "__main__":
    sys.exit(main())
