#!/usr/bin/env python3
"""Runs the examples of the manual page with the built binary and compares what
happens with what the page says, so that the page cannot drift from the program.

The page marks them in two forms:

  address   A roff comment beginning `.\\" address examples` comes before a
            .nf/.fi block. Each text line of the block holds one or more
            pairs, each an -a argument as typed in the shell, a tab, and what
            the run does, the pairs parted by tabs too:
              49152                        loads at 49152, no ROM warning
              15 ROM                       loads at 15, with the ROM warning
              -16384: refused, refused     the invalid address error (exit 1)
              Overflow, Type mismatch      the fatal report (exit 2)
            A Markdown document (--document) marks such a block with a line
            `<!-- address examples -->` before a fenced block of the same lines.
  commands  In EXAMPLES, every line that begins with `vorlenka ` is a command,
            and the line above it a comment `# NAME at ADDRESS`: the last item
            of the output is named NAME and loads at ADDRESS. The commands run
            in page order in one copy of examples/, with game.bin a copy of
            border.bin and bank.bin 16384 bytes. With -t the item is the
            description's last.

Exit status: 0 passed, 1 failed.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from functools import reduce

ROFF_ESCAPES = {"\\-": "-", "\\(aq": "'", "\\(dq": '"', "\\e": "\\", "\\&": "", "\\(ss": "ß",
                "\\ ": " "}
ESCAPE = re.compile(r"\\(\(..|.)")

BORDER_CODE = bytes.fromhex("3E02D3FEC9")

INVALID_ADDRESS = "Error - Invalid address specified on command line"
ROM_WARNING = "Warning - Address is in Spectrum ROM area"
FATAL = " in module VORLENKA at address "


class Failed(Exception):
    pass


def unescaped(line, where):
    def one(match):
        escape = match.group(0)
        if escape not in ROFF_ESCAPES:
            raise Failed(f"{where}: the escape {escape} is not known to this test")
        return ROFF_ESCAPES[escape]

    return ESCAPE.sub(one, line)


def page_lines(page):
    with open(page, encoding="utf-8") as f:
        return f.read().split("\n")


def address_examples(lines):
    """(line number, shell text, result text) of every marked block line."""
    examples = []
    i = 0
    while i < len(lines):
        marked = lines[i].startswith('.\\" address examples')
        i += 1
        if not marked:
            continue
        while i < len(lines) and lines[i] != ".nf":
            if not lines[i].startswith("."):
                raise Failed(f"page line {i + 1}: text between the marker and its .nf")
            i += 1
        i += 1
        while i < len(lines) and lines[i] != ".fi":
            if not lines[i].startswith("."):
                where = f"page line {i + 1}"
                fields = unescaped(lines[i], where).split("\t")
                if len(fields) % 2:
                    raise Failed(f"{where}: an argument without its result")
                for typed, result in zip(fields[::2], fields[1::2]):
                    examples.append((i + 1, typed, result))
            i += 1
    return examples


def document_address_examples(document):
    """(place, shell text, result text) of every pair in the marked fenced
    blocks of a Markdown document."""
    name = os.path.basename(document)
    with open(document, encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples = []
    i = 0
    while i < len(lines):
        marked = lines[i] == "<!-- address examples -->"
        i += 1
        if not marked:
            continue
        if i >= len(lines) or lines[i] != "```":
            raise Failed(f"{name} line {i + 1}: the marker is not followed by a fenced block")
        i += 1
        while i < len(lines) and lines[i] != "```":
            fields = lines[i].split("\t")
            if len(fields) % 2:
                raise Failed(f"{name} line {i + 1}: an argument without its result")
            for typed, result in zip(fields[::2], fields[1::2]):
                examples.append((f"{name} {i + 1}", typed, result))
            i += 1
        i += 1
    return examples


def command_examples(lines):
    """(line number, command text, name, address) of every command in EXAMPLES."""
    if ".SH EXAMPLES" not in lines:
        raise Failed("the page has no EXAMPLES section")
    start = lines.index(".SH EXAMPLES")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH ")),
               len(lines))
    commands = []
    for i in range(start + 1, end):
        if not lines[i].startswith("vorlenka "):
            continue
        where = f"page line {i + 1}"
        comment = re.fullmatch(r"# (.+) at (\d+)", unescaped(lines[i - 1], where))
        if not comment:
            raise Failed(f"{where}: the line above the command is no '# NAME at ADDRESS'")
        commands.append((i + 1, unescaped(lines[i], where), comment.group(1),
                         int(comment.group(2))))
    return commands


def blocks_of(tape, what):
    """The blocks of a TAP image, each without its length word."""
    blocks = []
    at = 0
    while at < len(tape):
        if at + 2 > len(tape):
            raise Failed(f"{what}: a length word cut off at byte {at}")
        length = int.from_bytes(tape[at:at + 2], "little")
        block = tape[at + 2:at + 2 + length]
        if len(block) != length:
            raise Failed(f"{what}: a block of {length} bytes cut off at byte {at}")
        if reduce(lambda a, b: a ^ b, block, 0) != 0:
            raise Failed(f"{what}: checksum of the block at byte {at} is wrong")
        blocks.append(block)
        at += 2 + length
    return blocks


def last_item(tape, what):
    """(name, address, data) of the last CODE item of a tape."""
    blocks = blocks_of(tape, what)
    if len(blocks) < 2:
        raise Failed(f"{what}: {len(blocks)} blocks, no item")
    header, data = blocks[-2], blocks[-1]
    if len(header) != 19 or header[0] != 0 or header[1] != 3 or data[0] != 0xFF:
        raise Failed(f"{what}: the last two blocks are no CODE item: "
                     f"{header.hex(' ')} / {data[:3].hex(' ')}")
    name = header[2:12].decode("latin-1").rstrip(" ")
    address = int.from_bytes(header[14:16], "little")
    return name, address, data[1:-1]


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as error:
        raise Failed(f"{os.path.basename(path)}: {error.strerror}") from error


class Scratch:
    def __init__(self, vorlenka):
        self.vorlenka = os.path.abspath(vorlenka)
        self.dir = tempfile.mkdtemp(prefix="vorlenka-manual-")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run(self, arguments):
        result = subprocess.run([self.vorlenka] + arguments, cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        return result.returncode, result.stdout.decode("latin-1").replace("\r\n", "\n")


def check_address_example(scratch, typed, result):
    with open(scratch.path("in.bin"), "wb") as f:
        f.write(BORDER_CODE)
    output = scratch.path("out.tap")
    if os.path.exists(output):
        os.remove(output)
    status, text = scratch.run(["in.bin", "out.tap"] + shlex.split(typed))
    lines = text.split("\n")
    seen = f"exit status {status}, output:\n{text}"

    loads = re.fullmatch(r"(\d+)( ROM)?", result)
    if loads:
        address = int(loads.group(1))
        if status != 0 or not os.path.exists(output):
            raise Failed(f"the page says it loads at {address}; {seen}")
        _, got, _ = last_item(read_file(output), "out.tap")
        if got != address:
            raise Failed(f"the page says it loads at {address}, the tape says {got}")
        warned = ROM_WARNING in lines
        if warned != bool(loads.group(2)):
            raise Failed(f"the page says {'a' if loads.group(2) else 'no'} ROM warning; {seen}")
    elif re.fullmatch(r"(-?\d+: )?refused", result):
        if status != 1 or INVALID_ADDRESS not in lines:
            raise Failed(f"the page says refused; {seen}")
    elif result in ("Overflow", "Type mismatch"):
        if status != 2 or not any(line.startswith(result + FATAL) for line in lines):
            raise Failed(f"the page says {result}; {seen}")
    else:
        raise Failed(f"a result this test cannot read: {result!r}")
    if status != 0 and os.path.exists(output):
        raise Failed(f"a refused run made out.tap; {seen}")


def last_described_file(description):
    """The file of a description's last item line (screen, code or bank)."""
    with open(description, encoding="utf-8") as f:
        lines = [shlex.split(line, comments=True) for line in f]
    words = [line for line in lines if line and line[0].lower() in ("screen", "code", "bank")][-1]
    return words[2] if words[0].lower() == "bank" else words[1]


