#!/usr/bin/env python3
"""Draws brindlow_update.ico, and the PNG images that the window uses, from
the shapes of brindlow_update.svg.

Run by hand after changing the icon; the build uses the file it writes.
Standard library only: each size is rendered with 4 x 4 samples per pixel
and stored as a PNG image inside the icon file.
"""
import struct
import zlib
from pathlib import Path

BLUE = (0x2B, 0x5F, 0xA8)
WHITE = (0xFF, 0xFF, 0xFF)
ARROW = [(26, 10), (38, 10), (38, 30), (48, 30), (32, 46), (16, 30), (26, 30)]


def in_round_rect(x, y, left, top, width, height, radius):
    if not (left <= x <= left + width and top <= y <= top + height):
        return False
    cx = min(max(x, left + radius), left + width - radius)
    cy = min(max(y, top + radius), top + height - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_polygon(x, y, points):
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def colour_at(x, y):
    """Colour and coverage of one sample in the 64 x 64 design."""
    if in_polygon(x, y, ARROW) or in_round_rect(x, y, 14, 50, 36, 5, 2):
        return WHITE
    if in_round_rect(x, y, 2, 2, 60, 60, 12):
        return BLUE
    return None


def render(size, samples=4):
    rows = []
    scale = 64 / size
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) * scale,
                                  (py + (sy + 0.5) / samples) * scale)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row += bytes([r // a, g // a, b // a, 255 * a // samples ** 2])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    sizes = [16, 24, 32, 48, 256]
    images = [render(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    Path(__file__).with_name("brindlow_update.ico").write_bytes(out)
    # PNG needs no image plugin, so the window's icon shows wherever Qt runs.
    for size in (32, 256):
        Path(__file__).with_name(f"brindlow_update_{size}.png").write_bytes(render(size))


if __name__ == "__main__":
    main()
