#!/usr/bin/env python3
"""The loader that -r puts in front of a CODE item (with -l, one that loads a
screen first), and the one that examples/make_loader.py writes for the same
addresses and name (with --screen), are both exactly the bytes of one table,
written out here from the tape format; so is the screen's item that -l
writes. make_loader.py's own loaders of several items and 128K banks, and its
names and errors, have a table of their own.

  loader_bytes_test.py VORLENKA MAKE_LOADER.PY

Exit status: 0 passed, 1 failed.
"""

import os
import subprocess
import sys
import tempfile

# load address, run address, tape name, whether a screen loads first: the
# whole PROGRAM item, header block then data block, in hexadecimal.
TABLE = [
    (32768, 32768, "BORDER", False,
     "13 00 00 00 42 4f 52 44 45 52 20 20 20 20 24 00 0a 00 24 00 06"
     "26 00 ff 00 0a 20 00 fd 33 32 37 36 37 0e 00 00 ff 7f 00 3a ef 22 22 af 3a f9 c0"
     "33 32 37 36 38 0e 00 00 00 80 00 0d 53"),
    # The lowest load address that keeps CLEAR, and one that drops it, the
    # highest below the system variables (from 23552 to 23999 -r refuses code).
    (24000, 24000, "A", False,
     "13 00 00 00 41 20 20 20 20 20 20 20 20 20 24 00 0a 00 24 00 6b"
     "26 00 ff 00 0a 20 00 fd 32 33 39 39 39 0e 00 00 bf 5d 00 3a ef 22 22 af 3a f9 c0"
     "32 34 30 30 30 0e 00 00 c0 5d 00 0d 2d"),
    (23549, 23549, "B", False,
     "13 00 00 00 42 20 20 20 20 20 20 20 20 20 17 00 0a 00 17 00 68"
     "19 00 ff 00 0a 13 00 ef 22 22 af 3a f9 c0 32 33 35 34 39 0e 00 00 fd 5b 00 0d 39"),
    (49152, 65535, "BANK", False,
     "13 00 00 00 42 41 4e 4b 20 20 20 20 20 20 24 00 0a 00 24 00 0c"
     "26 00 ff 00 0a 20 00 fd 34 39 31 35 31 0e 00 00 ff bf 00 3a ef 22 22 af 3a f9 c0"
     "36 35 35 33 35 0e 00 00 ff ff 00 0d 14"),
    (16384, 100, "X", False,
     "13 00 00 00 58 20 20 20 20 20 20 20 20 20 15 00 0a 00 15 00 72"
     "17 00 ff 00 0a 11 00 ef 22 22 af 3a f9 c0 31 30 30 0e 00 00 64 00 00 0d f1"),
    # 10 CLEAR 32767: LOAD "" SCREEN$ : POKE 23739,111: LOAD "" CODE : POKE 23739,244:
    #    RANDOMIZE USR 32768
    (32768, 32768, "BORDER", True,
     "13 00 00 00 42 4f 52 44 45 52 20 20 20 20 57 00 0a 00 57 00 06"
     "59 00 ff 00 0a 53 00 fd 33 32 37 36 37 0e 00 00 ff 7f 00 3a ef 22 22 aa 3a"
     "f4 32 33 37 33 39 0e 00 00 bb 5c 00 2c 31 31 31 0e 00 00 6f 00 00 3a ef 22 22 af 3a"
     "f4 32 33 37 33 39 0e 00 00 bb 5c 00 2c 32 34 34 0e 00 00 f4 00 00 3a"
     "f9 c0 33 32 37 36 38 0e 00 00 00 80 00 0d c7"),
    (23549, 23549, "B", True,
     "13 00 00 00 42 20 20 20 20 20 20 20 20 20 4a 00 0a 00 4a 00 68"
     "4c 00 ff 00 0a 46 00 ef 22 22 aa 3a"
     "f4 32 33 37 33 39 0e 00 00 bb 5c 00 2c 31 31 31 0e 00 00 6f 00 00 3a ef 22 22 af 3a"
     "f4 32 33 37 33 39 0e 00 00 bb 5c 00 2c 32 34 34 0e 00 00 f4 00 00 3a"
     "f9 c0 32 33 35 34 39 0e 00 00 fd 5b 00 0d 8b"),
]

# The screen file of the -l rows, and the item -l makes of it with the tape
# name of each: a CODE header of 6912 bytes at 16384, then the data block.
SCREEN_FILE = bytes(6911) + b"\x5a"
SCREEN_HEADERS = {
    "BORDER": "13 00 00 03 42 4f 52 44 45 52 20 20 20 20 00 1b 00 40 00 80 d4",
    "B": "13 00 00 03 42 20 20 20 20 20 20 20 20 20 00 1b 00 40 00 80 ba",
}
SCREEN_DATA = (bytes.fromhex("02 1b ff"), SCREEN_FILE, bytes.fromhex("a5"))

