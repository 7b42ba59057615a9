#!/usr/bin/env python3
"""Writes QKOG trace log files for tests, from a small record script.

Written from the file format alone; it shares nothing with the lister.

File: "%%QKOG%\\0", u8 version (2), u8 system (1 NT, 2 95, 3 Win32/UM),
u16 reserved, then TLV records: u32 signature 0x564C5403, u16 tag,
u16 value length, value. Records of tags 1 and 3..11 begin with a 14-byte
header: u32 time of day (ms), u32 OS thread, u32 context thread, u8 IRQL,
u8 depth.

Script lines (shell-like quoting, C escapes inside values, '#' comments):
  text     [hdr] s=TEXT
  enter    [hdr] name=TEXT
  leave    [hdr] name=TEXT ret=N
  applet   [hdr] fn=N pos=N index=N
  invoke   [hdr] name=TEXT
  fork     [hdr] kind=N name=TEXT
  printf | printfenter | printfleave  [hdr] format=TEXT [ARG...]
  ringtrace [hdr] bytes=HEX
  overrun
  raw      tag=N [value=HEX]
hdr: time=N thread=N ctx=N irql=N depth=N.  Any record may also set
tag=N (another tag), sig=N (another signature) or len=N (a length field
that lies). Printf ARGs: i8: i16: i32: i64: u8: u16: u32: u64:NUMBER,
str:TEXT, wstr:TEXT, bytes:HEX, qkaddr:HEX32, qkid:HEX8, id80g: id80p:
id80s:HEX20, scoped:HEX20.HEX8, item:TYPE:HEX (any typed item).

Options:
  --out PATH        first file; later cuts go to PATH.1, PATH.2, ...
  --script FILE     the record script ('-' or none: standard input)
  --split N[,N...]  cut the record stream at these byte offsets
  --repeat N        repeat the record stream N times
  --system N / --version N / --magic TEXT   header fields
  --no-header       write the records only
"""
import argparse
import shlex
import struct
import sys

SIGNATURE = 0x564C5403
TAGS = {"raw": 0, "text": 1, "overrun": 2, "enter": 3, "leave": 4, "applet": 5, "invoke": 6, "fork": 7,
        "printf": 8, "printfenter": 9, "printfleave": 10, "ringtrace": 11}


def unescape(text):
    """C escapes to bytes (Windows-1252 for the rest)."""
    out = bytearray()
    i = 0
    simple = {"n": 10, "r": 13, "t": 9, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8}
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
        out += c.encode("cp1252", errors="replace")
        i += 1
    return bytes(out)


def number(text):
    return int(text, 0)


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


def item(kind, payload):
    return struct.pack("<HH", kind, len(payload)) + payload


def id_bytes_from_text(text, width):
    """Text forms print the last byte first; the wire carries byte 0 first."""
    raw = bytes.fromhex(text)
    if len(raw) != width:
        raise ValueError("expected %d hex bytes: %s" % (width, text))
    return raw[::-1]


def printf_arg(arg):
    kind, _, value = arg.partition(":")
    fmt = {"i8": "<b", "i16": "<h", "i32": "<i", "i64": "<q", "u8": "<B", "u16": "<H", "u32": "<I", "u64": "<Q"}
    if kind in fmt:
        return struct.pack(fmt[kind], number(value))
    if kind == "str":
        return item(0x203, unescape(value))
    if kind == "wstr":
        return item(0x206, unescape(value).decode("cp1252").encode("utf-16-le"))
    if kind == "bytes":
        return item(0x207, hexbytes(value))
    if kind == "qkaddr":
        return item(0x200, id_bytes_from_text(value.rjust(32, "0"), 16))
    if kind == "qkid":
        return item(0x201, id_bytes_from_text(value, 4))
    if kind in ("id80g", "id80p", "id80s"):
        return item({"id80g": 0x208, "id80p": 0x209, "id80s": 0x20A}[kind], id_bytes_from_text(value, 10))
    if kind == "scoped":
        ident, _, q = value.partition(".")
        return item(0x20B, id_bytes_from_text(q, 4) + id_bytes_from_text(ident, 10))
    if kind == "item":
        t, _, h = value.partition(":")
        return item(number(t), hexbytes(h))
    raise ValueError("unknown printf argument " + arg)


def record(words):
    kind = words[0]
    if kind not in TAGS:
        raise ValueError("unknown record kind " + kind)
    fields, extra = {}, []
    for w in words[1:]:
        if "=" in w and ":" not in w.split("=", 1)[0]:
            k, _, v = w.partition("=")
            fields[k] = v
        else:
            extra.append(w)
    tag = number(fields.get("tag", str(TAGS[kind])))
    head = struct.pack("<IIIBB", number(fields.get("time", "0")), number(fields.get("thread", "0")),
                       number(fields.get("ctx", "0")), number(fields.get("irql", "0")),
                       number(fields.get("depth", "0")))
    s = lambda key: item(0x203, unescape(fields.get(key, "")))
    if kind == "raw":
        value = hexbytes(fields.get("value", ""))
    elif kind == "overrun":
        value = hexbytes(fields.get("value", ""))
    elif kind == "text":
        value = head + s("s")
    elif kind in ("enter", "invoke"):
        value = head + s("name")
    elif kind == "leave":
        value = head + s("name") + struct.pack("<I", number(fields.get("ret", "0")) & 0xFFFFFFFF)
    elif kind == "applet":
        value = head + struct.pack("<III", number(fields.get("fn", "0")) & 0xFFFFFFFF,
                                   number(fields.get("pos", "0")) & 0xFFFFFFFF, number(fields.get("index", "0")))
    elif kind == "fork":
        value = head + struct.pack("<I", number(fields.get("kind", "0"))) + s("name")
    elif kind.startswith("printf"):
        value = head + s("format") + b"".join(printf_arg(a) for a in extra)
    else:  # ringtrace
        value = head + item(0x207, hexbytes(fields.get("bytes", "")))
    length = number(fields["len"]) if "len" in fields else len(value)
    if len(value) > 0xFFFF:
        raise ValueError("record value over 65535 bytes")
    sig = number(fields.get("sig", str(SIGNATURE)))
    return struct.pack("<IHH", sig, tag, length) + value


def records_from_script(text):
    out = bytearray()
    for lineno, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        try:
            out += record(shlex.split(line, posix=True))
        except (ValueError, KeyError) as e:
            raise SystemExit("qkogwrite: line %d: %s" % (lineno, e))
    return bytes(out)


def header(args):
    magic = unescape(args.magic) if args.magic is not None else b"%%QKOG%\0"
    return magic + struct.pack("<BBH", args.version, args.system, 0)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True)
    p.add_argument("--script", default="-")
    p.add_argument("--split", default="")
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--system", type=int, default=2)
    p.add_argument("--version", type=int, default=2)
    p.add_argument("--magic")
    p.add_argument("--no-header", action="store_true")
    args = p.parse_args(argv)
    script = sys.stdin.read() if args.script == "-" else open(args.script, encoding="utf-8").read()
    stream = records_from_script(script) * args.repeat
    cuts = [number(c) for c in args.split.split(",") if c.strip()]
    if any(c < 0 or c > len(stream) for c in cuts) or cuts != sorted(cuts):
        raise SystemExit("qkogwrite: split offsets must rise within 0..%d" % len(stream))
    bounds = [0] + cuts + [len(stream)]
    head = b"" if args.no_header else header(args)
    for n in range(len(bounds) - 1):
        name = args.out if n == 0 else "%s.%d" % (args.out, n)
        with open(name, "wb") as f:
            f.write(head + stream[bounds[n]:bounds[n + 1]])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
