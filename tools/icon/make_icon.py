#!/usr/bin/env python3
"""Draws the Kerbstone program icon and writes it as a Windows .ico (16, 32 and 48 px).

The design: a dark rounded tile in the status window's colours, a green stopwatch (ring, crown
and one hand at lap-timer angle) above a red-and-white racing kerb stripe. Each size is drawn
from vector shapes with 8x8 supersampling, with stroke widths tuned per size so the 16 px icon
stays legible. Standard library only, so anyone can regenerate it:

    tools/icon/make_icon.py app/kerbstone.ico [--preview DIR]

--preview also writes each size as a PNG, scaled up 8x, for looking at the result.
"""
import math
import struct
import sys
import zlib

TILE = (23, 23, 31)        # the window's background
TILE_EDGE = (58, 58, 72)
GREEN = (0, 255, 128)      # the lap time green
WHITE = (236, 236, 242)
RED = (222, 38, 38)


def rounded_rect_coverage(x, y, size, radius):
    # distance test against a rounded square covering the whole canvas
    r = radius
    cx = min(max(x, r), size - r)
    cy = min(max(y, r), size - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shapes_for(size):
    """Per-size geometry in pixel units of the target size."""
    s = float(size)
    if size <= 16:
        return dict(radius=3.0, cx=8.0, cy=6.9, ring_r=4.2, ring_w=1.4, hand_w=1.3, crown_w=2.4,
                    crown_h=1.4, kerb_top=12.0, kerb_h=4.0, blocks=4, edge=0.0)
    return dict(radius=s * 0.19, cx=s * 0.5, cy=s * 0.45, ring_r=s * 0.25, ring_w=s * 0.075,
                hand_w=s * 0.065, crown_w=s * 0.15, crown_h=s * 0.075, kerb_top=s * 0.77,
                kerb_h=s * 0.23, blocks=5 if size < 48 else 6, edge=max(1.0, s / 32.0))


def sample(size, g, x, y):
    """Colour at a sample point, or None outside the tile."""
    if not rounded_rect_coverage(x, y, size, g["radius"]):
        return None
    colour = TILE
    # a thin lighter rim so the tile reads on dark taskbars
    inner = g["edge"]
    if inner > 0:
        ix, iy = x - inner, y - inner
        if not (0 <= ix <= size - 2 * inner and 0 <= iy <= size - 2 * inner and
                rounded_rect_coverage(ix, iy, size - 2 * inner, max(g["radius"] - inner, 0.5))):
            colour = TILE_EDGE
    # kerb stripe: slanted red and white blocks along the bottom
    if y >= g["kerb_top"]:
        slant = (y - g["kerb_top"]) * 0.6
        block = int(math.floor((x + slant) / (size / g["blocks"])))
        return RED if block % 2 == 0 else WHITE
    dx, dy = x - g["cx"], y - g["cy"]
    dist = math.hypot(dx, dy)
    # stopwatch crown on top of the ring
    crown_top = g["cy"] - g["ring_r"] - g["crown_h"] - g["ring_w"] * 0.5
    if abs(dx) <= g["crown_w"] / 2 and crown_top <= y <= g["cy"] - g["ring_r"]:
        return GREEN
    if abs(dist - g["ring_r"]) <= g["ring_w"] / 2:
        return GREEN
    # one hand from the centre towards two o'clock
    angle = math.radians(-50)
    hx, hy = math.cos(angle), math.sin(angle)
    along = dx * hx + dy * hy
    across = abs(-dx * hy + dy * hx)
    if 0 <= along <= g["ring_r"] * 0.72 and across <= g["hand_w"] / 2:
        return WHITE
    if dist <= g["hand_w"] * 0.85:
        return WHITE
    return colour


def render(size, ss=8):
    """RGBA rows, top to bottom."""
    g = shapes_for(size)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(ss):
                for sx in range(ss):
                    c = sample(size, g, px + (sx + 0.5) / ss, py + (sy + 0.5) / ss)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(a / hits)) for a in acc) + (int(round(255 * hits / (ss * ss))),))
        rows.append(row)
    return rows


def ico_bitmap(rows):
    """A 32-bit BGRA DIB with its AND mask, as an .ico entry wants it (bottom-up)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def write_ico(path, images):
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for rows in images:
        blob = ico_bitmap(rows)
        size = len(rows)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        f.write(b"".join(entries))
        f.write(b"".join(blobs))


def write_png(path, rows, scale):
    size = len(rows) * scale
    raw = bytearray()
    for row in rows:
        line = bytearray(b"\x00")
        for pixel in row:
            line += bytes(pixel) * scale
        raw += bytes(line) * scale

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    out = argv[1]
    preview = argv[argv.index("--preview") + 1] if "--preview" in argv else None
    images = [render(size) for size in (16, 32, 48)]
    write_ico(out, images)
    if preview:
        for rows in images:
            write_png(f"{preview}/kerbstone-{len(rows)}.png", rows, 8)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
