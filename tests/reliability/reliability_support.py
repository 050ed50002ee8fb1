"""What the reliability tests share: the tapes they expect, written out byte for
byte, a reader that checks a whole TAP image, scratch directories, and runs of
the real binary with default signal handling and no core files."""

import contextlib
import os
import pwd
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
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


def environment(traced=False):
    """The environment of a run; a traced run has no leak check, which cannot work under
    ptrace."""
    env = dict(os.environ)
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        env[name] = env.get(name, "") + ":" + SANITIZERS_LEAVE_SIGNALS
    if traced:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


WRITES = "pwrite64,copy_file_range"


def slowed_writes(command, delay_ms):
    """The command with each write of a file held delay_ms before it is made, by strace. On its
    own, strace runs as a grandchild (-D), so that the process started is the program itself:
    signals sent to it reach the program, and its status is the program's. A command that is
    already strace gets the delay added to its own trace."""
    inject = ["-e", f"inject={WRITES}:delay_enter={delay_ms * 1000}"]
    if command[0] != "strace":
        if shutil.which("strace") is None:
            if os.environ.get("CI") == "true":
                raise AssertionError("strace is not installed")
            raise unittest.SkipTest("strace not found")
        return ["strace", "-D", "-qq", "-o", "/dev/null", "-e", f"trace={WRITES}", *inject,
                *command]
    command = list(command)
    traced = next(i for i, word in enumerate(command) if word.startswith("trace="))
    command[traced] += "," + WRITES
    return [command[0], *inject, *command[1:]]


def run(command, cwd, write_delay_ms=None, file_size_limit=None, user=None, traced=False):
    """Runs command (the program and its arguments) in cwd with standard input from
    /dev/null and waits for it; with write_delay_ms, each write of a file is slowed down."""
    if write_delay_ms is not None:
        command, traced = slowed_writes(command, write_delay_ms), True
    result = subprocess.run(
        command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, timeout=LONG, env=environment(traced),
        preexec_fn=child_setup(file_size_limit, user))
    return Run(result.returncode, result.stdout)


def start(command, cwd, write_delay_ms=None, file_size_limit=None, traced=False):
    """Starts command with standard output on a pipe, for a test that acts while it runs."""
    if write_delay_ms is not None:
        command, traced = slowed_writes(command, write_delay_ms), True
    return subprocess.Popen(
        command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, env=environment(traced),
        preexec_fn=child_setup(file_size_limit))


# A FUSE file system (libfuse's) gives a file that is removed or replaced while open such a name
# until the kernel's release of it, which comes after the close, even after the process ends.
FUSE_HIDDEN = ".fuse_hidden"
SETTLING = 10  # seconds: far more than a release takes


def names_in(folder):
    """The names in folder, sorted, once the file system has released the files it hid."""
    deadline = time.monotonic() + SETTLING
    while True:
        names = sorted(os.listdir(folder))
        if not any(name.startswith(FUSE_HIDDEN) for name in names) or \
                time.monotonic() > deadline:
            return names
        time.sleep(0.01)


# Where scratch directories are made: the system's temporary directory, or a mount of the
# file system a run of the tests is for.
scratch_root = None


class Scratch:
    """A fresh directory, removed with everything in it at the end of the block."""

    def __init__(self, prefix="vorlenka-reliability-", root=None):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix=prefix, dir=root or scratch_root))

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
        return names_in(self.path(subdirectory))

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


# The FUSE file systems the tests mount, and what each needs.
MOUNT_TOOLS = {
    "bindfs": ["bindfs"],
    "bindfs-chmod-deny": ["bindfs"],
    "bindfs-wide-create": ["bindfs"],
    "fusefat": ["fusefat", "mkfs.vfat"],
    "fusefat-single": ["fusefat", "mkfs.vfat"],
    "exfat": ["mount.exfat-fuse", "mkfs.exfat", "losetup"],
}


