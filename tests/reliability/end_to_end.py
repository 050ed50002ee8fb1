#!/usr/bin/env python3
"""The real binary in the hostile but ordinary situations where a tape used to
be lost: each case leaves the output as it was or complete, and nothing else.

Usage: end_to_end.py <vorlenka binary> <group>[.<test>] [<file system>]

With a file system (bindfs, bindfs-chmod-deny, fusefat, exfat), the cases run
on a FUSE mount of it that the run makes and removes (as root).

BigFiles        appends and prepend files beyond 2 GiB are refused before anything is written
Races           runs that make one missing output, or change one tape, at the same time
ClosedStreams   standard streams closed at start never receive the tape
Signals         every signal that ends a process, sent while the output is written
Permissions     a tape the user may not write, in a directory the user may write
Metadata        mode, owner, group, ACL and extended attributes survive a run
Symlinks        an output that is a symlink, and one that dangles
LongPaths       output paths of nearly the longest length the system allows
Names           blanks inside names, and a prepend file that names the missing output
Temporaries     the dot-named file of a file system without O_TMPFILE: private, and cleaned up
ShortReads      every read cut to seven bytes: the same tapes
Durability      the tape flushed before it takes its name, the directory after

Exit status 77 (skipped) when every case of the group was skipped.
"""

import collections
import concurrent.futures
import contextlib
import errno
import fcntl
import grp
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import reliability_support
from reliability_support import (BORDER_CODE, BORDER_ITEM, HELD_BACK_SIGNALS, LONG, SKIPPED,
                                 Scratch, TapeError, abort_fuse_connection, bindfs_view,
                                 child_setup, daemon_hangs, environment, fatal_report,
                                 fuse_connection, names_in, parse_tape, quiet, run, signal_name,
                                 slowed_writes, ssh_server, sshfs_view, start, test_mount, tests_on,
                                 unnamed_files_supported)

PROGRAM = ""
IN_CI = os.environ.get("CI") == "true"
GIB = 1 << 30
OLD_TAPE = b"earlier contents\r\n\x00\xff"
# The item for border.bin -ssecond -a32768.
SECOND_ITEM = bytes.fromhex(
    "13 00 00 03 53 45 43 4f 4e 44 20 20 20 20 05 00 00 80 00 80 16"
    "07 00 ff 3e 02 d3 fe c9 27")
# The item for 'my file.bin' (the five bytes of border.bin) with no options: the tape name
# MY FILE.BIN shortened to ten characters, the default address 49152.
MY_FILE_ITEM = bytes.fromhex(
    "13 00 00 03 4d 59 20 46 49 4c 45 2e 42 49 05 00 00 c0 00 80 51"
    "07 00 ff 3e 02 d3 fe c9 27")
ITEM_ARGS = ["-sborder", "-a32768"]
MODES = [("replace", []), ("append", ["-e"])]
# The line of strace's trace in which a run has opened its output.
OUTPUT_OPENED = re.compile(rb'open(at)?\(.*"out\.tap".* = \d+')


def vorlenka(*args):
    return [PROGRAM, *args]


def complete_tape(mode, old):
    return BORDER_ITEM if mode == "replace" else old + BORDER_ITEM


def read_until(process, expected):
    """What the process wrote on its stdout pipe, once that holds expected (or it ended)."""
    shown = b""
    deadline = time.monotonic() + LONG
    while expected not in shown and time.monotonic() < deadline:
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        shown += chunk
    return shown


def finish(process):
    """The exit status (minus the signal that ended it) and the rest of the output."""
    rest = process.stdout.read()
    process.stdout.close()
    return process.wait(LONG), rest


def slowed_down(command):
    """The command under strace, with every call that takes a file name made 100 ms slower."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=%file",
            "-e", "inject=%file:delay_exit=100000", *command]


def require_strace(test):
    if shutil.which("strace") is None:
        if IN_CI:
            test.fail("strace is not installed")
        test.skipTest("strace not found")


def nobody():
    """The unprivileged user, for the cases that need root to set them up."""
    if os.geteuid() != 0:
        if IN_CI:
            raise AssertionError("CI runs as root, but this run is not")
        raise unittest.SkipTest("needs root")
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        if IN_CI:
            raise
        raise unittest.SkipTest("no user nobody")


# Two ordinary users, A (whose files are at stake) and B (who tries to reach them).
User = collections.namedtuple("User", "pw_uid pw_gid")
USER_A = User(1001, 1001)
USER_B = User(1002, 1002)
TEMPORARY = re.compile(r"^\.vlk[A-Za-z]{6}$")
# B's loop: a link to the file it is given as game.tap, there and gone again, as fast as it
# can (perl, which every user may run, where the test's own Python may be a private one).
RACER = 'while (1) { symlink($ARGV[0], "game.tap"); unlink("game.tap"); }'


def require_root():
    if os.geteuid() != 0:
        if IN_CI:
            raise AssertionError("CI runs as root, but this run is not")
        raise unittest.SkipTest("needs root")


def shared_scratch(scratch):
    """Lets the other users into the scratch directory and gives them a program they may run
    wherever the build is; gives its path."""
    os.chmod(scratch.dir, 0o755)
    shutil.copy(PROGRAM, scratch.path("vorlenka"))
    os.chmod(scratch.path("vorlenka"), 0o755)
    return scratch.path("vorlenka")


def can_read_as(user, path):
    return run(["cat", path], "/", user=user).status == 0


def temporaries(scratch, subdirectory=""):
    return [name for name in scratch.names(subdirectory) if TEMPORARY.match(name)]


def copy_folder(source, target):
    """Copies the files, folders and links in source into target, which exists, with their
    mode and times where the file system keeps them (fusefat has no chmod: ENOSYS)."""
    for entry in os.scandir(source):
        copy = os.path.join(target, entry.name)
        if entry.is_symlink():
            os.symlink(os.readlink(entry.path), copy)
        elif entry.is_dir():
            os.mkdir(copy)
            copy_folder(entry.path, copy)
        else:
            shutil.copyfile(entry.path, copy)
        copy_metadata(entry.path, copy)
    copy_metadata(source, target)


def copy_metadata(source, target):
    try:
        shutil.copystat(source, target, follow_symlinks=False)
    except OSError as error:
        if error.errno != errno.ENOSYS:
            raise


def unnamed_file_failed(command, cwd):
    """strace's options that fail the command's one open of an unnamed file (O_TMPFILE), as a
    file system without them fails it, so that the run takes a dot-named temporary file. The
    open is counted in a run of the command on a copy of cwd."""
    with Scratch() as copy, tempfile.NamedTemporaryFile(mode="r", suffix=".trace") as trace:
        copy_folder(cwd, copy.dir)
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace.name, *command],
                       cwd=copy.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=LONG,
                       env=environment(traced=True), preexec_fn=child_setup())
        opens = [line for line in trace.read().splitlines() if "openat(" in line]
    ordinal = next(i for i, line in enumerate(opens, 1) if "O_TMPFILE" in line)
    return ["-e", f"inject=openat:error=EOPNOTSUPP:when={ordinal}"]


def exclusive_lock_of_output(command, cwd):
    """Where the command takes the exclusive lock of out.tap, in a run on a copy of cwd: that
    flock's ordinal among the flock calls, as strace's when= counts, and the number of opens
    of out.tap up to it."""
    with Scratch() as copy, tempfile.NamedTemporaryFile(mode="rb", suffix=".trace") as trace:
        copy_folder(cwd, copy.dir)
        subprocess.run(["strace", "-qq", "-y", "-e", "trace=open,openat,flock", "-o", trace.name,
                        *command], cwd=copy.dir, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=LONG, env=environment(traced=True), preexec_fn=child_setup())
        locks = opens = 0
        for line in trace.read().splitlines():
            opens += bool(OUTPUT_OPENED.search(line))
            if line.startswith(b"flock("):
                locks += 1
                if b"/out.tap>, LOCK_EX" in line:
                    return locks, opens
    raise AssertionError("the run never locked out.tap for itself")


def without_unnamed_files(command, cwd):
    """The command under strace, with no unnamed file (see unnamed_file_failed)."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat",
            *unnamed_file_failed(command, cwd), *command]


def sparse_file(path, size, marker=b""):
    """A file of size bytes that takes no room on disk but its last block, marker at its end."""
    with open(path, "wb") as file:
        file.truncate(size)
        file.seek(size - len(marker))
        file.write(marker)