def check_command_example(scratch, command, name, address):
    arguments = shlex.split(command)[1:]
    status, text = scratch.run(arguments)
    if status != 0:
        raise Failed(f"exit status {status}, output:\n{text}")
    source = arguments[0]
    if any(word.lower() == "-t" for word in arguments[2:]):
        source = last_described_file(scratch.path(source))
    data = read_file(scratch.path(source))
    got_name, got_address, got_data = last_item(read_file(scratch.path(arguments[1])),
                                                arguments[1])
    if (got_name, got_address) != (name, address):
        raise Failed(f"the page says {name} at {address}; the tape's last item is "
                     f"{got_name} at {got_address}")
    if got_data != data:
        raise Failed(f"the last item does not hold the bytes of {arguments[0]}")


def run_all(examples, check):
    failures = 0
    for line, *example in examples:
        line = line if isinstance(line, str) else f"page line {line}"
        try:
            check(*example)
            print(f"{line}: {example[0]!r}: as the page says")
        except Failed as failure:
            failures += 1
            print(f"FAILED {line}: {example[0]!r}: {failure}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--vorlenka", required=True)
    parser.add_argument("--kind", required=True, choices=["address", "commands"])
    parser.add_argument("--document", action="append", default=[],
                        help="a Markdown document with marked address examples")
    args = parser.parse_args()
    scratch = Scratch(args.vorlenka)
    try:
        lines = page_lines(args.page)
        if args.kind == "address":
            examples = address_examples(lines)
            if len(examples) < 10:
                raise Failed(f"only {len(examples)} address examples found in the page")
            for document in args.document:
                examples += document_address_examples(document)
            # Far fewer means that the marked blocks are no longer found.
            if len(examples) < 60:
                raise Failed(f"only {len(examples)} address examples found")
            failures = run_all(examples, lambda typed, result:
                               check_address_example(scratch, typed, result))
        else:
            examples = command_examples(lines)
            if len(examples) < 5:
                raise Failed(f"only {len(examples)} commands found in EXAMPLES")
            for entry in os.listdir(args.examples):
                source = os.path.join(args.examples, entry)
                if os.path.isfile(source):
                    shutil.copy(source, scratch.dir)
            shutil.copy(scratch.path("border.bin"), scratch.path("game.bin"))
            with open(scratch.path("bank.bin"), "wb") as bank:
                bank.write(bytes(range(256)) * 64)
            failures = run_all(examples, lambda command, name, address:
                               check_command_example(scratch, command, name, address))
    except Failed as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        scratch.close()
    print(f"{len(examples) - failures} of {len(examples)} {args.kind} examples as the page says")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
