#!/usr/bin/env python3
"""The table of Windows command lines in doc/windows.md, in cmd.exe or in
PowerShell form, checked by the tapes they make; and, in cmd.exe, its build.cmd
for a build without make, run before and after its input changes.

- cmd.exe: each form is written to a .cmd file and run by Wine's cmd /c, with
  vorlenka.exe beside it.
- PowerShell (none runs here): each form is split into words by the quoting
  rules PowerShell documents (about_Quoting_Rules, about_Parsing), and
  vorlenka.exe is run with those words. A form that needs more of the
  language than those rules (a variable, an escape, an operator) fails.

The rows run in order in one copy of examples/ (worked example 3 appends to
the tape of example 1). Each must exit with 0, warn of nothing, and leave its
output with the CODE items written out below.

Usage: readme_command_lines.py cmd|powershell WINE_RUN WINE PREFIX VORLENKA_EXE DOCUMENT EXAMPLES
Exit status: 0 passed, 1 failed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = "<!-- test: windows command lines -->"
BUILD_CMD_MARKER = "<!-- test: windows build.cmd -->"

# game.tap as build.cmd makes it from a game.bin of the five bytes of border.bin,
# and again once game.bin has one more byte: the CODE item GAME at 32768.
GAME_TAP = bytes.fromhex(
    "13 00 00 03 47 41 4D 45 20 20 20 20 20 20 05 00 00 80 00 80 08"
    "07 00 FF 3E 02 D3 FE C9 27")
GAME_TAP_CHANGED = bytes.fromhex(
    "13 00 00 03 47 41 4D 45 20 20 20 20 20 20 06 00 00 80 00 80 0B"
    "08 00 FF 3E 02 D3 FE C9 C9 EE")

# For each cmd.exe form: the output file, its CODE items (name, address) and,
# for a tape with a BASIC loader, the address its USR calls.
EXPECTED_CMD = {
    "vorlenka border.bin border.tap -sborder -a32768": ("border.tap", [("BORDER", 32768)]),
    "vorlenka border.bin auto.tap -sborder -a32768 -ploader.tap": (
        "auto.tap", [("BORDER", 32768)], 32768),
    "vorlenka border.bin border.tap -sborder2 -a49152 -e": (
        "border.tap", [("BORDER", 32768), ("BORDER2", 49152)]),
    'vorlenka game.bin game.tap "-a&H8000&"': ("game.tap", [("GAME.BIN", 32768)]),
    "vorlenka game.bin game.tap -a^&O100000^&": ("game.tap", [("GAME.BIN", 32768)]),
    'vorlenka game.bin game.tap -s"my game"': ("game.tap", [("MY GAME", 49152)]),
    'vorlenka game.bin game.tap "-smy game"': ("game.tap", [("MY GAME", 49152)]),
    'vorlenka "my game.bin" game.tap -sgame': ("game.tap", [("GAME", 49152)]),
    "vorlenka game.bin game.tap \"-sit's\"": ("game.tap", [("IT'S", 49152)]),
    "vorlenka game.bin game.tap -s100%%": ("game.tap", [("100%", 49152)]),
    "vorlenka game.bin game.tap -swow!": ("game.tap", [("WOW!", 49152)]),
    "vorlenka game.bin game.tap -a32768#": ("game.tap", [("GAME.BIN", 32768)]),
    "vorlenka game.bin game.tap -a3.2768E4": ("game.tap", [("GAME.BIN", 32768)]),
    # The recipes' self-running tapes.
    "vorlenka border.bin run.tap -sborder -a32768 -r": ("run.tap", [("BORDER", 32768)], 32768),
    'vorlenka game.bin entry.tap -sentry -a32768 "-r&H8003&"': (
        "entry.tap", [("ENTRY", 32768)], 32771),
    # A whole tape from the shipped 48K description, and its sound.
    "vorlenka game48.txt game48.tap -t -wgame48.wav": (
        "game48.tap", [("title", 16384), ("border", 32768), ("level one", 40000)], 32768),
}

# The sound files the forms write beside their tapes: each must be a WAV file.
EXPECTED_AUDIO = {"game48.tap": "game48.wav"}


class Unsupported(Exception):
    pass


# Outside quotes these are operators or start one (a variable, a splat, an
# escape, a comment); the forms here must not need them.
POWERSHELL_SPECIAL = "&|;,(){}<>@$`#"


def quoted(line, i, quote):
    """The text of the quoted string that starts at line[i], and the index
    after it. Inside either quote a doubled quote is one; inside double
    quotes $ and ` would expand or escape, which these forms do not use."""
    text = ""
    j = i + 1
    while True:
        if j >= len(line):
            raise Unsupported(f"an unended {quote} in {line!r}")
        if line[j] == quote:
            if line[j + 1:j + 2] == quote:
                text += quote
                j += 2
                continue
            return text, j + 1
        if quote == '"' and line[j] in "$`":
            raise Unsupported(f"{line[j]!r} inside double quotes in {line!r}")
        text += line[j]
        j += 1


