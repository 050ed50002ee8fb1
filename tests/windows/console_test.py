#!/usr/bin/env python3
"""Programs on a console: Wine gives a program a console when its terminal is
a pseudo-terminal.

- vorlenka.exe's fatal report on a console asks for a key, waits for it, and
  ends with status 2 once a key is pressed.
- The key wait takes the whole key: the rest of it and whatever is typed or
  pasted with it are thrown away (the test program's --key-wait child mode
  shows what is left to read, up to a full stop), but what is typed later is
  not.
- A line exactly as wide as a 40-column console takes one row of it, as on a
  Linux terminal: the console's rows after a run (the --screen-after child
  mode) are those of the Linux build on a 40-column pseudo-terminal.
- Ctrl-C while a new tape is written: the test program's child mode
  (--ctrl-c-while-writing) runs the program with Ctrl-C sent once its new
  file exists; the Ctrl-C must wait until the new file is published or thrown
  away, then end the run at once, with exit code 0xC000013A: the console shows
  no `Finished!` (nor a fatal report), whole or cut. Either way the directory
  holds the whole new tape or the old one, and no temporary file.

Usage: console_test.py WINE_RUN WINE PREFIX TESTS_EXE VORLENKA_EXE
Exit status: 0 passed, 1 failed, 77 skipped (no pseudo-terminals here).
"""

import fcntl
import os
import pty
import re
import select
import shutil
import struct
import sys
import tempfile
import termios
import time

SKIP = 77


def visible(output):
    """The text of console output without Wine's escape sequences and blanks."""
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\s", "", output.decode("latin-1"))


# Seconds after which a key typed and not taken is typed again: one that comes
# within the pause before the wait is thrown away, and under load Wine may show
# the prompt well before the program is past that pause.
RETYPE_AFTER = 10


def run_on_terminal(command, cwd, seconds=60, key_after=None, typed=(), columns=None):
    """Runs command on a new pseudo-terminal; gives its exit status and visible
    output. With key_after, a key is typed once that text is shown (again
    until the program ends), and the output up to then is given too. typed
    holds (text shown, bytes): each bytes is written in one go once its text
    is shown, the first again until the second's text is shown. columns sets
    the terminal's width."""
    pid, fd = pty.fork()
    if pid == 0:
        if columns:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, columns, 0, 0))
        os.chdir(cwd)
        os.execv(command[0], command)
    typed = list(typed)
    retype = None  # the bytes to type again, and when
    output = b""
    before_key = None
    deadline = time.time() + seconds
    status = None
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                output += os.read(fd, 4096)
            except OSError:
                pass
        if key_after and before_key is None and key_after in visible(output):
            time.sleep(1)  # the program must still be waiting then
            ended, _ = os.waitpid(pid, os.WNOHANG)
            before_key = "ended" if ended else visible(output)
            os.write(fd, b"x")
            retype = (b"x", time.time() + RETYPE_AFTER)
        if typed and typed[0][0] in visible(output):
            keys = typed.pop(0)[1]
            os.write(fd, keys)
            retype = (keys, time.time() + RETYPE_AFTER) if typed else None
        if retype and time.time() > retype[1]:
            os.write(fd, retype[0])
            retype = (retype[0], time.time() + RETYPE_AFTER)
        ended, wait_status = os.waitpid(pid, os.WNOHANG)
        if ended:
            status = os.waitstatus_to_exitcode(wait_status)
            break
    # Wine's console writes to the terminal from a process of its own, so the
    # last output may come after the program ended: read on to the terminal's
    # end, when the console has closed it too.
    while status is not None and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], deadline - time.time())
        try:
            chunk = os.read(fd, 4096) if ready else b""
        except OSError:
            chunk = b""
        if not chunk:
            break
        output += chunk
    os.close(fd)
    return status, visible(output), before_key


def check_key_wait(vorlenka_exe, wine_command):
    scratch = tempfile.mkdtemp(prefix="vorlenka-console-")
    try:
        status, text, before_key = run_on_terminal(
            wine_command + [vorlenka_exe, "missing.bin", "game.tap"], scratch,
            key_after="Hitanykeytoreturntosystem")
        print(f"key wait: exit status {status}, output {text!r}")
        problems = []
        if before_key is None:
            problems.append("no key was asked for")
        elif before_key == "ended":
            problems.append("the program did not wait for the key")
        elif "FilenotfoundinmoduleVORLENKAataddress" not in before_key:
            problems.append("the fatal report was not shown before the key wait")
        if status != 2:
            problems.append(f"exit status {status}, not 2")
        return "; ".join(problems)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def check_whole_key(tests_exe, wine_command):
    scratch = tempfile.mkdtemp(prefix="vorlenka-key-")
    try:
        status, text, _ = run_on_terminal(
            wine_command + [tests_exe, "--key-wait"], scratch,
            typed=[("waiting", b"xecho LEAKED\r"), ("key", b"later.")])
        print(f"whole key: exit status {status}, output {text!r}")
        if "left[later]" not in text:
            return "not left exactly what was typed after the key: " + text
        return ""
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# The rows of the Linux build's verbose run on a 40-column pseudo-terminal, with
# the input ABCDEFGHIJK.BIN and the output ABCDEFGHIJKLMNOPQRSTU.TAP: four of
# them fill the width, and the output's line has its line end written apart.
ROWS_AT_40_COLUMNS = [
    "VORLENKA version 0.3 (10/05/06)",
    "Wraps a file as a CODE item in a ZX Spec",
    "trum TAP tape image.",
    "",
    "Warning - Spectrum filename too long. Tr",
    "uncating.",
    "",
    "   Input file: ABCDEFGHIJK.BIN (3 bytes)",
    "  Output file: ABCDEFGHIJKLMNOPQRSTU.TAP",
    "Spectrum file: ABCDEFGHIJ",
    " (load at address 49152)",
    "",
    "Generating Header Block...DONE",
    "Calculating Header Checksum...DONE",
    "Writing Header Block...DONE",
    "Writing Block Size & Flag...DONE",
    "Writing Data...DONE",
    "Writing Checksum...DONE",
    "Finished!",
]


