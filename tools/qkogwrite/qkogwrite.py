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
  ringtrace [hdr] [prefix=HEX] op=N [OPERAND...]
  ringtrace [hdr] bytes=HEX
  overrun
  raw      tag=N [value=HEX]
hdr: time=N thread=N ctx=N irql=N depth=N.  Any record may also set
tag=N (another tag), sig=N (another signature) or len=N (a length field
that lies). Printf ARGs: i8: i16: i32: i64: u8: u16: u32: u64:NUMBER (the
plain numbers, also for "*" widths and precisions), char:C (2 bytes),
str:TEXT, wstr:TEXT (\\uXXXX for any code unit), bytes:HEX, and the id
items of the D conversions: qkaddr:HEX32 (DA, leading zeros may be left
out), qkid:HEX8 (DC), id80g: id80p: id80s:HEX20 (DG DP DS),
scoped:HEX20.HEX8 (DN); item:TYPE:HEX (any typed item).

A RingTrace record holds one raw-bytes item (item=TYPE gives it another
type): either the byte string as given (bytes=HEX), or built from an
optional prefix (prefix=HEX: 1, 2 or 4 bytes as its first byte says), the
op code high byte first (op=N) and the operands in order, multi-byte ones
little-endian: u8: u16: u32: u64: (and i8..i64:) NUMBER, raw:HEX (bytes as
given), qkaddr:HEX32 (16 bytes, shown last byte first), qkid:HEX8 (4 bytes),
record:LINE (one whole record in its wire form, from a script line, as the
Urgent op carries it).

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


def unescape_wide(text):
    """C escapes and \\uXXXX to UTF-16 code units (little-endian bytes)."""
    out = bytearray()
    i = 0
    while i < len(text):
        j = text.find("\\u", i)
        if j == i:
            out += struct.pack("<H", int(text[i + 2:i + 6], 16))
            i += 6
            continue
        j = len(text) if j < 0 else j
        out += unescape(text[i:j]).decode("cp1252", errors="replace").encode("utf-16-le")
        i = j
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


PLAIN = {"i8": "<b", "i16": "<h", "i32": "<i", "i64": "<q", "u8": "<B", "u16": "<H", "u32": "<I", "u64": "<Q"}


def plain_number(kind, value):
    """A plain little-endian number; unsigned kinds take any value modulo their width."""
    fmt = PLAIN[kind]
    n = number(value)
    if fmt[1].isupper():
        n &= (1 << (8 * struct.calcsize(fmt))) - 1
    return struct.pack(fmt, n)


def printf_arg(arg):
    kind, _, value = arg.partition(":")
    if kind in PLAIN:
        return plain_number(kind, value)
    if kind == "char":
        code = unescape(value)
        if len(code) != 1:
            raise ValueError("char: takes one character: " + arg)
        return struct.pack("<H", code[0])
    if kind == "str":
        return item(0x203, unescape(value))
    if kind == "wstr":
        return item(0x206, unescape_wide(value))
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


def prefix_bytes(text):
    """The optional RingTrace prefix: its first byte (bit 7 set) gives its length."""
    raw = hexbytes(text)
    if not raw:
        return raw
    first = raw[0]
    if not first & 0x80:
        raise ValueError("a prefix begins with a byte of bit 7 set: " + text)
    want = 1 if not first & 0x40 else (2 if not first & 0x20 else 4)
    if len(raw) != want:
        raise ValueError("prefix %02X.. is %d bytes long: %s" % (first, want, text))
    return raw


def ringtrace_operand(arg):
    kind, _, value = arg.partition(":")
    if kind in PLAIN:
        return plain_number(kind, value)
    if kind == "raw":
        return hexbytes(value)
    if kind == "qkaddr":
        return id_bytes_from_text(value.rjust(32, "0"), 16)
    if kind == "qkid":
        return id_bytes_from_text(value.rjust(8, "0"), 4)
    if kind == "record":
        return record(shlex.split(value, posix=True))
    raise ValueError("unknown RingTrace operand " + arg)


def ringtrace_bytes(fields, extra):
    if "bytes" in fields:
        if "op" in fields or "prefix" in fields or extra:
            raise ValueError("bytes= is the whole byte string: no op, prefix or operands with it")
        return hexbytes(fields["bytes"])
    if "op" not in fields:
        if extra or "prefix" in fields:
            raise ValueError("operands need op=")
        return b""
    op = number(fields["op"])
    if not 0 <= op <= 0xFFFF:
        raise ValueError("op code beyond 16 bits: " + fields["op"])
    head = prefix_bytes(fields.get("prefix", "")) + struct.pack(">H", op)  # high byte first
    return head + b"".join(ringtrace_operand(a) for a in extra)


def record(words):
    kind = words[0]
    if kind not in TAGS:
        raise ValueError("unknown record kind " + kind)
    fields, extra = {}, []
    if kind not in ("ringtrace",) and not kind.startswith("printf") and any(
            "=" not in w or ":" in w.split("=", 1)[0] for w in words[1:]):
        raise ValueError("%s records take key=value fields only" % kind)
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
        value = head + item(number(fields.get("item", "0x207")), ringtrace_bytes(fields, extra))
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
