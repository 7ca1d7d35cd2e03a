#!/usr/bin/env python3
"""Draws the wizard's pictures and writes them as BMP files into shell/res/bmp/.

    scripts/make_pictures.py

Every picture is drawn from shapes given by signed distance functions (negative inside), each pixel
covered by how far its centre lies inside the shape, so edges are smooth without supersampling. The
files are committed; the build only embeds them. Standard library only.

    background.bmp  bitmap 178, 440 x 284, 24 bits
    corner.bmp      bitmap 179,  90 x  30,  8 bits (colour table)
    header.bmp      bitmap 172, 290 x 112,  8 bits (colour table)
    header_q84.bmp  bitmap 173, 290 x 112,  8 bits (colour table)
    hand.bmp        cursor 171,  32 x  32, 32 bits with alpha; the hot spot is the fingertip (11, 1)
"""

import math
import os
import struct
import sys

PANEL = (218, 224, 224)
BUTTON = (67, 85, 99)
SLATE = (96, 128, 138)
MIST = (150, 178, 184)

# Where the header picture lies on the background (view pixels).
HEADER_X, HEADER_Y, HEADER_W, HEADER_H = 150, 100, 290, 112


# --- shapes -------------------------------------------------------------------------------------

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width, sx=1.0):
    return lambda x, y: abs(math.hypot((x - cx) / sx, y - cy) - r) - width / 2


def rounded_box(cx, cy, hw, hh, r):
    def d(x, y):
        qx = abs(x - cx) - hw + r
        qy = abs(y - cy) - hh + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return d


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def capsule(ax, ay, bx, by, r):
    return lambda x, y: segment_distance(x, y, ax, ay, bx, by) - r


def polyline(points, r):
    segments = list(zip(points, points[1:]))
    return lambda x, y: min(segment_distance(x, y, a[0], a[1], b[0], b[1]) for a, b in segments) - r


def bezier(p0, p1, p2, p3, steps=48):
    points = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        points.append(tuple(u ** 3 * a + 3 * u * u * t * b + 3 * u * t * t * c + t ** 3 * e
                            for a, b, c, e in zip(p0, p1, p2, p3)))
    return points


def wave_band(base, thickness, amplitude, period, phase):
    top = below_wave(base, amplitude, period, phase)
    bottom = below_wave(base + thickness, amplitude, period, phase + 0.5)
    return lambda x, y: max(top(x, y), -bottom(x, y))


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def below_wave(base, amplitude, period, phase):
    # The region below a gentle sine line (distance measured vertically, close enough for soft waves).
    return lambda x, y: base + amplitude * math.sin(x / period + phase) - y


# --- canvas -------------------------------------------------------------------------------------

