#!/usr/bin/env python3
"""The real binary on pseudo-terminals that the tests make themselves.

Usage: terminal_test.py <vorlenka binary> <Screen|KeyWait|Interrupts|JobControl|Script>

Screen      where a verbose run's lines break on a screen of a given width
KeyWait     the fatal report's key wait and the terminal modes around it
Interrupts  signals while the output file is written, and during the key wait
JobControl  the key wait of a background job, and of one stopped and continued
Script      the key wait under `script` with no input (needs script)

Exit status 77 (skipped) when pseudo-terminals cannot be had, unless CI=true.
"""

import fcntl
import os
import platform
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

PROGRAM = ""
SKIPPED = 77

BANNER = [
    b"VORLENKA version 0.3 (10/05/06)",
    b"Wraps a file as a CODE item in a ZX Spectrum TAP tape image.",
    b"",
]
# The notice line above, as a screen 40 columns wide shows it.
BANNER_AT_40 = [
    b"VORLENKA version 0.3 (10/05/06)",
    b"Wraps a file as a CODE item in a ZX Spec",
    b"trum TAP tape image.",
    b"",
]
# The progress lines of a verbose run, before and after the prepend stage.
HEADER_STAGES = [
    b"Generating Header Block...DONE",
    b"Calculating Header Checksum...DONE",
]
WRITING_STAGES = [
    b"Writing Header Block...DONE",
    b"Writing Block Size & Flag...DONE",
    b"Writing Data...DONE",
    b"Writing Checksum...DONE",
    b"Finished!",
]
KEY_PROMPT = b"Hit any key to return to system"
OVERFLOW_REPORT = rb"Overflow in module VORLENKA at address [0-9A-F]{4}:[0-9A-F]{4}"
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
# Every other signal that ends the process and that nothing else handles, during the key
# wait: 32 and 33 are those the C library keeps for itself.
OTHER_ENDING_SIGNALS = (
    signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
    signal.SIGIO, signal.SIGPWR, signal.SIGXCPU, signal.SIGSTKFLT, signal.SIGABRT, 32, 33,
    signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX)
LONG = 20  # seconds: generous limits for a process to reach a state
# The numbers of read(2), and of poll(2) or, where there is none, ppoll(2), on this machine,
# for telling when the program waits for a key.
READ_CALL = {"x86_64": 0, "aarch64": 63, "riscv64": 63, "i686": 3, "armv7l": 3}.get(
    platform.machine())
POLL_CALL, PPOLL_CALL = {"x86_64": (7, None), "aarch64": (None, 73), "riscv64": (None, 73),
                         "i686": (168, None), "armv7l": (168, None)}.get(platform.machine(),
                                                                         (None, None))
HERE = os.path.dirname(os.path.abspath(__file__))
E_ACUTE = "\u00e9"


def screen(lines):
    """The bytes of complete lines, each ended by CR LF."""
    return b"".join(line + b"\r\n" for line in lines)


class Terminal:
    """A pseudo-terminal of the given width. Output reaches the master
    unchanged (no LF to CR LF mapping), so the bytes read are the program's."""

    def __init__(self, columns):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        modes = termios.tcgetattr(self.slave)
        modes[1] &= ~termios.ONLCR
        termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        self.shown = b""

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def modes(self):
        """The terminal's modes; control characters always as bytes (out of
        line mode the module gives VMIN and VTIME as numbers)."""
        modes = termios.tcgetattr(self.slave)
        modes[6] = [bytes([c]) if isinstance(c, int) else c for c in modes[6]]
        return modes

    def type(self, keys):
        os.write(self.master, keys)

    def pending_input(self):
        """What waits in the terminal's input queue for the next program, read
        from the slave out of line mode without waiting."""
        saved = termios.tcgetattr(self.slave)
        unbuffered = termios.tcgetattr(self.slave)
        unbuffered[3] &= ~(termios.ICANON | termios.ECHO)
        unbuffered[6][termios.VMIN] = 0
        unbuffered[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, unbuffered)
        try:
            return os.read(self.slave, 4096)
        finally:
            termios.tcsetattr(self.slave, termios.TCSANOW, saved)

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 4096)
        except OSError:
            return False
        self.shown += chunk
        return bool(chunk)

    def read_until(self, expected, timeout=LONG):
        """Everything shown so far, once it holds expected (or the time is up)."""
        deadline = time.monotonic() + timeout
        while expected not in self.shown and time.monotonic() < deadline:
            self._read(deadline - time.monotonic())
        return self.shown

    def read_rest(self):
        """Everything shown, after the output has gone quiet."""
        while self._read(0.2):
            pass
        return self.shown


