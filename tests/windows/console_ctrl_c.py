#!/usr/bin/env python3
"""Types Ctrl-C on the console of a program run on a pseudo-terminal (under Wine, the console reads it
and raises the program's CTRL_C_EVENT).

    console_ctrl_c.py FILE TEXT COUNT COMMAND...

Runs COMMAND with a new pseudo-terminal as its terminal; once FILE holds TEXT, types Ctrl-C COUNT times,
one second apart. Ends with the command's exit status (or 124 when it has not ended after two minutes).
"""
import os
import pty
import select
import signal
import sys
import time


def main():
    path, text, count, command = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    typed = 0
    next_key = None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        # The terminal's output is read and dropped, so that the program never blocks on it.
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                os.read(terminal, 4096)
            except OSError:
                pass
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            return os.waitstatus_to_exitcode(status) & 0xFF
        if next_key is None:
            try:
                with open(path, errors="replace") as f:
                    if text in f.read():
                        next_key = time.monotonic()
            except OSError:
                pass
        if next_key is not None and typed < count and time.monotonic() >= next_key:
            os.write(terminal, b"\x03")
            typed += 1
            next_key += 1.0
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return 124


if __name__ == "__main__":
    sys.exit(main())