class BigFiles(unittest.TestCase):
    """A file position beyond 2147483647 cannot be written, so an append or prepend that
    would need one is refused with "Bad record number" before anything is written: the run
    is limited to files of 1 MiB, and a run that wrote first would end with "Disk full"."""

    MARKER = b"the last bytes of the big file"
    LIMIT = 1 << 20

    def check_refused(self, scratch, args, big_files):
        before = {name: (os.stat(scratch.path(name)).st_size, os.stat(scratch.path(name)).st_blocks)
                  for name in scratch.names()}
        result = run(vorlenka("border.bin", *args), scratch.dir, file_size_limit=self.LIMIT)
        self.assertEqual(result.status, 2, result)
        self.assertRegex(result.output, fatal_report("Bad record number"))
        self.assertEqual(scratch.names(), sorted(before))
        for name, (size, blocks) in before.items():
            status = os.stat(scratch.path(name))
            self.assertEqual((status.st_size, status.st_blocks), (size, blocks), name)
        for name in big_files:
            with open(scratch.path(name), "rb") as file:
                file.seek(-len(self.MARKER), os.SEEK_END)
                self.assertEqual(file.read(), self.MARKER, name)

    def test_append_onto_a_tape_beyond_2_gib(self):
        with Scratch() as scratch:
            scratch.write("border.bin", BORDER_CODE)
            sparse_file(scratch.path("big.tap"), 3 * GIB, self.MARKER)
            self.check_refused(scratch, ["big.tap", "-e"], ["big.tap"])

    def test_prepend_file_beyond_2_gib(self):
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                scratch.write("border.bin", BORDER_CODE)
                scratch.write("out.tap", OLD_TAPE)
                sparse_file(scratch.path("big.bin"), 3 * GIB, self.MARKER)
                self.check_refused(scratch, ["out.tap", "-pbig.bin", *extra], ["big.bin"])

    def test_tape_and_prepend_file_that_pass_2_gib_together(self):
        with Scratch() as scratch:
            scratch.write("border.bin", BORDER_CODE)
            sparse_file(scratch.path("big.tap"), 3 * GIB // 2, self.MARKER)
            sparse_file(scratch.path("big.bin"), GIB, self.MARKER)
            self.check_refused(scratch, ["big.tap", "-e", "-pbig.bin"], ["big.tap", "big.bin"])


class Races(unittest.TestCase):
    """Runs on one output at the same time: a run that fails never takes away the tape
    another run made, and of two appends that both create it, one wins and the other is
    refused as a sharing violation. A run that meets another's exclusion of the output,
    through any view of its folder, is refused the same way."""

    def test_failed_append_leaves_the_tape_another_run_made(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt), Scratch() as scratch:
                scratch.write("border.bin", BORDER_CODE)
                scratch.write("prepend.bin", bytes(64 * 1024))
                replace = start(vorlenka("border.bin", "out.tap", "-v", *ITEM_ARGS),
                                scratch.dir, write_delay_ms=200)
                self.assertIn(b"Writing Header Block...", read_until(replace, b"Writing Header"))
                # It meets the other run's exclusion of the output, or, should it come
                # later, its first write goes beyond the file size limit.
                append = start(vorlenka("border.bin", "out.tap", "-e", "-pprepend.bin"),
                               scratch.dir, write_delay_ms=2000, file_size_limit=16 * 1024)
                self.assertEqual(finish(replace)[0], 0)
                status, output = finish(append)
                self.assertEqual(status, 2, output)
                self.assertTrue(any(re.search(fatal_report(failure), output)
                                    for failure in ("Permission denied", "Disk full")), output)
                self.assertEqual(scratch.names(), ["border.bin", "out.tap", "prepend.bin"])
                self.assertEqual(scratch.read("out.tap"), BORDER_ITEM)

    def test_two_appends_that_create_one_output(self):
        """Started together; and started together with every call that takes a file name
        slowed down, so that both look at the output before either has made it."""
        for slowed in (False, True):
            if slowed:
                require_strace(self)
            for attempt in range(2):
                with self.subTest(slowed=slowed, attempt=attempt), Scratch() as scratch:
                    scratch.write("border.bin", BORDER_CODE)
                    runs = [self.start_append(scratch, name, slowed)
                            for name in ("-sborder", "-ssecond")]
                    (first, first_output), (second, second_output) = [finish(p) for p in runs]
                    if not links_made_in(scratch):
                        # Nor a rename that keeps a taken name (fusefat, exfat): refused,
                        # unless the other run's exclusion refuses it first.
                        self.assertEqual([first, second], [2, 2], (first_output, second_output))
                        for output in (first_output, second_output):
                            self.assertTrue(any(re.search(fatal_report(failure), output) for
                                                failure in ("Path/File access error",
                                                            "Permission denied")), output)
                        self.assertEqual(scratch.names(), ["border.bin"])
                        continue
                    self.assertEqual(scratch.names(), ["border.bin", "new.tap"])
                    if first == second == 0:
                        # On a loaded machine one run may start only once the other has
                        # ended: it then appends to the tape the other made.
                        self.assertIn(scratch.read("new.tap"), (BORDER_ITEM + SECOND_ITEM,
                                                                SECOND_ITEM + BORDER_ITEM))
                        continue
                    self.assertEqual(sorted([first, second]), [0, 2],
                                     (first_output, second_output))
                    loser_output = first_output if first == 2 else second_output
                    self.assertRegex(loser_output, fatal_report("Permission denied"))
                    self.assertEqual(scratch.read("new.tap"),
                                     BORDER_ITEM if first == 0 else SECOND_ITEM)

    def test_append_to_a_tape_replaced_before_it_was_locked(self):
        """The append has opened the tape to lock it when a replace comes: the exclusive
        lock of the output is held back a second, and the replace runs once the trace shows
        the open before it. The replace meets the append's exclusion and is refused; the
        append appends to the tape it opened."""
        require_strace(self)
        with Scratch() as scratch:
            scratch.write("border.bin", BORDER_CODE)
            scratch.write("out.tap", OLD_TAPE)
            append = vorlenka("border.bin", "out.tap", "-e", "-ssecond", "-a32768")
            lock, opens = exclusive_lock_of_output(append, scratch.dir)
            command = ["strace", "-qq", "-e", "trace=open,openat,flock",
                       "-e", f"inject=flock:delay_enter=1000000:when={lock}", *append]
            process = subprocess.Popen(
                command, cwd=scratch.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=environment(traced=True), preexec_fn=child_setup())
            seen = 0
            for line in process.stderr:
                seen += bool(OUTPUT_OPENED.search(line))
                if seen == opens:
                    break
            self.assertEqual(seen, opens, "the trace never showed the output opened to lock")
            replace = run(vorlenka("border.bin", "out.tap", *ITEM_ARGS), scratch.dir)
            # The rest of the trace through the reader that holds what it read ahead.
            with process:
                trace = process.stderr.read()
                output = process.stdout.read()
            self.assertEqual(replace.status, 2, replace)
            self.assertRegex(replace.output, fatal_report("Permission denied"))
            self.assertRegex(trace, rb"LOCK_EX\|LOCK_NB\)\s+= 0 \(DELAYED\)")
            self.assertEqual(process.returncode, 0, output)
            self.assertEqual(scratch.names(), ["border.bin", "out.tap"])
            self.assertEqual(scratch.read("out.tap"), OLD_TAPE + SECOND_ITEM)

    def test_appends_through_a_view_and_beneath_it(self):
        """Two appends to one tape, one through a bindfs view of the folder and one on the
        folder beneath, whose locks do not see each other. One run, each write slowed down a
        second, has locked the tape and writes its copy when the other comes: that one meets
        the slow run's exclusion in the folder and is refused, and the slow run's item goes
        on the tape. Either side slowed."""
        require_root()
        require_strace(self)
        for slowed in ("view", "beneath"):
            with self.subTest(slowed=slowed), Scratch() as scratch, \
                    test_mount(self, "bindfs", scratch.dir) as (view, beneath):
                for name, data in (("border.bin", BORDER_CODE), ("out.tap", OLD_TAPE)):
                    scratch.write(f"beneath/{name}", data)
                slow_side, quick_side = (view, beneath) if slowed == "view" else (beneath, view)
                slow = start(vorlenka("border.bin", "out.tap", "-e", "-v", *ITEM_ARGS),
                             slow_side, write_delay_ms=1000)
                self.assertIn(b"Writing Header Block...", read_until(slow, b"Writing Header"))
                quick = run(vorlenka("border.bin", "out.tap", "-e", "-ssecond", "-a32768"),
                            quick_side)
                status, output = finish(slow)
                self.assertEqual(quick.status, 2, quick)
                self.assertRegex(quick.output, fatal_report("Permission denied"))
                self.assertEqual(status, 0, output)
                self.assertEqual(scratch.read("beneath/out.tap"), OLD_TAPE + BORDER_ITEM)
                self.assertEqual(scratch.names("beneath"), ["border.bin", "out.tap"])

    def test_a_stale_entry_made_live_meanwhile_is_not_taken_over(self):
        # A run that judged the entry stale makes its take-over entry; while that open is
        # held, another run's live entry takes the name. The taker must look again.
        require_strace(self)
        with Scratch() as scratch:
            scratch.write("border.bin", BORDER_CODE)
            scratch.write("out.tap", OLD_TAPE)
            lock = os.path.join(scratch.dir, ".out.tap.vlk-lock")
            with open("/proc/sys/kernel/random/boot_id") as boot:
                record = (f"vorlenka pid {{}} pidns {os.stat('/proc/self/ns/pid').st_ino} "
                          f"boot {boot.read().strip()} host {os.uname().nodename}\n")
            gone = subprocess.Popen(["true"])
            gone.wait()
            command = vorlenka("border.bin", "out.tap", *ITEM_ARGS)
            scratch.write(".out.tap.vlk-lock", record.format(gone.pid).encode())
            trace = run(["strace", "-f", "-qq", "-e", "trace=openat", *command], scratch.dir,
                        traced=True)
            opens = [line for line in trace.output.decode(errors="replace").splitlines()
                     if re.match(r"(\d+ +)?openat\(", line)]
            take = next(i for i, line in enumerate(opens, 1) if "vlk-take-" in line)
            # Made anew: a FUSE view may not cut a file short on opening it for writing.
            os.unlink(scratch.path("out.tap"))
            scratch.write(".out.tap.vlk-lock", record.format(gone.pid).encode())
            scratch.write("out.tap", OLD_TAPE)
            process = start(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat",
                             "-e", f"inject=openat:delay_exit=1000000:when={take}", *command],
                            scratch.dir, traced=True)
            deadline = time.monotonic() + LONG
            while not any("vlk-take-" in name for name in os.listdir(scratch.dir)):
                self.assertLess(time.monotonic(), deadline, "no take-over entry was made")
                time.sleep(0.005)
            live = record.format(os.getpid()).encode()
            scratch.write("live", live)
            os.rename(os.path.join(scratch.dir, "live"), lock)
            status, output = finish(process)
            self.assertEqual(status, 2, output)
            self.assertRegex(output, fatal_report("Permission denied"))
            self.assertEqual(scratch.read(".out.tap.vlk-lock"), live)
            self.assertEqual(scratch.read("out.tap"), OLD_TAPE)

    # Ways to one folder whose locks do not see each other, how many runs go at once, and how
    # a run that did not write may end there. Through sshfs, and through one spelling on
    # fusefat after a replace through the other, the file can show a length that its reads do
    # not reach: the run then stops short with "Path/File access error", its output unchanged.
    REFUSED = ["Permission denied"]
    SHORT = ["Permission denied", "Path/File access error"]
    WAYS = [("two bindfs views", (2, 4), REFUSED),
            ("a bindfs view and the folder", (2, 4), REFUSED),
            ("sshfs and the folder", (2, 4), SHORT),
            # Four at once on fusefat are left out for now: a run there may read the tape
            # through a spelling whose cached pages predate a replace through the other one.
            ("two spellings on fusefat", (2,), SHORT)]
    ROUNDS = 200
    HUNG = 20  # seconds: far more than a round of runs takes

    def test_parallel_appends_through_ways_to_one_folder(self):
        """Two and four appends at once to one tape, each run through the next way to its
        folder, 200 rounds: every run that exits 0 has its item on the tape exactly once, every
        other is refused, and nothing else is left in the folder. Where no
        ssh server can be started here, a bindfs view stands in for sshfs. A FUSE daemon that
        hangs (fusefat's threads were seen to wait on each other) has its connection aborted,
        and the rounds after it are not judged."""
        require_root()
        if reliability_support.scratch_root is not None:
            self.skipTest("mounts of its own: run once, on the local file system")
        for way, counts, refusals in self.WAYS:
            for runs in counts:
                with self.subTest(way=way, runs=runs), Scratch() as scratch, \
                        contextlib.ExitStack() as stack:
                    scratch.write("border.bin", BORDER_CODE)
                    folder, sides, tape = self.ways_to_one_folder(stack, way, scratch.dir)
                    began = time.monotonic()
                    faults, judged = self.parallel_rounds(scratch.path("border.bin"), folder,
                                                          sides, tape, runs, refusals)
                    print(f"{way}, {runs} runs: {len(faults)} of {judged} rounds went wrong"
                          f" ({time.monotonic() - began:.1f} s)")
                    self.assertEqual(len(faults), 0, "\n".join(faults[:5]))

    def ways_to_one_folder(self, stack, way, directory):
        """Mounts what the way needs in directory; gives the folder itself, the sides and the
        name to read the tape by."""
        if way == "two spellings on fusefat":
            # With one thread: fusefat's threads were seen to wait on each other.
            point, _ = stack.enter_context(test_mount(self, "fusefat-single", directory))
            # A spelling that no run used, whose size the kernel has not kept from before a
            # rename through another spelling.
            return point, [(point, "game.tap"), (point, "GAME.TAP")], "Game.Tap"
        first, beneath = stack.enter_context(test_mount(self, "bindfs", directory))
        second = beneath
        if way == "two bindfs views":
            second = stack.enter_context(bindfs_view(beneath, os.path.join(directory, "view2")))
        elif way == "sshfs and the folder":
            server = None
            if shutil.which("sshfs") is not None:
                server = stack.enter_context(ssh_server(tempfile.mkdtemp(dir=directory)))
            if server is None and IN_CI:
                self.fail("no ssh server starts here, or no sshfs")
            if server is not None:
                first = stack.enter_context(
                    sshfs_view(beneath, os.path.join(directory, "sshfs"), server))
            else:
                print("no ssh server starts here, or no sshfs: a bindfs view stands in")
        return beneath, [(first, "out.tap"), (second, "out.tap")], "out.tap"

    def parallel_rounds(self, border, folder, sides, tape, runs, refusals):
        """The faults of every round, and the number of rounds judged."""
        hung = threading.Event()
        connections = {where: fuse_connection(where) for where, _ in sides
                       if os.path.ismount(where)}
        lock = threading.Lock()

        def one_round(number):
            """Whether the round was judged, and its fault or None."""
            try:
                fault = a_round(number)
            except OSError:
                if not hung.is_set():
                    raise
            # The connection may have been aborted while the round went on.
            return (False, None) if hung.is_set() else (True, fault)

        def a_round(number):
            if hung.is_set():
                return None
            round_folder = f"r{number}"
            os.mkdir(os.path.join(folder, round_folder))
            with open(os.path.join(folder, round_folder, sides[0][1]), "wb") as old:
                old.write(BORDER_ITEM)
            processes = []
            gate, opening = os.pipe()
            try:
                for index in range(runs):
                    where, name = sides[index % len(sides)]
                    processes.append(self.start_at_the_gate(
                        [PROGRAM, border, name, f"-sA{index}", "-a32768", "-e"],
                        os.path.join(where, round_folder), gate))
                os.write(opening, b"\n" * runs)
            finally:
                os.close(gate)
                os.close(opening)
            outcomes = [self.outcome_of(process, hung, lock, connections)
                        for process in processes]
            return self.round_fault(os.path.join(folder, round_folder), tape, outcomes,
                                    refusals)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(one_round, range(self.ROUNDS)))
        judged = sum(judged for judged, _ in results)
        if hung.is_set():
            print(f"a FUSE daemon hung: connections {sorted(connections.values())} aborted"
                  f" after {judged} rounds")
        return [f"round {number}: {fault}" for number, (_, fault) in enumerate(results)
                if fault], judged

    @staticmethod
    def start_at_the_gate(command, cwd, gate):
        """Starts the command behind a shell that waits for a line from the gate (its standard
        input) before it becomes the command, so that the runs of a round begin together."""
        return subprocess.Popen(["sh", "-c", 'read -r _ && exec "$0" "$@" </dev/null', *command],
                                cwd=cwd, stdin=gate, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=environment(),
                                preexec_fn=child_setup())

    def outcome_of(self, process, hung, lock, connections):
        """The status and output of a run. A run still going after HUNG seconds has the FUSE
        connections aborted where a daemon hangs, and fails the test where none does."""
        try:
            output, _ = process.communicate(timeout=self.HUNG)
        except subprocess.TimeoutExpired:
            with lock:
                if not hung.is_set() and any(daemon_hangs(point) for point in connections):
                    hung.set()
                    for connection in connections.values():
                        abort_fuse_connection(connection)
            if not hung.is_set():
                process.kill()
                process.communicate()
                raise AssertionError(f"a run waited {self.HUNG} s, and no FUSE daemon hangs")
            output, _ = process.communicate(timeout=LONG)
        return process.returncode, output

    def round_fault(self, round_folder, name, outcomes, refusals):
        """What went wrong in one round, or None."""
        appended = sorted(f"A{index}" for index, (status, _) in enumerate(outcomes)
                          if status == 0)
        for status, output in outcomes:
            if status != 0 and (status != 2 or not any(
                    fatal_report(refusal).search(output) for refusal in refusals)):
                return f"a run ended with status {status}: {output!r}"
        try:
            with open(os.path.join(round_folder, name), "rb") as tape:
                items = parse_tape(tape.read())
        except (OSError, TapeError) as error:
            return f"the tape does not read: {error}"
        names = [item for item, _ in items]
        if names[:1] != ["BORDER"] or sorted(names[1:]) != appended or \
                any(data != BORDER_CODE for _, data in items):
            return f"{appended} exited 0, and the tape holds {names}"
        left = names_in(round_folder)
        if [entry.lower() for entry in left] != [name.lower()]:
            return f"the folder holds {left}"
        return None

    def start_append(self, scratch, name_option, slowed):
        command = vorlenka("border.bin", "new.tap", "-e", name_option, "-a32768")
        return start(slowed_down(command) if slowed else command, scratch.dir,
                     write_delay_ms=100, traced=slowed)


