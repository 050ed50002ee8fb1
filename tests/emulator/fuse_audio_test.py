#!/usr/bin/env python3
"""The audio that -w writes loads on a Spectrum: Fuse, 48K with the OpenSE
BASIC ROM and no tape traps, is given the WAV file as its tape, so the ROM's
own loader reads the sound. The tapes are those of the loading-screen test,
a -l -r tape and one with -e after an earlier item, each made with -w; the
probe must run with the screen whole.

  fuse_audio_test.py VORLENKA MAKE_LOADER.PY

Exit status: 0 every sound loaded and ran, 1 not, 77 skipped (no Fuse or ROM;
under CI=true that is a failure).
"""

import sys

from fuse_harness import find_fuse, report, skipped_status
from fuse_screen_test import SCREEN_CASES, programs_of, screen_faults


def with_audio(case):
    """The case with its last command writing the audio of the whole tape too."""
    name, files, commands, run = case
    return name, files, [*commands[:-1], [*commands[-1], "-wt.wav"]], run


def main():
    programs = programs_of(sys.argv)
    fuse = find_fuse()
    if not fuse:
        return skipped_status()
    cases = [with_audio(case) for case in SCREEN_CASES[:2]]
    return report([(f"{case[0]}, its WAV, 48K",
                    lambda c=case: screen_faults(fuse, programs, c, "48", "t.wav"),
                    "the sound loaded and ran, the screen whole")
                   for case in cases])


if __name__ == "__main__":
    sys.exit(main())
