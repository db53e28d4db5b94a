#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: copies of the committed test pictures (made by
independent encoders) and small crafted inputs, among them the hazards the readers were built
against. Run from anywhere; it rewrites the files it owns (names beginning with "seed-" or
copied fixture names) and leaves every other corpus file alone.

    python3 fuzz/make_seeds.py

The input layouts are those described at the top of each fuzz/<target>_fuzzer.cpp.
"""
import pathlib
import shutil
import struct

FUZZ = pathlib.Path(__file__).resolve().parent
ROOT = FUZZ.parent


def write(target, name, data):
    folder = FUZZ / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    (folder / ("seed-" + name)).write_bytes(data)


def copy_fixtures(target, pattern, *folders):
    destination = FUZZ / "corpus" / target
    destination.mkdir(parents=True, exist_ok=True)
    for folder in folders:
        for path in sorted((ROOT / folder).glob(pattern)):
            shutil.copyfile(path, destination / path.name)


# ---- TGA ----------------------------------------------------------------------------------------

def tga(kind=2, depth=24, width=1, height=1, data=b"", ident=b"", map_type=0, descriptor=0):
    header = struct.pack("<BBBHHBHHHHBB", len(ident), map_type, kind, 0, 0, 0, 0, 0,
                         width, height, depth, descriptor)
    return header + ident + data


def tga_seeds():
    copy_fixtures("tga", "*.tga", "tests/data/tga", "samples")
    write("tga", "huge-raw", tga(width=65535, height=65535))
    write("tga", "huge-rle", tga(kind=10, depth=32, width=65535, height=65535, data=b"\xff"))
    write("tga", "rle-run-past-end", tga(kind=10, width=2, height=2, data=b"\x84\x01\x02\x03"))
    write("tga", "rle-raw-packet-cut", tga(kind=10, width=3, data=b"\x02\x01\x02\x03\x04"))
    write("tga", "rle-missing-packets", tga(kind=10, width=129, data=b"\x80\x01\x02\x03"))
    write("tga", "ident-past-end", tga(ident=b"\xaa" * 3, data=b"")[:-3] + b"\x00")
    write("tga", "colour-map-announced", tga(map_type=1, data=b"\x01\x02\x03"))
    write("tga", "top-left-origin", tga(descriptor=0x20, data=b"\x01\x02\x03"))
    write("tga", "depth-16", tga(depth=16, data=b"\x01\x02"))
    write("tga", "width-0", tga(width=0, height=5))
    write("tga", "short-header", tga()[:17])
    write("tga", "raw-missing-rows", tga(width=2, height=2, data=b"\x01\x02\x03\x04"))


# ---- Response files -----------------------------------------------------------------------------

def response(mode, command_line, *files):
    return bytes([mode]) + b"\0".join([command_line.encode()] + [f.encode() for f in files])


def response_seeds():
    write("response_file", "plain", response(0, "in.tga out.tga -X5 /Y 7"))
    write("response_file", "required-from-file", response(2, "@1", "in.tga out.tga -X5\n"))
    write("response_file", "required-split", response(2, "@1", "in.tga\nout.tga -X5\n"))
    write("response_file", "every-type",
          response(0, "IN=a OUT b KEY=k -Xv Case=c SW -v -FAST +Q -I a b c LIST=x y z more"))
    write("response_file", "multi-across-lines", response(0, "-I @1 d", "-I a b\r\nc d\n; note\n"))
    write("response_file", "keyword-from-file", response(0, "K=@1 in out", "k1\nk2\n"))
    write("response_file", "nested", response(0, "@1", "a @2\n", "b \"c d\" e;f\n@3\n", "x\n"))
    write("response_file", "names-itself", response(0, "@1", "@1\n"))
    write("response_file", "quotes", response(0, "@1", '"a\\"b" ab"c d" e "" x\n'))
    write("response_file", "env-reference", response(0, "@1", "%HOME% {PATH} %%x {{y\n"))
    write("response_file", "too-many-words", response(0, "@1", " ".join(["w"] * 70) + "\n"))
    write("response_file", "long-line", response(0, "@1", "x" * 600 + " y\n"))
    write("response_file", "rest", response(1, "a b c d"))
    write("response_file", "slash-letters", response(4, "/X12 /v /home/u/in.tga"))
    write("response_file", "malformed-entry", response(0, "ODD=1"))
    write("response_file", "missing-value", response(0, "in KEY"))


# ---- Macro language -----------------------------------------------------------------------------

MACRO_TEXTS = [
    "plain text without references",
    "%FZ_WORD% and %fz_word and %FZ_PERCENT% and %FZ_LONG%",
    "%fset(x, abc)%%x%%fset(y,%x%%x%)%%y%",
    "%fadd(1, 2, 3.5)% %fsub(10,3)% %fmul(-2147483648,-1)% %fdiv(7,0)% %fmod(-7,2)%",
    "%fdiv(-2147483648,-1)% %fmod(-2147483648,-1)% %fdiv(1.5,0)%",
    "%fsubstr(hello, 1, 3)% %fleft(hello,2)% %fright(hello,9)% %fstrlen(a,bc)%",
    "%fif(1, yes, no)% %fif(0.0, yes, no)% %feq(1,1.0)% %fnot(0)% %fand(1,0)% %for(0,1)%",
    "%frandom(100)% %frand(5, 10)% %fstrcmp(a,b)% %fstricmp(A,a)% %fascii(A)%",
    "%feval(%fquote(%FZ_WORD%)%)% %FQUOTE(%FZ_WORD%)% %fcat(a,(b,c),d)%",
    "%fsearch(hello, ll)% %fint(0x1F)% %fint($10)% %fint(10h)% %fint(!1.5)%",
    "%fformat(%08.3f, 3.14159)% %fformat(x, 255)% %fformat(%-+ #0*d, 1)% %fformat(%s, t)%",
    "%fformat(%hhd, 300)% %fformat(%lf, 1)% %fformat(%n, 1)%",
    "%fexists(data.bin)% %ffilelength(data.bin)% %ffilelength(missing)% %fexists()%",
    "%fset(loop, %%feval(%%loop%%)%%)%%feval(%loop%)%",
    "%unknown(1)% %fadd(1, 2",
    "%nosuchvariable%",
    "%fnop(%fset(a,1)%)%%a%%%",
]


def macro_seeds():
    for index, text in enumerate(MACRO_TEXTS):
        write("macro", "text-%02d" % index, bytes([index * 7 % 40]) + text.encode())


# ---- Environment expansion ----------------------------------------------------------------------

ENV_TEXTS = [
    "plain",
    "%FZ_WORD% {FZ_WORD} {FZ_WORD% %FZ_WORD}",
    "%% {{ {% %{ %FZ_PERCENT%",
    "before %FZ_LONG% after",
    "%FZ_MISSING% tail",
    "%FZ_EMPTY%%FZ_WORD",
    "{unterminated",
]


def env_seeds():
    for index, text in enumerate(ENV_TEXTS):
        for size, report in ((255, 0), (8, 1), (1, 0), (0, 1)):
            write("tfs_env", "text-%d-size-%d-report-%d" % (index, size, report),
                  bytes([size, report]) + text.encode())


# ---- Numbers, escapes, wildcards, paths ---------------------------------------------------------

NUMBERS = ["42", " -5", "+7", "0x1F", "0X1f", "$1f", "1Fh", "-1Fh", "12abc", "1e5", "!1.5",
           "!-0.25", "! 3.14159", "99999999999", "-99999999999", "2147483648", "-2147483648",
           "0xFFFFFFFFF", "1.5", ".5", "1.", "-1.5", "1.5e308", "1e999", "-1d3", "\t\v 12"]

ESCAPES = ["plain", "tab\tline\nreturn\r", 'quote" back\\', "\x01\x1f\x7f\x80\xff",
           "\\b\\f\\n\\r\\t\\v", "\\x41\\x4\\xg\\x", "\\101\\7777\\8\\9\\0", "end\\",
           "\\q\\\\"]

WILDCARDS = [("*.*", "a.txt"), ("*.*", "a.b.c"), ("*.TXT", "a.txt"), ("*", "a.txt"), ("a?", "a"),
             ("a.", "a"), ("ab?", "abcd"), ("a?.c", "a.c"), ("A*B.c", "axyz.C"), ("", ""),
             ("a", "a\xe9")]

PATHS = [("c:\\dir\\name.ext", ""), ("/home/u/file.tar.gz", ""), (".profile", ""),
         ("dir/", ""), ("x" * 300 + ".ext", ""), ("a\\b", "dir\\\0\\name\0.ext"),
         ("", "d\0n\0e"), ("a:b:c.d", "x" * 200 + "\0" + "y" * 100 + "\0.z")]


def text_seeds():
    for index, text in enumerate(NUMBERS):
        write("numparse", "number-%02d" % index, text)
    for index, text in enumerate(ESCAPES):
        write("strutil_escape", "text-%02d" % index, text)
    for index, (pattern, name) in enumerate(WILDCARDS):
        write("strutil_wildcard", "pair-%02d" % index, pattern + "\0" + name)
    for index, (path, parts) in enumerate(PATHS):
        write("tfs_path", "path-%02d" % index, path + ("\0" + parts if parts else ""))


# ---- PCX, palettes, QIM, PSD, PIC ---------------------------------------------------------------

def pcx(width=2, height=1, bytes_per_line=2, version=5, encoding=1, bits=8, planes=1, data=b"",
        palette=True, x_min=0, y_min=0):
    header = struct.pack("<BBBBhhhhhh", 10, version, encoding, bits, x_min, y_min,
                         x_min + width - 1, y_min + height - 1, 320, 200)
    header += bytes(48) + bytes([0, planes]) + struct.pack("<hh", bytes_per_line, 1)
    header += bytes(128 - len(header))
    tail = b"\x0c" + bytes(range(256)) * 3 if palette else b""
    return header + data + tail


def chunk(tag, data, length=None):
    return tag + struct.pack("<I", len(data) if length is None else length) + data


def qimg(width, height):
    return chunk(b"QIMG", struct.pack("<IHH", 0x1234ABCD, width, height))


def psd(channels=3, width=1, height=1, depth=8, mode=3, compression=0, data=b"",
        sections=(0, 0, 0)):
    out = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, height, width, depth, mode)
    for length in sections:
        out += struct.pack(">I", length) + bytes(min(length, 16))
    return out + struct.pack(">H", compression) + data


def pic(width=1, height=1, packets=((0, 0, 0xE0),), data=b""):
    header = bytearray((0x5A + 3 * i) % 256 for i in range(104))
    header[92:96] = struct.pack(">HH", width, height)
    out = bytes(header)
    for chained, kind, mask in packets:
        out += bytes([chained, 8, kind, mask])
    return out + data


def picture_seeds():
    copy_fixtures("pcx8", "*.pcx", "tests/data/pcx")
    copy_fixtures("pcx32", "*.pcx", "tests/data/pcx")
    for target in ("pcx8", "pcx32"):
        write(target, "run-past-line", pcx(width=2, data=b"\xc5\x07"))
        write(target, "bytes-per-line-0", pcx(bytes_per_line=0, data=b"\x01\x02"))
        write(target, "bytes-per-line-negative", pcx(bytes_per_line=-2, data=b"\x01\x02"))
        write(target, "huge", pcx(width=32767, height=32767, bytes_per_line=32767, data=b"\xff\x00"))
        write(target, "bounds-reversed", pcx(width=-5, data=b"\x01"))
        write(target, "no-palette", pcx(palette=False, data=b"\x01\x02"))
        write(target, "version-4", pcx(version=4, data=b"\x01\x02"))
        write(target, "short-header", pcx()[:100])

    copy_fixtures("qim", "*.qim", "tests/data/qim")
    copy_fixtures("qim_chunks", "*.qim", "tests/data/qim")
    rgba = qimg(2, 1) + chunk(b"RGBA", bytes(range(8)))
    write("qim", "rgba-short", qimg(3, 3) + chunk(b"RGBA", bytes(8)))
    write("qim", "chunk-past-end", qimg(2, 1) + chunk(b"RGBA", bytes(8), length=0xFFFFFFF0))
    write("qim", "header-short", chunk(b"QIMG", b"\xcd\xab") + chunk(b"RGBA", bytes(8)))
    write("qim", "index-beyond-palette",
          qimg(2, 1) + chunk(b"PNDX", b"\x00\x09") + chunk(b"PCON", bytes(8)))
    write("qim", "huge", qimg(65535, 65535) + chunk(b"RGBA", bytes(16)))
    write("qim", "repeated-header", qimg(1, 1) + qimg(1, 1) + chunk(b"RGBA", bytes(4)))
    write("qim_chunks", "repeated-rgba", rgba + chunk(b"RGBA", bytes(4)))
    write("qim_chunks", "cut-header-at-end", rgba + b"PCO")
    write("qim_chunks", "data-past-end", rgba + chunk(b"INVP", b"ab", length=9))
    write("qim_chunks", "empty", b"")

    copy_fixtures("psd", "*.psd", "tests/data/psd")
    write("psd", "huge", psd(width=0x7FFFFFFF, height=0x7FFFFFFF))
    write("psd", "section-past-end", psd(sections=(0xFFFFFFFF, 0, 0)))
    write("psd", "rle-rows", psd(width=4, height=2, compression=1,
                                 data=bytes(12) + b"\xfd\x07\x03abcd" * 6))
    write("psd", "rle-minus-128", psd(width=2, compression=1, data=bytes(6) + b"\x80" * 8))
    write("psd", "many-channels", psd(channels=56, data=bytes(56)))
    write("psd", "short", psd()[:20])

    write("pic", "raw-rgb", pic(width=2, height=2, data=bytes(range(12))))
    write("pic", "rgb-then-alpha", pic(width=2, packets=((1, 0, 0xE0), (0, 0, 0x10)),
                                       data=bytes(range(8))))
    write("pic", "mixed-runs", pic(width=4, height=2, packets=((0, 2, 0xF0),),
                                   data=b"\x81\x01\x02\x03\x04\x00\x05\x06\x07\x08"
                                        b"\x80\x00\x04\x09\x0a\x0b\x0c"))
    write("pic", "long-run-past-end", pic(packets=((0, 2, 0xE0),), data=b"\x80\xff\xff\x01\x02\x03"))
    write("pic", "count-missing", pic(packets=((0, 2, 0xE0),)))
    write("pic", "too-many-packets", pic(packets=((1, 0, 0x80),) * 4))
    write("pic", "no-channels", pic(packets=((0, 0, 0x00),)))
    write("pic", "bad-size", pic(width=0x8000))
    write("pic", "huge", pic(width=0x7FFF, height=0x7FFF, packets=((0, 2, 0xE0),),
                             data=b"\x80\x7f\xff\x01\x02\x03"))

    for extension, fixtures in ((0, None), (1, None), (2, "tests/data/pcx"), (3, "tests/data/qim")):
        if fixtures:
            for path in sorted((ROOT / fixtures).glob("*.[pq][ci][xm]")):
                write("palette", "fixture-%d-%s" % (extension, path.name),
                      bytes([extension]) + path.read_bytes())
    write("palette", "raw-short", b"\x00" + bytes(range(10)))
    write("palette", "act-long", b"\x01" + bytes(range(256)) * 4)
    write("palette", "qim-pcon-past-end", b"\x03" + chunk(b"PCON", bytes(8), length=4096))
    write("palette", "qim-no-palette", b"\x03" + qimg(1, 1))
    write("palette", "tga", b"\x04" + bytes(32))
    write("palette", "mixed-case", b"\x05" + bytes(9))
    write("palette", "empty", b"\x00")


# ---- Settings files -----------------------------------------------------------------------------

def ini(first, second, *files):
    return bytes([first, second]) + b"\0".join(f.encode() for f in files)


DEFAULTS = 8 | 16 | 32 | 64 | 1  # trim, comments, anywhere, merge, case-sensitive

INI_FILES = [
    ("sections", DEFAULTS, 0,
     ["[Main]\nSize = 12\nName=brisel ; comment\nFlag = yes\n[Other]\nSizeX=3\n[Main]\nMore=1\n"]),
    ("before-section", DEFAULTS, 0, ["loose = 1\n[A]\nb = 2\n"]),
    ("define-and-use", DEFAULTS, 0,
     ["#define FZ_NAME value\n[S]\nkey = %FZ_NAME% {FZ_NAME}\nmissing = %FZ_NOPE%\n"]),
    ("report-missing", DEFAULTS | 128, 0, ["[S]\nkey = %FZ_NOPE% tail\n"]),
    ("include", DEFAULTS, 0, ['[A]\n#include "1"\nafter = 1\n', "[B]\ninner = 2\n#include <2>\n",
                              "[C]\ndeep = 3\n"]),
    ("include-self", DEFAULTS, 4, ['#include "0.ini"\n[A]\nx=1\n']),
    ("section-values", DEFAULTS | 2, 0, ["[Name, the value]\nk=v\n[Other,]\n"]),
    ("options", 2 | 4, 1 | 2 | (1 << 3) | (1 << 5),
     ["<One>\n\n  spaced = 1  // slash comment\n# hash comment\n<One>\n"]),
    ("markers", DEFAULTS, (2 << 3) | (3 << 5), ["Section A]\nk = 1 // cut\nREM not\n"]),
    ("bools", DEFAULTS, 0, ["[B]\na = On\nb = maybe\nc = 0x1\nd = -0\ne = 1Fh\nf = !1.5\n"]),
    ("long-line", DEFAULTS, 0, ["[L]\nk = " + "v" * 5000 + "\n"]),
    ("macros", DEFAULTS, 0, ["#define x abc\n[M]\nk = %x% %fadd(1,2)% %fset(y,%x%%x%)%%y%\n"
                             "bad = %nosuch% %fadd(1\nfile = %fexists(1)% %ffilelength(0.ini)%\n",
                             "data\n"]),
]


def ini_seeds():
    for name, first, second, files in INI_FILES:
        write("readini", name, ini(first, second, *files))
        write("readini_macro", name, ini(first, second, *files))


# ---- Rectangle lists, atlases, name templates and crop geometries -------------------------------

def sheet_input(rects, template=None, geometry=None, gravity=None):
    parts = [rects] + [p for p in (template, geometry, gravity) if p is not None]
    return "\0".join(parts)


def sheetrects_seeds():
    folder = ROOT / "tests" / "data" / "sheet"
    for name in ("atlas_hash.json", "atlas_array.json", "list.txt"):
        write("sheetrects", name, sheet_input((folder / name).read_text(encoding="latin-1")))
    frame = '{"frame": {"x": 1, "y": 2, "w": 30, "h": 7}, "rotated": true, "trimmed": true, ' \
            '"spriteSourceSize": {"x": 3, "y": 2, "w": 30, "h": 7}, "sourceSize": {"w": 38, "h": 12}}'
    write("sheetrects", "hash-trimmed-turned",
          sheet_input('{"frames": {"a/b.png": %s}}' % frame, "{dir}/{name}_{n:04}.png",
                      "50%x50%+1-1", "east"))
    write("sheetrects", "array-names",
          sheet_input('{"frames": [{"filename": "x.png", "frame": {"x": 0, "y": 0, "w": 1, '
                      '"h": 1}}, {"filename": "x.png", "frame": {"x": 1, "y": 0, "w": 1, "h": 1}}]}',
                      "{name}.png", "1x1", "center"))
    write("sheetrects", "list-unsafe-names",
          sheet_input("0 0 1 1 ../up\n0 0 1 1 C:x\n0 0 1 1 a//b\n0 0 1 1 ok name\n",
                      "{name}", "0x0-1-1"))
    write("sheetrects", "list-unnamed",
          sheet_input("# comment\r\n\t1 2 3 4\r\n2147483646 0 1 1\n", "{{{n:032}}}_{x}x{y}",
                      "2147483647x2147483647+0+0", "SouthEast"))
    write("sheetrects", "template-errors", sheet_input("0 0 1 1 a", "{n:4}{row}{foo}{"))
    write("sheetrects", "json-deep", sheet_input('{"frames": [], "meta": ' + "[" * 200 + "]" * 200 + "}"))
    write("sheetrects", "json-bad-number",
          sheet_input('{"frames": {"a": {"frame": {"x": 1.5e308, "y": -0, "w": 1e400, "h": 1}}}}'))


if __name__ == "__main__":
    tga_seeds()
    response_seeds()
    macro_seeds()
    env_seeds()
    text_seeds()
    picture_seeds()
    ini_seeds()
    sheetrects_seeds()
