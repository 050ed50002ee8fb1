#!/usr/bin/env python3
"""Writes a BASIC loader tape: one PROGRAM item that starts itself at line 10,

    10 CLEAR 32767: LOAD "" CODE : RANDOMIZE USR 32768

  python3 make_loader.py [--clear ADDR] [--usr ADDR] [--name NAME] [--screen]
                         [--code | --bank N]... OUTPUT.tap

--clear and --usr change the two addresses, --name the name on the tape
(default LOADER). The name is treated as vorlenka treats a tape name: a to z
become capitals, and a name of more than 10 bytes is cut to its first 10 with
a warning. A --clear below 23999 leaves CLEAR out, as BASIC cannot move its
top of memory that low.

--screen loads a loading screen first and keeps the ROM's header lines off it,
as vorlenka's -l with -r does:

    LOAD "" SCREEN$ : POKE 23739,111: LOAD "" CODE : POKE 23739,244: ...

Each --code loads one more CODE item, and each --bank N one more that a 128K
Spectrum pages into bank N (0 to 7) at 49152 while it loads:

    POKE 23388,16+N: OUT 32765,16+N: LOAD "" CODE : POKE 23388,16: OUT 32765,16: ...

128 BASIC pages memory from the system variable BANKM (23388) after each ROM
call, so the loader sets BANKM as well as the port. These are the lines that
vorlenka's -t writes for a description's loader line and its items.

in the order given; with neither, the loader loads one CODE item. Put the tape
in front of the items with vorlenka's -p option, or write the items behind it
with -e.

For one CODE item, vorlenka's -r option writes the same loader itself:
"vorlenka code.bin code.tap -aLOAD -rRUN" puts in front of the item exactly
what "make_loader.py --clear LOAD-1 --usr RUN --name NAME" writes, NAME being
the item's tape name; with -l as well, what --screen writes.

To change the line itself, edit program(): a line is basic_line(number,
pieces), where a bytes piece is text as the Spectrum stores it (a keyword is its
one-byte token: add any you need to TOKENS) and an int piece is a number
(stored as its digits followed by 0x0E and its 5-byte form, which BASIC reads).
Join several lines with + to make a longer program; AUTOSTART is the line the
program starts at when loaded.
"""

import argparse
import sys
from functools import reduce

TOKENS = {"CLEAR": 0xFD, "LOAD": 0xEF, "CODE": 0xAF, "RANDOMIZE": 0xF9, "USR": 0xC0,
          "SCREEN$": 0xAA, "POKE": 0xF4, "OUT": 0xDF}
AUTOSTART = 10
LOWEST_CLEAR = 23999
NAME_LENGTH = 10

# The 128K's memory port: 16 keeps the 48K BASIC ROM in, plus the bank at
# 49152; BANKM holds what 128 BASIC writes to the port after each ROM call.
MEMORY_PORT, BANKM, ROM_48 = 32765, 23388, 16
# The low byte of the upper screen's output routine: 111 points it at a RET in
# the ROM, so no header line lands on the picture; 244 puts back the ROM's own.
SCREEN_OUTPUT, SILENT, ROM_OUTPUT = 23739, 111, 244

INVALID_ADDRESS = "Error - Invalid address specified on command line"
NAME_TRUNCATED = "Warning - Spectrum filename too long. Truncating."


def token(keyword):
    return bytes([TOKENS[keyword]])


def number(value):
    """The digits as typed, then 0x0E and the 5-byte small-integer form
    (0, sign, low byte, high byte, 0) that BASIC reads at run time."""
    return str(value).encode() + bytes([0x0E, 0, 0]) + value.to_bytes(2, "little") + b"\0"


def basic_line(line_number, pieces):
    text = b"".join(number(p) if isinstance(p, int) else p for p in pieces) + b"\r"
    return line_number.to_bytes(2, "big") + len(text).to_bytes(2, "little") + text


def load_code():
    return [token("LOAD"), b'""', token("CODE"), b":"]


def out(port, value):
    return [token("OUT"), port, b",", value, b":"]


def poke(address, value):
    return [token("POKE"), address, b",", value, b":"]


def page(value):
    return poke(BANKM, value) + out(MEMORY_PORT, value)


def program(clear, usr, screen=False, banks=(None,)):
    """banks: one entry per CODE item, None for plain memory or the 128K bank
    it loads into."""
    pieces = [token("CLEAR"), clear, b":"] if clear >= LOWEST_CLEAR else []
    if screen:
        pieces += [token("LOAD"), b'""', token("SCREEN$"), b":"] + poke(SCREEN_OUTPUT, SILENT)
    for bank in banks:
        if bank is None:
            pieces += load_code()
        else:
            pieces += page(ROM_48 + bank) + load_code() + page(ROM_48)
    if screen:
        pieces += poke(SCREEN_OUTPUT, ROM_OUTPUT)
    pieces += [token("RANDOMIZE"), token("USR"), usr]
    return basic_line(AUTOSTART, pieces)


def block(flag, data):
    body = bytes([flag]) + data
    body += bytes([reduce(lambda a, b: a ^ b, body, 0)])
    return len(body).to_bytes(2, "little") + body


def program_item(name, text):
    # Type 0 PROGRAM; parameter 1 the autostart line, parameter 2 the length
    # of the program without variables (here all of it).
    header = bytes([0]) + name.ljust(NAME_LENGTH, b" ") + len(text).to_bytes(2, "little")
    header += AUTOSTART.to_bytes(2, "little") + len(text).to_bytes(2, "little")
    return block(0, header) + block(0xFF, text)


def address(lowest):
    def read(text):
        try:
            value = int(text)
        except ValueError:
            value = -1
        if not lowest <= value <= 65535:
            raise argparse.ArgumentTypeError(INVALID_ADDRESS)
        return value
    return read


def bank(text):
    if text not in [str(n) for n in range(8)]:
        raise argparse.ArgumentTypeError(f"{text} is no 128K bank: 0 to 7")
    return int(text)


def tape_name(text):
    """The name's bytes as the tape holds them: a to z in capitals, at most
    NAME_LENGTH bytes."""
    name = bytes(b - 32 if 0x61 <= b <= 0x7A else b for b in text.encode("utf-8", "surrogateescape"))
    if len(name) > NAME_LENGTH:
        print(NAME_TRUNCATED)
        print()
    return name[:NAME_LENGTH]


def main():
    parser = argparse.ArgumentParser(description="Write a BASIC loader tape.")
    parser.add_argument("--clear", type=address(0), default=32767, metavar="ADDR",
                        help="address after CLEAR")
    parser.add_argument("--usr", type=address(1), default=32768, metavar="ADDR",
                        help="address after RANDOMIZE USR")
    parser.add_argument("--name", default="LOADER", help="name on the tape")
    parser.add_argument("--screen", action="store_true",
                        help="load a screen (a CODE item at 16384) before the code")
    parser.add_argument("--code", dest="banks", action="append_const", const=None,
                        help="load one more CODE item")
    parser.add_argument("--bank", dest="banks", action="append", type=bank, metavar="N",
                        help="load one more CODE item into 128K bank N at 49152")
    parser.add_argument("output", help="the .tap file to write")
    args = parser.parse_args()
    text = program(args.clear, args.usr, args.screen, args.banks or [None])
    with open(args.output, "wb") as out_file:
        out_file.write(program_item(tape_name(args.name), text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
