#!/usr/bin/env python3
"""Writes the QIM test files in this folder from the format's description alone, without our
library (QIM is the library's own format, so no other encoder exists). The tests never run this;
they read the committed files.

    python3 tests/data/qim/make_fixtures.py

A file is a sequence of chunks: four tag characters, the data length as 32-bit little-endian,
the data. The pictures are 7 x 5 pixels; readqim_test.cpp repeats the formulas below to know
what every pixel must decode to (i = y * 7 + x, from the top-left corner):
  rgba.qim  QIMG, INVP (3 bytes), RGBA: red (37 i) mod 256, green (91 i + 13) mod 256,
            blue (29 i + 101) mod 256, alpha 16 + (53 i) mod 240.
  pcon.qim  QIMG, PNDX with index i mod 6, PCON of 6 entries, then a NOTE chunk. Entry k: red
            40 k, green 255 - 30 k, blue 17 k, flags 0x80 (transparent) for odd k, else 0x01.
  pcn2.qim  QIMG, PNDX with index (i * 5) mod 6, then PCN2 of 6 entries as the last chunk.
            Entry k: red 40 k, green 255 - 30 k, blue 17 k, alpha 40 k + 5, unused byte 0xEE.
"""
import os
import struct

WIDTH, HEIGHT = 7, 5
COUNT = WIDTH * HEIGHT


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data


def header():
    return chunk(b"QIMG", struct.pack("<IHH", 0x1234ABCD, WIDTH, HEIGHT))


def rgba_pixel(i):
    return bytes(((37 * i) % 256, (91 * i + 13) % 256, (29 * i + 101) % 256, 16 + (53 * i) % 240))


def colour(k):
    return bytes((40 * k, 255 - 30 * k, 17 * k))


files = {
    "rgba.qim": header() + chunk(b"INVP", b"\x01\x02\x03")
    + chunk(b"RGBA", b"".join(rgba_pixel(i) for i in range(COUNT))),
    "pcon.qim": header() + chunk(b"PNDX", bytes(i % 6 for i in range(COUNT)))
    + chunk(b"PCON", b"".join(colour(k) + bytes((0x80 if k % 2 else 0x01,)) for k in range(6)))
    + chunk(b"NOTE", b"made from the format description"),
    "pcn2.qim": header() + chunk(b"PNDX", bytes((i * 5) % 6 for i in range(COUNT)))
    + chunk(b"PCN2", b"".join(colour(k) + bytes((40 * k + 5, 0xEE)) for k in range(6))),
}

here = os.path.dirname(os.path.abspath(__file__))
for name, content in files.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(content)
