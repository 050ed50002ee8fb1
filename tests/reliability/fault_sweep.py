#!/usr/bin/env python3
"""A fault at every file-system call of one run of the real binary.

Usage: fault_sweep.py <vorlenka binary> <replace|append|prepend>[-named] [<file system>]

A first run under strace lists the system calls of the run that touch its
directory. Then, for each of those calls in turn, the same run is repeated with
strace making that call fail with EIO, or sending SIGTERM, SIGQUIT, SIGUSR1 or
SIGKILL as it is entered; the calls that make the new file or write fail with
ENOSPC and EDQUOT too, and the run ends with "Too many files" (no entry for the
new file) or "Disk full" (no room for its data). After each run the output is byte for byte as before
or the complete tape; the other files are unchanged and no file appeared or
vanished; a run that left the output as it was did not exit 0. After SIGKILL
the same run follows at once on what the killed one left: it succeeds within
ten seconds, neither refused nor kept waiting, and after it the one file
allowed to remain is the killed run's dot-named temporary one, and only if the
kill came between the call that named it and the call that renamed it into
place; whatever else the killed run left, the next run took over. Where the file
system makes unnamed files (O_TMPFILE), the new tape must be one until it is
complete, so that only a link can name it. With -named, strace also fails the
run's open of an unnamed file, as a file system without them (FUSE, NFS, vfat)
fails it, and the run's other calls are swept on the dot-named path: every call
but the opens, which strace cannot fail twice in one run.

With a file system (bindfs, fusefat, exfat), the runs are made on a FUSE mount
of it that the sweep makes and removes (as root); none of them makes unnamed
files, so the runs take the dot-named path as users' runs do there.

Exit status 77 (skipped) without strace, or where it cannot trace, unless CI=true.
"""

import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

from reliability_support import (BORDER_CODE, BORDER_ITEM, LONG, Scratch, child_setup,
                                 environment, fatal_report, require_tools, skip_or_fail, tests_on,
                                 unnamed_files_supported)

OLD_TAPE = b"earlier contents\r\n\x00\xff"
PREPEND = b"a loader in front\x00\x01\xfe"
OLD_AUDIO = b"an earlier sound"
ITEM_ARGS = ["border.bin", "out.tap", "-sborder", "-a32768"]

# The files before the run, its command line after the program, and the complete output.
MODES = {
    "replace": ({"border.bin": BORDER_CODE, "out.tap": OLD_TAPE}, ITEM_ARGS, BORDER_ITEM),
    "append": ({"border.bin": BORDER_CODE, "out.tap": OLD_TAPE}, ITEM_ARGS + ["-e"],
               OLD_TAPE + BORDER_ITEM),
    "prepend": ({"border.bin": BORDER_CODE, "out.tap": OLD_TAPE, "loader.bin": PREPEND},
                ITEM_ARGS + ["-ploader.bin"], PREPEND + BORDER_ITEM),
}
# With -w the audio file is a second output, published just after the tape; its complete
# contents are what the run without a fault writes.
AUDIO = "a.wav"
COMPLETE_AUDIO = {}
BETWEEN_PUBLICATIONS = []  # the faults that struck after the tape's publication, before the audio's
MODES["audio"] = ({"border.bin": BORDER_CODE, "out.tap": OLD_TAPE, AUDIO: OLD_AUDIO},
                  ITEM_ARGS + ["-wa.wav"], BORDER_ITEM)

FAULTS = ["error=EIO", "signal=SIGTERM", "signal=SIGQUIT", "signal=SIGUSR1", "signal=SIGKILL"]
# A full disk and a full quota, where they strike: the call that makes the new file has no
# room for its entry or inode, a write none for the data.
FULL = ["error=ENOSPC", "error=EDQUOT"]
FULL_MESSAGES = {"create": "Too many files", "write": "Disk full"}
PROMPTLY = 10  # seconds: far more than a run takes, far less than a wait for another run
WRITING_CALLS = {"write", "pwrite64", "pwritev", "pwritev2", "writev", "copy_file_range"}

