"""What the reliability tests share: the tapes they expect, written out byte for
byte, a reader that checks a whole TAP image, scratch directories, and runs of
the real binary with default signal handling and no core files."""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
LONG = 60  # seconds: a generous limit for one run that has hung

# border.bin: five bytes of Z80 code (LD A,2; OUT (254),A; RET).
BORDER_CODE = bytes.fromhex("3e 02 d3 fe c9")
# The item for border.bin -sborder -a32768. Header block: length 19, flag 0, type 3 (CODE), the
# name padded to ten characters, length 5, address 32768, 32768, checksum. Data block: length 7,
# flag 255, the five bytes, checksum.
BORDER_ITEM = bytes.fromhex(
    "13 00 00 03 42 4f 52 44 45 52 20 20 20 20 05 00 00 80 00 80 0a"
    "07 00 ff 3e 02 d3 fe c9 27")

# Signals whose default action ends the process, and that a run holds back while it writes:
# the faults among them sent from outside, and 32 and 33, which the C library keeps for itself.
HELD_BACK_SIGNALS = (
    signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1,
    signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
    signal.SIGPWR, signal.SIGXCPU, signal.SIGSTKFLT, signal.SIGSEGV, signal.SIGBUS,
    signal.SIGFPE, signal.SIGILL, signal.SIGTRAP, signal.SIGSYS, signal.SIGABRT, 32, 33,
    signal.SIGRTMIN, signal.SIGRTMAX)
# The sanitizers catch the fault signals to report a fault; a signal sent from outside must
# end the run as it would end the release build.
SANITIZERS_LEAVE_SIGNALS = ("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                            "handle_abort=0:handle_sigtrap=0")


def signal_name(number):
    """SIGTERM and the like; 32 and 33 have no name of their own."""
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


def default_action(number):
    """Gives the signal its default action; the C library refuses it for 32 and 33, which
    have it already unless a parent set them otherwise."""
    try:
        signal.signal(number, signal.SIG_DFL)
    except (OSError, ValueError):
        pass

FATAL_REPORT = r"\r\n{} in module VORLENKA at address [0-9A-F]{{4}}:[0-9A-F]{{4}}\r\n"


def fatal_report(text):
    """A pattern for the main line of the fatal report that names text."""
    return re.compile(FATAL_REPORT.format(re.escape(text)).encode())


def skip_or_fail(reason):
    """A missing tool skips the test, except in CI, where every tool is installed."""
    print(f"SKIPPED: {reason}")
    sys.exit(1 if os.environ.get("CI") == "true" else SKIPPED)


def require_tools(*names):
    for name in names:
        if shutil.which(name) is None:
            skip_or_fail(f"{name} not found")


class TapeError(Exception):
    pass


def checksum(data):
    value = 0
    for byte in data:
        value ^= byte
    return value


def read_block(tape, offset):
    """The block at offset (flag to checksum) and the offset behind it."""
    if offset + 2 > len(tape):
        raise TapeError(f"a length word cut off at offset {offset}")
    length = tape[offset] | tape[offset + 1] << 8
    block = tape[offset + 2:offset + 2 + length]
    if length < 2 or len(block) != length:
        raise TapeError(f"a block of {length} bytes at offset {offset} is cut off or empty")
    if checksum(block[:-1]) != block[-1]:
        raise TapeError(f"wrong checksum in the block at offset {offset}")
    return block, offset + 2 + length


def parse_tape(tape):
    """The CODE items of a whole TAP image as (tape name, data) pairs, in order. Raises
    TapeError unless every item is a 19-byte header (flag 0, type 3) followed by a data
    block (flag 255) of the length the header gives, every checksum right."""
    items = []
    offset = 0
    while offset < len(tape):
        header, offset = read_block(tape, offset)
        if len(header) != 19 or header[0] != 0 or header[1] != 3:
            raise TapeError(f"no CODE header before offset {offset}")
        data, offset = read_block(tape, offset)
        length = header[12] | header[13] << 8
        if data[0] != 0xFF or len(data) != length + 2:
            raise TapeError(f"the data block before offset {offset} does not fit its header")
        items.append((header[2:12].rstrip(b" ").decode("latin-1"), data[1:-1]))
    return items


class Run:
    def __init__(self, status, output):
        self.status = status  # the exit status, or minus the signal that ended the run
        self.output = output  # standard output and standard error together

    def __repr__(self):
        return f"status {self.status}, output {self.output!r}"


def child_setup(file_size_limit=None, user=None):
    """A function that prepares a child: default handling of every signal that ends a
    process, none blocked, no core file, and optionally a file size limit and a user."""

    def prepare():
        for number in HELD_BACK_SIGNALS:
            default_action(number)
        signal.pthread_sigmask(signal.SIG_SETMASK, [])
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        if user is not None:
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)

    return prepare


# False for a binary built without the test hooks (the release build, put through the suite
# once more): its writes cannot be slowed down.
HAS_TEST_HOOKS = os.environ.get("VORLENKA_TEST_HOOKS") != "0"


def environment(write_delay_ms=None, traced=False):
    """The environment of a run; a traced run has no leak check, which cannot work under
    ptrace, and a write delay slows each write of the output in a build with test hooks."""
    env = dict(os.environ)
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        env[name] = env.get(name, "") + ":" + SANITIZERS_LEAVE_SIGNALS
    if traced:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    if write_delay_ms is not None:
        # Without the hooks the run would not slow down, and the case would test nothing.
        if not HAS_TEST_HOOKS:
            raise unittest.SkipTest("the program has no test hooks to slow its writes")
        env["VORLENKA_TEST_WRITE_DELAY_MS"] = str(write_delay_ms)
    return env


def run(command, cwd, write_delay_ms=None, file_size_limit=None, user=None, traced=False):
    """Runs command (the program and its arguments) in cwd with standard input from
    /dev/null and waits for it."""
    result = subprocess.run(
        command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, timeout=LONG, env=environment(write_delay_ms, traced),
        preexec_fn=child_setup(file_size_limit, user))
    return Run(result.returncode, result.stdout)


def start(command, cwd, write_delay_ms=None, file_size_limit=None, traced=False):
    """Starts command with standard output on a pipe, for a test that acts while it runs."""
    return subprocess.Popen(
        command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, env=environment(write_delay_ms, traced),
        preexec_fn=child_setup(file_size_limit))


class Scratch:
    """A fresh directory, removed with everything in it at the end of the block."""

    def __init__(self, prefix="vorlenka-reliability-"):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix=prefix))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def names(self, subdirectory=""):
        return sorted(os.listdir(self.path(subdirectory)))

    def contents(self):
        """Every plain file directly in the directory, by name."""
        return {name: self.read(name) for name in self.names()
                if os.path.isfile(self.path(name)) and not os.path.islink(self.path(name))}


def unnamed_files_supported(directory):
    """Whether the file system of directory makes files without a name (O_TMPFILE); where it
    doesn't, a run killed while it writes may leave its dot-named temporary file behind."""
    try:
        os.close(os.open(directory, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except OSError:
        return False