def mount_unavailable(kind):
    """Why a file system of the kind cannot be mounted here, or None."""
    if os.geteuid() != 0:
        return "mounting needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    for tool in MOUNT_TOOLS[kind]:
        if shutil.which(tool) is None:
            return f"{tool} not found"
    return None


def quiet(*command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=LONG)


def checked(*command):
    result = quiet(*command)
    if result.returncode != 0:
        raise OSError(f"{' '.join(command)}: {result.stdout!r} {result.stderr!r}")
    return result.stdout.decode().strip()


@contextlib.contextmanager
def mounted(kind, directory):
    """Mounts a file system of the kind in directory, and gives its mount point and, for a bindfs
    view, the folder beneath it (else None); unmounted at the end of the block, whatever ends
    it. bindfs shows directory/beneath at directory/view (with --chmod-deny, refusing every
    change of mode; bindfs-wide-create also makes every new file readable by all); fusefat
    and exfat-fuse mount a fresh image file (fusefat-single: with one thread of the daemon)."""
    point = os.path.join(directory, "view" if kind.startswith("bindfs") else "mnt")
    beneath = os.path.join(directory, "beneath") if kind.startswith("bindfs") else None
    os.mkdir(point)
    loop = None
    if kind.startswith("bindfs"):
        os.mkdir(beneath)
        options = {"bindfs-chmod-deny": ["--chmod-deny"],
                   "bindfs-wide-create": ["--create-with-perms=a+rw", "--chmod-deny"]}
        checked("bindfs", *options.get(kind, []), beneath, point)
    else:
        image = os.path.join(directory, "disk.img")
        with open(image, "wb") as file:
            file.truncate(64 << 20)
        if kind.startswith("fusefat"):
            checked("mkfs.vfat", image)
            checked("fusefat", "-o", "rw+", *(["-s"] if kind == "fusefat-single" else []),
                    image, point)
        else:
            checked("mkfs.exfat", image)
            # exfat-fuse run by root wants a block device.
            loop = checked("losetup", "--find", "--show", image)
            try:
                checked("mount.exfat-fuse", loop, point)
            except OSError:
                quiet("losetup", "-d", loop)
                raise
    try:
        yield point, beneath
    finally:
        unmount(point)
        if loop is not None:
            quiet("losetup", "-d", loop)


def unmount(point):
    if quiet("umount", point).returncode != 0:
        quiet("umount", "-l", point)


@contextlib.contextmanager
def bindfs_view(beneath, point, *options):
    """A bindfs view of the folder beneath at point, made with the options; unmounted at the
    end of the block."""
    os.mkdir(point)
    checked("bindfs", *options, beneath, point)
    try:
        yield point
    finally:
        unmount(point)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


SSHD_CONFIG = """ListenAddress 127.0.0.1
Port {port}
HostKey {home}/host_key
PidFile {home}/sshd.pid
AuthorizedKeysFile {home}/client_key.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
LogLevel ERROR
"""