def read_rows(scratch):
    """The exit code and the console's rows that --screen-after wrote, or
    None and None."""
    try:
        with open(os.path.join(scratch, "rows.txt"), encoding="utf-8") as f:
            status, *rows = f.read().split("\n")[:-1]
    except (OSError, ValueError):
        return None, None
    return status.removeprefix("status "), rows


def check_width(tests_exe, vorlenka_exe, wine_command):
    scratch = tempfile.mkdtemp(prefix="vorlenka-width-")
    try:
        with open(os.path.join(scratch, "ABCDEFGHIJK.BIN"), "wb") as f:
            f.write(b"abc")
        exe = "Z:" + os.path.abspath(vorlenka_exe).replace("/", "\\")
        status, _, _ = run_on_terminal(
            wine_command + [tests_exe, "--screen-after", "rows.txt", exe,
                            "ABCDEFGHIJK.BIN", "ABCDEFGHIJKLMNOPQRSTU.TAP", "-v"],
            scratch, columns=40)
        _, rows = read_rows(scratch)
        if rows is None:
            return f"no rows read (exit status {status})"
        print("40 columns:\n" + "\n".join(f"  |{row}|" for row in rows))
        if rows != ROWS_AT_40_COLUMNS:
            return "the console's rows are not the Linux terminal's"
        return ""
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# A verbose run's rows on the console when Ctrl-C comes once its new file
# exists: nothing after the last stage (or, with a failure at the prepend
# file's stage, after that stage's text) once the new file is in place or gone.
BANNER_ROWS = [
    "VORLENKA version 0.3 (10/05/06)",
    "Wraps a file as a CODE item in a ZX Spectrum TAP tape image.",
    "",
    "   Input file: GAME.BIN (3 bytes)",
    "  Output file: OUT.TAP",
]
CTRL_C_RUNS = [
    ("publish", [],
     b"\x13\x00\x00\x03GAME.BIN  \x03\x00\x00\xc0\x00\x80\x25\x05\x00\xffabc\x9f",
     BANNER_ROWS + [
         "Spectrum file: GAME.BIN (load at address 49152)",
         "",
         "Generating Header Block...DONE",
         "Calculating Header Checksum...DONE",
         "Writing Header Block...DONE",
         "Writing Block Size & Flag...DONE",
         "Writing Data...DONE",
         "Writing Checksum...DONE",
     ]),
    ("abandon", ["-ploader.tap"], b"old tape",
     BANNER_ROWS + [
         " Prepend file: LOADER.TAP",
         "Spectrum file: GAME.BIN (load at address 49152)",
         "",
         "Generating Header Block...DONE",
         "Calculating Header Checksum...DONE",
         "Copying prepend data...",
     ]),
]


def check_ctrl_c(tests_exe, wine_command, mode, options, expected_tape, expected_rows):
    scratch = tempfile.mkdtemp(prefix="vorlenka-ctrl-c-")
    try:
        for name, contents in (("game.bin", b"abc"), ("loader.tap", b"\x02\x00\xff\xff"),
                               ("out.tap", b"old tape")):
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(contents)
        run_on_terminal(
            wine_command + [tests_exe, "--screen-after", "rows.txt", tests_exe,
                            "--ctrl-c-while-writing", mode, "game.bin", "out.tap", "-v"]
            + options, scratch)
        status, rows = read_rows(scratch)
        if rows is None:
            return "no rows read"
        print(f"{mode}: exit code {status}:\n" + "\n".join(f"  |{row}|" for row in rows))
        problems = []
        if status == "00000005":
            return "the Ctrl-C never reached the program"
        if status != "C000013A":
            problems.append(f"exit code {status}, not C000013A")
        if rows != expected_rows:
            problems.append("the console's rows are not those of a run ended by the Ctrl-C")
        with open(os.path.join(scratch, "out.tap"), "rb") as f:
            tape = f.read()
        if tape != expected_tape:
            problems.append(f"out.tap holds {tape!r}, not {expected_tape!r}")
        left = sorted(os.listdir(scratch))
        if left != ["game.bin", "loader.tap", "out.tap", "rows.txt"]:
            problems.append(f"files left: {left}")
        return "; ".join(problems)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    wine_run, wine, prefix, tests_exe, vorlenka_exe = sys.argv[1:6]
    try:
        os.close(os.open("/dev/ptmx", os.O_RDWR))
    except OSError:
        print("SKIPPED: no pseudo-terminals here")
        return 1 if os.environ.get("CI") == "true" else SKIP
    failures = []
    problem = check_key_wait(vorlenka_exe, [wine_run, wine, prefix])
    if problem:
        failures.append(f"key wait: {problem}")
    problem = check_whole_key(tests_exe, [wine_run, wine, prefix])
    if problem:
        failures.append(f"whole key: {problem}")
    problem = check_width(tests_exe, vorlenka_exe, [wine_run, wine, prefix])
    if problem:
        failures.append(f"40 columns: {problem}")
    for mode, options, tape, rows in CTRL_C_RUNS:
        problem = check_ctrl_c(tests_exe, [wine_run, wine, prefix], mode, options, tape, rows)
        if problem:
            failures.append(f"Ctrl-C, {mode}: {problem}")
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