def start(command, cwd, stdin, stdout, controlling_fd=None, environment=None, stderr=None):
    """Starts the command with default signal handling and no core files; with
    controlling_fd, in a session of its own whose controlling terminal that is.
    Standard error goes to process.errors unless stderr names another stream."""

    def prepare():
        for number in ENDING_SIGNALS + OTHER_ENDING_SIGNALS:
            try:
                signal.signal(number, signal.SIG_DFL)
            except (OSError, ValueError):
                pass  # 32 and 33, which the C library leaves at their default
        signal.pthread_sigmask(signal.SIG_SETMASK, [])
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if controlling_fd is not None:
            os.setsid()
            fcntl.ioctl(controlling_fd, termios.TIOCSCTTY, 0)

    errors = tempfile.TemporaryFile()
    process = subprocess.Popen(
        command, cwd=cwd, stdin=stdin, stdout=stdout,
        stderr=errors if stderr is None else stderr,
        env={**os.environ, **(environment or {})}, preexec_fn=prepare)
    process.errors = errors
    return process


def process_state(pid):
    """The state letter of a process (T: stopped), as the kernel shows it."""
    with open(f"/proc/{pid}/stat", "rb") as stat:
        return stat.read().rsplit(b")", 1)[1].split()[0].decode()


def blocked_reading_one_byte_of_input(pid):
    """True when the process sleeps in read(0, buffer, 1), or in a poll of two
    descriptors (the terminal and the signals it holds back) without a time
    limit: past the key wait's pause and the discarding of what was typed ahead,
    waiting for the key."""
    try:
        with open(f"/proc/{pid}/syscall") as calls:
            call = calls.read().split()
    except OSError:
        return False
    if len(call) < 4 or not call[0].isdigit():
        return False
    number, first, second, third = int(call[0]), *(int(word, 16) for word in call[1:4])
    if number == READ_CALL:
        return first == 0 and third == 1
    # poll's time limit is an int, -1 for none; ppoll's is a pointer, null for none.
    return second == 2 and ((number == POLL_CALL and third & 0xFFFFFFFF == 0xFFFFFFFF) or
                            (number == PPOLL_CALL and third == 0))


def children(pid):
    """The process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as stat:
                    if int(stat.read().rsplit(b")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def error_output(process):
    process.errors.seek(0)
    return process.errors.read()


def ended(process, timeout=LONG):
    """The exit status (negative: the signal that ended it), or None if still running."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


