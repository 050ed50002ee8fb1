#!/usr/bin/env python3
"""Tapes made from a tape description by one vorlenka -t command load and
run on a Spectrum: Fuse with the OpenSE BASIC ROM, the ROM's own loader
reading the tape signal (no traps), LOAD "" typed at the keyboard and memory
read through Fuse's debugger once the probe runs. A 48K tape with a screen
and two code items, and a 128K tape with two banks and the main code; tzxlist
(libspectrum) first lists every block of each with a checksum that passes.
On the 128K machine memory is paged from BANKM as 128 BASIC pages it (see
fuse_harness.debugger_script), so a loader that pages a bank by an OUT alone
fails.

  fuse_description_test.py VORLENKA EXAMPLES

EXAMPLES is the examples folder, whose two descriptions (game48.txt and
game128.txt) must make tapes that tzxlist lists whole as well.

Exit status: 0 every tape ran as it should, 1 not, 77 skipped (no Fuse or
ROM; under CI=true that is a failure, since CI installs both).
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from fuse_harness import (GREEN, MEMORY_PORT, RESULT, debugger_script, find_fuse, report,
                          run_fuse, skipped_status)
from fuse_run_test import LOOP_OFFSET, probe

LAST_FRAME = 12000  # a screen, 16K and 8K items take about 2200, 5000 and 2600 frames
SCREEN, SCREEN_LENGTH = 16384, 6912
SCREEN_OUTPUT = 23739  # the low byte of the upper screen's output routine, 244 in both ROMs
BANK, ROM_48 = 49152, 16

RANDOM = random.Random(29)


def random_bytes(length):
    return bytes(RANDOM.randrange(256) for _ in range(length))


def sample(start, length, step):
    return list(range(start, start + length, step))


SCREEN_FILE = random_bytes(SCREEN_LENGTH)
LEVEL_FILE = random_bytes(3000)  # the second code item, at 40000
BANK_1_FILE = random_bytes(16384)
BANK_3_FILE = random_bytes(8000)

GAME_48 = """# A 48K game: a loading screen and two code items
loader name game
screen title.scr
code main.bin 0x8000        # runs here: the first code item
code level.bin 40000 name "level one"
"""
GAME_128 = """# A 128K game: two banks, then the main code
loader name game128
bank 1 bank1.bin
bank 3 bank3.bin name music
code main.bin 32768
"""


def make_tape(vorlenka, scratch, description, files):
    for name, data in {**files, "game.txt": description.encode()}.items():
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(data)
    made = subprocess.run([vorlenka, "game.txt", "game.tap", "-t", "-q"], cwd=scratch,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        return f"vorlenka -t ended with {made.returncode}:\n{made.stderr}"
    return None


def listing_faults(scratch, blocks, tape="game.tap"):
    """tzxlist lists every block, each with a checksum that passes."""
    listed = subprocess.run(["tzxlist", os.path.join(scratch, tape)], capture_output=True,
                            text=True, timeout=60)
    checksums = re.findall(r"Checksum: 0x[0-9a-f]{2} \((\w+)\)", listed.stdout)
    if listed.returncode != 0 or checksums != ["PASS"] * blocks:
        return [f"tzxlist (status {listed.returncode}) shows the checksums {checksums}, not "
                f"{blocks} that pass:\n{listed.stdout}{listed.stderr}"]
    return []


def probe_faults(played, run):
    if isinstance(played, str):
        return [played], []
    reached, (border, low, high, *dumped) = played
    found = []
    if not reached:
        found.append(f"the probe's loop at {run + LOOP_OFFSET} was not reached by frame "
                     f"{LAST_FRAME}")
    if low | high << 8 != run:
        found.append(f"the mark at {RESULT} is {low | high << 8}, not {run}")
    if border & 7 != GREEN:
        found.append(f"the border is {border & 7}, not {GREEN}")
    return found, dumped


def differences(what, addresses, values, data, start):
    wrong = [a for a, v in zip(addresses, values) if v != data[a - start]][:8]
    return [f"{what} differs from its file at {wrong}"] if wrong else []


def play(fuse, scratch, dump, machine):
    values = sum(1 for item in dump if not isinstance(item, str))
    script = debugger_script(32768 + LOOP_OFFSET, LAST_FRAME, dump, bankm=machine == "128")
    return run_fuse(fuse, os.path.join(scratch, "game.tap"), scratch, script, 240, 3 + values,
                    machine)


def game_48_faults(vorlenka, fuse, machine):
    screen = sorted(set(sample(SCREEN, 2048, 1) + sample(SCREEN, SCREEN_LENGTH, 7)))
    level = sample(40000, len(LEVEL_FILE), 3)
    with tempfile.TemporaryDirectory() as scratch:
        made = make_tape(vorlenka, scratch, GAME_48, {
            "title.scr": SCREEN_FILE, "main.bin": probe(32768), "level.bin": LEVEL_FILE})
        if made:
            return [made]
        found = listing_faults(scratch, 8)
        played = play(fuse, scratch, [SCREEN_OUTPUT, *screen, *level], machine)
    faults, dumped = probe_faults(played, 32768)
    found += faults
    if dumped:
        if dumped[0] != 244:
            found.append(f"{SCREEN_OUTPUT} holds {dumped[0]}, not 244")
        found += differences("the screen", screen, dumped[1:1 + len(screen)], SCREEN_FILE, SCREEN)
        found += differences("the level", level, dumped[1 + len(screen):], LEVEL_FILE, 40000)
    return found


def game_128_faults(vorlenka, fuse):
    bank_1 = sample(BANK, len(BANK_1_FILE), 61)
    bank_3 = sample(BANK, len(BANK_3_FILE), 31)
    with tempfile.TemporaryDirectory() as scratch:
        made = make_tape(vorlenka, scratch, GAME_128, {
            "bank1.bin": BANK_1_FILE, "bank3.bin": BANK_3_FILE, "main.bin": probe(32768)})
        if made:
            return [made]
        found = listing_faults(scratch, 8)
        # The loader leaves bank 0 at 49152; each bank is paged in to be read.
        played = play(fuse, scratch, [*bank_1, f"out {MEMORY_PORT} {ROM_48 + 1}", *bank_1,
                                      f"out {MEMORY_PORT} {ROM_48 + 3}", *bank_3], "128")
    faults, dumped = probe_faults(played, 32768)
    found += faults
    if dumped:
        in_bank_0 = dumped[:len(bank_1)]
        in_bank_1 = dumped[len(bank_1):2 * len(bank_1)]
        in_bank_3 = dumped[2 * len(bank_1):]
        found += differences("page 1", bank_1, in_bank_1, BANK_1_FILE, BANK)
        found += differences("page 3", bank_3, in_bank_3, BANK_3_FILE, BANK)
        if not differences("page 0", bank_1, in_bank_0, BANK_1_FILE, BANK):
            found.append("page 0 holds bank 1's file too: it was not paged")
    return found


def example_faults(vorlenka, examples, description):
    """A shipped description makes a tape of a loader and three items."""
    with tempfile.TemporaryDirectory() as scratch:
        made = subprocess.run([vorlenka, os.path.join(examples, description),
                               os.path.join(scratch, "example.tap"), "-t", "-q"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if made.returncode != 0:
            return [f"vorlenka {description} -t ended with {made.returncode}:\n{made.stderr}"]
        return listing_faults(scratch, 8, "example.tap")


def main():
    vorlenka, examples = os.path.abspath(sys.argv[1]), sys.argv[2]
    fuse = find_fuse()
    if not fuse or not shutil.which("tzxlist"):
        if fuse:
            print(("FAILED" if os.environ.get("CI") == "true" else "SKIPPED") +
                  ": no tzxlist (Debian fuse-emulator-utils)")
        return skipped_status()
    passed = "listed, loaded and ran, memory as the files"
    return report([
        ("the 48K description, 48K", lambda: game_48_faults(vorlenka, fuse, "48"), passed),
        ("the 48K description, 128K", lambda: game_48_faults(vorlenka, fuse, "128"), passed),
        ("the 128K description with two banks, 128K", lambda: game_128_faults(vorlenka, fuse),
         passed),
        *[(f"examples/{d}", lambda d=d: example_faults(vorlenka, examples, d), "listed whole")
          for d in ("game48.txt", "game128.txt")],
    ])


if __name__ == "__main__":
    sys.exit(main())