class Canvas:
    def __init__(self, width, height, fill=(0, 0, 0), alpha=1.0):
        self.width, self.height = width, height
        self.rgb = [[list(map(float, fill)) for _ in range(width)] for _ in range(height)]
        self.alpha = [[alpha] * width for _ in range(height)]

    def paint(self, shape, colour, opacity=1.0, box=None):
        """Blends `colour` over the pixels inside `shape` (box: x0, y0, x1, y1 to limit the work)."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        for y in range(max(0, y0), min(self.height, y1)):
            row, arow = self.rgb[y], self.alpha[y]
            for x in range(max(0, x0), min(self.width, x1)):
                cover = min(1.0, max(0.0, 0.5 - shape(x + 0.5, y + 0.5))) * opacity
                if cover <= 0:
                    continue
                pixel = row[x]
                for c in range(3):
                    pixel[c] += (colour[c] - pixel[c]) * cover
                arow[x] = arow[x] + (1 - arow[x]) * cover

    def outlined(self, shape, fill, line, width, box=None):
        """Fills `shape` with `fill` inside an outline of `width` pixels in `line`."""
        self.paint(shape, line, 1.0, box)
        self.paint(lambda x, y: shape(x, y) + width, fill, 1.0, box)

    def pixels(self):
        return [[tuple(int(round(min(255.0, max(0.0, v)))) for v in p) for p in row] for row in self.rgb]


def vertical_gradient(canvas, top, bottom, offset=0, span=None):
    span = span or canvas.height
    for y in range(canvas.height):
        t = (y + offset) / (span - 1)
        colour = [a + (b - a) * t for a, b in zip(top, bottom)]
        for x in range(canvas.width):
            canvas.rgb[y][x] = list(colour)


# --- colour table ---------------------------------------------------------------------------------

def median_cut(counts, boxes):
    """Up to `boxes` colours standing for the weighted colours in `counts`."""
    work = [list(counts.items())]
    while len(work) < boxes:
        best, best_range, best_channel = None, 0, 0
        for i, box in enumerate(work):
            if len(box) < 2:
                continue
            for c in range(3):
                values = [colour[c] for colour, _ in box]
                if max(values) - min(values) > best_range:
                    best, best_range, best_channel = i, max(values) - min(values), c
        if best is None:
            break
        box = sorted(work.pop(best), key=lambda item: item[0][best_channel])
        total = sum(n for _, n in box)
        running, cut = 0, 1
        for i, (_, n) in enumerate(box):
            running += n
            if running * 2 >= total:
                cut = min(max(i + 1, 1), len(box) - 1)
                break
        work += [box[:cut], box[cut:]]
    result = []
    for box in work:
        total = sum(n for _, n in box)
        result.append(tuple(int(round(sum(colour[c] * n for colour, n in box) / total)) for c in range(3)))
    return result


def make_colour_table(pixels, reserved):
    """A colour table (at most 256) holding the `reserved` colours exactly, and the pixel indices."""
    reserved = list(dict.fromkeys(reserved))
    counts = {}
    for row in pixels:
        for colour in row:
            if colour not in reserved:
                counts[colour] = counts.get(colour, 0) + 1
    room = 256 - len(reserved)
    assert room > 16, "too many reserved colours"
    others = list(counts) if len(counts) <= room else median_cut(counts, room)
    table = reserved + [c for c in dict.fromkeys(others) if c not in reserved]
    lookup = {}

    def index(colour):
        if colour not in lookup:
            lookup[colour] = min(range(len(table)),
                                 key=lambda i: sum((a - b) ** 2 for a, b in zip(table[i], colour)))
        return lookup[colour]

    return table, [[index(colour) for colour in row] for row in pixels]


# --- files ----------------------------------------------------------------------------------------

def bmp_bytes(width, height, bits, rows, table=()):
    """A BMP file: file header, 40-byte information header, colour table, rows bottom-up."""
    stride = (bits * width + 31) // 32 * 4
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for value in row:
            if bits == 8:
                line.append(value)
            elif bits == 24:
                line += bytes((value[2], value[1], value[0]))
            else:
                line += bytes((value[2], value[1], value[0], value[3]))
        line += bytes(stride - len(line))
        data += line
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in table)
    used = 0 if len(table) in (0, 1 << bits) else len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835, used, 0)
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return header + info + colours + bytes(data)


def write(directory, name, content):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(content)
    print(f"{name}: {len(content)} bytes")


# --- the pictures ---------------------------------------------------------------------------------

def background():
    c = Canvas(440, 284)
    # Light at the top, the panel colour at the bottom edge, so the panel below continues it.
    vertical_gradient(c, (242, 246, 247), PANEL)
    # Soft discs and a thin ring on the left, clear of the header picture and the title.
    c.paint(circle(40, 60, 95), BUTTON, 0.06, (0, 0, 140, 160))
    c.paint(circle(82, 168, 52), SLATE, 0.08, (26, 112, 140, 224))
    c.paint(ring(30, 50, 105, 1.6), BUTTON, 0.14, (0, 0, 140, 160))
    c.paint(circle(118, 36, 14), MIST, 0.22, (100, 18, 136, 54))
    # A few small dots in the top right corner.
    for i, (x, y, r) in enumerate([(404, 22, 3.0), (418, 34, 2.2), (428, 18, 1.6), (392, 40, 1.6)]):
        c.paint(circle(x, y, r), SLATE, 0.30 - 0.04 * i, (int(x - r - 2), int(y - r - 2), int(x + r + 3), int(y + r + 3)))
    # Two gentle wave bands near the bottom, below the header picture; the bottom row stays plain.
    c.paint(wave_band(240, 14, 9, 70, 0.4), BUTTON, 0.06, (0, 222, 440, 284))
    c.paint(wave_band(256, 10, 7, 52, 2.1), (255, 255, 255), 0.45, (0, 240, 440, 284))
    return c.pixels()


def phone(c, q84):
    body = rounded_box(62, 50, 21 if q84 else 20, 42, 11 if q84 else 8)
    box = (30, 0, 96, 100)
    if q84:
        c.paint(capsule(76, 3, 76, 12, 3), BUTTON, 1.0, (68, 0, 84, 18))
    c.paint(lambda x, y: body(x - 1.5, y - 2), (120, 134, 140), 0.25, box)   # soft shadow
    c.paint(body, BUTTON, 1.0, box)
    c.paint(rounded_box(62, 29, 14, 13, 2), (178, 202, 206), 1.0, box)        # screen
    c.paint(lambda x, y: rounded_box(62, 29, 14, 13, 2)(x, y) + 0.0
            if y < 22 else 99, (206, 224, 226), 0.5, box)                     # its highlight
    c.paint(capsule(56, 13, 68, 13, 1.4), (150, 166, 174), 1.0, box)          # earpiece
    for row in range(4):
        for col in range(3):
            c.paint(rounded_box(52 + 10 * col, 53 + 9 * row, 3.4, 2.6, 1.4) if q84 else
                    circle(52 + 10 * col, 53 + 9 * row, 2.5), (205, 214, 216), 1.0, box)


def cable(c, points):
    c.paint(polyline(points, 2.4), BUTTON, 1.0, (40, 60, 210, 112))
    end = points[-1]
    c.paint(capsule(end[0] - 1, end[1], end[0] + 6, end[1], 3.6), BUTTON, 1.0, (180, 50, 230, 90))
    c.paint(rounded_box(end[0] + 20, end[1], 14, 11, 3), BUTTON, 1.0, (180, 50, 240, 90))
    c.paint(rounded_box(end[0] + 39, end[1], 6, 8, 2), (128, 148, 158), 1.0, (220, 50, 260, 90))
    for k in range(3):
        c.paint(circle(end[0] + 14 + 6 * k, end[1], 1.5), (186, 200, 204), 1.0, (180, 50, 240, 90))


def q84_mark(c, x0, y0, colour):
    """The letters Q 8 4 drawn with strokes, 26 pixels high."""
    w = 3.4
    shapes = [
        ring(x0 + 11, y0 + 13, 10.5, w, 0.92),                     # Q
        capsule(x0 + 13, y0 + 17, x0 + 21, y0 + 26, w / 2),
        ring(x0 + 36, y0 + 6.5, 5.2, w),                           # 8
        ring(x0 + 36, y0 + 18.5, 6.6, w),
        capsule(x0 + 64, y0 + 1, x0 + 51, y0 + 18, w / 2),         # 4
        capsule(x0 + 51, y0 + 18, x0 + 68, y0 + 18, w / 2),
        capsule(x0 + 64, y0 + 1, x0 + 64, y0 + 26, w / 2),
    ]
    c.paint(union(*shapes), colour, 1.0, (x0 - 4, y0 - 4, x0 + 74, y0 + 32))


def header(backdrop, q84):
    c = Canvas(HEADER_W, HEADER_H)
    for y in range(HEADER_H):
        for x in range(HEADER_W):
            c.rgb[y][x] = list(map(float, backdrop[y][x]))
    if q84:
        cable(c, bezier((62, 92), (66, 110), (140, 108), (186, 74)))
        q84_mark(c, 118, 14, BUTTON)
    else:
        cable(c, bezier((62, 92), (62, 110), (150, 110), (186, 70)))
        # Three calm arcs, as of a signal, beside the phone.
        for k, r in enumerate((12, 20, 28)):
            arc = ring(92, 30, r, 2.2)
            c.paint(lambda x, y, arc=arc: arc(x, y) if x > 94 and abs(y - 30) < (x - 92) * 0.9 else 99,
                    SLATE, 0.55 - 0.12 * k, (92, 0, 126, 62))
    phone(c, q84)
    return c.pixels()


def corner():
    c = Canvas(90, 30, PANEL)
    c.paint(circle(46, 15, 8), MIST, 0.9)
    c.paint(circle(34, 15, 8), SLATE, 0.85)
    c.paint(circle(22, 15, 8), BUTTON, 0.9)
    c.paint(capsule(59, 15, 82, 15, 1.0), BUTTON, 0.45)
    c.paint(capsule(59, 15, 70, 15, 1.0), BUTTON, 0.5)
    return c.pixels()


def hand():
    c = Canvas(32, 32, (0, 0, 0), 0.0)
    shape = union(
        capsule(11, 4, 11, 17, 2.6),          # pointing finger, tip at (11, 1)
        capsule(15.6, 13, 15.6, 18, 2.5),
        capsule(20.1, 14, 20.1, 19, 2.4),
        capsule(24.3, 16, 24.3, 20, 2.2),
        capsule(4.5, 18, 8.5, 24, 2.4),       # thumb
        rounded_box(16, 23, 8.6, 6.4, 4.0),   # palm
    )
    c.outlined(shape, (255, 255, 255), (28, 34, 40), 1.25)
    for x, top, bottom in ((13.3, 15.5, 19), (17.9, 16, 19.5), (22.3, 17.5, 20.5)):
        c.paint(capsule(x, top, x, bottom, 0.45), (28, 34, 40), 0.8)
    rows = []
    for y in range(32):
        rows.append([tuple(int(round(min(255.0, max(0.0, v)))) for v in c.rgb[y][x]) +
                     (int(round(c.alpha[y][x] * 255)),) for x in range(32)])
    # Fully clear pixels carry no colour.
    return [[p if p[3] else (0, 0, 0, 0) for p in row] for row in rows]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "shell", "res", "bmp")
    os.makedirs(out, exist_ok=True)

    back = background()
    write(out, "background.bmp", bmp_bytes(440, 284, 24, back))

    backdrop = [row[HEADER_X:HEADER_X + HEADER_W] for row in back[HEADER_Y:HEADER_Y + HEADER_H]]
    backdrop_colours = [colour for row in backdrop for colour in row]
    for name, q84 in (("header.bmp", False), ("header_q84.bmp", True)):
        table, indices = make_colour_table(header(backdrop, q84), backdrop_colours)
        write(out, name, bmp_bytes(HEADER_W, HEADER_H, 8, indices, table))

    table, indices = make_colour_table(corner(), [PANEL])
    write(out, "corner.bmp", bmp_bytes(90, 30, 8, indices, table))

    write(out, "hand.bmp", bmp_bytes(32, 32, 32, hand()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
