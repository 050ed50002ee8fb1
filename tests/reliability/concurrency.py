#!/usr/bin/env python3
"""Many runs on one tape at the same time.

Usage: concurrency.py <vorlenka binary>

Fifty runs append distinct items (A00 to A49) to one tape while four replace it
(R0 to R3), all started within one second, each write slowed down a little so
that they overlap. While they run, and after, the tape always reads as a whole
TAP image. At the end it holds each item of a successful append exactly once,
unless a later successful replace has superseded it (later as far as the times
the runs began and ended tell); it begins with the original item or that of a
successful replace, and holds nothing of a failed run. A run that fails was
refused as a sharing violation ("Permission denied") and left no file behind.
"""

import os
import random
import subprocess
import sys
import threading
import time

from reliability_support import (BORDER_CODE, BORDER_ITEM, LONG, Scratch, TapeError,
                                 child_setup, environment, fatal_report, parse_tape,
                                 require_tools, slowed_writes)

APPENDS = 50
REPLACES = 4
ROUNDS = 3
SPREAD = 1.0  # seconds over which the runs start
WRITE_DELAY_MS = 10  # each write of the output slowed down, so that runs overlap more


class Outcome:
    def __init__(self, name, data, append):
        self.name = name  # the item's tape name
        self.data = data
        self.append = append
        self.started = self.ended = 0.0
        self.status = None
        self.output = b""

    def succeeded(self):
        return self.status == 0


def plan():
    """The runs of one round, in a random order, each with its own input bytes."""
    runs = [Outcome(f"A{i:02}", bytes([i]) * (i + 1), True) for i in range(APPENDS)]
    runs += [Outcome(f"R{i}", b"replaced" + bytes([i]), False) for i in range(REPLACES)]
    random.shuffle(runs)
    return runs


def perform(program, scratch, outcome, delay):
    time.sleep(delay)
    args = [program, outcome.name + ".bin", "out.tap", "-s" + outcome.name]
    if outcome.append:
        args.append("-e")
    outcome.started = time.monotonic()
    result = subprocess.run(slowed_writes(args, WRITE_DELAY_MS), cwd=scratch.dir,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=LONG,
                            env=environment(traced=True), preexec_fn=child_setup())
    outcome.ended = time.monotonic()
    outcome.status, outcome.output = result.returncode, result.stdout


def watch(scratch, running, seen, faults):
    """Reads the tape over and over while the runs go on: every version must parse."""
    while running.is_set():
        try:
            items = parse_tape(scratch.read("out.tap"))
            seen.update(name for name, _ in items)
        except (TapeError, OSError) as error:
            faults.append(f"while the runs went on, the tape did not read: {error}")
            return


def check_final(items, runs):
    """The faults of the final tape's items, given every run's outcome."""
    faults = []
    by_name = {run.name: run for run in runs}
    names = [name for name, _ in items]
    for name, data in items:
        if names.count(name) != 1:
            faults.append(f"{name} is on the tape {names.count(name)} times")
        expected = BORDER_CODE if name == "BORDER" else by_name[name].data if name in by_name \
            else None
        if data != expected:
            faults.append(f"{name} holds the wrong bytes")
    replaced = [run for run in runs if not run.append and run.succeeded()]
    first = names[0] if names else None
    if replaced and first not in {run.name for run in replaced}:
        faults.append(f"replaces succeeded, yet the tape begins with {first}")
    if not replaced and first != "BORDER":
        faults.append(f"no replace succeeded, yet the tape begins with {first}")
    for name in names[1:]:
        if name not in by_name or not by_name[name].append:
            faults.append(f"{name} stands behind the first item")
    # The replace that heads the tape was published last; an append published before it is
    # gone, one published after it is there.
    last = by_name.get(first) if first in {run.name for run in replaced} else None
    for run in runs:
        if not run.append or not run.succeeded():
            continue
        if run.name not in names and (last is None or last.ended < run.started):
            faults.append(f"{run.name} was appended, and no later replace explains its loss")
        if run.name in names and last is not None and run.ended < last.started:
            faults.append(f"{run.name} ended before {last.name} began, yet it survived it")
    return faults


def check_runs(runs, seen, names_after):
    faults = []
    for run in runs:
        if not run.succeeded() and (run.status != 2 or not fatal_report(
                "Permission denied").search(run.output)):
            faults.append(f"{run.name}: status {run.status}, {run.output!r}")
        if not run.succeeded() and run.name in seen:
            faults.append(f"{run.name} failed, yet its item was on the tape")
    expected_names = sorted([run.name + ".bin" for run in runs] + ["out.tap"])
    if names_after != expected_names:
        faults.append(f"the directory holds {sorted(set(names_after) - set(expected_names))}"
                      f" and lacks {sorted(set(expected_names) - set(names_after))}")
    return faults


def one_round(program):
    runs = plan()
    with Scratch() as scratch:
        scratch.write("out.tap", BORDER_ITEM)
        for run in runs:
            scratch.write(run.name + ".bin", run.data)
        running = threading.Event()
        running.set()
        seen, faults = set(), []
        watcher = threading.Thread(target=watch, args=(scratch, running, seen, faults))
        watcher.start()
        threads = [threading.Thread(target=perform,
                                    args=(program, scratch, run, random.uniform(0, SPREAD)))
                   for run in runs]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        running.clear()
        watcher.join()
        try:
            items = parse_tape(scratch.read("out.tap"))
            faults += check_final(items, runs)
        except (TapeError, OSError) as error:
            faults.append(f"the final tape does not read: {error}")
        faults += check_runs(runs, seen, scratch.names())
    appended = sum(run.append and run.succeeded() for run in runs)
    replaced = sum(not run.append and run.succeeded() for run in runs)
    print(f"{appended} appends and {replaced} replaces succeeded, {len(runs) - appended - replaced}"
          f" runs refused")
    if appended == 0:
        faults.append("no append succeeded, so the round shows nothing")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.realpath(sys.argv[1])
    require_tools("strace")
    faults = []
    for _ in range(ROUNDS):
        faults += one_round(program)
    for fault in faults:
        print(f"FAIL {fault}")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
