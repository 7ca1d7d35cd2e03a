#!/usr/bin/env python3
"""The far end of a pseudo-terminal for the Windows serial port test: makes the pair, writes the near
end's path to PATH_FILE, and echoes every byte it receives until it receives "BYE", when it closes
the far end as a pulled cable would. It ends by itself after a minute without input.

    serial_peer.py PATH_FILE
"""
import os
import select
import sys
import tty


def main():
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    # The near end stays open here too, so that the device lives while the test closes and reopens it.
    path_file = sys.argv[1]
    with open(path_file + ".tmp", "w") as out:
        out.write(os.ttyname(slave))
    os.rename(path_file + ".tmp", path_file)
    recent = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            return 1
        data = os.read(master, 4096)
        recent = (recent + data)[-3:]
        if b"BYE" in recent:
            os.close(master)
            return 0
        os.write(master, data)


if __name__ == "__main__":
    sys.exit(main())
