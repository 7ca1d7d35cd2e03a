#!/usr/bin/env python3
"""Drives updatetool-cli without --accept through the wizard's questions with no phone on the ports, as
a user at a terminal would, and checks that it ends with the status "no phone found" (3).

    console_driver.py typed PROGRAM ARGS...     on a pseudo-terminal: types y and Enter at the agreement,
                                                Enter at the instructions and n and Enter at the manual
                                                update's question, each Enter as the CR a terminal sends;
                                                the typed y must be echoed
    console_driver.py typed-wine PROGRAM ARGS...
                                                the same for a Windows program under Wine, whose console
                                                takes the terminal into raw mode when the program first
                                                reads: each answer is typed once it has (typed ahead, the
                                                terminal's own line discipline would turn CR into LF)
    console_driver.py file ANSWERS PROGRAM ARGS...
                                                the same answers from the file ANSWERS on standard input
    console_driver.py shows TEXT PROGRAM ARGS...
                                                on a pseudo-terminal, without answers (for --accept):
                                                TEXT must appear on the terminal as its characters

Prints one line "ok MODE ..." or "FAIL MODE: ..." and ends with 0 or 1.
"""
import os
import pty
import re
import select
import subprocess
import sys
import termios
import time

WAIT = 180  # seconds for each screen: a Wine start and the search of every port

# Cursor moves, colours and titles that a console writes around its text.
FORWARD = re.compile(rb"\x1b\[([0-9]*)C")
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b[()][0-9A-Za-z]")


class Session:
    def __init__(self, fd):
        self.fd = fd
        self.raw = b""
        self.seen = 0  # how far the text has been matched

    def text(self):
        # A console that moves the cursor on over blanks: the blanks.
        spaced = FORWARD.sub(lambda m: b" " * int(m.group(1) or b"1"), self.raw)
        return ESCAPES.sub(b"", spaced).decode("utf-8", "replace")

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            return None
        if not data:
            return None
        self.raw += data
        return True

    def expect(self, wanted):
        """Waits until `wanted` appears after what was matched before; the text from there on."""
        deadline = time.monotonic() + WAIT
        while True:
            text = self.text()
            at = text.find(wanted, self.seen)
            if at >= 0:
                before = text[self.seen:at]
                self.seen = at + len(wanted)
                return before
            left = deadline - time.monotonic()
            if left <= 0 or self.read(left) is None:
                raise RuntimeError("no %r in the output:\n%s" % (wanted, text[-1500:]))

    def send(self, keys):
        os.write(self.fd, keys)

    def wait_raw(self):
        """Waits until the terminal neither echoes nor edits lines itself."""
        deadline = time.monotonic() + WAIT
        while termios.tcgetattr(self.fd)[3] & (termios.ECHO | termios.ICANON):
            if time.monotonic() > deadline or self.read(0.05) is None:
                raise RuntimeError("the console never took the terminal into raw mode")


def typed(command, console):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    session = Session(fd)
    try:
        session.expect("[y/n]")
        if console:
            session.wait_raw()
        session.send(b"y\r")
        echoed = session.expect("Press Enter")
        if "y" not in echoed:
            raise RuntimeError("the typed y was not echoed: %r" % echoed)
        # Under Wine the terminal's own echo is off: the echo came from the console's line input.
        tty_echo = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
        if console:
            session.wait_raw()
        session.send(b"\r")
        session.expect("[y/n]")
        if console:
            session.wait_raw()
        session.send(b"n\r")
        while session.read(WAIT) is not None:
            pass
    except RuntimeError as error:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        print("FAIL typed: %s" % error)
        return 1
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 3:
        print("FAIL typed: exit status %d, expected 3:\n%s" % (code, session.text()[-1500:]))
        return 1
    print("ok   typed %s (exit 3, y echoed by the %s)" %
          (os.path.basename(command[-1]), "terminal" if tty_echo else "console"))
    return 0


def from_file(answers, command):
    with open(answers, "rb") as given:
        run = subprocess.run(command, stdin=given, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=3 * WAIT)
    out = run.stdout.decode("utf-8", "replace")
    if run.returncode != 3 or "Press Enter" not in out:
        print("FAIL file: exit status %d, expected 3:\n%s" % (run.returncode, out[-1500:]))
        return 1
    print("ok   file %s (exit 3)" % os.path.basename(command[-1]))
    return 0


def shows(wanted, command):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    session = Session(fd)
    try:
        session.expect(wanted)
        while session.read(WAIT) is not None:
            pass
    except RuntimeError as error:
        print("FAIL shows: %s" % error)
        return 1
    finally:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
    print("ok   shows %r" % wanted)
    return 0


def main():
    if sys.argv[1] == "shows":
        return shows(sys.argv[2], sys.argv[3:])
    if sys.argv[1] in ("typed", "typed-wine"):
        return typed(sys.argv[2:], sys.argv[1] == "typed-wine")
    return from_file(sys.argv[2], sys.argv[3:])


if __name__ == "__main__":
    sys.exit(main())
