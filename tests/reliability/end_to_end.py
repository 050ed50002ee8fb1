#!/usr/bin/env python3
"""The real binary in the hostile but ordinary situations where a tape used to
be lost: each case leaves the output as it was or complete, and nothing else.

Usage: end_to_end.py <vorlenka binary> <group>[.<test>]

BigFiles        appends and prepend files beyond 2 GiB are refused before anything is written
Races           runs that make one missing output, or change one tape, at the same time
ClosedStreams   standard streams closed at start never receive the tape
Signals         every signal that ends a process, sent while the output is written
Permissions     a tape the user may not write, in a directory the user may write
Metadata        mode, owner, group, ACL and extended attributes survive a run
Symlinks        an output that is a symlink, and one that dangles
LongPaths       output paths of nearly the longest length the system allows
Names           blanks inside names, and a prepend file that names the missing output

Exit status 77 (skipped) when every case of the group was skipped.
"""

import concurrent.futures
import grp
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

from reliability_support import (BORDER_CODE, BORDER_ITEM, HELD_BACK_SIGNALS, LONG, SKIPPED,
                                 Scratch, child_setup, environment, fatal_report, run,
                                 signal_name, start, unnamed_files_supported)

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
    """Runs that find the output missing and make it at the same time: a run that fails
    never takes away the tape another run made, and of two appends that both create it,
    one wins and the other is refused as a sharing violation. An append whose tape is
    replaced before it has locked it appends to the new tape."""

    def test_failed_append_leaves_the_tape_another_run_made(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt), Scratch() as scratch:
                scratch.write("border.bin", BORDER_CODE)
                scratch.write("prepend.bin", bytes(64 * 1024))
                replace = start(vorlenka("border.bin", "out.tap", "-v", *ITEM_ARGS),
                                scratch.dir, write_delay_ms=200)
                self.assertIn(b"Writing Header Block...", read_until(replace, b"Writing Header"))
                # Its first write, long after the other run has put its tape in place, goes
                # beyond the file size limit.
                append = start(vorlenka("border.bin", "out.tap", "-e", "-pprepend.bin"),
                               scratch.dir, write_delay_ms=2000, file_size_limit=16 * 1024)
                self.assertEqual(finish(replace)[0], 0)
                status, output = finish(append)
                self.assertEqual(status, 2, output)
                self.assertRegex(output, fatal_report("Disk full"))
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
                    self.assertEqual(sorted([first, second]), [0, 2],
                                     (first_output, second_output))
                    loser_output = first_output if first == 2 else second_output
                    self.assertRegex(loser_output, fatal_report("Permission denied"))
                    self.assertEqual(scratch.names(), ["border.bin", "new.tap"])
                    self.assertEqual(scratch.read("new.tap"),
                                     BORDER_ITEM if first == 0 else SECOND_ITEM)

    def test_append_to_a_tape_replaced_before_it_was_locked(self):
        """The append has opened the tape when a replace puts a new one in its place; the
        append's locks are slowed down, so that this happens before it holds the lock."""
        require_strace(self)
        with Scratch() as scratch:
            scratch.write("border.bin", BORDER_CODE)
            scratch.write("out.tap", OLD_TAPE)
            command = ["strace", "-f", "-qq", "-e", "trace=open,openat,flock",
                       "-e", "inject=flock:delay_enter=1000000",
                       *vorlenka("border.bin", "out.tap", "-e", "-ssecond", "-a32768")]
            append = subprocess.Popen(
                command, cwd=scratch.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=environment(traced=True), preexec_fn=child_setup())
            opened = any(OUTPUT_OPENED.search(line) for line in append.stderr)
            self.assertTrue(opened, "the trace never showed the output opened")
            replace = run(vorlenka("border.bin", "out.tap", *ITEM_ARGS), scratch.dir)
            output, trace = append.communicate(timeout=LONG)
            self.assertEqual(replace.status, 0, replace)
            self.assertEqual(append.returncode, 0, output)
            self.assertEqual(scratch.names(), ["border.bin", "out.tap"])
            self.assertEqual(scratch.read("out.tap"), BORDER_ITEM + SECOND_ITEM)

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
    slowed down): the run ends by that signal, the output is as it was or complete, and no
    file is left behind. SIGKILL can't be held back: it leaves the output as it was and, where
    the file system makes unnamed files, nothing else either."""

    DELAY_MS = 200

    def signal_mid_write(self, number, extra):
        """Sends the signal while the data is written; gives the outcome to judge."""
        with Scratch() as scratch:
            scratch.write("border.bin", BORDER_CODE)
            scratch.write("out.tap", OLD_TAPE)
            process = start(vorlenka("border.bin", "out.tap", "-v", *ITEM_ARGS, *extra),
                            scratch.dir, write_delay_ms=self.DELAY_MS)
            shown = read_until(process, b"Writing Data...")
            process.send_signal(number)
            status, rest = finish(process)
            return (shown + rest, status, scratch.names(), scratch.read("out.tap"),
                    unnamed_files_supported(scratch.dir))

    def test_output_is_old_or_complete_and_nothing_else_remains(self):
        cases = [(number, mode, extra) for number in (*HELD_BACK_SIGNALS, signal.SIGKILL)
                 for mode, extra in MODES]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            outcomes = list(pool.map(lambda case: self.signal_mid_write(case[0], case[2]), cases))
        for (number, mode, _), (shown, status, names, output, unnamed) in zip(cases, outcomes):
            with self.subTest(signal=signal_name(number), mode=mode):
                self.assertIn(b"Writing Block Size & Flag...DONE\r\nWriting Data...", shown)
                self.assertEqual(status, -number, shown)
                left = [name for name in names if name.startswith(".")]
                if number == signal.SIGKILL and not unnamed and len(left) == 1:
                    names.remove(left[0])  # the dot-named file of a file system without O_TMPFILE
                self.assertEqual(names, ["border.bin", "out.tap"])
                self.assertIn(output, (OLD_TAPE, complete_tape(mode, OLD_TAPE)),
                              f"{len(output)} bytes")
                if number == signal.SIGKILL:
                    self.assertEqual(output, OLD_TAPE)


class Permissions(unittest.TestCase):
    """As nobody, in a directory everyone may write: root's tape, which nobody may write, is
    refused in both modes and stays root's, untouched; and a tape whose owner can't be kept
    loses its setuid bit."""

    def setUp(self):
        self.user = nobody()

    def shared_directory(self, scratch):
        os.chmod(scratch.dir, 0o755)
        os.mkdir(scratch.path("w"), 0o777)
        os.chmod(scratch.path("w"), 0o777)
        scratch.write("w/border.bin", BORDER_CODE)
        # Copied, so that nobody may run it wherever the build is.
        shutil.copy(PROGRAM, scratch.path("vorlenka"))
        os.chmod(scratch.path("vorlenka"), 0o755)

    def run_as_nobody(self, scratch, *args):
        return run([scratch.path("vorlenka"), "w/border.bin", *args], scratch.dir, user=self.user)

    def test_roots_tape_is_refused(self):
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                self.shared_directory(scratch)
                scratch.write("w/root.tap", OLD_TAPE)
                os.chmod(scratch.path("w/root.tap"), 0o644)
                result = self.run_as_nobody(scratch, "w/root.tap", *extra)
                self.assertEqual(result.status, 2, result)
                self.assertRegex(result.output, fatal_report("Path/File access error"))
                self.assertEqual(scratch.names("w"), ["border.bin", "root.tap"])
                status = os.stat(scratch.path("w/root.tap"))
                self.assertEqual((status.st_uid, stat.S_IMODE(status.st_mode)), (0, 0o644))
                self.assertEqual(scratch.read("w/root.tap"), OLD_TAPE)

    def test_setuid_bit_dropped_with_the_owner(self):
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                self.shared_directory(scratch)
                scratch.write("w/shared.tap", OLD_TAPE)
                os.chmod(scratch.path("w/shared.tap"), 0o4666)
                result = self.run_as_nobody(scratch, "w/shared.tap", *ITEM_ARGS, *extra)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(scratch.read("w/shared.tap"), complete_tape(mode, OLD_TAPE))
                status = os.stat(scratch.path("w/shared.tap"))
                self.assertEqual(stat.S_IMODE(status.st_mode), 0o666)

    def test_set_id_bits_kept_with_the_owner(self):
        for mode, extra in MODES:
            with self.subTest(mode=mode), Scratch() as scratch:
                self.shared_directory(scratch)
                scratch.write("w/own.tap", OLD_TAPE)
                os.chown(scratch.path("w/own.tap"), self.user.pw_uid, self.user.pw_gid)
                os.chmod(scratch.path("w/own.tap"), 0o6755)
                result = self.run_as_nobody(scratch, "w/own.tap", *ITEM_ARGS, *extra)
                self.assertEqual(result.status, 0, result)
                status = os.stat(scratch.path("w/own.tap"))
                self.assertEqual(oct(stat.S_IMODE(status.st_mode)), oct(0o6755))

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
                    command = ["strace", "-f", "-qq", "-o", "/dev/null",
                               "-e", f"inject={call}:error=EIO",
                               *vorlenka("border.bin", "out.tap", *ITEM_ARGS, *extra)]
                    result = run(command, scratch.dir, traced=True)
                    self.assertEqual(result.status, 2, result)
                    self.assertRegex(result.output, fatal_report("Device I/O error"))
                    self.assertEqual(scratch.read("out.tap"), OLD_TAPE)
                    self.assertEqual(scratch.names(), ["border.bin", "out.tap"])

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


class Symlinks(unittest.TestCase):
    """An output that is a symlink has its final target replaced or extended, in the target's
    directory; the links stay as they were. A dangling one is refused in both modes."""

    # Where each link sits and what it holds, the link named on the command line first.
    CHAINS = [
        ("one link", [("link.tap", "real/game.tap")]),
        ("two links", [("link.tap", "middle.tap"), ("middle.tap", "real/game.tap")]),
        ("a link in another directory", [("links/link.tap", "../real/game.tap")]),
    ]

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
                    before = sorted(os.listdir(scratch.dir))
                    result = run(vorlenka("border.bin", chain[0][0], *ITEM_ARGS, *extra),
                                 scratch.dir)
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(scratch.read("real/game.tap"), complete_tape(mode, OLD_TAPE))
                    self.assertEqual(scratch.names("real"), ["game.tap"])
                    self.assertEqual(sorted(os.listdir(scratch.dir)), before)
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


def main():
    global PROGRAM
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    PROGRAM, group = os.path.realpath(sys.argv[1]), sys.argv[2]
    suite = unittest.defaultTestLoader.loadTestsFromName(group, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if result.wasSuccessful() and result.testsRun == len(result.skipped):
        sys.exit(SKIPPED)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