class ClosedStreams(unittest.TestCase):
    """A run started with standard streams closed: the files it opens never take their
    descriptors, so no console text lands in the tape."""

    CLOSINGS = ["<&- >&-", ">&-", "<&- >&- 2>&-", "2>&-"]

    def test_console_text_stays_out_of_the_tape(self):
        for mode, extra in MODES:
            for closing in self.CLOSINGS:
                with self.subTest(mode=mode, closing=closing), Scratch() as scratch:
                    scratch.write("border.bin", BORDER_CODE)
                    scratch.write("old.tap", OLD_TAPE)
                    command = ["sh", "-c", f'exec "$0" "$@" {closing}', PROGRAM, "border.bin",
                               "old.tap", "-v", *ITEM_ARGS, *extra]
                    result = run(command, scratch.dir)
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(scratch.names(), ["border.bin", "old.tap"])
                    self.assertEqual(scratch.read("old.tap"), complete_tape(mode, OLD_TAPE))


class Signals(unittest.TestCase):
    """Every signal that ends a process, sent while the data block is written (each write
    slowed down): the run ends by that signal once the output is complete, and no file is
    left behind. SIGKILL can't be held back: it leaves the output as it was and, where
    the file system makes unnamed files, nothing else either."""

    DELAY_MS = 200

    def started_blocking(self, command, cwd, number):
        """The command started with the signal blocked, as a caller may start it."""
        prepare = child_setup()

        def prepare_blocked():
            prepare()
            signal.pthread_sigmask(signal.SIG_BLOCK, [number])

        return subprocess.Popen(slowed_writes(command, self.DELAY_MS), cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=environment(traced=True),
                                preexec_fn=prepare_blocked)

    def signal_mid_write(self, number, extra, blocked=False):
        """Sends the signal while the data is written, and after SIGKILL makes the same run once
        more on what the killed one left; gives the outcome to judge. Blocked, the run starts
        with the signal blocked."""
        with Scratch() as scratch:
            scratch.write("border.bin", BORDER_CODE)
            scratch.write("out.tap", OLD_TAPE)
            command = vorlenka("border.bin", "out.tap", "-v", *ITEM_ARGS, *extra)
            if blocked:
                process = self.started_blocking(command, scratch.dir, number)
            else:
                process = start(command, scratch.dir, write_delay_ms=self.DELAY_MS)
            shown = read_until(process, b"Writing Data...")
            process.send_signal(number)
            status, rest = finish(process)
            outcome = [shown + rest, status, scratch.names(), scratch.read("out.tap"),
                       unnamed_files_supported(scratch.dir), None]
            if number == signal.SIGKILL:
                later = run(command, scratch.dir)
                outcome[-1] = (later, scratch.names(), scratch.read("out.tap"))
            return outcome

    def test_output_is_complete_and_nothing_else_remains(self):
        """After SIGKILL, whatever the run left beside the output neither refuses nor holds up
        the next run, and only the killed run's dot-named file may outlast that run."""
        cases = [(number, mode, extra, False) for number in (*HELD_BACK_SIGNALS, signal.SIGKILL)
                 for mode, extra in MODES]
        # Blocked by whoever started the run, the signal stays blocked when the hold ends.
        cases += [(signal.SIGTERM, mode, extra, True) for mode, extra in MODES]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            outcomes = list(pool.map(lambda case: self.signal_mid_write(case[0], case[2],
                                                                        case[3]), cases))
        for (number, mode, _, blocked), (shown, status, names, output, unnamed, later) in zip(
                cases, outcomes):
            with self.subTest(signal=signal_name(number), mode=mode, blocked=blocked):
                self.assertIn(b"Writing Block Size & Flag...DONE\r\nWriting Data...", shown)
                if blocked:
                    self.assertEqual(status, 0, shown)
                    self.assertTrue(shown.endswith(b"Finished!\r\n"), shown)
                else:
                    self.assertEqual(status, -number, shown)
                # Held back, the signal lets the run put the complete tape in place first.
                expected = OLD_TAPE if number == signal.SIGKILL else complete_tape(mode, OLD_TAPE)
                self.assertEqual(output, expected, f"{len(output)} bytes")
                if number == signal.SIGKILL:
                    result, names_after, output_after = later
                    self.assertEqual(result.status, 0, (names, result))
                    self.assertEqual(output_after, complete_tape(mode, OLD_TAPE))
                    left = [name for name in names_after if name.startswith(".")]
                    if not unnamed and len(left) == 1 and left[0] in names:
                        names_after.remove(left[0])  # of a file system without O_TMPFILE
                    names = names_after
                self.assertEqual(names, ["border.bin", "out.tap"])


    def test_no_signal_waits_on_a_stalled_console(self):
        """Standard output a one-page pipe that nobody reads, full from the first line written
        while the new file exists: the signal ends the run at once, by that signal, with the
        output as it was and the new file gone, dot-named or not."""
        if reliability_support.scratch_root is not None:
            self.skipTest("a test of the console: run once, on the local file system")
        cases = [(signal.SIGTERM, "replace", False), (signal.SIGINT, "append", False),
                 (signal.SIGHUP, "replace", True), (signal.SIGTERM, "append", True)]
        for number, mode, named in cases:
            with self.subTest(signal=signal_name(number), mode=mode, named=named), \
                    Scratch() as scratch:
                scratch.write("border.bin", BORDER_CODE)
                command = vorlenka("border.bin", "out.tap", "-v", *ITEM_ARGS, *dict(MODES)[mode])
                scratch.write("out.tap", OLD_TAPE)
                shown = run(command, scratch.dir).output
                room = shown.index(b"Writing Header Block...")
                scratch.write("out.tap", OLD_TAPE)
                if named:
                    command = without_unnamed_files(command, scratch.dir)
                read_end, write_end = os.pipe()
                try:
                    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
                    os.write(write_end, b"." * (4096 - room))
                    process = subprocess.Popen(
                        command, cwd=scratch.dir, stdin=subprocess.DEVNULL, stdout=write_end,
                        stderr=subprocess.DEVNULL, env=environment(traced=named))
                    run_pid = stalled_with_signals_held(process, read_end)
                    os.kill(run_pid, number)
                    try:
                        status = process.wait(timeout=10)  # it ends at once, or never
                    except subprocess.TimeoutExpired:
                        os.kill(run_pid, signal.SIGKILL)
                        process.wait()
                        self.fail("the signal waited on the console")
                finally:
                    os.close(read_end)
                    os.close(write_end)
                self.assertEqual(status, -number)
                self.assertEqual(scratch.read("out.tap"), OLD_TAPE)
                self.assertEqual(scratch.names(), ["border.bin", "out.tap"])


