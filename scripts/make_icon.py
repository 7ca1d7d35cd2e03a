#!/usr/bin/env python3
"""Makes the Windows programs' icon, packaging/updatetool.ico, from the menu entry's packaging/updatetool.svg.

    scripts/make_icon.py

The icon holds the sizes 16, 32 and 48 as 32-bit bitmaps with alpha (and the AND mask that older readers
use), and 256 as PNG, as Windows expects them. Each size is rendered by rsvg-convert (librsvg2-bin). The
file is committed: the build only embeds it, and does not depend on the renderer or its version.
"""

import os
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "packaging", "updatetool.svg")
TARGET = os.path.join(ROOT, "packaging", "updatetool.ico")
SIZES = (16, 32, 48, 256)
PNG_FROM = 256  # sizes from here on are stored as PNG


def render(size):
    """The SVG rendered at size x size, as PNG bytes."""
    return subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), SOURCE],
                          check=True, stdout=subprocess.PIPE).stdout


def png_pixels(png):
    """The rows of an 8-bit RGBA, non-interlaced PNG (as rsvg-convert writes it), each as bytes."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, data, header = 8, b"", None
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("expected 8-bit RGBA without interlace")
    raw, stride, rows, previous = zlib.decompress(data), width * 4, [], bytearray(width * 4)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            left = row[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def bitmap_entry(png):
    """An icon image as a 32-bit bitmap: the header (double height: colour and mask), BGRA rows bottom
    up, then the AND mask (set where the pixel is fully transparent), rows padded to 32 bits."""
    width, height, rows = png_pixels(png)
    colour, mask = b"", b""
    mask_stride = (width + 31) // 32 * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def main():
    images = []
    for size in SIZES:
        png = render(size)
        images.append((size, png if size >= PNG_FROM else bitmap_entry(png)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = size if size < 256 else 0  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(TARGET, "wb") as file:
        file.write(out)
    print(f"{os.path.relpath(TARGET, ROOT)}: {', '.join(str(size) for size in SIZES)} ({len(out)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
