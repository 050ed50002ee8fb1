#!/usr/bin/env python3
"""Runs the commands of one worked example of README.md (or of the documents
in doc/) and checks the files they make and what they print, so that the
documents cannot fall behind the program.

A document marks each code block that belongs to an example with a comment on
the line before it:

    <!-- test: example 4 -->          the block must succeed
    <!-- test: example 4, fails -->   the block must fail (exit status not 0)
    <!-- test: example 4, output -->  the block is what the command block
                                      before it prints, exactly (CR LF as LF)
    <!-- test: example 4, dump F -->  the block is file F of the scratch
    <!-- test: example 4, dump F from N -->   directory in hexadecimal, whole
                                      or from byte N on, after the command
                                      block before it ran
    <!-- test: example 4, file F -->  the block is the text of example file F
                                      as shipped, before anything runs

--readme may be given more than once; the examples are looked for in all.

Blocks in sh are run with bash in a scratch copy of examples/, with the built
vorlenka first on PATH (and in VORLENKA, for the Makefile). With --command the
program is run by a command instead, such as "wine vorlenka.exe". A block in
make must stand word for word in examples/Makefile.

Exit status: 0 passed, 1 failed, 77 skipped (a file the example needs is not
in the repository yet).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from functools import reduce

SKIP = 77

MARKER = re.compile(r"^<!-- test: example (\d+)"
                    r"(, fails|, output|, file (\S+)|, dump (\S+)(?: from (\d+))?)? -->\s*$")
FENCE = re.compile(r"^```(\w*)\s*$")


def item(name, address, data):
    """The 21-byte header block and the data block of one CODE item, built
    from the TAP layout by hand (the tests below also hold them literally)."""
    fields = bytes([0, 3]) + name.ljust(10).encode() + len(data).to_bytes(2, "little")
    fields += address.to_bytes(2, "little") + bytes([0, 0x80])
    header = bytes([19, 0]) + fields + bytes([reduce(lambda a, b: a ^ b, fields, 0)])
    body = bytes([0xFF]) + data
    block = (len(data) + 2).to_bytes(2, "little") + body
    return header + block + bytes([reduce(lambda a, b: a ^ b, data, 0xFF)])


BORDER_CODE = bytes.fromhex("3E02D3FEC9")

# The items of the examples, byte for byte as the README shows them.
ITEM_BORDER = bytes.fromhex(
    "13 00 00 03 42 4F 52 44 45 52 20 20 20 20 05 00 00 80 00 80 0A"
    "07 00 FF 3E 02 D3 FE C9 27")
ITEM_BORDER2 = bytes.fromhex(
    "13 00 00 03 42 4F 52 44 45 52 32 20 20 20 05 00 00 C0 00 80 58"
    "07 00 FF 3E 02 D3 FE C9 27")
# The loader that -r writes for BORDER at 32768:
# 10 CLEAR 32767: LOAD "" CODE : RANDOMIZE USR 32768.
LOADER_BORDER = bytes.fromhex(
    "13 00 00 00 42 4f 52 44 45 52 20 20 20 20 24 00 0a 00 24 00 06"
    "26 00 ff 00 0a 20 00 fd 33 32 37 36 37 0e 00 00 ff 7f 00 3a ef 22 22 af 3a f9 c0"
    "33 32 37 36 38 0e 00 00 00 80 00 0d 53")
ITEM_GAME = bytes.fromhex(
    "13 00 00 03 47 41 4D 45 20 20 20 20 20 20 05 00 00 80 00 80 08"
    "07 00 FF 3E 02 D3 FE C9 27")


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


class Block:
    """A marked command block, with the outputs and dumps shown after it."""

    def __init__(self, language, fails, text):
        self.language, self.fails, self.text = language, fails, text
        self.outputs = []
        self.dumps = []


def blocks_of(readme, number, shipped=None, found=None):
    """The marked command blocks of one example, in the order of the document,
    after those of the documents before it (found); an output or a dump goes
    with the last block before it. The shown example files go to shipped, as
    (name, text)."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    name = os.path.basename(readme)
    found = [] if found is None else found
    i = 0
    while i < len(lines):
        marker = MARKER.match(lines[i])
        i += 1
        if not marker or int(marker.group(1)) != number:
            continue
        while i < len(lines) and not lines[i].strip():
            i += 1
        fence = FENCE.match(lines[i]) if i < len(lines) else None
        check(fence, f"{name} line {i + 1}: the marker of example {number} is not "
              "followed by a code block")
        i += 1
        start = i
        while i < len(lines) and not lines[i].startswith("```"):
            i += 1
        check(i < len(lines), f"{name} line {start}: code block not closed")
        text = "\n".join(lines[start:i]) + "\n"
        i += 1
        kind = marker.group(2) or ""
        if kind.startswith(", file "):
            check(shipped is not None, f"{name} line {start}: a file shown where none is read")
            shipped.append((marker.group(3), text))
            continue
        if kind in ("", ", fails"):
            found.append(Block(fence.group(1), kind == ", fails", text))
            continue
        check(found, f"{name} line {start}: an output or dump before any command block")
        if kind == ", output":
            found[-1].outputs.append(text)
        else:
            offset = int(marker.group(5) or 0)
            found[-1].dumps.append((marker.group(4), offset, bytes.fromhex(text),
                                    marker.group(5) is None))
    return found