def powershell_words(line):
    """The words PowerShell passes to a native program for line: a word is
    either one quoted string or a bare word without special characters."""
    words = []
    i = 0
    while i < len(line):
        if line[i].isspace():
            i += 1
            continue
        if line[i] in "'\"":
            text, i = quoted(line, i, line[i])
            if i < len(line) and not line[i].isspace():
                raise Unsupported(f"a quoted string joined to more text in {line!r}")
            words.append(text)
            continue
        start = i
        while i < len(line) and not line[i].isspace():
            if line[i] in POWERSHELL_SPECIAL or line[i] in "'\"":
                raise Unsupported(f"{line[i]!r} outside quotes in {line!r}")
            i += 1
        word = line[start:i]
        # A bare word that starts with - is read as a parameter name, which ends at its
        # first dot: -ploader.tap reaches the program as -ploader and .tap.
        if word.startswith("-") and "." in word:
            raise Unsupported(f"{word!r} is split at its dot in {line!r}")
        words.append(word)
    if words[:1] == ["--%"] or "--%" in words:
        raise Unsupported(f"the stop-parsing token in {line!r}")
    return words


def table_rows(readme):
    """(cmd.exe form, PowerShell form) of each row of the marked table."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    start = lines.index(MARKER) + 1
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        forms = [re.fullmatch(r"`(.*)`", cell) for cell in cells[1:3]]
        if len(cells) != 3 or not all(forms):
            raise Unsupported(f"a row that is not | what | `cmd` | `powershell` |: {line}")
        rows.append((forms[0].group(1), forms[1].group(1)))
    return rows


def code_items(tape):
    """(name, address) of each CODE header block of a TAP image."""
    items = []
    offset = 0
    while offset + 2 <= len(tape):
        length = tape[offset] | tape[offset + 1] << 8
        block = tape[offset + 2:offset + 2 + length]
        if length == 19 and block[0] == 0 and block[1] == 3:
            name = block[2:12].decode("latin-1").rstrip(" ")
            items.append((name, block[14] | block[15] << 8))
        offset += 2 + length
    return items


def loader_run_addresses(tape):
    """The address after USR in the data block behind each PROGRAM header."""
    addresses = []
    offset = 0
    program_follows = False
    while offset + 2 <= len(tape):
        length = tape[offset] | tape[offset + 1] << 8
        block = tape[offset + 2:offset + 2 + length]
        if program_follows and block[:1] == b"\xff":
            found = re.search(rb"\xc0(\d+)\x0e", block)
            addresses.append(int(found.group(1)) if found else None)
        program_follows = length == 19 and block[0] == 0 and block[1] == 0
        offset += 2 + length
    return addresses


def build_cmd(document):
    """The text of the marked build.cmd block."""
    lines = open(document, encoding="utf-8").read().split("\n")
    start = lines.index(BUILD_CMD_MARKER) + 1
    if not lines[start].startswith("```"):
        raise Unsupported("the build.cmd marker is not followed by a code block")
    end = lines.index("```", start + 1)
    return "\r\n".join(lines[start + 1:end]) + "\r\n"


def check_build_cmd(document, scratch, wine_command):
    """build.cmd makes game.tap, and makes it again after game.bin changed."""
    problems = []
    with open(os.path.join(scratch, "build.cmd"), "w", encoding="ascii", newline="") as f:
        f.write(build_cmd(document))
    for expected, what in [(GAME_TAP, "the first run"), (GAME_TAP_CHANGED, "after game.bin changed")]:
        if expected is GAME_TAP_CHANGED:
            with open(os.path.join(scratch, "game.bin"), "ab") as f:
                f.write(b"\xc9")
        run = subprocess.run(wine_command + ["cmd", "/c", "build.cmd"], cwd=scratch,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        print(f"build.cmd, {what}: exit status {run.returncode}")
        with open(os.path.join(scratch, "game.tap"), "rb") as f:
            tape = f.read()
        if run.returncode != 0 or tape != expected:
            problems.append(f"build.cmd, {what}: exit status {run.returncode}, game.tap "
                            f"{tape.hex(' ')}, not {expected.hex(' ')}")
    return problems


def run_cmd_form(form, scratch, wine_command):
    with open(os.path.join(scratch, "form.cmd"), "wb") as f:
        f.write(b"@echo off\r\n" + form.encode() + b"\r\n")
    return subprocess.run(wine_command + ["cmd", "/c", "form.cmd"], cwd=scratch,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def run_powershell_form(form, scratch, wine_command):
    words = powershell_words(form)
    if words[0] != "vorlenka":
        raise Unsupported(f"not a vorlenka command: {form!r}")
    return subprocess.run(wine_command + ["vorlenka.exe"] + words[1:], cwd=scratch,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def main():
    shell, wine_run, wine, prefix, vorlenka_exe, readme, examples = sys.argv[1:8]
    wine_command = [wine_run, wine, prefix]
    problems = []
    try:
        rows = table_rows(readme)
    except (Unsupported, ValueError) as problem:
        print(f"FAILED: {problem}")
        return 1
    cmd_forms = [cmd for cmd, _ in rows]
    if sorted(cmd_forms) != sorted(EXPECTED_CMD):
        problems.append("the table's cmd.exe forms are not those this test knows: "
                        f"{sorted(set(cmd_forms) ^ set(EXPECTED_CMD))}")
    scratch = tempfile.mkdtemp(prefix=f"vorlenka-{shell}-")
    try:
        shutil.copytree(examples, scratch, dirs_exist_ok=True)
        shutil.copy(vorlenka_exe, os.path.join(scratch, "vorlenka.exe"))
        shutil.copy(os.path.join(examples, "border.bin"), os.path.join(scratch, "game.bin"))
        shutil.copy(os.path.join(examples, "border.bin"), os.path.join(scratch, "my game.bin"))
        for cmd, powershell in rows:
            if cmd not in EXPECTED_CMD:
                continue
            output, items, *run_address = EXPECTED_CMD[cmd]
            form = cmd if shell == "cmd" else powershell
            try:
                run = (run_cmd_form if shell == "cmd" else run_powershell_form)(
                    form, scratch, wine_command)
            except Unsupported as problem:
                problems.append(str(problem))
                continue
            text = run.stdout.decode("utf-8", "replace")
            print(f"{form}: exit status {run.returncode}")
            if run.returncode != 0 or "Warning - " in text or "Error - " in text:
                problems.append(f"{form}: exit status {run.returncode}\n{text}"
                                f"{run.stderr.decode('utf-8', 'replace')}")
                continue
            with open(os.path.join(scratch, output), "rb") as f:
                tape = f.read()
            got = code_items(tape)
            if got != items:
                problems.append(f"{form}: {output} holds {got}, not {items}")
            audio = EXPECTED_AUDIO.get(output)
            if audio:
                with open(os.path.join(scratch, audio), "rb") as f:
                    head = f.read(12)
                if head[:4] != b"RIFF" or head[8:12] != b"WAVE":
                    problems.append(f"{form}: {audio} is no WAV file: {head.hex(' ')}")
            if loader_run_addresses(tape) != run_address:
                problems.append(f"{form}: {output}'s loader runs at "
                                f"{loader_run_addresses(tape)}, not {run_address}")
        if shell == "cmd":
            shutil.copy(os.path.join(examples, "border.bin"), os.path.join(scratch, "game.bin"))
            problems += check_build_cmd(readme, scratch, wine_command)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