# make_loader.py's arguments before the output, and the loader it writes.
SCRIPT_TABLE = [
    # 10 CLEAR 32767: POKE 23388,17: OUT 32765,17: LOAD "" CODE : POKE 23388,16:
    #    OUT 32765,16: LOAD "" CODE : RANDOMIZE USR 32768
    (["--bank", "1", "--code", "--name", "game"],
     "13 00 00 00 47 41 4d 45 20 20 20 20 20 20 81 00 0a 00 81 00 04"
     "83 00 ff 00 0a 7d 00 fd 33 32 37 36 37 0e 00 00 ff 7f 00 3a"
     "f4 32 33 33 38 38 0e 00 00 5c 5b 00 2c 31 37 0e 00 00 11 00 00 3a"
     "df 33 32 37 36 35 0e 00 00 fd 7f 00 2c 31 37 0e 00 00 11 00 00 3a ef 22 22 af 3a"
     "f4 32 33 33 38 38 0e 00 00 5c 5b 00 2c 31 36 0e 00 00 10 00 00 3a"
     "df 33 32 37 36 35 0e 00 00 fd 7f 00 2c 31 36 0e 00 00 10 00 00 3a ef 22 22 af 3a"
     "f9 c0 33 32 37 36 38 0e 00 00 00 80 00 0d 74"),
    # 10 LOAD "" CODE : LOAD "" CODE : RANDOMIZE USR 30000, a long name cut to 10 bytes
    (["--code", "--code", "--clear", "23998", "--usr", "30000", "--name", "twelve_bytes"],
     "13 00 00 00 54 57 45 4c 56 45 5f 42 59 54 1c 00 0a 00 1c 00 03"
     "1e 00 ff 00 0a 18 00 ef 22 22 af 3a ef 22 22 af 3a f9 c0"
     "33 30 30 30 30 0e 00 00 30 75 00 0d a1"),
]
NAME_TRUNCATED = "Warning - Spectrum filename too long. Truncating.\n\n"
# make_loader.py's arguments before the output, and the words its error ends with.
SCRIPT_ERRORS = [
    (["--usr", "0"], "argument --usr: Error - Invalid address specified on command line"),
    (["--usr", "65536"], "argument --usr: Error - Invalid address specified on command line"),
    (["--clear", "x"], "argument --clear: Error - Invalid address specified on command line"),
    (["--bank", "8"], "argument --bank: 8 is no 128K bank: 0 to 7"),
]


def from_program(vorlenka, scratch, load, run, name, screen):
    """The loader, and the screen's item with -l."""
    with open(os.path.join(scratch, "in.bin"), "wb") as f:
        f.write(b"\xc9")
    with open(os.path.join(scratch, "s.scr"), "wb") as f:
        f.write(SCREEN_FILE)
    result = subprocess.run([vorlenka, "in.bin", "out.tap", f"-a{load}", f"-r{run}", f"-s{name}"]
                            + (["-ls.scr"] if screen else []),
                            cwd=scratch, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        return f"exit status {result.returncode}".encode(), b""
    with open(os.path.join(scratch, "out.tap"), "rb") as f:
        tape = f.read()[:-26]  # the CODE item of one byte follows the loader and the screen
    screen_item = 21 + 3 + len(SCREEN_FILE) + 1 if screen else 0
    return tape[:len(tape) - screen_item], tape[len(tape) - screen_item:]


def script_output(script, scratch, arguments):
    out = os.path.join(scratch, "loader.tap")
    result = subprocess.run([sys.executable, script, *arguments, out], capture_output=True,
                            text=True)
    if result.returncode != 0:
        return b"", result.stdout, result.stderr
    with open(out, "rb") as f:
        return f.read(), result.stdout, result.stderr


def from_script(script, scratch, load, run, name, screen):
    arguments = ["--clear", str(load - 1), "--usr", str(run), "--name", name]
    return script_output(script, scratch, arguments + (["--screen"] if screen else []))[0]


def script_faults(script, scratch):
    """make_loader.py's own table: several items and banks, names and errors."""
    found = []
    for arguments, expected in SCRIPT_TABLE:
        got, said, _ = script_output(script, scratch, arguments)
        if got != bytes.fromhex(expected):
            found.append(f"make_loader.py {' '.join(arguments)}:\n  {got.hex(' ')}\nexpected\n"
                         f"  {expected}")
        cut = "--name" in arguments and len(arguments[arguments.index("--name") + 1]) > 10
        if said != (NAME_TRUNCATED if cut else ""):
            found.append(f"make_loader.py {' '.join(arguments)} said {said!r}")
    for arguments, error in SCRIPT_ERRORS:
        got, _, complaint = script_output(script, scratch, arguments)
        if got or not complaint.rstrip().endswith(error):
            found.append(f"make_loader.py {' '.join(arguments)}: {complaint!r}, not ...{error!r}")
    return found


def main():
    vorlenka, script = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = 0
    screens = 0
    with tempfile.TemporaryDirectory() as scratch:
        for load, run, name, screen, expected in TABLE:
            expected = bytes.fromhex(expected)
            loader, screen_item = from_program(vorlenka, scratch, load, run, name, screen)
            for who, got in (("vorlenka -r", loader),
                             ("make_loader.py", from_script(script, scratch, load, run, name,
                                                            screen))):
                if got != expected:
                    failures += 1
                    print(f"FAILED {who}, load {load}, run {run}, {name}, screen {screen}:\n"
                          f"  {got.hex(' ')}\nexpected\n  {expected.hex(' ')}")
            if screen:
                screens += 1
                if screen_item != bytes.fromhex(SCREEN_HEADERS[name]) + b"".join(SCREEN_DATA):
                    failures += 1
                    print(f"FAILED the screen's item for {name}:\n  {screen_item[:24].hex(' ')} "
                          f"... {screen_item[-1:].hex()} of {len(screen_item)} bytes")
        script_found = script_faults(script, scratch)
    for fault in script_found:
        print(f"FAILED {fault}")
    checks = len(TABLE) * 2 + screens
    print(f"{checks - failures} of {checks} loaders and screen items as the table says; "
          f"make_loader.py's own table: {len(script_found)} faults")
    return 1 if failures or script_found else 0


if __name__ == "__main__":
    sys.exit(main())
