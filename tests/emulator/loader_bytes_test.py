#!/usr/bin/env python3
"""The loader that -r puts in front of a CODE item, and the one that
examples/make_loader.py writes for the same addresses and name, are both
exactly the bytes of one table, written out here from the tape format.

  loader_bytes_test.py VORLENKA MAKE_LOADER.PY

Exit status: 0 passed, 1 failed.
"""

import os
import subprocess
import sys
import tempfile

# load address, run address, tape name: the whole PROGRAM item, header block
# then data block, in hexadecimal.
TABLE = [
    (32768, 32768, "BORDER",
     "13 00 00 00 42 4f 52 44 45 52 20 20 20 20 24 00 0a 00 24 00 06"
     "26 00 ff 00 0a 20 00 fd 33 32 37 36 37 0e 00 00 ff 7f 00 3a ef 22 22 af 3a f9 c0"
     "33 32 37 36 38 0e 00 00 00 80 00 0d 53"),
    # The lowest load address that keeps CLEAR, and the highest that drops it.
    (24000, 24000, "A",
     "13 00 00 00 41 20 20 20 20 20 20 20 20 20 24 00 0a 00 24 00 6b"
     "26 00 ff 00 0a 20 00 fd 32 33 39 39 39 0e 00 00 bf 5d 00 3a ef 22 22 af 3a f9 c0"
     "32 34 30 30 30 0e 00 00 c0 5d 00 0d 2d"),
    (23999, 23999, "B",
     "13 00 00 00 42 20 20 20 20 20 20 20 20 20 17 00 0a 00 17 00 68"
     "19 00 ff 00 0a 13 00 ef 22 22 af 3a f9 c0 32 33 39 39 39 0e 00 00 bf 5d 00 0d 7c"),
    (49152, 65535, "BANK",
     "13 00 00 00 42 41 4e 4b 20 20 20 20 20 20 24 00 0a 00 24 00 0c"
     "26 00 ff 00 0a 20 00 fd 34 39 31 35 31 0e 00 00 ff bf 00 3a ef 22 22 af 3a f9 c0"
     "36 35 35 33 35 0e 00 00 ff ff 00 0d 14"),
    (16384, 100, "X",
     "13 00 00 00 58 20 20 20 20 20 20 20 20 20 15 00 0a 00 15 00 72"
     "17 00 ff 00 0a 11 00 ef 22 22 af 3a f9 c0 31 30 30 0e 00 00 64 00 00 0d f1"),
]


def from_program(vorlenka, scratch, load, run, name):
    with open(os.path.join(scratch, "in.bin"), "wb") as f:
        f.write(b"\xc9")
    result = subprocess.run([vorlenka, "in.bin", "out.tap", f"-a{load}", f"-r{run}", f"-s{name}"],
                            cwd=scratch, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        return f"exit status {result.returncode}".encode()
    with open(os.path.join(scratch, "out.tap"), "rb") as f:
        tape = f.read()
    return tape[:-26]  # the CODE item of one byte follows the loader


def from_script(script, scratch, load, run, name):
    out = os.path.join(scratch, "loader.tap")
    subprocess.run([sys.executable, script, "--clear", str(load - 1), "--usr", str(run),
                    "--name", name, out], check=True)
    with open(out, "rb") as f:
        return f.read()


def main():
    vorlenka, script = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for load, run, name, expected in TABLE:
            expected = bytes.fromhex(expected)
            for who, got in (("vorlenka -r", from_program(vorlenka, scratch, load, run, name)),
                             ("make_loader.py", from_script(script, scratch, load, run, name))):
                if got != expected:
                    failures += 1
                    print(f"FAILED {who}, load {load}, run {run}, {name}:\n  {got.hex(' ')}\n"
                          f"expected\n  {expected.hex(' ')}")
    print(f"{len(TABLE) * 2 - failures} of {len(TABLE) * 2} loaders as the table says")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