LINE = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+= (.*)$")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
# A descriptor or AT_FDCWD with the path strace -y shows for it, and the path argument after it.
DESCRIPTOR = re.compile(r'(\d+|AT_FDCWD)<([^>]*)>(?:, "((?:[^"\\]|\\.)*)")?')
# Calls that can give a new name to a file, the new name being their last path argument.
NAMING_CALLS = {"open", "openat", "creat", "link", "linkat", "rename", "renameat", "renameat2"}
LINKING_CALLS = {"link", "linkat"}
MOVING_CALLS = {"rename", "renameat", "renameat2", "unlink", "unlinkat"}
# Calls whose first argument is a path (the run's own paths are relative to its directory).
PATH_CALLS = {"open", "creat", "stat", "lstat", "access", "rename", "link", "unlink", "symlink",
              "readlink", "mkdir", "rmdir", "truncate", "chmod", "chown", "lchown", "utime",
              "utimes", "mknod", "statfs", "getxattr", "lgetxattr", "setxattr", "lsetxattr",
              "listxattr", "llistxattr", "removexattr", "lremovexattr"}


class Call:
    def __init__(self, position, name, ordinal, arguments, result):
        self.position = position  # among all calls of the run
        self.name = name
        self.ordinal = ordinal  # among the calls of the same name, from 1, as strace counts
        self.arguments = arguments
        self.result = result

    def succeeded(self):
        return not self.result.startswith(("-1", "?"))

    def paths(self):
        return [match.group(1) for match in QUOTED.finditer(self.arguments)]

    def __str__(self):
        return f"{self.name}#{self.ordinal} {self.name}({self.arguments[:120]}) = {self.result}"


def inside(path, directory):
    return path == directory or path.startswith(directory + "/")


def touches(call, directory):
    """Whether the call works on the run's directory or a file in it (the run's names are
    relative to it); the loader's, the sanitizer's and the console's calls do not."""
    for match in DESCRIPTOR.finditer(call.arguments):
        descriptor, shown, path = match.groups()
        if descriptor != "AT_FDCWD" and inside(shown, directory):
            return True
        if descriptor == "AT_FDCWD" and path is not None and (
                not path.startswith("/") or inside(path, directory)):
            return True
    if call.name not in PATH_CALLS:
        return False
    first = QUOTED.match(call.arguments)
    return first is not None and (not first.group(1).startswith("/")
                                  or inside(first.group(1), directory))


def parse_trace(text):
    calls = []
    counts = {}
    for line in text.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        name, arguments, result = match.groups()
        counts[name] = counts.get(name, 0) + 1
        calls.append(Call(len(calls), name, counts[name], arguments, result))
    return calls


def where_full(call):
    """Whether a full disk at the call strikes a "create" or a "write", or None."""
    if call.name in ("open", "openat", "creat") and (
            "O_CREAT" in call.arguments or "O_TMPFILE" in call.arguments):
        return "create"
    return "write" if call.name in WRITING_CALLS else None


def is_dot_name(path):
    base = os.path.basename(path)
    return base.startswith(".") and base not in (".", "..")


def naming_windows(calls, only_links):
    """The spans of positions (first, last] in which a dot-named file exists: from the call
    that named it (with only_links, a link to a file made without a name) to the one that
    renamed or removed it."""
    windows = []
    opened = {}
    naming = LINKING_CALLS if only_links else NAMING_CALLS
    for call in calls:
        paths = call.paths()
        if not call.succeeded() or not paths:
            continue
        if call.name in naming and is_dot_name(paths[-1]) and (
                call.name not in ("open", "openat") or "O_CREAT" in call.arguments):
            opened[os.path.basename(paths[-1])] = call.position
        if call.name in MOVING_CALLS and os.path.basename(paths[0]) in opened:
            windows.append((opened.pop(os.path.basename(paths[0])), call.position))
    windows.extend((start, sys.maxsize) for start in opened.values())
    return windows


