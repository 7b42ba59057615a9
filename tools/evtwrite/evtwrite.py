#!/usr/bin/env python3
"""Writes event log files for tests: the product's own ring file and Windows
NT event log files, from a small script.

Written from the file layouts alone; it shares nothing with the lister.

Product file: a 64-byte header (u32 header size 64, u32 magic 0x64707670,
u32 version 3, u32 system 1 NT / 2 95 / 3 Win32 user mode, u32 kept,
u32 ring end, u32 next write, u32 high water, u32 flags (bit 0: UTF-16
texts), 28 unused bytes), then the ring of records.
NT file: EVENTLOGHEADER (u32 HeaderSize 0x30, "LfLe", u32 major 1, minor 1,
u32 StartOffset, EndOffset, CurrentRecordNumber, OldestRecordNumber,
MaxSize, Flags (1 dirty, 2 wrapped), Retention, EndHeaderSize 0x30), the
records, and the 40-byte end-of-file record (0x28, 0x11111111, 0x22222222,
0x33333333, 0x44444444, BeginRecord, EndRecord, CurrentRecordNumber,
OldestRecordNumber, 0x28) at the next write offset.
Record (EVENTLOGRECORD): u32 Length, Reserved "LfLe", RecordNumber,
TimeGenerated, TimeWritten, EventID, u16 EventType, NumStrings,
EventCategory, ReservedFlags, u32 ClosingRecordNumber, StringOffset,
UserSidLength, UserSidOffset, DataLength, DataOffset; then the source and
computer names, the SID (at a multiple of 4), the strings, the data, zero
padding to a multiple of 4 and the length again.

Script lines (shell-like quoting, C escapes in texts, '#' comments):
  product [size=N] [ringend=N] [next=N] [highwater=N] [version=N] [magic=N]
          [headersize=N] [system=N] [wide=1] [kept=N]
  nt      [size=N] [oldest=N] [next=N] [headersize=N] [flags=N] [eof=0]
  record  [at=N] [number=N] [time=N] [id=N] [type=N] [category=N]
          [source=TEXT] [computer=TEXT] [s=TEXT]... [data=HEX] [sid=HEX]
          [numstrings=N] [stringoffset=N] [dataoffset=N] [datalength=N]
          [len=N] [trail=N] [noterm=source|computer|names|strings]
The first line names the kind of file. Records go one after another from
the ring's start (or at=OFFSET from the file's start) and wrap at the ring's
end: the ring is [header, ring end) for product files, [header, size) for
NT files. Header fields not given follow from the records: next write is
where the last record ends, high water the furthest byte written (the ring
end once a record wrapped), the NT oldest offset the first record's.
Texts are narrow bytes in a product file without wide=1, UTF-16 otherwise
(\\uXXXX gives any code unit).

Options: --out PATH, --script FILE ('-' or none: standard input), --map
(lists each record's number, offset and length on standard error).
"""
import argparse
import shlex
import struct
import sys

PRODUCT_MAGIC = 0x64707670
NT_SIGNATURE = b"LfLe"


def unescape(text):
    out = bytearray()
    i = 0
    simple = {"n": 10, "r": 13, "t": 9, "0": 0, "\\": 92, '"': 34, "'": 39}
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


def wide(text):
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


def fields_of(words):
    fields, strings = {}, []
    for w in words:
        key, eq, value = w.partition("=")
        if not eq:
            raise ValueError("key=value expected: " + w)
        if key == "s":
            strings.append(value)
        else:
            fields[key] = value
    return fields, strings


