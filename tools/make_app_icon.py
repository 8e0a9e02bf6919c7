#!/usr/bin/env python3
"""Draws the program's icon and writes it as an ICO of six PNG frames
(16, 32, 48, 64, 128 and 256 pixels, 32-bit RGBA), with no library beyond the
standard one. The program embeds the result (resources/kelvra.ico).

    python3 tools/make_app_icon.py resources/kelvra.ico
"""
import math
import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
GREEN_TOP = (0x1D, 0x9A, 0x6C)
GREEN_BOTTOM = (0x0B, 0x5D, 0x44)
WHITE = (0xFF, 0xFF, 0xFF)


def rounded_square_coverage(x, y, n, radius):
    """Coverage 0..1 of the pixel centre (x, y) by a square of side n with
    rounded corners, with one pixel of edge smoothing."""
    cx = min(max(x, radius), n - radius)
    cy = min(max(y, radius), n - radius)
    d = math.hypot(x - cx, y - cy)
    return min(max(radius - d + 0.5, 0.0), 1.0)


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def letter_coverage(x, y, n):
    """A "K" of three strokes, in units of the icon's side."""
    w = n * 0.11
    strokes = (
        (0.34, 0.24, 0.34, 0.76),
        (0.36, 0.52, 0.68, 0.24),
        (0.44, 0.45, 0.70, 0.76),
    )
    best = min(segment_distance(x, y, ax * n, ay * n, bx * n, by * n) for ax, ay, bx, by in strokes)
    return min(max(w / 2 - best + 0.5, 0.0), 1.0)


def render(n):
    rows = []
    radius = n * 0.22
    for j in range(n):
        row = bytearray([0])  # filter: none
        t = j / max(n - 1, 1)
        base = tuple(round(a + (b - a) * t) for a, b in zip(GREEN_TOP, GREEN_BOTTOM))
        for i in range(n):
            x, y = i + 0.5, j + 0.5
            alpha = rounded_square_coverage(x, y, n, radius)
            k = letter_coverage(x, y, n)
            rgb = tuple(round(c * (1 - k) + w * k) for c, w in zip(base, WHITE))
            row += bytes(rgb) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(n, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico(frames):
    out = struct.pack("<HHH", 0, 1, len(frames))
    offset = 6 + 16 * len(frames)
    body = b""
    for n, data in frames:
        side = 0 if n >= 256 else n  # 0 means 256 in a directory entry
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "resources/kelvra.ico"
    frames = [(n, png(n, render(n))) for n in SIZES]
    with open(target, "wb") as f:
        f.write(ico(frames))


if __name__ == "__main__":
    main()