def prepare(scratch, files):
    for name, data in files.items():
        scratch.write(name, data)


def unnamed_file_failed(program, mode):
    """strace's options that fail the run's open of an unnamed file (O_TMPFILE)."""
    files, args, _ = MODES[mode]
    with Scratch() as scratch, tempfile.NamedTemporaryFile(mode="r", suffix=".trace") as trace:
        prepare(scratch, files)
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace.name, program,
                        *args], cwd=scratch.dir, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=LONG, env=environment(traced=True), preexec_fn=child_setup())
        opens = [line for line in trace.read().splitlines() if "openat(" in line]
    ordinal = next(i for i, line in enumerate(opens, 1) if "O_TMPFILE" in line)
    return ["-e", f"inject=openat:error=EOPNOTSUPP:when={ordinal}"]


def reference_calls(program, mode, injected):
    """Every call of a run without a fault, those that touch its directory, and whether
    that directory's file system makes unnamed files."""
    files, args, complete = MODES[mode]
    with Scratch() as scratch:
        prepare(scratch, files)
        with tempfile.NamedTemporaryFile(mode="r", suffix=".trace") as trace:
            result = subprocess.run(
                ["strace", "-f", "-qq", "-y", "-s", "4096", "-o", trace.name, *injected,
                 program, *args],
                cwd=scratch.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=LONG,
                env=environment(traced=True), preexec_fn=child_setup())
            calls = parse_trace(trace.read())
        output = scratch.read("out.tap")
        if AUDIO in files:
            COMPLETE_AUDIO[mode] = scratch.read(AUDIO)
        if result.returncode != 0 or output != complete or scratch.names() != sorted(files):
            sys.exit(f"the run without a fault failed: status {result.returncode}, "
                     f"{len(output)} bytes of output, {result.stdout!r} {result.stderr!r}")
        unnamed = not injected and unnamed_files_supported(scratch.dir)
    return calls, [call for call in calls if touches(call, scratch.dir)], unnamed


def faulty_run(program, mode, injected, call, fault, dot_file_allowed):
    """Runs the mode's command with the fault at the call; returns the failure, or None."""
    files, args, complete = MODES[mode]
    with Scratch() as scratch:
        prepare(scratch, files)
        inject = f"inject={call.name}:{fault}:when={call.ordinal}"
        traced = call.name + (",openat" if injected else "")
        result = subprocess.run(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={traced}", "-e", inject,
             *injected, program, *args], cwd=scratch.dir, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=LONG,
            env=environment(traced=True), preexec_fn=child_setup())
        after = scratch.contents()
        killed = fault == "signal=SIGKILL"
        failure = judge(files, complete, fault, result, after, scratch.names(), killed,
                        COMPLETE_AUDIO.get(mode))
        if failure is None and fault in FULL:
            message = FULL_MESSAGES[where_full(call)]
            if not fatal_report(message).search(result.stdout):
                failure = f"no {message!r} in {result.stdout!r}"
        if failure is None and killed:
            failure = judge_later_run(program, mode, scratch, after, dot_file_allowed)
        return failure


def judge_later_run(program, mode, scratch, after, dot_file_allowed):
    """A run after a killed one, on what that left: it succeeds at once, and leaves nothing
    but the killed run's dot-named temporary file (if that may stay), no entry the killed run
    left to keep other runs out either."""
    files, args, complete = MODES[mode]
    left = set(scratch.names())
    try:
        result = subprocess.run([program, *args], cwd=scratch.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=PROMPTLY, env=environment(), preexec_fn=child_setup())
    except subprocess.TimeoutExpired:
        return f"the next run waited {PROMPTLY} s on what the killed one left: {sorted(left)}"
    if result.returncode != 0:
        return f"the next run failed on what the killed one left, {sorted(left)}: {result.stdout!r}"
    expected = complete
    if mode == "append" and after.get("out.tap") == complete:
        expected = complete + BORDER_ITEM
    if scratch.read("out.tap") != expected:
        return "the next run's tape is not complete"
    if AUDIO in files and scratch.read(AUDIO) != COMPLETE_AUDIO[mode]:
        return "the next run's audio is not complete"
    extra = sorted(set(scratch.names()) - set(files))
    if extra and not (dot_file_allowed and len(extra) == 1 and extra[0].startswith(".")
                      and extra[0] in left):
        return f"after the next run the directory holds {scratch.names()}"
    return None


