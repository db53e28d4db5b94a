"""Writes the very large pictures of bench/scale.sh: every row one colour, run-length encoded, so
that a picture of billions of pixels is a file of a few hundred megabytes at most. Rows are
written one after the other from a few precomputed pieces, so the script needs little memory.

    python3 make_large.py FORMAT WIDTH HEIGHT OUT

FORMAT is one of:
  tga  32-bit run-length TGA, rows bottom-up (width and height up to 65535)
  psd  8-bit RGB PSD, run-length (up to 30000 a side, the format's limit)
  pcx  256-colour PCX (width up to 32767, height up to 65536)
  pic  PIC with one mixed run-length packet of red, green, blue and alpha (up to 32767 a side)
  png  8-bit RGBA PNG, not interlaced, each row filtered with Sub (its first pixel, then zeros),
       deflated at the fastest level (up to 2147483647 a side)

The colour of row y (from the top) is red (7 y) mod 256, green (3 y + 50) mod 256, blue (y / 256)
mod 256, alpha 255 (PCX: palette index y mod 256, the palette holding those colours), so a crop
anywhere shows which rows it took.
"""
import struct
import sys


def colour(y):
    return ((7 * y) % 256, (3 * y + 50) % 256, (y // 256) % 256, 255)


def runs(count, longest):
    """Lengths of the runs that make `count` equal items, each at most `longest`."""
    full, rest = divmod(count, longest)
    return [longest] * full + ([rest] if rest else [])


def tga(out, width, height):
    out.write(bytes([0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
    out.write(struct.pack("<HHBB", width, height, 32, 8))
    # Packets run on across rows: a row of one colour is its runs of 128, the last one shorter.
    lengths = runs(width, 128)
    for y in range(height - 1, -1, -1):
        r, g, b, a = colour(y)
        pixel = bytes([b, g, r, a])
        out.write(b"".join(bytes([0x80 | (n - 1)]) + pixel for n in lengths))


def psd(out, width, height):
    out.write(b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 8, 3))
    out.write(struct.pack(">III", 0, 0, 0))
    out.write(struct.pack(">H", 1))
    lengths = runs(width, 128)
    row_bytes = 2 * len(lengths)
    out.write(struct.pack(">H", row_bytes) * (3 * height))
    for channel in range(3):
        for y in range(height):
            value = colour(y)[channel]
            # A repeat packet holds 2 to 128 bytes; a single byte is a literal packet of one.
            out.write(b"".join(bytes([257 - n if n > 1 else 0, value]) for n in lengths))


def pcx(out, width, height):
    line_bytes = width + (width & 1)
    header = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, width - 1, height - 1, 72, 72)
    header += bytes(48) + bytes([0, 1]) + struct.pack("<HH", line_bytes, 1)
    out.write(header + bytes(128 - len(header)))
    lengths = runs(line_bytes, 63)
    for y in range(height):
        index = y % 256
        out.write(b"".join(bytes([0xC0 | n, index]) for n in lengths))
    palette = b"".join(bytes(colour(i)[:3]) for i in range(256))
    out.write(bytes([12]) + palette)


def pic(out, width, height):
    header = bytearray(104)
    struct.pack_into(">HH", header, 92, width, height)
    out.write(bytes(header))
    out.write(bytes([0, 8, 2, 0xF0]))  # one packet: mixed run-length red, green, blue, alpha
    for y in range(height):
        out.write(bytes([128]) + struct.pack(">H", width) + bytes(colour(y)))


def png(out, width, height):
    import zlib

    def chunk(kind, data):
        out.write(struct.pack(">I", len(data)) + kind + data)
        out.write(struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    out.write(b"\x89PNG\r\n\x1a\n")
    chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    deflate = zlib.compressobj(1)
    zeros = bytes(4 * (width - 1))
    pending = b""
    for y in range(height):
        pending += deflate.compress(bytes([1]) + bytes(colour(y)) + zeros)
        if len(pending) >= 1 << 20:
            chunk(b"IDAT", pending)
            pending = b""
    chunk(b"IDAT", pending + deflate.flush())
    chunk(b"IEND", b"")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    kind, width, height, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    writers = {"tga": tga, "psd": psd, "pcx": pcx, "pic": pic, "png": png}
    with open(path, "wb") as out:
        writers[kind](out, width, height)


if __name__ == "__main__":
    main()