def links_made_in(scratch):
    """Whether the file system of the scratch directory makes hard links."""
    scratch.write(".probe", b"")
    try:
        os.link(scratch.path(".probe"), scratch.path(".probe-link"))
        os.unlink(scratch.path(".probe-link"))
        return True
    except OSError:
        return False
    finally:
        os.unlink(scratch.path(".probe"))


def stalled_with_signals_held(process, read_end):
    """The run's process id once it holds its signals back and its console pipe is full."""
    deadline = time.monotonic() + LONG
    while time.monotonic() < deadline:
        children = subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True,
                                  text=True).stdout.split()
        pid = int(children[0]) if children else process.pid  # strace's child, or the run
        try:
            with open(f"/proc/{pid}/status") as status:
                fields = dict(line.split(":", 1) for line in status)
        except OSError:
            fields = {}
        held = int(fields.get("SigBlk", "0").strip(), 16) & (1 << (signal.SIGTERM - 1))
        queued = int.from_bytes(fcntl.ioctl(read_end, termios.FIONREAD, b"\0" * 4), "little")
        if held and queued == 4096:
            return pid
        time.sleep(0.01)
    raise AssertionError("the run never filled its console pipe with its signals held")


class Permissions(unittest.TestCase):
    """As nobody, in a directory everyone may write: root's tape, which nobody may write, is
    refused in both modes and stays root's, untouched; a tape whose owner can't be kept
    loses its setuid bit, and its group's rights with a group that can't be kept, but keeps
    them with a group it can keep on its own."""

    def setUp(self):
        self.user = nobody()

    def shared_directory(self, scratch, mode=0o777):
        os.chmod(scratch.dir, 0o755)
        os.mkdir(scratch.path("w"), mode)
        os.chmod(scratch.path("w"), mode)
        scratch.write("w/border.bin", BORDER_CODE)
        # Copied, so that nobody may run it wherever the build is.
        shutil.copy(PROGRAM, scratch.path("vorlenka"))
        os.chmod(scratch.path("vorlenka"), 0o755)

    def run_as_nobody(self, scratch, *args):
        return run([scratch.path("vorlenka"), "w/border.bin", *args], scratch.dir, user=self.user)

    # The folder's mode, the old tape's owner ("root" or "nobody"), group ("root" or
    # "nogroup") and mode; then the run's status and the tape's owner, group and mode after it.
    # In a setgid folder of root's, a new file is root's group: only a group tried on its
    # own, without the owner that can't be kept, keeps nogroup and the group's rights.
    OWNERSHIP = [
        ("root's tape is refused", 0o777, "root", "root", 0o644, 2, "root", "root", 0o644),
        ("the setuid bit goes with the owner",
         0o777, "root", "root", 0o4666, 0, "nobody", "nogroup", 0o606),
        ("set-id bits stay with the owner",
         0o777, "nobody", "nogroup", 0o6755, 0, "nobody", "nogroup", 0o6755),
        ("the group is kept alone",
         0o2777, "root", "nogroup", 0o664, 0, "nobody", "nogroup", 0o664),
    ]

    def ids(self, owner, group):
        return (0 if owner == "root" else self.user.pw_uid,
                0 if group == "root" else grp.getgrnam("nogroup").gr_gid)

    def test_owner_group_and_mode_of_a_shared_tape(self):
        for label, folder_mode, owner, group, old_mode, status, *after in self.OWNERSHIP:
            for mode, extra in MODES:
                with self.subTest(label, mode=mode), Scratch() as scratch:
                    self.shared_directory(scratch, folder_mode)
                    scratch.write("w/shared.tap", OLD_TAPE)
                    os.chown(scratch.path("w/shared.tap"), *self.ids(owner, group))
                    os.chmod(scratch.path("w/shared.tap"), old_mode)
                    result = self.run_as_nobody(scratch, "w/shared.tap", *ITEM_ARGS, *extra)
                    self.assertEqual(result.status, status, result)
                    if status == 2:
                        self.assertRegex(result.output, fatal_report("Path/File access error"))
                        self.assertEqual(scratch.read("w/shared.tap"), OLD_TAPE)
                    else:
                        self.assertEqual(scratch.read("w/shared.tap"),
                                         complete_tape(mode, OLD_TAPE))
                    self.assertEqual(scratch.names("w"), ["border.bin", "shared.tap"])
                    tape = os.stat(scratch.path("w/shared.tap"))
                    expected_owner, expected_group, expected_mode = after
                    self.assertEqual((tape.st_uid, tape.st_gid),
                                     self.ids(expected_owner, expected_group))
                    self.assertEqual(oct(stat.S_IMODE(tape.st_mode)), oct(expected_mode))

    def test_read_only_file_system_is_permission_denied(self):
        """An existing tape on a file system mounted read-only, in both modes."""
        require_root()
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                mount_point = scratch.path("ro")
                os.mkdir(mount_point)
                if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount_point],
                                  capture_output=True).returncode != 0:
                    if IN_CI:
                        self.fail("root cannot mount a tmpfs")
                    self.skipTest("no tmpfs mount here")
                try:
                    scratch.write("ro/border.bin", BORDER_CODE)
                    scratch.write("ro/out.tap", OLD_TAPE)
                    subprocess.run(["mount", "-o", "remount,ro", mount_point], check=True)
                    result = run(vorlenka("border.bin", "out.tap", *ITEM_ARGS, *extra),
                                 mount_point)
                    self.assertEqual(result.status, 2, result)
                    self.assertRegex(result.output, fatal_report("Permission denied"))
                    self.assertEqual(scratch.read("ro/out.tap"), OLD_TAPE)
                finally:
                    subprocess.run(["umount", mount_point], check=True)

    def test_quiet_report_ends_with_the_systems_reason(self):
        """With -q, refusals that share one failure name their different causes."""
        require_root()
        with Scratch() as scratch:
            self.shared_directory(scratch)
            for folder in ("open", "ro"):
                os.mkdir(scratch.path("w/" + folder), 0o777)
                os.chmod(scratch.path("w/" + folder), 0o777)
            os.mkdir(scratch.path("w/closed"), 0o755)
            os.symlink("loop2", scratch.path("w/loop1"))
            os.symlink("loop1", scratch.path("w/loop2"))
            subprocess.run(["mount", "--bind", scratch.path("w/open"), scratch.path("w/ro")],
                           check=True)
            try:
                subprocess.run(["mount", "-o", "remount,bind,ro", scratch.path("w/ro")],
                               check=True)
                cases = [
                    ("w/ro/out.tap", "Permission denied (Read-only file system)"),
                    ("w/closed/out.tap", "Path/File access error (Permission denied)"),
                    ("w/loop1/out.tap",
                     "Path/File access error (Too many levels of symbolic links)"),
                ]
                for output, report in cases:
                    with self.subTest(output=output):
                        result = run(["env", "LC_ALL=C", scratch.path("vorlenka"),
                                      "w/border.bin", output, *ITEM_ARGS, "-q"], scratch.dir,
                                     user=self.user)
                        self.assertEqual(result.status, 2, result)
                        self.assertEqual(result.output, f"vorlenka: {output}: {report}\n".encode())
                plain = run(["env", "LC_ALL=C", scratch.path("vorlenka"), "w/border.bin",
                             "w/ro/out.tap", *ITEM_ARGS], scratch.dir, user=self.user)
                self.assertEqual(plain.status, 2, plain)
                self.assertRegex(plain.output, fatal_report("Permission denied"))
                self.assertEqual(scratch.names("w/open"), [])
            finally:
                subprocess.run(["umount", scratch.path("w/ro")], check=True)

    def test_tape_one_may_write_but_not_read_is_replaced(self):
        with Scratch() as scratch:
            self.shared_directory(scratch)
            scratch.write("w/blind.tap", OLD_TAPE)
            os.chown(scratch.path("w/blind.tap"), self.user.pw_uid, self.user.pw_gid)
            os.chmod(scratch.path("w/blind.tap"), 0o200)
            result = self.run_as_nobody(scratch, "w/blind.tap", *ITEM_ARGS)
            self.assertEqual(result.status, 0, result)
            status = os.stat(scratch.path("w/blind.tap"))
            self.assertEqual((status.st_uid, stat.S_IMODE(status.st_mode)),
                             (self.user.pw_uid, 0o200))
            self.assertEqual(scratch.read("w/blind.tap"), complete_tape("replace", OLD_TAPE))