@contextlib.contextmanager
def ssh_server(home):
    """An ssh server on 127.0.0.1 with a host key and a client key made in home, on a port of
    its own; gives the port and the client key, or None where no server starts (no sshd, not
    root). Stopped by its pid at the end of the block."""
    sshd = shutil.which("sshd") or "/usr/sbin/sshd"
    if os.geteuid() != 0 or not os.access(sshd, os.X_OK) or shutil.which("ssh-keygen") is None:
        yield None
        return
    for key in ("host_key", "client_key"):
        checked("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(home, key))
    # Where the system's service has not made it, the server's unprivileged part has no room.
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    port = free_port()
    config = os.path.join(home, "sshd_config")
    with open(config, "w") as file:
        file.write(SSHD_CONFIG.format(port=port, home=home))
    with open(os.path.join(home, "sshd.log"), "wb") as log:
        server = subprocess.Popen([sshd, "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=log)
    try:
        deadline = time.monotonic() + 10
        while server.poll() is None and time.monotonic() < deadline:
            with socket.socket() as client:
                if client.connect_ex(("127.0.0.1", port)) == 0:
                    break
            time.sleep(0.05)
        yield (port, os.path.join(home, "client_key")) if server.poll() is None else None
    finally:
        if server.poll() is None:
            os.kill(server.pid, signal.SIGTERM)
        server.wait(LONG)


@contextlib.contextmanager
def sshfs_view(beneath, point, server):
    """An sshfs view of the folder beneath at point, through the server ssh_server() gave;
    unmounted at the end of the block. Its caches are off: with them, a file replaced beneath
    keeps showing its old length and contents through the view for up to 20 seconds."""
    port, key = server
    os.mkdir(point)
    options = (f"Port={port},IdentityFile={key},IdentitiesOnly=yes,BatchMode=yes,"
               "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR,dir_cache=no,"
               "attr_timeout=0,entry_timeout=0,negative_timeout=0")
    checked("sshfs", "-o", options, f"{pwd.getpwuid(os.geteuid()).pw_name}@127.0.0.1:{beneath}",
            point)
    try:
        yield point
    finally:
        unmount(point)


def fuse_connection(point):
    """The number of the FUSE connection mounted at point, from the mount table: a look at the
    mount point itself would wait on a daemon that hangs."""
    with open("/proc/self/mountinfo") as table:
        for line in table:
            fields = line.split()
            if fields[4] == point:
                return int(fields[2].split(":")[1])
    raise OSError(f"nothing mounted at {point}")


FUSE_CONNECTIONS = "/sys/fs/fuse/connections"


def abort_fuse_connection(connection):
    """Ends a FUSE connection whose daemon hangs: every request on it fails from then on."""
    if not os.path.exists(os.path.join(FUSE_CONNECTIONS, str(connection))):
        quiet("mount", "-t", "fusectl", "fusectl", FUSE_CONNECTIONS)
    with open(os.path.join(FUSE_CONNECTIONS, str(connection), "abort"), "w") as abort:
        abort.write("1")


def daemon_hangs(point, wait=5):
    """Whether the FUSE daemon mounted at point leaves a look-up of a name unanswered for
    wait seconds. The look-up, of a name never seen, cannot be answered from the kernel's
    cache; its process is left waiting until the connection is aborted."""
    name = f".probe-{os.getpid()}-{time.time_ns()}"
    probe = subprocess.Popen(["stat", os.path.join(point, name)], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        probe.wait(wait)
        return False
    except subprocess.TimeoutExpired:
        return True


@contextlib.contextmanager
def test_mount(test, kind, directory):
    """mounted() for one test: skipped with the reason where it cannot be, failed in CI."""
    reason = mount_unavailable(kind)
    if reason is not None:
        if os.environ.get("CI") == "true":
            test.fail(f"no {kind} mount: {reason}")
        test.skipTest(f"no {kind} mount: {reason}")
    with mounted(kind, directory) as where:
        yield where


@contextlib.contextmanager
def tests_on(kind):
    """Makes every scratch directory of the block on a mount of the kind (none: where the
    system keeps temporary files). A run that cannot mount it is skipped, or fails in CI."""
    global scratch_root
    if kind is None:
        yield
        return
    if kind not in MOUNT_TOOLS:
        sys.exit(f"no file system {kind!r}: one of {', '.join(MOUNT_TOOLS)}")
    reason = mount_unavailable(kind)
    if reason is not None:
        skip_or_fail(f"no {kind} mount: {reason}")
    host = tempfile.mkdtemp(prefix=f"vorlenka-{kind}-")
    os.chmod(host, 0o755)  # the other users of the hostile cases pass through it
    try:
        with mounted(kind, host) as (point, _):
            scratch_root = point
            try:
                yield
            finally:
                scratch_root = None
    finally:
        shutil.rmtree(host, ignore_errors=True)