class Example:
    def __init__(self, args, number):
        self.number = number
        self.shipped = []
        self.blocks = []
        for readme in args.readme:
            blocks_of(readme, number, self.shipped, self.blocks)
        check(self.blocks, f"no document has a block marked for example {number}")
        self.dir = tempfile.mkdtemp(prefix=f"vorlenka-readme-{number}-")
        self.bin = tempfile.mkdtemp(prefix="vorlenka-readme-bin-")
        for entry in os.listdir(args.examples):
            source = os.path.join(args.examples, entry)
            if os.path.isfile(source):
                shutil.copy2(source, self.dir)
        if args.command:
            vorlenka = args.command
            with open(os.path.join(self.bin, "vorlenka"), "w", encoding="utf-8") as launcher:
                launcher.write(f'#!/bin/sh\nexec {vorlenka} "$@"\n')
            os.chmod(os.path.join(self.bin, "vorlenka"), 0o755)
        else:
            vorlenka = os.path.abspath(args.vorlenka)
            os.symlink(vorlenka, os.path.join(self.bin, "vorlenka"))
        self.env = dict(os.environ)
        self.env["PATH"] = self.bin + os.pathsep + self.env.get("PATH", "")
        self.env["VORLENKA"] = vorlenka
        self.env["LC_ALL"] = "C"  # make's messages in English
        self.env.pop("MAKEFLAGS", None)
        self.env.pop("MFLAGS", None)

    def check_shipped(self):
        """Each example file a document shows is the shipped one, word for word."""
        for name, text in self.shipped:
            shown = self.read(name).decode("utf-8").replace("\r\n", "\n")
            check(shown == text, f"{name} as shipped:\n{shown}the document shows:\n{text}")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.bin, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def has(self, name):
        return os.path.isfile(self.path(name))

    def read(self, name):
        check(self.has(name), f"{name} was not made")
        with open(self.path(name), "rb") as f:
            return f.read()

    def shell(self, text):
        result = subprocess.run(["bash", "-euo", "pipefail", "-c", text], cwd=self.dir,
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = result.stdout.decode("latin-1").replace("\r\n", "\n")
        print(f"$ {text.strip()}\n{output}(exit status {result.returncode})")
        return result.returncode, output

    def run(self, index):
        """Runs the example's block number index (from 0); gives its output."""
        check(index < len(self.blocks),
              f"example {self.number} has {len(self.blocks)} marked blocks, "
              f"block {index + 1} expected")
        block = self.blocks[index]
        language, fails, text = block.language, block.fails, block.text
        if language == "make":
            makefile = self.read("Makefile").decode()
            check(text in makefile,
                  f"the Makefile block of example {self.number} is not in examples/Makefile")
            return ""
        check(language == "sh", f"example {self.number}: a block in {language!r}")
        status, output = self.shell(text)
        if fails:
            check(status != 0, f"example {self.number}, block {index + 1} was to fail")
        else:
            check(status == 0, f"example {self.number}, block {index + 1} failed")
        for shown in block.outputs:
            check(output == shown, f"example {self.number}, block {index + 1} printed\n"
                  f"{output}the document shows\n{shown}")
        for name, offset, shown, whole in block.dumps:
            got = self.read(name)[offset:] if whole else \
                self.read(name)[offset:offset + len(shown)]
            expect_bytes(got, shown, f"{name} from byte {offset}, as the document shows it")
        return output

    def expect_blocks(self, count):
        check(len(self.blocks) == count,
              f"example {self.number} has {len(self.blocks)} marked blocks, not {count}")


def expect_bytes(got, expected, what):
    check(got == expected, f"{what}: {len(got)} bytes\n  {got.hex(' ')}\n"
          f"expected {len(expected)} bytes\n  {expected.hex(' ')}")


def check_loader(tape, clear, usr, what):
    """A PROGRAM item that starts at line 10 and holds CLEAR, LOAD "" CODE and
    RANDOMIZE USR with the given numbers."""
    check(len(tape) > 25, f"{what}: {len(tape)} bytes is no loader")
    header, rest = tape[:21], tape[21:]
    check(header[:4] == bytes([19, 0, 0, 0]), f"{what}: no PROGRAM header: {header.hex(' ')}")
    check(reduce(lambda a, b: a ^ b, header[2:], 0) == 0, f"{what}: header checksum wrong")
    check(header[16:18] == bytes([10, 0]), f"{what}: autostart is not line 10")
    length = int.from_bytes(rest[:2], "little")
    check(len(rest) == 2 + length, f"{what}: data block of {length} bytes in {len(rest)}")
    block = rest[2:]
    check(block[0] == 0xFF, f"{what}: data block flag {block[0]}")
    check(reduce(lambda a, b: a ^ b, block, 0) == 0, f"{what}: data checksum wrong")
    program = block[1:-1]
    check(int.from_bytes(header[14:16], "little") == len(program),
          f"{what}: header length differs from the program's")
    check(program[:2] == bytes([0, 10]), f"{what}: the program does not begin with line 10")
    # CLEAR, LOAD, CODE, RANDOMIZE, USR in this order, the numbers as typed.
    expected = [b"\xfd", str(clear).encode(), b"\xef", b'""', b"\xaf", b"\xf9", b"\xc0",
                str(usr).encode()]
    at = 0
    for piece in expected:
        found = program.find(piece, at)
        check(found >= 0, f"{what}: {piece!r} not found in the program {program.hex(' ')}")
        at = found + len(piece)
    return header


def example_1(ex):
    """The first run shown, what it prints, and a quiet failure."""
    ex.expect_blocks(2)
    check(ex.blocks[0].outputs and ex.blocks[1].outputs and ex.blocks[1].dumps,
          "example 1 shows not both runs' text and the tape")
    output = ex.run(0)
    check(output.startswith("VORLENKA version ") and output.endswith("Finished!\n"),
          "the verbose run did not print from the banner to Finished!")
    expect_bytes(ex.read("border.tap"), ITEM_BORDER, "border.tap")
    expect_bytes(ITEM_BORDER, item("BORDER", 32768, BORDER_CODE), "the literal BORDER item")
    output = ex.run(1)
    check(output == "vorlenka: nosuch.bin: File not found\n",
          f"the quiet failure printed {output!r}")
    check(not ex.has("nosuch.tap"), "the failed run made nosuch.tap")


def example_2(ex):
    ex.expect_blocks(2)
    if not ex.has("loader.tap"):
        if not ex.has("make_loader.py"):
            print("SKIPPED: neither examples/loader.tap nor examples/make_loader.py is there yet")
            return SKIP
        status, _ = ex.shell("python3 make_loader.py loader.tap")
        check(status == 0, "make_loader.py could not make loader.tap")
    loader = ex.read("loader.tap")
    check_loader(loader, 32767, 32768, "loader.tap")
    ex.run(0)
    expect_bytes(ex.read("auto.tap"), loader + ITEM_BORDER, "auto.tap (loader.tap, then BORDER)")
    if not ex.has("make_loader.py"):
        print("SKIPPED: examples/make_loader.py is not there yet")
        return SKIP
    ex.run(1)
    header = check_loader(ex.read("myloader.tap"), 29999, 30000, "myloader.tap")
    check(header[4:14].rstrip(b" ").lower() == b"mygame",
          f"myloader.tap: tape name {header[4:14]!r}, not mygame")
    return 0


def example_3(ex):
    ex.expect_blocks(1)
    ex.run(0)
    expect_bytes(ex.read("border.tap"), ITEM_BORDER + ITEM_BORDER2, "border.tap")
    expect_bytes(ITEM_BORDER2, item("BORDER2", 49152, BORDER_CODE), "the literal BORDER2 item")


def example_4(ex):
    ex.expect_blocks(5)
    ex.run(0)
    output = ex.run(1)
    expect_bytes(ex.read("game.tap"), ITEM_GAME, "game.tap")
    expect_bytes(ITEM_GAME, item("GAME", 32768, BORDER_CODE), "the literal GAME item")
    check("VORLENKA" not in output, "the quiet run wrote its banner")

    # Up to date: make does not run vorlenka again.
    built = os.stat(ex.path("game.tap")).st_mtime_ns
    status, output = ex.shell("make game.tap")
    check(status == 0 and "up to date" in output, "a second make was not up to date")
    check(os.stat(ex.path("game.tap")).st_mtime_ns == built, "a second make rewrote game.tap")

    # A game.bin newer than game.tap is converted again.
    with open(ex.path("game.bin"), "ab") as f:
        f.write(b"\xc9")
    older = os.stat(ex.path("game.bin")).st_mtime_ns - 10 * 10**9
    os.utime(ex.path("game.tap"), ns=(older, older))
    status, _ = ex.shell("make game.tap")
    check(status == 0, "make after a change of game.bin failed")
    game_code = BORDER_CODE + b"\xc9"
    expect_bytes(ex.read("game.tap"), item("GAME", 32768, game_code),
                 "game.tap after game.bin changed")
    before = ex.read("game.tap")

    # The rule of two runs: a loader, the code, then the level behind them.
    ex.run(2)
    levels = ex.read("levels.tap")
    code_and_level = item("GAME", 32768, game_code) + item("LEVEL", 49152, bytes(256))
    check(levels.endswith(code_and_level), "levels.tap does not end with GAME, then LEVEL")
    check_loader(levels[:-len(code_and_level)], 32767, 32768, "the loader of levels.tap")

    # A failed second run leaves levels.tap as it was, and no half-built tape.
    output = ex.run(3)
    check("vorlenka: level.bin: Error - File won't fit in Spectrum memory. "
          "Try using a lower address.\n" in output,
          "the failing make did not show vorlenka's error on one line")
    check("Error 1" in output, "make did not report the rule's exit status 1")
    expect_bytes(ex.read("levels.tap"), levels, "levels.tap after the failed second run")
    check(not ex.has("levels.tap.tmp"), "the half-built levels.tap.tmp was left")
    status, output = ex.shell("make levels.tap")
    check(status != 0 and "up to date" not in output, "make called levels.tap up to date")

    # The failing run of one stops make and leaves game.tap as it was.
    output = ex.run(4)
    check("vorlenka: game.bin: Error - File won't fit in Spectrum memory. "
          "Try using a lower address.\n" in output, "the failing make did not show vorlenka's error")
    check("Error 1" in output, "make did not report vorlenka's exit status 1")
    expect_bytes(ex.read("game.tap"), before, "game.tap after the failed run")
    leftovers = [n for n in os.listdir(ex.dir) if n.endswith(".tmp")]
    check(not leftovers, f"temporary files left: {leftovers}")


def example_5(ex):
    """The recipes, in README order."""
    ex.expect_blocks(6)
    ex.run(0)
    expect_bytes(ex.read("run.tap"), LOADER_BORDER + ITEM_BORDER, "run.tap (loader, then BORDER)")

    ex.run(1)
    entry = ex.read("entry.tap")
    entry_item = item("ENTRY", 32768, b"HI!" + BORDER_CODE)
    check(entry.endswith(entry_item), "entry.tap does not end with the item ENTRY at 32768")
    check_loader(entry[:-len(entry_item)], 32767, 32771, "the loader of entry.tap")

    ex.run(2)
    expect_bytes(ex.read("bank.tap"), item("BANK", 49152, bytes(16384)), "bank.tap")

    ex.run(3)
    game = ex.read("game.tap")
    screen_and_code = item("BORDER", 16384, bytes(6912)) + item("BORDER", 32768, BORDER_CODE)
    check(game.endswith(screen_and_code), "game.tap does not end with the screen, then BORDER")
    loader = game[:-len(screen_and_code)]
    check_loader(loader, 32767, 32768, "the loader of game.tap")
    check(b'\xef""\xaa:\xf423739' in loader and b'\xf423739' in loader.split(b"\xaf")[1],
          "the loader of game.tap does not load a screen with its POKEs around the code")

    ex.run(4)
    game128 = ex.read("game128.tap")
    bank_and_code = (item("BANK1", 49152, b"VORLENKA" * 2048)
                     + item("GAME", 32768, BORDER_CODE))
    check(game128.endswith(bank_and_code), "game128.tap does not end with BANK1, then GAME")
    loader = game128[:-len(bank_and_code)]
    check_loader(loader, 32767, 32768, "the loader of game128.tap")
    check(b'\xf423388\x0e\x00\x00\x5c\x5b\x00,17\x0e\x00\x00\x11\x00\x00:'
          b'\xdf32765\x0e\x00\x00\xfd\x7f\x00,17\x0e\x00\x00\x11\x00\x00:\xef""\xaf:'
          b'\xf423388\x0e\x00\x00\x5c\x5b\x00,16\x0e\x00\x00\x10\x00\x00:'
          b'\xdf32765\x0e\x00\x00\xfd\x7f\x00,16\x0e\x00\x00\x10\x00\x00:\xef""\xaf:' in loader,
          "the loader of game128.tap does not load the first item into bank 1")

    output = ex.run(5)
    check("Warning" not in output, "adding to a tape image drew a warning")
    expect_bytes(ex.read("run.tap"),
                 LOADER_BORDER + ITEM_BORDER + item("EXTRA", 40000, BORDER_CODE),
                 "run.tap with EXTRA added")
    return 0


def example_6(ex):
    """The tour's self-running tape with a loading screen."""
    ex.expect_blocks(1)
    ex.run(0)
    game = ex.read("game.tap")
    screen_and_code = item("BORDER", 16384, bytes(6912)) + item("BORDER", 32768, BORDER_CODE)
    check(game.endswith(screen_and_code), "game.tap does not end with the screen, then BORDER")
    loader = game[:-len(screen_and_code)]
    check_loader(loader, 32767, 32768, "the loader of game.tap")
    check(b'\xef""\xaa:\xf423739' in loader and b'\xf423739' in loader.split(b"\xaf")[1],
          "the loader of game.tap does not load a screen with its POKEs around the code")
    return 0


def example_7(ex):
    """The loader of -r, byte by byte, in doc/tape-format.md."""
    ex.expect_blocks(1)
    check(ex.blocks[0].dumps, "example 7 shows no dump of run.tap")
    ex.run(0)
    expect_bytes(ex.read("run.tap"), LOADER_BORDER + ITEM_BORDER, "run.tap (loader, then BORDER)")
    return 0


def loader_line(tape):
    """The BASIC line of the PROGRAM item a tape begins with, numbers without
    their 5-byte forms, keywords as the tokens listed here."""
    tokens = {0xFD: "CLEAR", 0xEF: "LOAD", 0xAF: "CODE", 0xF9: "RANDOMIZE", 0xC0: "USR",
              0xAA: "SCREEN$", 0xF4: "POKE", 0xDF: "OUT"}
    # The header block (21 bytes), the data block's length word and flag, the line's number.
    length = int.from_bytes(tape[26:28], "little")
    line = tape[28:28 + length]
    text, i = "", 0
    while i < len(line) and line[i] != 0x0D:
        if line[i] == 0x0E:
            i += 6
            continue
        text += f" {tokens[line[i]]} " if line[i] in tokens else chr(line[i])
        i += 1
    return " ".join(text.split())


def example_8(ex):
    """Whole tapes from the shipped descriptions, 48K and 128K, and one with problems."""
    ex.expect_blocks(2)
    check(ex.shipped, "example 8 shows no description")
    ex.run(0)
    game48 = ex.read("game48.tap")
    level = ex.read("level.bin")
    items = (item("title", 16384, ex.read("title.scr")) + item("border", 32768, BORDER_CODE)
             + item("level one", 40000, level))
    check(game48.endswith(items), "game48.tap does not end with title, border and level one")
    check(loader_line(game48) == 'CLEAR 32767: LOAD "" SCREEN$ : POKE 23739,111: LOAD "" CODE '
          ': LOAD "" CODE : POKE 23739,244: RANDOMIZE USR 32768',
          f"game48.tap's loader: {loader_line(game48)}")
    game128 = ex.read("game128.tap")
    items = (item("bank1", 49152, ex.read("bank1.bin")) + item("music", 49152, ex.read("bank3.bin"))
             + item("border", 32768, BORDER_CODE))
    check(game128.endswith(items), "game128.tap does not end with bank1, music and border")
    check(loader_line(game128).startswith(
        'CLEAR 32767: POKE 23388,17: OUT 32765,17: LOAD "" CODE : POKE 23388,16: OUT 32765,16: '),
        f"game128.tap's loader: {loader_line(game128)}")
    ex.run(1)
    check(not ex.has("bad.tap"), "a description with problems wrote bad.tap")
    return 0


def example_9(ex):
    """-w: the tape as a WAV file beside the same tape."""
    ex.expect_blocks(1)
    ex.run(0)
    status, _ = ex.shell("vorlenka game48.txt plain.tap -t -q")
    check(status == 0, "the description without -w failed")
    expect_bytes(ex.read("game48.tap"), ex.read("plain.tap"), "game48.tap written with -w")
    wav = ex.read("game48.wav")
    # RIFF, WAVE, a 16-byte fmt chunk of PCM, 1 channel, 44100 samples and bytes a second,
    # 1 byte a sample of 8 bits, then the data chunk.
    expect_bytes(wav[8:40] + wav[:4], bytes.fromhex(
        "57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 44 AC 00 00 44 AC 00 00 01 00 08 00"
        "64 61 74 61 52 49 46 46"), "the WAV header")
    check(int.from_bytes(wav[4:8], "little") == len(wav) - 8, "the RIFF size is not the file's")
    return 0


def example_10(ex):
    """-w's sound, decoded back by libspectrum's audio2tape into the same tape."""
    ex.expect_blocks(1)
    if not shutil.which("audio2tape"):
        print("SKIPPED: audio2tape not found (Debian package fuse-emulator-utils)")
        return 1 if os.environ.get("CI") == "true" else SKIP
    ex.run(0)
    expect_bytes(ex.read("back.tap"), LOADER_BORDER + ITEM_BORDER, "the tape audio2tape read back")
    return 0


EXAMPLES = {1: example_1, 2: example_2, 3: example_3, 4: example_4, 5: example_5, 6: example_6,
            7: example_7, 8: example_8, 9: example_9, 10: example_10}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--readme", required=True, action="append",
                        help="a document with marked examples; may be given more than once")
    parser.add_argument("--examples", required=True)
    program = parser.add_mutually_exclusive_group(required=True)
    program.add_argument("--vorlenka", help="the built binary")
    program.add_argument("--command", help="a command that runs it, as words for the shell")
    parser.add_argument("--example", type=int, required=True, choices=sorted(EXAMPLES))
    args = parser.parse_args()
    try:
        ex = Example(args, args.example)
    except Failed as failure:
        print(f"FAILED: {failure}")
        return 1
    try:
        ex.check_shipped()
        status = EXAMPLES[args.example](ex) or 0
    except Failed as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        ex.close()
    if status == 0:
        print(f"example {args.example}: passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