def acl_of(path):
    result = subprocess.run(["getfacl", "--omit-header", "--absolute-names", path],
                            capture_output=True, check=True)
    return result.stdout


class Metadata(unittest.TestCase):
    """The tape a run makes takes the old one's permission bits, owner, group, ACL and
    extended attributes; a new tape gets 0666 less the umask."""

    def run_with_umask(self, scratch, umask, *args):
        old = os.umask(umask)
        try:
            return run(vorlenka("border.bin", *args), scratch.dir)
        finally:
            os.umask(old)

    def make_tape(self, scratch, mode_bits):
        scratch.write("border.bin", BORDER_CODE)
        scratch.write("out.tap", OLD_TAPE)
        os.chmod(scratch.path("out.tap"), mode_bits)

    def test_permission_bits_kept(self):
        for mode, extra in MODES:
            for umask in (0o022, 0o000):
                with self.subTest(mode=mode, umask=oct(umask)), Scratch() as scratch:
                    self.make_tape(scratch, 0o600)
                    result = self.run_with_umask(scratch, umask, "out.tap", *ITEM_ARGS, *extra)
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(scratch.read("out.tap"), complete_tape(mode, OLD_TAPE))
                    mode_bits = stat.S_IMODE(os.stat(scratch.path("out.tap")).st_mode)
                    self.assertEqual(oct(mode_bits), oct(0o600))

    def test_new_tape_follows_the_umask(self):
        for mode, extra in MODES:
            for umask, expected in ((0o027, 0o640), (0o000, 0o666)):
                with self.subTest(mode=mode, umask=oct(umask)), Scratch() as scratch:
                    scratch.write("border.bin", BORDER_CODE)
                    result = self.run_with_umask(scratch, umask, "new.tap", *ITEM_ARGS, *extra)
                    self.assertEqual(result.status, 0, result)
                    mode_bits = stat.S_IMODE(os.stat(scratch.path("new.tap")).st_mode)
                    self.assertEqual(oct(mode_bits), oct(expected))

    def test_owner_and_group_kept(self):
        user = nobody()
        group = grp.getgrgid(user.pw_gid)
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                self.make_tape(scratch, 0o640)
                os.chown(scratch.path("out.tap"), user.pw_uid, group.gr_gid)
                result = run(vorlenka("border.bin", "out.tap", *ITEM_ARGS, *extra), scratch.dir)
                self.assertEqual(result.status, 0, result)
                status = os.stat(scratch.path("out.tap"))
                self.assertEqual((status.st_uid, status.st_gid), (user.pw_uid, group.gr_gid))
                self.assertEqual(stat.S_IMODE(status.st_mode), 0o640)

    def test_metadata_that_cannot_be_kept_fails_the_run(self):
        """An error other than "not allowed" while the owner or an attribute is carried
        over ends the run, and the output stays as it was."""
        require_strace(self)
        for call in ("fchown", "flistxattr", "fsetxattr"):
            for mode, extra in MODES:
                with self.subTest(call=call, mode=mode), Scratch() as scratch:
                    self.make_tape(scratch, 0o640)
                    try:
                        os.setxattr(scratch.path("out.tap"), "user.origin", b"kept")
                    except OSError:
                        if call == "fsetxattr":
                            continue
                    if call == "fchown":
                        # Only a group that differs from the new file's is carried over.
                        require_root()
                        os.chown(scratch.path("out.tap"), -1, os.getgid() + 1)
                    command = ["strace", "-f", "-qq", "-o", "/dev/null",
                               "-e", f"inject={call}:error=EIO",
                               *vorlenka("border.bin", "out.tap", *ITEM_ARGS, *extra)]
                    result = run(command, scratch.dir, traced=True)
                    self.assertEqual(result.status, 2, result)
                    self.assertRegex(result.output, fatal_report("Device I/O error"))
                    self.assertEqual(scratch.read("out.tap"), OLD_TAPE)
                    self.assertEqual(scratch.names(), ["border.bin", "out.tap"])

    def test_refused_metadata_is_no_failure(self):
        """Where the file system refuses or lacks a change of mode or owner (strace makes
        fchmod, fchown or fsetxattr fail; a bindfs view with --chmod-deny; fusefat, which has no
        fchmod), the run still writes the tape, and its access is no wider than the old
        file's."""
        cases = [(f"{call} {error}", None, ["-e", f"inject={call}:error={error}"])
                 for call in ("fchmod", "fchown", "fsetxattr")
                 for error in ("ENOSYS", "EPERM", "EOPNOTSUPP")]
        cases += [(kind, kind, []) for kind in ("bindfs-chmod-deny", "fusefat")]
        for label, kind, injected in cases:
            if injected:
                require_strace(self)
            else:
                require_root()
            for mode, extra in MODES:
                with self.subTest(refused=label, mode=mode), Scratch() as scratch, \
                        contextlib.ExitStack() as stack:
                    where, folder = scratch.dir, scratch.dir
                    if kind is not None:
                        where, beneath = stack.enter_context(test_mount(self, kind, scratch.dir))
                        folder = beneath or where
                    self.refused_metadata_run(where, folder, injected, mode, extra)

    def refused_metadata_run(self, where, folder, injected, mode, extra):
        for name, data in (("border.bin", BORDER_CODE), ("out.tap", OLD_TAPE)):
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)
        try:
            os.chmod(os.path.join(folder, "out.tap"), 0o640)
        except OSError:
            pass  # fusefat shows every file with one mode
        old_mode = stat.S_IMODE(os.stat(os.path.join(where, "out.tap")).st_mode)
        command = vorlenka("border.bin", "out.tap", *ITEM_ARGS, *extra)
        if injected:
            command = ["strace", "-f", "-qq", "-o", "/dev/null", *injected, *command]
        result = run(command, where, traced=bool(injected))
        self.assertEqual(result.status, 0, result)
        with open(os.path.join(where, "out.tap"), "rb") as file:
            self.assertEqual(file.read(), complete_tape(mode, OLD_TAPE))
        new_mode = stat.S_IMODE(os.stat(os.path.join(where, "out.tap")).st_mode)
        self.assertEqual(oct(new_mode & ~old_mode), oct(0), f"{oct(new_mode)} from {oct(old_mode)}")
        self.assertEqual(names_in(where), ["border.bin", "out.tap"])

    # bindfs views that show every file with a mode or an owner of their own.
    MADE_UP_VIEWS = [["-p", "a+rw"], ["-p", "0666"], ["--perms=u=rw:go=rw"], ["-u", "nobody"],
                     ["-u", "nobody", "-p", "a+rw"]]

    def test_made_up_metadata_of_a_view_stays_off_the_file_beneath(self):
        """Through a bindfs view that makes up the mode or the owner it shows, a tape of mode
        0600, root's, is replaced and appended to: the file beneath stays 0600 and root's."""
        require_root()
        nobody()
        for options in self.MADE_UP_VIEWS:
            for mode, extra in MODES:
                with self.subTest(view=" ".join(options), mode=mode), Scratch() as scratch:
                    os.mkdir(scratch.path("beneath"))
                    for name, data in (("border.bin", BORDER_CODE), ("out.tap", OLD_TAPE)):
                        scratch.write(f"beneath/{name}", data)
                    os.chmod(scratch.path("beneath/out.tap"), 0o600)
                    view = self.enter_bindfs_view(scratch, options)
                    result = run(vorlenka("border.bin", "out.tap", *ITEM_ARGS, *extra), view)
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(scratch.read("beneath/out.tap"),
                                     complete_tape(mode, OLD_TAPE))
                    status = os.stat(scratch.path("beneath/out.tap"))
                    self.assertEqual((status.st_uid, status.st_gid,
                                      oct(stat.S_IMODE(status.st_mode))), (0, 0, oct(0o600)))
                    self.assertEqual(names_in(scratch.path("beneath")), ["border.bin", "out.tap"])

    def enter_bindfs_view(self, scratch, options):
        """A bindfs view of scratch/beneath made with the options, until the test's end."""
        if shutil.which("bindfs") is None:
            if IN_CI:
                self.fail("bindfs is not installed")
            self.skipTest("bindfs not found")
        view = scratch.path("view")
        self.enterContext(bindfs_view(scratch.path("beneath"), view, *options))
        return view

    def test_file_system_that_widens_new_files_is_refused(self):
        """A bindfs view that makes every new file readable by all and refuses every chmod:
        a tape of mode 0600 is neither replaced nor written where others could read it, while a
        new output gets what any new file there gets."""
        require_root()
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch, \
                    test_mount(self, "bindfs-wide-create", scratch.dir) as (view, beneath):
                for name, data in (("border.bin", BORDER_CODE), ("out.tap", OLD_TAPE)):
                    scratch.write(f"beneath/{name}", data)
                os.chmod(os.path.join(beneath, "out.tap"), 0o600)
                result = run(vorlenka("border.bin", "out.tap", *ITEM_ARGS, *extra), view)
                self.assertEqual(result.status, 2, result)
                self.assertRegex(result.output, fatal_report("Path/File access error"))
                self.assertEqual(scratch.read("beneath/out.tap"), OLD_TAPE)
                self.assertEqual(names_in(beneath), ["border.bin", "out.tap"])
                result = run(vorlenka("border.bin", "new.tap", *ITEM_ARGS), view)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(scratch.read("beneath/new.tap"), complete_tape("replace", b""))

    def test_acl_and_extended_attributes_kept(self):
        if shutil.which("setfacl") is None or shutil.which("getfacl") is None:
            if IN_CI:
                self.fail("setfacl and getfacl (package acl) are not installed")
            self.skipTest("setfacl not found")
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                self.make_tape(scratch, 0o600)
                tape = scratch.path("out.tap")
                if subprocess.run(["setfacl", "-m", "u:nobody:rw", tape],
                                  capture_output=True).returncode != 0:
                    self.skipTest("the file system takes no ACL")
                try:
                    os.setxattr(tape, "user.origin", b"kept")
                    user_attribute = True
                except OSError:
                    user_attribute = False
                acl = acl_of(tape)
                self.assertIn(b"user:nobody:rw-", acl)
                result = run(vorlenka("border.bin", "out.tap", *ITEM_ARGS, *extra), scratch.dir)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(scratch.read("out.tap"), complete_tape(mode, OLD_TAPE))
                self.assertEqual(acl_of(tape), acl)
                if user_attribute:
                    self.assertEqual(os.getxattr(tape, "user.origin"), b"kept")


    def test_access_inherited_from_the_directory(self):
        """Under a directory's default ACL (user 1002 rwx): a tape that had no ACL gets none
        (1002 may not read it), and a new tape gets exactly what any new file there gets."""
        if shutil.which("setfacl") is None or shutil.which("getfacl") is None:
            if IN_CI:
                self.fail("setfacl and getfacl (package acl) are not installed")
            self.skipTest("setfacl not found")
        for mode, extra in MODES:
            for umask in (0o022, 0o077):
                with self.subTest(mode=mode, umask=oct(umask)), Scratch() as scratch:
                    scratch.write("border.bin", BORDER_CODE)
                    scratch.write("a.tap", OLD_TAPE)
                    os.chmod(scratch.path("a.tap"), 0o640)
                    if subprocess.run(["setfacl", "-d", "-m", f"u:{USER_B.pw_uid}:rwx",
                                       scratch.dir], capture_output=True).returncode != 0:
                        self.skipTest("the file system takes no ACL")
                    without_acl = acl_of(scratch.path("a.tap"))
                    old_umask = os.umask(umask)
                    try:
                        os.close(os.open(scratch.path("plain"), os.O_CREAT | os.O_WRONLY, 0o666))
                    finally:
                        os.umask(old_umask)
                    for name in ("a.tap", "new.tap"):
                        result = self.run_with_umask(scratch, umask, name, *ITEM_ARGS, *extra)
                        self.assertEqual(result.status, 0, result)
                    self.assertEqual(acl_of(scratch.path("a.tap")), without_acl)
                    self.assertEqual(stat.S_IMODE(os.stat(scratch.path("a.tap")).st_mode), 0o640)
                    self.assertEqual(acl_of(scratch.path("new.tap")).replace(b"new.tap", b"plain"),
                                     acl_of(scratch.path("plain")))
                    self.assertEqual(os.stat(scratch.path("new.tap")).st_mode,
                                     os.stat(scratch.path("plain")).st_mode)