def judge(files, complete, fault, result, after, names, killed, complete_audio=None):
    """What a faulty run broke, or None. What a killed run leaves beyond the files is judged by
    the run after it. With an audio file, it is old or complete too, and new only with the
    tape."""
    output = after.get("out.tap")
    if output not in (files["out.tap"], complete):
        length = "no" if output is None else len(output)
        return f"the output is neither as before nor complete ({length} bytes)"
    audio_new = False
    if complete_audio is not None:
        audio = after.get(AUDIO)
        if audio not in (files[AUDIO], complete_audio):
            return "the audio file is neither as before nor complete"
        audio_new = audio == complete_audio
        if audio_new and output != complete:
            return "the audio file is new and the tape old"
    for name, data in files.items():
        if name not in ("out.tap", AUDIO) and after.get(name) != data:
            return f"{name} changed"
    extra = sorted(set(names) - set(files))
    if sorted(set(files) - set(names)) or (extra and not killed):
        return f"the directory holds {names}"
    if fault.startswith("signal="):
        number = getattr(signal, fault.removeprefix("signal="))
        if result.returncode != -number:
            return f"status {result.returncode}, not ended by the signal: {result.stdout!r}"
    elif (output != complete or (complete_audio is not None and not audio_new)) and (
            result.returncode != 2 or b" in module VORLENKA at address " not in result.stdout):
        return f"the run is not complete, status {result.returncode}: {result.stdout!r}"
    if complete_audio is not None and output == complete and not audio_new:
        BETWEEN_PUBLICATIONS.append(fault)
    return None


def main():
    mode = sys.argv[2].removesuffix("-named") if len(sys.argv) in (3, 4) else ""
    if mode not in MODES:
        sys.exit(__doc__)
    with tests_on(sys.argv[3] if len(sys.argv) == 4 else None):
        sweep(mode)


def sweep(mode):
    program, named_path = os.path.realpath(sys.argv[1]), sys.argv[2].endswith("-named")
    require_tools("strace")
    if subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"],
                      capture_output=True).returncode != 0:
        skip_or_fail("strace cannot trace processes here")
    injected = unnamed_file_failed(program, mode) if named_path else []
    calls, swept, unnamed = reference_calls(program, mode, injected)
    if injected:
        swept = [call for call in swept if call.name != "openat"]
    windows = naming_windows(calls, only_links=unnamed)
    cases = []
    for call in swept:
        named = any(start < call.position <= last for start, last in windows)
        for fault in FAULTS + (FULL if where_full(call) else []):
            cases.append((call, fault, named and fault == "signal=SIGKILL"))
    print(f"{sys.argv[2]}: {len(swept)} file-system calls, {len(cases)} runs with a fault,"
          f" {sum(case[2] for case in cases)} of them killed while a dot-named file exists")
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        results = pool.map(lambda case: faulty_run(program, mode, injected, *case), cases)
        for (call, fault, _), failure in zip(cases, results):
            if failure is not None:
                failures.append(f"{fault} at {call}:\n    {failure}")
    for failure in failures:
        print(f"FAIL {failure}")
    if mode == "audio" and "signal=SIGKILL" not in BETWEEN_PUBLICATIONS:
        failures.append("no kill struck between the tape's publication and the audio's")
    print(f"{len(failures)} of {len(cases)} runs broke the promise")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
