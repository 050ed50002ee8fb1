"""Fuse as the emulator tests run it: a 48K machine with the OpenSE BASIC ROM
(or a 128K machine, its ROM 0 the stub that pages OpenSE in), the ROM's own
loader reading the tape signal (no traps), LOAD "" typed at the keyboard and
memory read back through Fuse's debugger."""

import os
import re
import shutil
import subprocess

ROM = "/usr/share/spectrum-roms/opense.rom"
STUB_ROM = "/usr/share/spectrum-roms/opense-stub.rom"
MACHINES = {"48": ["--machine", "48", "--rom-48", ROM],
            "128": ["--machine", "128", "--rom-128-0", STUB_ROM, "--rom-128-1", ROM]}
RESULT = 36864  # where the probes store what they found
GREEN = 4

LAST_K, FLAGS = 23560, 23611
BANKM, MEMORY_PORT = 23388, 32765  # what 128 BASIC writes to the 128K's memory port
LOAD, QUOTE, ENTER = 0xEF, 0x22, 0x0D


def find_fuse():
    """Fuse's path, or None after saying why the test can't run."""
    fuse = shutil.which("fuse-sdl") or shutil.which("fuse")
    if fuse and os.path.exists(ROM) and os.path.exists(STUB_ROM):
        return fuse
    print(("FAILED" if os.environ.get("CI") == "true" else "SKIPPED") +
          ": no Fuse or no OpenSE ROM (Debian fuse-emulator-sdl, opense-basic)")
    return None


def skipped_status():
    """77 skips; under CI=true, which installs Fuse and the ROM, it fails."""
    return 1 if os.environ.get("CI") == "true" else 77


def debugger_script(stop_at, last_frame, dump, bankm=False):
    """Types LOAD "" Enter (from frame 120, when OpenSE's start screen takes
    keys), then prints the border, the two bytes at RESULT and the addresses of
    dump once the program reaches stop_at (exit 0), or at last_frame if it
    never does (exit 3). A text in dump is a debugger command that prints no
    value, such as an out to a port. Every breakpoint must end in continue or
    exit, and a trailing newline would hang Fuse.

    bankm: page memory from BANKM as 128 BASIC does. OpenSE's 128K stub boots
    into 48 BASIC, where a loader's OUT to the memory port stays; 128 BASIC
    writes BANKM to the port after each ROM call, so a bank paged by an OUT
    alone is paged out again before the ROM loads it. Here BANKM is set to 16
    (the 48K ROM, bank 0) before LOAD is typed, and each call of the ROM's
    LD-BYTES (0x0556) writes BANKM's value to the port first."""
    lines = []
    for number, (frame, key) in enumerate(
            [(120, LOAD), (130, QUOTE), (140, QUOTE), (150, ENTER)], start=1):
        lines += [f"break time 0 if spectrum:frames == {frame}", f"commands {number}",
                  f"set {LAST_K} {key}", f"set {FLAGS} [{FLAGS}]|32", "continue", "end"]
    shown = ["print ula:last", f"print [{RESULT}]", f"print [{RESULT + 1}]"]
    shown += [item if isinstance(item, str) else f"print [{item}]" for item in dump]
    lines += [f"break {stop_at}", "commands 5", *shown, "exit 0", "end"]
    lines += [f"break time 0 if spectrum:frames == {last_frame}", "commands 6", *shown, "exit 3",
              "end"]
    if bankm:
        lines += [f"break time 0 if spectrum:frames == 145", "commands 7", f"set {BANKM} 16",
                  "continue", "end"]
        # The debugger's out takes no expression: one breakpoint for each value.
        for number, value in enumerate(range(16, 24), start=8):
            lines += [f"break 0x0556 if [{BANKM}] == {value}", f"commands {number}",
                      f"out {MEMORY_PORT} {value}", "continue", "end"]
    return "\n".join(lines)


def run_fuse(fuse, tape, scratch, script, timeout, values_expected, machine="48"):
    """(reached, values) of the debugger's dump, or a text saying what went wrong."""
    env = dict(os.environ, HOME=scratch, XDG_CONFIG_HOME=scratch,
               SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    command = [fuse, *MACHINES[machine], "--no-traps", "--no-accelerate-loader",
               "--no-sound", "--no-autosave-settings", "--speed", "10000",
               "--tape", tape, "--debugger-command", script]
    # Fuse ignores SIGTERM; run() kills it with SIGKILL at the timeout.
    try:
        result = subprocess.run(command, env=env, cwd=scratch, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"Fuse was killed after {timeout} s: its debugger script did not end the run"
    values = [int(v, 16) for v in re.findall(r"^0x([0-9a-f]+)$", result.stdout, re.M)]
    if result.returncode not in (0, 3) or len(values) != values_expected:
        return (f"Fuse did not get to a memory dump (status {result.returncode}):\n"
                f"{result.stdout}{result.stderr}")
    return result.returncode == 0, values


def probe_faults(reached, border, low, high, run, loop, last_frame):
    """What a probe's end shows wrong: its loop at loop not reached by last_frame, its mark at
    RESULT (low and high) other than the address it was run at, the border not green."""
    found = []
    if not reached:
        found.append(f"the probe's loop at {loop} was not reached by frame {last_frame}")
    if low | high << 8 != run:
        found.append(f"the mark at {RESULT} is {low | high << 8}, not {run}")
    if border & 7 != GREEN:
        found.append(f"the border is {border & 7}, not {GREEN}")
    return found


def report(runs):
    """Runs each (name, faults, passed) of the list, prints its faults or what passed, and
    gives the test's exit status: 1 when any run found a fault."""
    failed = 0
    for name, faults, passed in runs:
        found = faults()
        for fault in found:
            print(f"FAILED {name}: {fault}")
        if not found:
            print(f"{name}: {passed}")
        failed += bool(found)
    return 1 if failed else 0
