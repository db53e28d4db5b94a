#!/usr/bin/python3
"""Writes wide.png: one row of 20,000,000 RGB pixels (60 MB of pixels, 80 MB as the library's
4-byte pixels) that compresses to under 100 kilobytes. Its bytes are the formula's, which the tests
compute: byte i of the row (pixel i // 3, channel i % 3) is (i % 3 + i // 3) % 256, which the Sub
filter turns into ones after the first pixel. Written here with zlib, so no encoder of ours is
involved: python3 make_wide.py"""
import os
import struct
import zlib

W = 20_000_000


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


filtered = bytes([1, 0, 1, 2]) + b"\x01" * (3 * W - 3)  # filter type Sub, then the bytes
header = struct.pack(">IIBBBBB", W, 1, 8, 2, 0, 0, 0)
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
       chunk(b"IDAT", zlib.compress(filtered, 9)) + chunk(b"IEND", b""))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "wide.png"), "wb") as out:
    out.write(png)