class File:
    def __init__(self, kind, fields):
        self.kind = kind
        self.fields = fields
        self.header = 64 if kind == "product" else 48
        self.size = number(fields.get("size", "1024"))
        self.ring_end = number(fields.get("ringend", str(self.size))) if kind == "product" else self.size
        self.wide = kind == "nt" or fields.get("wide") == "1"
        self.data = bytearray(self.size)
        self.pos = self.header
        self.first = None
        self.high = self.header
        self.wrapped = False
        self.numbers = []
        self.placed = []  # (number, offset, length) of every record

    def put(self, at, blob):
        """Writes blob into the ring from at, wrapping at the ring's end."""
        end = min(self.ring_end, self.size)
        p = at
        for b in blob:
            if p >= end:
                p = self.header
                self.wrapped = True
            self.data[p] = b
            p += 1
        if at + len(blob) <= end:
            self.high = max(self.high, at + len(blob))
        else:
            self.high = end
        return p

    def text(self, value):
        return wide(value) + b"\0\0" if self.wide else unescape(value) + b"\0"

    def record(self, fields, strings):
        noterm = fields.get("noterm", "")
        strip = (lambda blob: blob[:-2] if self.wide else blob[:-1])
        source = self.text(fields.get("source", "QKProxyServer"))
        computer = self.text(fields.get("computer", "PELMOR1"))
        if noterm in ("source", "names"):
            source = strip(source)
        if noterm in ("computer", "names"):
            computer = strip(computer)
        body = bytearray(source + computer)
        sid = bytes.fromhex(fields.get("sid", ""))
        sid_offset = 0
        if sid:
            while (56 + len(body)) % 4:
                body.append(0)
            sid_offset = 56 + len(body)
            body += sid
        string_offset = 56 + len(body)
        for i, s in enumerate(strings):
            t = self.text(s)
            if noterm == "strings" and i == len(strings) - 1:
                t = strip(t)
            body += t
        data_offset = 56 + len(body)
        data = bytes.fromhex(fields.get("data", ""))
        body += data
        while (56 + len(body) + 4) % 4:
            body.append(0)
        length = 56 + len(body) + 4
        n = number(fields.get("number", str(len(self.numbers) + 1)))
        self.numbers.append(n)
        head = struct.pack("<IIIIIIHHHHIIIIII", number(fields.get("len", str(length))), 0x654C664C, n,
                           number(fields.get("time", "889279509")), number(fields.get("time", "889279509")),
                           number(fields.get("id", "0x40040001")) & 0xFFFFFFFF, number(fields.get("type", "4")),
                           number(fields.get("numstrings", str(len(strings)))), number(fields.get("category", "1")),
                           0, 0, number(fields.get("stringoffset", str(string_offset))), len(sid), sid_offset,
                           number(fields.get("datalength", str(len(data)))),
                           number(fields.get("dataoffset", str(data_offset))))
        blob = head + bytes(body) + struct.pack("<I", number(fields.get("trail", str(length))))
        at = number(fields["at"]) if "at" in fields else self.pos
        if at >= min(self.ring_end, self.size):
            at = self.header
            self.wrapped = True
        self.placed.append((n, at, len(blob)))
        if self.first is None:
            self.first = at
        self.pos = self.put(at, blob)

    def finish(self):
        f = self.fields
        next_write = number(f.get("next", str(self.pos)))
        if self.kind == "product":
            high = self.ring_end if self.wrapped else self.high
            head = struct.pack("<IIIIIIIII", number(f.get("headersize", "64")), number(f.get("magic", str(PRODUCT_MAGIC))),
                               number(f.get("version", "3")), number(f.get("system", "2")), number(f.get("kept", "0")),
                               number(f.get("ringend", str(self.ring_end))), next_write,
                               number(f.get("highwater", str(high))), 1 if self.wide else 0)
            self.data[0:len(head)] = head
        else:
            oldest = number(f.get("oldest", str(self.first if self.first is not None else self.header)))
            current = max(self.numbers) + 1 if self.numbers else 1
            first_number = min(self.numbers) if self.numbers else 1
            flags = number(f.get("flags", "2" if self.wrapped else "0"))
            head = struct.pack("<I4sIIIIIIIIII", number(f.get("headersize", "48")), NT_SIGNATURE, 1, 1, oldest,
                               next_write, current, first_number, self.size, flags, 0, 48)
            self.data[0:len(head)] = head
            if f.get("eof", "1") == "1":
                eof = struct.pack("<IIIIIIIIII", 0x28, 0x11111111, 0x22222222, 0x33333333, 0x44444444, oldest,
                                  next_write, current, first_number, 0x28)
                saved = (self.high, self.wrapped)
                self.put(next_write, eof)
                self.high, self.wrapped = saved
        return bytes(self.data)


def build(text):
    out = None
    for lineno, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        try:
            words = shlex.split(line, posix=True)
            fields, strings = fields_of(words[1:])
            if words[0] in ("product", "nt"):
                if out is not None:
                    raise ValueError("one file header per script")
                out = File(words[0], fields)
            elif words[0] == "record":
                if out is None:
                    raise ValueError("a product or nt line comes first")
                out.record(fields, strings)
            else:
                raise ValueError("unknown line " + words[0])
        except (ValueError, KeyError) as e:
            raise SystemExit("evtwrite: line %d: %s" % (lineno, e))
    if out is None:
        raise SystemExit("evtwrite: no product or nt line")
    return out.finish(), out.placed


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True)
    p.add_argument("--script", default="-")
    p.add_argument("--map", action="store_true")
    args = p.parse_args(argv)
    script = sys.stdin.read() if args.script == "-" else open(args.script, encoding="utf-8").read()
    data, placed = build(script)
    with open(args.out, "wb") as f:
        f.write(data)
    if args.map:
        for n, at, length in placed:
            sys.stderr.write("record %d at %d length %d\n" % (n, at, length))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
