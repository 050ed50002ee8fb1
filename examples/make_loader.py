#!/usr/bin/env python3
"""Writes a BASIC loader tape: one PROGRAM item that starts itself at line 10,

    10 CLEAR 32767: LOAD "" CODE: RANDOMIZE USR 32768

  python3 make_loader.py [--clear ADDR] [--usr ADDR] [--name NAME] [--screen] OUTPUT.tap

--clear and --usr change the two addresses, --name the name on the tape (at
most 10 characters; default "loader"). A --clear below 23999 leaves CLEAR
out, as BASIC cannot move its top of memory that low. --screen loads a
screen first: LOAD "" SCREEN$: before LOAD "" CODE. Put the tape in front of
the CODE items with vorlenka's -p option.

For one CODE item, vorlenka's -r option writes the same loader itself:
"vorlenka code.bin code.tap -aLOAD -rRUN" puts in front of the item exactly
what "make_loader.py --clear LOAD-1 --usr RUN --name NAME" writes, NAME being
the item's tape name.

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
          "SCREEN$": 0xAA}
AUTOSTART = 10
LOWEST_CLEAR = 23999


def token(keyword):
    return bytes([TOKENS[keyword]])


def number(value):
    """The digits as typed, then 0x0E and the 5-byte small-integer form
    (0, sign, low byte, high byte, 0) that BASIC reads at run time."""
    return str(value).encode() + bytes([0x0E, 0, 0]) + value.to_bytes(2, "little") + b"\0"


def basic_line(line_number, pieces):
    text = b"".join(number(p) if isinstance(p, int) else p for p in pieces) + b"\r"
    return line_number.to_bytes(2, "big") + len(text).to_bytes(2, "little") + text


def program(clear, usr, screen=False):
    pieces = [token("CLEAR"), clear, b":"] if clear >= LOWEST_CLEAR else []
    if screen:
        pieces += [token("LOAD"), b'""', token("SCREEN$"), b":"]
    pieces += [token("LOAD"), b'""', token("CODE"), b":", token("RANDOMIZE"), token("USR"), usr]
    return basic_line(AUTOSTART, pieces)


def block(flag, data):
    body = bytes([flag]) + data
    body += bytes([reduce(lambda a, b: a ^ b, body, 0)])
    return len(body).to_bytes(2, "little") + body


def program_item(name, text):
    # Type 0 PROGRAM; parameter 1 the autostart line, parameter 2 the length
    # of the program without variables (here all of it).
    header = bytes([0]) + name.ljust(10).encode("ascii") + len(text).to_bytes(2, "little")
    header += AUTOSTART.to_bytes(2, "little") + len(text).to_bytes(2, "little")
    return block(0, header) + block(0xFF, text)


def address(text):
    value = int(text)
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"{text} is not an address from 0 to 65535")
    return value


def tape_name(text):
    if len(text) > 10 or not text.isascii():
        raise argparse.ArgumentTypeError(f"{text!r}: at most 10 ASCII characters")
    return text


def main():
    parser = argparse.ArgumentParser(description="Write a BASIC loader tape.")
    parser.add_argument("--clear", type=address, default=32767, metavar="ADDR",
                        help="address after CLEAR")
    parser.add_argument("--usr", type=address, default=32768, metavar="ADDR",
                        help="address after RANDOMIZE USR")
    parser.add_argument("--name", type=tape_name, default="loader", help="name on the tape")
    parser.add_argument("--screen", action="store_true",
                        help="load a screen (a CODE item at 16384) before the code")
    parser.add_argument("output", help="the .tap file to write")
    args = parser.parse_args()
    with open(args.output, "wb") as out:
        out.write(program_item(args.name, program(args.clear, args.usr, args.screen)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
