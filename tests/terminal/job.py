#!/usr/bin/env python3
"""A shell's job control in brief, for the terminal tests.

Usage: job.py <foreground|background> <program> [arguments]

Started as the leader of the session of the terminal on standard input, runs
the program as a job: in a process group of its own, in the terminal's
foreground or in its background. Writes the job's process id to the file
job.pid. Ends with the program's exit status (128 + n when signal n ended it),
or 99 when the job stopped in the background.
"""

import os
import signal
import sys

STOPPED_IN_BACKGROUND = 99


def give_terminal_to(group):
    # The shell is not in the foreground then; it must not be stopped for it.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, group)
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)


def main():
    place, command = sys.argv[1], sys.argv[2:]
    pid = os.fork()
    if pid == 0:
        # Both sides set the group and the foreground, so that neither order races.
        os.setpgid(0, 0)
        if place == "foreground":
            give_terminal_to(os.getpid())
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.execv(command[0], command)
    try:
        os.setpgid(pid, pid)
    except PermissionError:
        pass  # the child has already set it and started the program
    if place == "foreground":
        give_terminal_to(pid)
    with open("job.pid.new", "w") as file:
        file.write(str(pid))
    os.rename("job.pid.new", "job.pid")
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            break
        if place == "background":
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.exit(STOPPED_IN_BACKGROUND)
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
