#!/usr/bin/env python3
"""The audio that -w writes decodes back to the tape: fuse-emulator-utils'
audio2tape, with its simple trigger, reads each WAV and must give the tape's
blocks back byte for byte. The audio's own lead-in silence and the edge after
each block's last pulse are all it gets: nothing is padded. The tapes: a -r
tape, one with a screen, old blocks of -e and a prepend file of odd blocks,
an empty item, and a tape description's items.

  audio_decode_test.py VORLENKA

Exit status: 0 every tape came back, 1 not, 77 skipped (no audio2tape; under
CI=true that is a failure).
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

from fuse_harness import report

RANDOM = random.Random(30)


def data(length):
    return bytes(RANDOM.randrange(256) for _ in range(length))


def block(contents):
    return len(contents).to_bytes(2, "little") + contents


# Blocks of every kind of flag and of the least length, checksums right and wrong.
ODD_BLOCKS = (block(b"\x00\x00") + block(b"\x7f\x01\x7e") + block(b"\x80\x55\xd5") +
              block(b"\xff" + data(300) + b"\x00") + block(b"\x42\x42"))

FILES = {"code.bin": data(3000), "s.scr": data(6912), "empty.bin": b"", "odd.tap": ODD_BLOCKS,
         "b.bin": data(100),
         "d.txt": b"loader\ncode code.bin 32768\nblock b.bin flag 7\ntape odd.tap\n"}

# name, the commands that make t.tap, the last of them with -wt.wav
CASES = [
    ("a -r tape", [["code.bin", "t.tap", "-r"]]),
    ("a -l -r tape", [["code.bin", "t.tap", "-a32768", "-ls.scr", "-r"]]),
    ("-e after an earlier item, with -p of odd blocks",
     [["b.bin", "t.tap", "-a40000"], ["code.bin", "t.tap", "-e", "-podd.tap"]]),
    ("an empty item", [["empty.bin", "t.tap", "-sempty"]]),
    ("a tape description", [["d.txt", "t.tap", "-t"]]),
]


def faults(vorlenka, audio2tape, commands):
    with tempfile.TemporaryDirectory() as scratch:
        for name, contents in FILES.items():
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(contents)
        for command in [*commands[:-1], [*commands[-1], "-wt.wav"]]:
            made = subprocess.run([vorlenka, *command], cwd=scratch, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=60)
            if made.returncode != 0:
                return [f"{' '.join(command)} ended with {made.returncode}:\n"
                        f"{made.stdout}{made.stderr}"]
        decoded = subprocess.run([audio2tape, "-t", "simple", "t.wav", "back.tap"], cwd=scratch,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=120)
        if decoded.returncode != 0:
            return [f"audio2tape ended with {decoded.returncode}:\n{decoded.stderr}"]
        with open(os.path.join(scratch, "t.tap"), "rb") as f:
            tape = f.read()
        with open(os.path.join(scratch, "back.tap"), "rb") as f:
            back = f.read()
    if back != tape:
        at = next((i for i, (a, b) in enumerate(zip(tape, back)) if a != b), min(len(tape),
                                                                                len(back)))
        return [f"the decoded tape ({len(back)} bytes) differs from the tape ({len(tape)} "
                f"bytes) from byte {at} on"]
    return []


def main():
    vorlenka = os.path.abspath(sys.argv[1])
    audio2tape = shutil.which("audio2tape")
    if not audio2tape:
        print(("FAILED" if os.environ.get("CI") == "true" else "SKIPPED") +
              ": no audio2tape (Debian fuse-emulator-utils)")
        return 1 if os.environ.get("CI") == "true" else 77
    return report([(name, lambda c=commands: faults(vorlenka, audio2tape, c),
                    "decoded back byte for byte") for name, commands in CASES])


if __name__ == "__main__":
    sys.exit(main())