class Symlinks(unittest.TestCase):
    """An output that is a symlink has its final target replaced or extended, in the target's
    directory; the links stay as they were. A dangling one is refused in both modes."""

    # Where each link sits and what it holds, the link named on the command line first.
    CHAINS = [
        ("one link", [("link.tap", "real/game.tap")]),
        ("two links", [("link.tap", "middle.tap"), ("middle.tap", "real/game.tap")]),
        ("a link in another directory", [("links/link.tap", "../real/game.tap")]),
    ]

    def test_target_replaced_while_the_link_is_followed(self):
        """Another program puts a new tape in the link's target's place while the run reads
        the link: the reading of its text is held back a second under strace, and the
        replace made once the trace shows the link looked at. The link's text names the
        target relative to the link's folder, so the run appends to the new tape there; it
        never reads a name back from what it has open."""
        require_strace(self)
        with Scratch() as scratch:
            for name, data in (("border.bin", BORDER_CODE), ("out.tap", OLD_TAPE),
                               ("other.tap", SECOND_ITEM)):
                scratch.write(name, data)
            os.symlink("out.tap", scratch.path("link.tap"))
            command = ["strace", "-qq", "-e", "trace=newfstatat,readlinkat",
                       "-e", "inject=readlinkat:delay_enter=1000000",
                       *vorlenka("border.bin", "link.tap", "-e", *ITEM_ARGS)]
            process = subprocess.Popen(
                command, cwd=scratch.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=environment(traced=True), preexec_fn=child_setup())
            for line in process.stderr:
                if re.search(rb'newfstatat\(\d+, "link\.tap", .*S_IFLNK', line):
                    break
            else:
                self.fail("the trace never showed the link looked at in its folder")
            os.rename(scratch.path("other.tap"), scratch.path("out.tap"))
            with process:
                process.stderr.read()
                output = process.stdout.read()
            self.assertEqual(process.returncode, 0, output)
            self.assertEqual(scratch.names(), ["border.bin", "link.tap", "out.tap"])
            self.assertEqual(scratch.read("out.tap"), complete_tape("append", SECOND_ITEM))

    def test_link_in_a_detached_mount(self):
        """The output a link in a tmpfs that is lazily unmounted while the run's working folder
        is in it: inside, the link's target sits at the path from the tmpfs's root that the
        scratch folder's file of the same name has on the root file system. The run writes the
        target in the tmpfs, or fails; the file of that path outside stays as it was."""
        require_root()
        if reliability_support.scratch_root is not None:
            self.skipTest("a tmpfs of its own: run once, on the local file system")
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                os.mkdir(scratch.path("side"))
                scratch.write("side/game.tap", b"other data, not a tape")
                point = scratch.path("mnt")
                os.mkdir(point)
                if quiet("mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", point).returncode:
                    if IN_CI:
                        self.fail("root cannot mount a tmpfs")
                    self.skipTest("no tmpfs mount here")
                inside = os.path.join(point, scratch.dir.lstrip("/"))
                try:
                    os.makedirs(os.path.join(inside, "side"))
                    for name, data in (("border.bin", BORDER_CODE), ("side/game.tap", OLD_TAPE)):
                        with open(os.path.join(inside, name), "wb") as file:
                            file.write(data)
                    os.symlink("side/game.tap", os.path.join(inside, "link.tap"))
                    working = os.open(inside, os.O_RDONLY | os.O_DIRECTORY)
                    target_folder = os.open(os.path.join(inside, "side"),
                                            os.O_RDONLY | os.O_DIRECTORY)
                finally:
                    quiet("umount", "-l", point)
                try:
                    result = self.run_in(working, "border.bin", "link.tap", *ITEM_ARGS, *extra)
                    with open(os.open("game.tap", os.O_RDONLY, dir_fd=target_folder),
                              "rb") as target:
                        written = target.read()
                    left = sorted(os.listdir(target_folder))
                finally:
                    os.close(working)
                    os.close(target_folder)
                self.assertEqual(scratch.read("side/game.tap"), b"other data, not a tape")
                self.assertEqual(scratch.names("side"), ["game.tap"])
                self.assertEqual(left, ["game.tap"])
                if result.status == 0:
                    self.assertEqual(written, complete_tape(mode, OLD_TAPE))
                else:
                    self.assertEqual(written, OLD_TAPE, result)

    def run_in(self, folder, *args):
        """A run of the program whose working folder is the one the descriptor holds."""
        prepare = child_setup()

        def in_the_folder():
            prepare()
            os.fchdir(folder)

        result = subprocess.run(vorlenka(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=LONG, env=environment(),
                                pass_fds=[folder], preexec_fn=in_the_folder)
        return reliability_support.Run(result.returncode, result.stdout)

    def make_links(self, scratch, chain):
        for where, target in chain:
            os.makedirs(os.path.dirname(scratch.path(where)), exist_ok=True)
            os.symlink(target, scratch.path(where))

    def test_target_replaced_and_links_kept(self):
        for mode, extra in MODES:
            for label, chain in self.CHAINS:
                with self.subTest(mode=mode, chain=label), Scratch() as scratch:
                    scratch.write("border.bin", BORDER_CODE)
                    os.mkdir(scratch.path("real"))
                    scratch.write("real/game.tap", OLD_TAPE)
                    self.make_links(scratch, chain)
                    before = names_in(scratch.dir)
                    result = run(vorlenka("border.bin", chain[0][0], *ITEM_ARGS, *extra),
                                 scratch.dir)
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(scratch.read("real/game.tap"), complete_tape(mode, OLD_TAPE))
                    self.assertEqual(scratch.names("real"), ["game.tap"])
                    self.assertEqual(names_in(scratch.dir), before)
                    for where, target in chain:
                        self.assertEqual(os.readlink(scratch.path(where)), target)

    def test_dangling_link_refused(self):
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                scratch.write("border.bin", BORDER_CODE)
                os.mkdir(scratch.path("real"))
                os.symlink("real/missing.tap", scratch.path("link.tap"))
                result = run(vorlenka("border.bin", "link.tap", *extra), scratch.dir)
                self.assertEqual(result.status, 2, result)
                self.assertRegex(result.output, fatal_report("Path/File access error"))
                self.assertEqual(scratch.names(), ["border.bin", "link.tap", "real"])
                self.assertEqual(scratch.names("real"), [])
                self.assertEqual(os.readlink(scratch.path("link.tap")), "real/missing.tap")


    def test_no_descriptor_is_read_back_as_a_path(self):
        """The program finds the final target through the links' own text: /proc's name of a
        descriptor or of the working folder, which in a detached mount names another file, is
        never read (the one /proc link it may read is its own program's)."""
        require_strace(self)
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch, \
                    tempfile.NamedTemporaryFile(mode="r", suffix=".trace") as trace:
                scratch.write("border.bin", BORDER_CODE)
                os.mkdir(scratch.path("real"))
                scratch.write("real/game.tap", OLD_TAPE)
                self.make_links(scratch, self.CHAINS[1][1])
                result = run(["strace", "-f", "-qq", "-o", trace.name,
                              "-e", "trace=readlink,readlinkat",
                              *vorlenka("border.bin", "link.tap", *ITEM_ARGS, *extra)],
                             scratch.dir, traced=True)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(scratch.read("real/game.tap"), complete_tape(mode, OLD_TAPE))
                read = re.findall(r'readlink(?:at)?\((?:AT_FDCWD, )?"([^"]*)"', trace.read())
                for path in read:
                    self.assertRegex(path, r"^(/proc/self/exe|[^/].*|/(?!proc/).*)$")

    # What takes the output's name while the run writes, and what the name then leads to.
    SWAPS = [("a link to another file", "swap", b"another file"),
             ("another file", "other.tap", b"another file")]

    def test_name_given_to_another_file_after_the_lock_takes_no_tape(self):
        """While the run writes, or once the new tape has the old one's metadata and only the
        last look at the name is left before the rename, the output's name is given to another
        file (a link to one, or the file itself, moved in), in the folder or beneath a bindfs
        view the run goes through: the new tape takes no name, the other file stays,
        "Permission denied"."""
        for mode, extra in MODES:
            for label, moved, expected in self.SWAPS:
                for moment in ("while written", "after the metadata"):
                    for through_view in (False, True):
                        with self.subTest(mode=mode, swapped=label, moment=moment,
                                          view=through_view), \
                                Scratch() as scratch, contextlib.ExitStack() as stack:
                            where, folder = scratch.dir, scratch.dir
                            if through_view:
                                require_root()
                                where, folder = stack.enter_context(
                                    test_mount(self, "bindfs", scratch.dir))
                            self.swap_during_a_run(mode, extra, where, folder, moved, expected,
                                                   moment)

    # The new tape's flush of its data follows the copy of the old tape's metadata and comes
    # just before the last look at the name: the first fsync is held there for a second.
    FSYNC = {"x86_64": 74, "aarch64": 82}

    def started_held_before_the_last_look(self, command, where):
        require_strace(self)
        number = self.FSYNC.get(os.uname().machine)
        if number is None:
            self.skipTest(f"no fsync number known for {os.uname().machine}")
        process = start(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                         "-e", "inject=fsync:delay_enter=1000000:when=1", *command], where,
                        traced=True)
        deadline = time.monotonic() + LONG
        while time.monotonic() < deadline:
            for child in subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True,
                                        text=True).stdout.split():
                with contextlib.suppress(OSError), open(f"/proc/{child}/syscall") as call:
                    if call.read().split()[0] == str(number):
                        return process
            time.sleep(0.005)
        raise AssertionError("the run never reached its first fsync")

    def swap_during_a_run(self, mode, extra, where, folder, moved, expected, moment):
        for name, data in (("border.bin", BORDER_CODE), ("out.tap", OLD_TAPE),
                           ("other.tap", b"another file")):
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)
        os.symlink("other.tap", os.path.join(folder, "swap"))
        command = vorlenka("border.bin", "out.tap", "-v", *ITEM_ARGS, *extra)
        if moment == "while written":
            process = start(command, where, write_delay_ms=300)
            read_until(process, b"Writing Data...")
        else:
            process = self.started_held_before_the_last_look(command, where)
        os.rename(os.path.join(folder, moved), os.path.join(folder, "out.tap"))
        status, output = finish(process)
        self.assertEqual(status, 2, output)
        self.assertRegex(output, fatal_report("Permission denied"))
        with open(os.path.join(folder, "out.tap"), "rb") as file:
            self.assertEqual(file.read(), expected)
        left = names_in(folder)
        self.assertEqual(left, sorted({"border.bin", "other.tap", "out.tap", "swap"} - {moved}))

    def hostile_setup(self, scratch):
        """A's private notes in A's 0700 home, and a sticky directory everyone may write."""
        require_root()
        with open("/proc/sys/fs/protected_symlinks") as setting:
            if setting.read().strip() != "1":
                self.skipTest("fs.protected_symlinks is off: the kernel follows every link")
        program = shared_scratch(scratch)
        for name, mode, owner in (("home", 0o700, USER_A), ("shared", 0o1777, None)):
            os.mkdir(scratch.path(name))
            os.chmod(scratch.path(name), mode)
            if owner is not None:
                os.chown(scratch.path(name), owner.pw_uid, owner.pw_gid)
        scratch.write("home/notes.txt", b"private notes")
        os.chmod(scratch.path("home/notes.txt"), 0o600)
        os.chown(scratch.path("home/notes.txt"), USER_A.pw_uid, USER_A.pw_gid)
        scratch.write("shared/border.bin", BORDER_CODE)
        os.chmod(scratch.path("shared/border.bin"), 0o644)
        return program

    def assert_notes_untouched(self, scratch, context):
        self.assertEqual(scratch.read("home/notes.txt"), b"private notes", context)
        status = os.stat(scratch.path("home/notes.txt"))
        self.assertEqual((status.st_uid, stat.S_IMODE(status.st_mode)),
                         (USER_A.pw_uid, 0o600), context)

    def test_link_planted_by_another_user_during_a_run(self):
        """A runs under strace, each call on the output's name held for 300 ms before it is
        made; B plants a link to A's notes as the output once the run has made its first,
        second, ... such call. The kernel refuses to follow B's link in the sticky directory,
        so A's notes stay as they were."""
        require_strace(self)
        with Scratch() as scratch:
            program = self.hostile_setup(scratch)
            shared = scratch.path("shared")

            def planted_after(calls):
                output = f"game{calls}.tap"
                command = ["strace", "-f", "-qq", "-P", output, "-e", "trace=%file,%desc",
                           "-e", "inject=%file,%desc:delay_enter=300000",
                           program, "border.bin", output, "-sOWNED"]
                process = subprocess.Popen(
                    command, cwd=shared, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, env=environment(traced=True),
                    preexec_fn=child_setup(user=USER_A))
                seen = 0
                for line in process.stderr:
                    seen += 1
                    if seen == calls:
                        run(["ln", "-s", scratch.path("home/notes.txt"), output], shared,
                            user=USER_B)
                shown = process.stdout.read()
                process.wait(LONG)
                return seen, shown

            with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
                outcomes = list(pool.map(planted_after, range(1, 9)))
            self.assertGreater(max(seen for seen, _ in outcomes), 3, outcomes)
            self.assert_notes_untouched(scratch, outcomes)

    def test_racing_links_of_another_user(self):
        """B plants and removes a link to A's notes over and over while A makes the tape 200
        times; A's notes never change."""
        if shutil.which("perl") is None:
            self.skipTest("perl not found")
        with Scratch() as scratch:
            program = self.hostile_setup(scratch)
            shared = scratch.path("shared")
            racer = subprocess.Popen(
                ["perl", "-e", RACER, scratch.path("home/notes.txt")], cwd=shared,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=child_setup(user=USER_B))
            try:
                for attempt in range(200):
                    run([program, "border.bin", "game.tap", "-sOWNED"], shared, user=USER_A)
                    self.assert_notes_untouched(scratch, attempt)
                    if os.path.isfile(scratch.path("shared/game.tap")):
                        os.unlink(scratch.path("shared/game.tap"))
            finally:
                racer.kill()
                racer.wait()


