#!/usr/bin/env python3
"""A tape vorlenka writes loads and runs on a Spectrum: Fuse as a 48K machine
with the OpenSE BASIC ROM, the ROM's own loader reading the tape signal (no
traps). The tape is examples/loader.tap, prepended with -p, then the probe as
a CODE item. The result is read from outside through Fuse's debugger.

  fuse_load_test.py VORLENKA LOADER.TAP CASE

CASE good: the check must pass. bad-checksum (the CODE data block's checksum
byte changed) and wrong-address (the probe at 32769): the check must fail,
which shows that it can.

Exit status: 0 as expected, 1 not, 77 skipped (no Fuse or ROM; under CI=true
that is a failure, since CI installs both).
"""

import os
import shutil
import subprocess
import sys
import tempfile

from fuse_harness import GREEN, RESULT, debugger_script, find_fuse, run_fuse, skipped_status

# The probe sums its own 31 bytes into DE, stores DE at 36864, sets the border
# to green and loops. Assembled at 32768 (addresses are absolute, so the sum
# and the loop's address come out right only there):
#
#   8000 21 00 80     start: LD HL,start
#   8003 01 1F 00            LD BC,31
#   8006 11 00 00            LD DE,0
#   8009 7B           sum:   LD A,E
#   800A 86                  ADD A,(HL)
#   800B 5F                  LD E,A
#   800C 30 01               JR NC,next
#   800E 14                  INC D
#   800F 23           next:  INC HL
#   8010 0B                  DEC BC
#   8011 78                  LD A,B
#   8012 B1                  OR C
#   8013 20 F4               JR NZ,sum
#   8015 ED 53 00 90         LD (36864),DE
#   8019 3E 04               LD A,4
#   801B D3 FE               OUT (254),A
#   801D 18 FE        done:  JR done
PROBE = bytes.fromhex(
    "21 00 80 01 1F 00 11 00 00 7B 86 5F 30 01 14 23"
    "0B 78 B1 20 F4 ED 53 00 90 3E 04 D3 FE 18 FE")
PROBE_SUM = 2523      # the byte sum of PROBE
DONE = 0x801D

def run_probe(fuse, tape, scratch):
    """Whether the probe's loop was reached, and the dump with the probe's bytes."""
    script = debugger_script(DONE, 2000, [32768 + i for i in range(len(PROBE))])
    played = run_fuse(fuse, tape, scratch, script, 60, 3 + len(PROBE))
    if isinstance(played, str):
        sys.exit(played)
    return played


def faults(fuse, tape, scratch):
    """What is wrong with the run of this tape; empty if the probe ran at 32768."""
    reached, values = run_probe(fuse, tape, scratch)
    border, result, memory = values[0] & 7, values[1] | values[2] << 8, bytes(values[3:])
    found = []
    if not reached:
        found.append(f"the probe's loop at {DONE:#x} was not reached by frame 2000")
    if memory != PROBE:
        found.append(f"memory at 32768 is {memory.hex(' ')}, not the probe")
    if result != PROBE_SUM:
        found.append(f"the sum at {RESULT} is {result}, not {PROBE_SUM}")
    if border != GREEN:
        found.append(f"the border is {border}, not {GREEN}")
    return found


def make_tape(vorlenka, loader, scratch, case):
    shutil.copy(loader, os.path.join(scratch, "loader.tap"))
    with open(os.path.join(scratch, "probe.bin"), "wb") as f:
        f.write(PROBE)
    address = "32769" if case == "wrong-address" else "32768"
    run = subprocess.run([vorlenka, "probe.bin", "probe.tap", "-sprobe", "-a" + address,
                          "-ploader.tap"], cwd=scratch, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        sys.exit(f"vorlenka failed with status {run.returncode}:\n{run.stdout}")
    tape = os.path.join(scratch, "probe.tap")
    if case == "bad-checksum":
        with open(tape, "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)[0]
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last ^ 0x01]))
    return tape


def main():
    vorlenka, loader, case = sys.argv[1:]
    fuse = find_fuse()
    if not fuse:
        return skipped_status()
    with tempfile.TemporaryDirectory() as scratch:
        found = faults(fuse, make_tape(vorlenka, loader, scratch, case), scratch)
    for fault in found:
        print(f"{case}: {fault}")
    if case == "good":
        if found:
            return 1
        print("good: the probe ran at 32768, stored its sum and set the border")
        return 0
    if not found:
        print(f"{case}: the check passed a tape that cannot have run correctly")
        return 1
    print(f"{case}: the check failed, as it must")
    return 0


if __name__ == "__main__":
    sys.exit(main())