class Scratch:
    """One case: a scratch directory as the working directory, and the
    processes and terminals it made, all taken away at its end."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vorlenka-terminal-")
        self.processes = []
        self.terminals = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.errors.close()
            if process.stdout:
                process.stdout.close()
        for terminal in self.terminals:
            terminal.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def terminal(self, columns):
        terminal = Terminal(columns)
        self.terminals.append(terminal)
        return terminal

    def start(self, args, **kwargs):
        """Starts the program with the arguments."""
        return self.start_command([PROGRAM, *args], **kwargs)

    def start_command(self, command, **kwargs):
        process = start(command, self.dir, **kwargs)
        self.processes.append(process)
        return process

    def on_terminal(self, terminal, args, environment=None):
        """Starts the program with both standard streams on the terminal."""
        return self.start(args, stdin=terminal.slave, stdout=terminal.slave, controlling_fd=0,
                          environment=environment)

    def job_on_terminal(self, terminal, place, args):
        """Starts the program as a job in the terminal's foreground or background,
        under a small job-control shell that leads the terminal's session; gives
        the shell, which ends with the program's status (99: stopped in the
        background)."""
        return self.start_command(
            [sys.executable, os.path.join(HERE, "job.py"), place, PROGRAM, *args],
            stdin=terminal.slave, stdout=terminal.slave, controlling_fd=0)

    def job_pid(self):
        """The job's process id, once its shell has written it down."""
        deadline = time.monotonic() + LONG
        while not os.path.exists(os.path.join(self.dir, "job.pid")):
            if time.monotonic() > deadline:
                raise AssertionError("the job's shell never told its process id")
            time.sleep(0.02)
        return int(self.read_file("job.pid"))

    def write_file(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as file:
            file.write(data)

    def read_file(self, name):
        with open(os.path.join(self.dir, name), "rb") as file:
            return file.read()

    def names(self):
        return sorted(os.listdir(self.dir))


class TerminalTest(unittest.TestCase):
    def assert_raw_while_waiting(self, terminal):
        """Waits until the program has put the terminal out of line mode."""
        deadline = time.monotonic() + LONG
        while terminal.modes()[3] & (termios.ICANON | termios.ECHO | termios.ISIG):
            self.assertLess(time.monotonic(), deadline, "the terminal never left line mode")
            time.sleep(0.02)

    def assert_reading_the_key(self, pid):
        """Waits until the program reads the key: one typed before then would be
        thrown away as typed ahead."""
        deadline = time.monotonic() + LONG
        while not blocked_reading_one_byte_of_input(pid):
            self.assertLess(time.monotonic(), deadline, "the program never read a key")
            time.sleep(0.02)

    def assert_shows(self, pattern, shown):
        self.assertIsNotNone(re.fullmatch(pattern, shown, re.DOTALL), shown)

    def assert_stopped(self, pid):
        """Waits until the process is stopped."""
        deadline = time.monotonic() + LONG
        while process_state(pid) != "T":
            self.assertLess(time.monotonic(), deadline, "the process never stopped")
            time.sleep(0.02)


class Screen(TerminalTest):
    """A verbose run's lines on screens of several widths: each piece of the
    summary that does not fit behind the text before it starts a new line, and
    a piece wider than the screen wraps after exactly W characters."""

    CASES = [
        ("name that does not fit behind its label", 40,
         {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.BIN": bytes(1234)},
         ["ABCDEFGHIJKLMNOPQRSTUVWXYZ.BIN", "OUT.TAP", "-v", "-sSCREEN", "-a32768"],
         BANNER_AT_40 + [
             b"   Input file: ",
             b"ABCDEFGHIJKLMNOPQRSTUVWXYZ.BIN (1234",
             b" bytes)",
             b"  Output file: OUT.TAP",
             b"Spectrum file: SCREEN (load at address ",
             b"32768)",
             b"",
         ] + HEADER_STAGES + WRITING_STAGES),
        ("pieces that fill the line exactly, and one wider than the screen", 40,
         {"TWENTY-FIVE-CHARACTERS.IN": b"SEVEN..",
          "PREPEND-FILE-NAME-LONGER-THAN-THE-SCREEN.DATA": b"\x02\x00\xff\xff"},
         ["TWENTY-FIVE-CHARACTERS.IN", "THIRTEEN1.TAP", "-e", "-v",
          "-pPREPEND-FILE-NAME-LONGER-THAN-THE-SCREEN.DATA", "-sEDGE"],
         BANNER_AT_40 + [
             b"   Input file: TWENTY-FIVE-CHARACTERS.IN",
             b" (7 bytes)",
             b"  Output file: THIRTEEN1.TAP (Appending)",
             b" Prepend file: ",
             b"PREPEND-FILE-NAME-LONGER-THAN-THE-SCREEN",
             b".DATA",
             b"Spectrum file: EDGE (load at address ",
             b"49152)",
             b"",
         ] + HEADER_STAGES + [b"Copying prepend data...DONE"] + WRITING_STAGES),
        ("terminal that reports no width: 80 columns", 0,
         {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.BIN": bytes(1234)},
         ["ABCDEFGHIJKLMNOPQRSTUVWXYZ.BIN", "OUT.TAP", "-v", "-sSCREEN", "-a32768"],
         BANNER + [
             b"   Input file: ABCDEFGHIJKLMNOPQRSTUVWXYZ.BIN (1234 bytes)",
             b"  Output file: OUT.TAP",
             b"Spectrum file: SCREEN (load at address 32768)",
             b"",
         ] + HEADER_STAGES + WRITING_STAGES),
    ]

    def test_lines_break_where_the_pieces_stop_fitting(self):
        for name, columns, files, args, lines in self.CASES:
            with self.subTest(name), Scratch() as run:
                for file_name, data in files.items():
                    run.write_file(file_name, data)
                terminal = run.terminal(columns)
                process = run.on_terminal(terminal, args)
                self.assertEqual(ended(process), 0)
                self.assertEqual(terminal.read_rest(), screen(lines))
                self.assertEqual(error_output(process), b"")

    # An input name wider than the screen, of two-byte characters.
    UTF8_NAME = E_ACUTE * 45 + ".BIN"
    UTF8_ARGS = [UTF8_NAME, "OUT.TAP", "-v", "-sSCREEN", "-a32768"]
    UTF8_LOCALE = {"LC_ALL": "C.UTF-8"}

    def test_utf8_characters_arrive_whole_and_no_row_is_wider_than_the_screen(self):
        e = E_ACUTE.encode()
        with Scratch() as run:
            run.write_file(self.UTF8_NAME, bytes(1234))
            terminal = run.terminal(40)
            process = run.on_terminal(terminal, self.UTF8_ARGS, environment=self.UTF8_LOCALE)
            self.assertEqual(ended(process), 0)
            shown = terminal.read_rest()
            self.assertEqual(shown, screen(BANNER_AT_40 + [
                b"   Input file: ",
                e * 40,
                e * 5 + b".BIN (1234 bytes)",
                b"  Output file: OUT.TAP",
                b"Spectrum file: SCREEN (load at address ",
                b"32768)",
                b"",
            ] + HEADER_STAGES + WRITING_STAGES))
            for row in shown.split(b"\r\n"):
                self.assertLessEqual(len(row.decode("utf-8")), 40, row)

    def test_utf8_redirected_counts_bytes_as_ever(self):
        e = E_ACUTE.encode()
        with Scratch() as run:
            run.write_file(self.UTF8_NAME, bytes(1234))
            process = run.start(self.UTF8_ARGS, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                environment=self.UTF8_LOCALE)
            shown = process.stdout.read()
            self.assertEqual(ended(process), 0)
            self.assertEqual(shown, screen(BANNER + [
                b"   Input file: ",
                e * 45 + b".BIN",
                b" (1234 bytes)",
                b"  Output file: OUT.TAP",
                b"Spectrum file: SCREEN (load at address 32768)",
                b"",
            ] + HEADER_STAGES + WRITING_STAGES))


class KeyWait(TerminalTest):
    """The fatal report on a terminal waits for one key, without echo, and
    leaves the terminal's modes as they were; redirected, it does not wait."""

    ARGS = ["IN.BIN", "OUT.TAP", "-A99999999999"]
    REPORT = re.escape(screen(BANNER + [b""])) + OVERFLOW_REPORT + b"\r\n"

    def reach_key_wait(self, run, typed_before=b""):
        """Runs into the key wait; gives the terminal, the process and the
        terminal's modes from before the run."""
        terminal = run.terminal(80)
        if typed_before:
            terminal.type(typed_before)
            terminal.read_rest()  # the terminal's echo of the early typing
            terminal.shown = b""
        before = terminal.modes()
        process = run.on_terminal(terminal, self.ARGS)
        self.assert_shows(self.REPORT + b"\r\n" + KEY_PROMPT, terminal.read_until(KEY_PROMPT))
        self.assert_raw_while_waiting(terminal)
        return terminal, process, before

    def test_waits_for_one_key_then_ends_with_status_2(self):
        """Every key press is taken whole, however many bytes the terminal sends
        for it, and nothing of it is left in the input queue for the next program."""
        cases = [
            ("a letter", b"x", b""),
            ("Ctrl-C is a key like any other", b"\x03", b""),
            ("Ctrl-S is a key, not a stop of the output", b"\x13", b""),
            ("Ctrl-Q is a key", b"\x11", b""),
            ("Up", b"\x1b[A", b""),
            ("F5", b"\x1b[15~", b""),
            ("a UTF-8 letter", E_ACUTE.encode(), b""),
            ("a pasted command line", b"echo PASTED; touch PWNED\r", b""),
            ("keys typed before the prompt are discarded", b"x", b"typed early\rq"),
        ]
        for name, key, typed_before in cases:
            with self.subTest(name), Scratch() as run:
                terminal, process, before = self.reach_key_wait(run, typed_before)
                self.assert_reading_the_key(process.pid)
                self.assertIsNone(process.poll(), "ended without a key")
                terminal.type(key)
                self.assertEqual(ended(process), 2)
                # The key is not echoed: only the line end follows the prompt.
                self.assert_shows(self.REPORT + b"\r\n" + KEY_PROMPT + b"\r\n",
                                  terminal.read_rest())
                self.assertEqual(terminal.modes(), before)
                self.assertEqual(terminal.pending_input(), b"")
                self.assertEqual(error_output(process), b"")

    def test_an_end_of_input_typed_ahead_ends_the_wait_at_once(self):
        for name, typed_before in [("alone", b"\x04"), ("after a line", b"a line\r\x04")]:
            with self.subTest(name), Scratch() as run:
                terminal = run.terminal(80)
                terminal.type(typed_before)
                terminal.read_rest()  # the terminal's echo of the early typing
                terminal.shown = b""
                before = terminal.modes()
                process = run.on_terminal(terminal, self.ARGS)
                self.assertEqual(ended(process), 2)
                self.assert_shows(self.REPORT + b"\r\n" + KEY_PROMPT + b"\r\n",
                                  terminal.read_rest())
                self.assertEqual(terminal.modes(), before)

    def test_a_paste_at_the_prompt_runs_nothing_in_the_shell_after_it(self):
        with Scratch() as run:
            terminal = run.terminal(80)
            shell = run.start_command(
                ["sh", "-c", '"$0" "$@"; exec sh', PROGRAM, *self.ARGS],
                stdin=terminal.slave, stdout=terminal.slave, controlling_fd=0)
            terminal.read_until(KEY_PROMPT)
            self.assert_raw_while_waiting(terminal)
            [program] = children(shell.pid)
            self.assert_reading_the_key(program)
            terminal.type(b"echo PASTED; touch PWNED\r")
            terminal.read_until(KEY_PROMPT + b"\r\n")
            # The shell that follows reads only what is typed after the run.
            terminal.type(b"touch AFTER; exit\r")
            self.assertEqual(ended(shell), 0)
            self.assertEqual(run.names(), ["AFTER"])
            self.assertNotIn(b"PASTED", terminal.read_rest())

    def test_closed_terminal_ends_the_wait(self):
        with Scratch() as run:
            terminal, process, _ = self.reach_key_wait(run)
            terminal.hang_up()
            # The hang-up signal may end it first; either way it does not go on waiting.
            self.assertIn(ended(process), (2, -signal.SIGHUP))

    def test_no_wait_when_a_stream_is_redirected(self):
        for redirected in ("standard input", "standard output"):
            with self.subTest(redirected=redirected), Scratch() as run, \
                    open(os.devnull, "rb") as null:
                terminal = run.terminal(80)
                before = terminal.modes()
                if redirected == "standard input":
                    process = run.start(self.ARGS, stdin=null, stdout=terminal.slave)
                else:
                    process = run.start(self.ARGS, stdin=terminal.slave, stdout=subprocess.PIPE,
                                        controlling_fd=0)
                self.assertEqual(ended(process), 2)
                shown = terminal.read_rest() if process.stdout is None else process.stdout.read()
                self.assert_shows(self.REPORT, shown)
                self.assertEqual(terminal.modes(), before)

    def test_a_quiet_run_does_not_wait_and_shows_names_safely(self):
        """Quiet, with all three streams on the terminal: one line on standard
        error, with the escape of the typed name as "?", and no prompt."""
        with Scratch() as run:
            terminal = run.terminal(80)
            before = terminal.modes()
            process = run.start(["\x1b[2JIN.BIN", "OUT.TAP", "-q"], stdin=terminal.slave,
                                stdout=terminal.slave, stderr=terminal.slave, controlling_fd=0)
            self.assertEqual(ended(process), 2)
            self.assertEqual(terminal.read_rest(),
                             b"vorlenka: ?[2JIN.BIN: Bad file name\n")
            self.assertEqual(terminal.modes(), before)


class Interrupts(TerminalTest):
    """A signal that arrives while the output file is written leaves the output
    as it was or complete, never part-written, and no other file behind; the
    process then ends by that signal. One during the key wait restores the
    terminal first."""

    INPUT = bytes((i * 7 + 3) % 256 for i in range(3000))
    OLD_OUTPUT = b"earlier contents\r\n\x00\xff"
    # The item for -sINTERRUPT -a32768 and 3000 (0x0BB8) bytes of input.
    HEADER = bytes.fromhex("1300 0003") + b"INTERRUPT " + bytes.fromhex("b80b 0080 0080")
    DATA_PREFIX = bytes.fromhex("ba0b ff")

    def item(self):
        header_checksum = 0
        for byte in self.HEADER[2:]:
            header_checksum ^= byte
        data_checksum = 0xFF
        for byte in self.INPUT:
            data_checksum ^= byte
        return (self.HEADER + bytes([header_checksum]) + self.DATA_PREFIX + self.INPUT
                + bytes([data_checksum]))

    # Each write of a file held 250 ms by strace, which runs as a grandchild (-D): the process
    # started is the program itself, the one the signal goes to. The leak check cannot work
    # under ptrace.
    SLOW_WRITES = ["strace", "-D", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64,copy_file_range",
                   "-e", "inject=pwrite64,copy_file_range:delay_enter=250000"]
    UNDER_TRACE = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}

    def test_output_is_whole_or_unchanged(self):
        if shutil.which("strace") is None:
            if os.environ.get("CI") == "true":
                self.fail("strace is not installed")
            self.skipTest("strace not found")
        item = self.item()
        self.assertEqual(len(item), 3025)
        modes = [("replace", [], item), ("append", ["-e"], self.OLD_OUTPUT + item)]
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for mode, extra, complete in modes:
                with self.subTest(signal=number.name, mode=mode), Scratch() as run:
                    run.write_file("DATA.BIN", self.INPUT)
                    run.write_file("TAPE.TAP", self.OLD_OUTPUT)
                    process = run.start_command(
                        [*self.SLOW_WRITES, PROGRAM, "DATA.BIN", "TAPE.TAP", "-v",
                         "-sINTERRUPT", "-a32768", *extra],
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        environment=self.UNDER_TRACE)
                    # The header and the block size are written; the data is on its way.
                    shown = read_pipe_until(process, b"Writing Data...")
                    self.assertIn(b"Writing Block Size & Flag...DONE\r\nWriting Data...", shown)
                    process.send_signal(number)
                    self.assertEqual(ended(process), -number)
                    self.assertEqual(run.names(), ["DATA.BIN", "TAPE.TAP"])
                    output = run.read_file("TAPE.TAP")
                    self.assertTrue(output in (self.OLD_OUTPUT, complete),
                                  f"{len(output)} bytes: neither the {len(self.OLD_OUTPUT)} old"
                                  f" ones nor the {len(complete)} of the complete output")

    def test_signal_during_key_wait_restores_the_terminal(self):
        for number in ENDING_SIGNALS + OTHER_ENDING_SIGNALS:
            with self.subTest(signal=int(number)), Scratch() as run:
                terminal = run.terminal(80)
                before = terminal.modes()
                process = run.on_terminal(terminal, KeyWait.ARGS)
                terminal.read_until(KEY_PROMPT)
                self.assert_raw_while_waiting(terminal)
                process.send_signal(number)
                self.assertEqual(ended(process), -number)
                self.assertEqual(terminal.modes(), before)


class JobControl(TerminalTest):
    """Under a shell's job control: a background job neither stops nor waits
    for a key; a job stopped from outside during the key wait gives the
    terminal back as it was, and once continued waits on in raw mode."""

    def test_a_background_job_neither_stops_nor_waits(self):
        with Scratch() as run:
            terminal = run.terminal(80)
            before = terminal.modes()
            job = run.job_on_terminal(terminal, "background", KeyWait.ARGS)
            self.assertEqual(ended(job), 2, error_output(job))
            self.assert_shows(KeyWait.REPORT, terminal.read_rest())
            self.assertEqual(terminal.modes(), before)

    def test_stopped_and_continued_the_wait_goes_on_in_raw_mode(self):
        with Scratch() as run:
            terminal = run.terminal(80)
            before = terminal.modes()
            job = run.job_on_terminal(terminal, "foreground", KeyWait.ARGS)
            terminal.read_until(KEY_PROMPT)
            self.assert_raw_while_waiting(terminal)
            pid = run.job_pid()
            os.kill(pid, signal.SIGTSTP)
            self.assert_stopped(pid)
            self.assertEqual(terminal.modes(), before)
            os.kill(pid, signal.SIGCONT)
            self.assert_raw_while_waiting(terminal)
            # Continued within the pause, it discards what was typed meanwhile.
            self.assert_reading_the_key(pid)
            terminal.type(b"x")
            self.assertEqual(ended(job), 2, error_output(job))
            self.assert_shows(KeyWait.REPORT + b"\r\n" + KEY_PROMPT + b"\r\n",
                              terminal.read_rest())
            self.assertEqual(terminal.modes(), before)
            self.assertEqual(terminal.pending_input(), b"")


class Script(TerminalTest):
    """A job given a terminal by `script`, with no input of its own: script
    forwards the end of its input to the terminal, and the key wait ends on it."""

    def test_no_input_ends_the_key_wait_at_once(self):
        with Scratch() as run:
            command = shlex.join([PROGRAM, "NOFILE.BIN", "OUT.TAP"])
            process = run.start_command(["script", "-qe", "-c", command, "/dev/null"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            # Were the end of input lost, the wait would last for ever.
            self.assertEqual(ended(process), 2)
            shown = process.stdout.read()
            self.assertIn(b"File not found in module VORLENKA", shown)
            self.assertIn(KEY_PROMPT, shown)


# The tools a group needs beyond Python and pseudo-terminals.
TOOLS = {"Script": ["script"]}


def read_pipe_until(process, expected):
    """What the process wrote on its stdout pipe, once it holds expected."""
    shown = b""
    deadline = time.monotonic() + LONG
    while expected not in shown and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], deadline - time.monotonic())
        chunk = os.read(process.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            break
        shown += chunk
    return shown


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(1 if os.environ.get("CI") == "true" else SKIPPED)


def main():
    global PROGRAM
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    PROGRAM, group = sys.argv[1], sys.argv[2]
    try:
        Terminal(80).close()
    except OSError as error:
        skip(f"no pseudo-terminal ({error})")
    if group in ("KeyWait", "JobControl") and READ_CALL is None:
        skip(f"the number of read(2) on {platform.machine()} is not known here")
    for tool in TOOLS.get(group, []):
        if shutil.which(tool) is None:
            skip(f"{tool} not found")
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[group])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