class LongPaths(unittest.TestCase):
    """Output paths up to the longest the system takes (4095 bytes) work in both modes: the
    run's own temporary names never make them too long."""

    COMPONENT = "d" * 200

    def deep_directory(self, scratch, path_length):
        """Makes nested directories; gives the relative output path of path_length bytes and
        a descriptor of its directory."""
        depth = 20
        name = "o" * (path_length - depth * (len(self.COMPONENT) + 1) - 4) + ".tap"
        fd = os.open(scratch.dir, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(depth):
            os.mkdir(self.COMPONENT, dir_fd=fd)
            inner = os.open(self.COMPONENT, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        path = (self.COMPONENT + "/") * depth + name
        self.assertEqual(len(path), path_length)
        return path, name, fd

    def test_both_modes(self):
        for length in (4090, 4095):
            with self.subTest(length=length), Scratch() as scratch:
                scratch.write("border.bin", BORDER_CODE)
                path, name, fd = self.deep_directory(scratch, length)
                try:
                    steps = [("replace, created", [], BORDER_ITEM),
                             ("append", ["-e"], BORDER_ITEM * 2),
                             ("replace, existing", [], BORDER_ITEM)]
                    for step, extra, expected in steps:
                        result = run(vorlenka("border.bin", path, *ITEM_ARGS, *extra), scratch.dir)
                        self.assertEqual(result.status, 0, (step, result))
                        self.assertEqual(os.listdir(fd), [name], step)
                        with open(os.open(name, os.O_RDONLY, dir_fd=fd), "rb") as tape:
                            self.assertEqual(tape.read(), expected, step)
                finally:
                    os.close(fd)


class Names(unittest.TestCase):
    """Each argument is one word, blanks and all; and a prepend file that names the output
    a run is still making is as missing as that output."""

    def test_blank_inside_the_input_name(self):
        with Scratch() as scratch:
            files = {"my file.bin": BORDER_CODE, "my": b"a file called my", "file.bin": b"and one"}
            for name, data in files.items():
                scratch.write(name, data)
            result = run(vorlenka("my file.bin", "out.tap"), scratch.dir)
            self.assertEqual(result.status, 0, result)
            self.assertEqual(scratch.contents(), {**files, "out.tap": MY_FILE_ITEM})

    def test_prepend_file_naming_the_missing_output(self):
        for output, prepend in (("NEW.TAP", "-p./NEW.TAP"), ("new.tap", "-p./new.tap")):
            with self.subTest(output=output), Scratch() as scratch:
                scratch.write("border.bin", BORDER_CODE)
                result = run(vorlenka("border.bin", output, "-e", prepend), scratch.dir)
                self.assertEqual(result.status, 2, result)
                self.assertRegex(result.output, fatal_report("File not found"))
                self.assertEqual(scratch.names(), ["border.bin"])


class Temporaries(unittest.TestCase):
    """On a file system without unnamed files (strace fails O_TMPFILE as FUSE, NFS or vfat
    do), the new tape is a dot-named file: mode 0600, which no other user may read, until it
    takes the output's name and the old file's access. SIGKILL can leave it; the next run in
    that directory removes it, and nothing else: not another user's file, not one a live run
    holds locked, not a name of another pattern."""

    DELAY_MS = 300

    def setUp(self):
        require_strace(self)
        require_root()

    def test_private_while_written(self):
        for mode, extra in MODES:
            for old_mode in (0o600, 0o644, None):
                with self.subTest(mode=mode, old=old_mode), Scratch() as scratch:
                    program = shared_scratch(scratch)
                    scratch.write("border.bin", BORDER_CODE)
                    if old_mode is not None:
                        scratch.write("out.tap", OLD_TAPE)
                        os.chmod(scratch.path("out.tap"), old_mode)
                    command = without_unnamed_files(
                        [program, "border.bin", "out.tap", "-v", *ITEM_ARGS, *extra], scratch.dir)
                    old_umask = os.umask(0o022)
                    try:
                        process = start(command, scratch.dir, write_delay_ms=self.DELAY_MS,
                                        traced=True)
                    finally:
                        os.umask(old_umask)
                    read_until(process, b"Writing Data...")
                    left = temporaries(scratch)
                    self.assertEqual(len(left), 1, scratch.names())
                    status = os.stat(scratch.path(left[0]))
                    self.assertEqual(oct(stat.S_IMODE(status.st_mode)), oct(0o600))
                    self.assertFalse(can_read_as(USER_B, scratch.path(left[0])))
                    self.assertEqual(finish(process)[0], 0)
                    expected = 0o644 if old_mode is None else old_mode
                    final = os.stat(scratch.path("out.tap"))
                    self.assertEqual(oct(stat.S_IMODE(final.st_mode)), oct(expected))
                    self.assertEqual(scratch.names(), ["border.bin", "out.tap", "vorlenka"])

    def test_what_a_kill_leaves_goes_with_the_next_run(self):
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                program = shared_scratch(scratch)
                scratch.write("border.bin", BORDER_CODE)
                scratch.write("out.tap", OLD_TAPE)
                command = without_unnamed_files(
                    [program, "border.bin", "out.tap", "-v", *ITEM_ARGS, *extra], scratch.dir)
                process = start(command, scratch.dir, write_delay_ms=self.DELAY_MS, traced=True)
                read_until(process, b"Writing Data...")
                # strace is the process: the kill goes to the run under it.
                os.kill(int(subprocess.check_output(["pgrep", "-P", str(process.pid)])),
                        signal.SIGKILL)
                finish(process)
                killed = temporaries(scratch)
                self.assertEqual(len(killed), 1, scratch.names())
                self.assertEqual(stat.S_IMODE(os.stat(scratch.path(killed[0])).st_mode), 0o600)
                self.assertEqual(scratch.read("out.tap"), OLD_TAPE)
                kept = {".vlkOthers": "another user's", ".vlkLocked": "locked by a live run",
                        ".vlkshort": "another pattern", ".vlkTooLong": "another pattern",
                        ".vlkRecent": "written within the hour", "linked.tap": "not a temporary"}
                for name in kept:
                    scratch.write(name, b"not ours to remove")
                    os.chmod(scratch.path(name), 0o600)
                os.chown(scratch.path(".vlkOthers"), USER_B.pw_uid, USER_B.pw_gid)
                # Killed between the link and the unlink that name it: its other name stays.
                os.link(scratch.path("linked.tap"), scratch.path(".vlkLinked"))
                an_hour_ago = time.time() - 3601
                for name in [*killed, ".vlkLinked", *kept]:
                    if name != ".vlkRecent":
                        os.utime(scratch.path(name), (an_hour_ago, an_hour_ago))
                with open(scratch.path(".vlkLocked"), "rb") as locked:
                    fcntl.flock(locked, fcntl.LOCK_EX)
                    second = run(without_unnamed_files(
                        [program, "border.bin", "out.tap", *ITEM_ARGS], scratch.dir),
                        scratch.dir, traced=True)
                self.assertEqual(second.status, 0, second)
                self.assertEqual(scratch.read("out.tap"), BORDER_ITEM)
                self.assertEqual(scratch.names(), sorted(
                    ["border.bin", "out.tap", "vorlenka", *kept]))


class ShortReads(unittest.TestCase):
    """Every pread of the run gives at most seven bytes (a preloaded library cuts it), as some
    file systems answer: the run reads on to the end of each file, and its tape is the one a
    run with whole reads makes."""

    DATA = bytes(range(256)) + bytes(range(44))  # 300 bytes: many short reads
    SCREEN = bytes(i % 251 for i in range(6912))
    # The run's words after the input and output, the files beside the input, and the data
    # of the tape's CODE items in order.
    CASES = [
        ("replace, with a screen", ["-lscreen.scr"], {"screen.scr": SCREEN}, [SCREEN, DATA]),
        ("append", ["-e"], {"out.tap": BORDER_ITEM}, [BORDER_CODE, DATA]),
        ("prepend", ["-ploader.tap"], {"loader.tap": BORDER_ITEM * 2},
         [BORDER_CODE, BORDER_CODE, DATA]),
    ]

    def tape_of(self, extra, files, preloaded):
        with Scratch() as scratch:
            scratch.write("big.bin", self.DATA)
            for name, data in files.items():
                scratch.write(name, data)
            command = vorlenka("big.bin", "out.tap", "-sbig", "-a32768", *extra)
            if preloaded:
                # The sanitizers' runtime must come first, unless told the preload is harmless.
                command = ["env", f"LD_PRELOAD={preloaded}",
                           "ASAN_OPTIONS=verify_asan_link_order=0:"
                           + environment()["ASAN_OPTIONS"], *command]
            result = run(command, scratch.dir)
            self.assertEqual(result.status, 0, result)
            return scratch.read("out.tap")

    def test_the_same_tape_from_reads_of_seven_bytes(self):
        shim = os.environ.get("VORLENKA_SHORT_READS")
        if not shim:
            self.skipTest("VORLENKA_SHORT_READS names no library that cuts reads short")
        for label, extra, files, items in self.CASES:
            with self.subTest(label):
                whole = self.tape_of(extra, files, None)
                self.assertEqual([data for _, data in reliability_support.parse_tape(whole)],
                                 items)
                self.assertEqual(self.tape_of(extra, files, shim), whole)


class Durability(unittest.TestCase):
    """The new tape's data is flushed to the disk (fsync or fdatasync of its descriptor) after
    its last write and before it takes its name; once it has the name, the directory is flushed
    too, before Finished! and status 0, so that a power cut after them cannot bring the old tape
    back or leave a named tape without its data: with an unnamed file and with a dot-named one,
    replacing, appending and creating. Where a file system can neither link nor rename without
    replacing, an append that would create the tape is refused and leaves nothing."""

    PUBLISHING = re.compile(r'^(rename|renameat|renameat2|link|linkat)\(.*"out\.tap"')
    NAMING = re.compile(r'^(rename|renameat|renameat2|link|linkat)\(')
    # The new file's creation, and the descriptor it gives (not the exclusion's entry).
    CREATED = re.compile(r'^open(?:at)?\((?!.*\.vlk-lock").*(?:O_TMPFILE|O_CREAT).*\) = (\d+)<')
    # An open of a dot-named temporary file, and its flags.
    DOT_NAMED_OPEN = re.compile(r'^openat\(.*, "(?:[^"]*/)?\.vlk[A-Za-z]{6}", ([A-Z_|]+)')

    def trace_of(self, scratch, command, injected):
        with tempfile.NamedTemporaryFile(mode="r", suffix=".trace") as trace:
            result = run(["strace", "-f", "-qq", "-y", "-o", trace.name,
                          "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,"
                          "write,pwrite64,copy_file_range,openat", *injected, *command],
                         scratch.dir, traced=True)
            return result, trace.read().splitlines()

    def assert_data_flushed_before_naming(self, calls):
        """The new file's last write is followed by a flush of it before the first call that
        gives it a name (a dot-named one too) or moves it."""
        created, fd = next((i, match.group(1)) for i, call in enumerate(calls)
                           if (match := self.CREATED.match(call)))
        named = next(i for i, call in enumerate(calls) if i > created and self.NAMING.match(call))
        writes = re.compile(rf"^(pwrite64\({fd}<|write\({fd}<|copy_file_range\(.*, {fd}<)")
        last_write = max(i for i, call in enumerate(calls[:named]) if writes.match(call))
        flushes = re.compile(rf"^f(data)?sync\({fd}<")
        self.assertTrue(any(flushes.match(call) for call in calls[last_write:named]),
                        "\n".join(calls[last_write:named + 1]))

    def assert_dot_named_files_made_anew(self, calls):
        """Every dot-named file is made by its open, which never takes a file of that name
        already there (a planted one, or a link)."""
        opened = [match.group(1).split("|") for call in calls
                  if (match := self.DOT_NAMED_OPEN.match(call))]
        self.assertTrue(opened, "no dot-named file was opened")
        for flags in opened:
            self.assertLessEqual({"O_CREAT", "O_EXCL"}, set(flags), flags)

    def test_tape_and_directory_flushed_around_the_name(self):
        require_strace(self)
        cases = [(mode, extra, existing, named) for mode, extra in MODES
                 for existing in (True, False) for named in (False, True)]
        for mode, extra, existing, named in cases:
            with self.subTest(mode=mode, existing=existing, named=named), Scratch() as scratch:
                scratch.write("border.bin", BORDER_CODE)
                if existing:
                    scratch.write("out.tap", OLD_TAPE)
                command = vorlenka("border.bin", "out.tap", "-v", *ITEM_ARGS, *extra)
                injected = unnamed_file_failed(command, scratch.dir) if named else []
                result, lines = self.trace_of(scratch, command, injected)
                if mode == "append" and not existing and not links_made_in(scratch):
                    # Nor a rename that keeps a taken name (fusefat, exfat): refused.
                    self.assertEqual(result.status, 2, result)
                    self.assertRegex(result.output, fatal_report("Path/File access error"))
                    self.assertEqual(scratch.names(), ["border.bin"])
                    continue
                self.assertEqual(result.status, 0, result)
                calls = [line.split(None, 1)[1] for line in lines if " " in line]
                published = next(i for i, call in enumerate(calls) if self.PUBLISHING.match(call))
                self.assert_data_flushed_before_naming(calls)
                if named:
                    self.assert_dot_named_files_made_anew(calls)
                flushed = next((i for i, call in enumerate(calls) if i > published and
                                call.startswith(f"fsync(") and f"<{scratch.dir}>)" in call), None)
                finished = next(i for i, call in enumerate(calls) if "Finished!" in call)
                self.assertIsNotNone(flushed, "\n".join(calls[published:]))
                self.assertLess(flushed, finished)


def main():
    global PROGRAM
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    PROGRAM, group = os.path.realpath(sys.argv[1]), sys.argv[2]
    suite = unittest.defaultTestLoader.loadTestsFromName(group, sys.modules[__name__])
    with tests_on(sys.argv[3] if len(sys.argv) == 4 else None):
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if result.wasSuccessful() and result.testsRun == len(result.skipped):
        sys.exit(SKIPPED)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
