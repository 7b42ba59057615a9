#!/usr/bin/env python3
"""Writes connection-manager trace files for tests, from a small record script.

Written from the file format alone; it shares nothing with the lister.

File: records one after another, little-endian. Record header (34 bytes):
u16 type, u16 length (header included), u32 thread id, u64 FILETIME (UTC),
18-byte NetAddr of the peer: u16 address byte count, u16 family (2 IPv4),
then for IPv4 the port and the address in network order, zeros after.
Types: 0x9900 file opened (u32 magic 0x266D4326, u32 version 2, u32 system
1 Windows 95 / 2 Windows NT, label, terminated), 0x9901 file closed,
0x9902 message sent, 0x9903 message received (one TLV: u16 tag, u16 length,
value), 0x9904 text.

Script lines (shell-like quoting, C escapes inside texts, '#' comments):
  opened [hdr] [label=TEXT] [system=N] [magic=N] [version=N] [noterm=1]
  closed [hdr]
  text   [hdr] s=TEXT
  sent | recv  [hdr] [peer=PEER] [trail=HEX] ITEM...
  raw    [hdr] type=N [payload=HEX]
hdr: time=N (a FILETIME) or time=YYYY-MM-DDTHH:MM:SS[.mmm] (UTC),
thread=N, len=N (a length field that lies), type=N (another record type).
PEER: a.b.c.d:port, #HEX (family=N, default 17), null, or raw:HEX (the 18
bytes as given).  payload=HEX on sent/recv replaces the items.

ITEMs, the message of sent/recv and what it holds:
  NAME[:LEN] {  ITEM...  }      a message (its tag by name or number)
  NAME[:LEN]=VALUE[+VALUE...]   a field
NAME is a tag name of the vocabulary or a number (Sender is 0x14; 0x25 by
number). LEN makes the length field lie. VALUEs:
  u8: u16: u32: u64:N    little-endian numbers
  hex:HEX                bytes as given
  qkid:HEX8 perma:HEX16 id80:HEX20 scoped:HEX20.HEX8   text forms (last byte
                         first, as the ids print)
  filetime:N|ISO  secs:N|ISO   8-byte FILETIME, 4-byte seconds since 1970
  wstr:TEXT  str:TEXT    UTF-16LE (\\uXXXX for any unit) or narrow bytes
  members:LIST           8 bytes of a member set, e.g. members:1-3,7,8,10
  addr:a.b.c.d:port      family 2, length 6, port and address
  addr:F:HEX             family F, the bytes given (length their count)
  addr:F:LEN:HEX         the same with a length field of LEN
  addr:0:TEXT            family 0 and the text after the 4-byte head

Options:
  --out PATH        the trace file
  --script FILE     the record script ('-' or none: standard input)
  --truncate N      keep only the first N bytes
  --append HEX      bytes after the records
"""
import argparse
import datetime
import re
import shlex
import struct
import sys

MAGIC = 0x266D4326
TYPES = {"opened": 0x9900, "closed": 0x9901, "sent": 0x9902, "recv": 0x9903, "text": 0x9904}
HEADER_KEYS = {"time", "thread", "len", "type", "peer", "family", "trail", "payload", "label", "system", "magic",
               "version", "noterm", "s"}

FIELD_TAGS = {
    "PoolName": 0x01, "NodeDbInstance": 0x02, "GroupSummary": 0x03, "PolicyData": 0x04, "NodeName": 0x05,
    "NodeList": 0x06, "GroupList": 0x07, "NodeFacts": 0x08, "NodeId": 0x09, "GroupId": 0x0A, "Status": 0x0B,
    "NodeType": 0x0C, "QuorumState": 0x0D, "NetAddr": 0x0E, "RequestId": 0x0F, "Rating": 0x10, "PickId": 0x11,
    "TargetNodes": 0x12, "Version": 0x13, "Sender": 0x14, "RcvSize": 0x15, "NodeDbCommand": 0x16,
    "AnchorVotes": 0x17, "GroupSize": 0x18, "TimeStamp": 0x19, "Program": 0x20, "CloudId": 0x21, "Time": 0x22,
    "PoolId": 0x23, "SpaId": 0x24,
}
MESSAGE_NAMES = [
    (0x4000, "MemberPulse"), (0x4001, "MemberShutdown"), (0x4002, "MonitorPulse"), (0x4003, "MonitorShutdown"),
    (0x4004, "MemberStartup"), (0x4005, "ContactRemote"), (0x4030, "WhoAmI"), (0x4031, "WhoAmIResp"),
    (0x4032, "SolicitAnchor"), (0x4033, "AnchorResp"), (0x4034, "ListAnchors"), (0x4035, "AnchorListResp"),
    (0x4036, "ListAnchorNames"), (0x4037, "AnchorNamesResp"), (0x4038, "ListNodeNames"),
    (0x4039, "NodeNamesResp"), (0x403A, "JoinPool"), (0x403B, "JoinPoolResp"), (0x403C, "LeavePool"),
    (0x403D, "LeavePoolResp"), (0x403E, "GetNodeFacts"), (0x403F, "NodeFactsResp"), (0x4040, "ListNodes"),
    (0x4041, "NodeListResp"), (0x4042, "UpdateNetAddr"), (0x4043, "UpdateNetAddrResp"), (0x4044, "UpdateVotes"),
    (0x4045, "UpdateVotesResp"), (0x4046, "SolicitDbInst"), (0x4047, "DbInstResp"), (0x4048, "GetPoolInfo"),
    (0x4049, "PoolInfoResp"), (0x404A, "PrepareDbUpdate"), (0x404B, "PrepareDbUpdateResp"),
    (0x404C, "AbortDbUpdate"), (0x404D, "AbortDbUpdateResp"), (0x404E, "CommitDbUpdate"),
    (0x404F, "CommitDbUpdateResp"),
]
TAGS = dict(FIELD_TAGS)
TAGS.update({name: tag for tag, name in MESSAGE_NAMES})

EPOCH_1601 = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
EPOCH_1970 = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def unescape(text):
    """C escapes to bytes (Windows-1252 for the rest)."""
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


def unescape_wide(text):
    """C escapes and \\uXXXX to UTF-16LE code units."""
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


def moment(text):
    """A time as a datetime in UTC: ISO form, or None for a plain number."""
    if re.fullmatch(r"-?(0x)?[0-9a-fA-F]+", text) and not re.fullmatch(r"\d{4}-.*", text):
        return None
    return datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc)


def filetime(text):
    when = moment(text)
    if when is None:
        return number(text)
    delta = when - EPOCH_1601
    return (delta.days * 86400 + delta.seconds) * 10000000 + delta.microseconds * 10


def unix_seconds(text):
    when = moment(text)
    if when is None:
        return number(text)
    return int((when - EPOCH_1970).total_seconds())


def id_text(text, width):
    """Text forms print the last byte first; the wire carries byte 0 first."""
    raw = bytes.fromhex(text)
    if len(raw) != width:
        raise ValueError("expected %d hex digits: %s" % (2 * width, text))
    return raw[::-1]


def members(text):
    bits = 0
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        for m in range(int(first), int(last or first) + 1):
            if not 0 <= m < 64:
                raise ValueError("member beyond 63: %d" % m)
            bits |= 1 << m
    return struct.pack("<II", bits & 0xFFFFFFFF, bits >> 32)


def ipv4(text):
    host, _, port = text.rpartition(":")
    octets = [int(o) for o in host.split(".")]
    if len(octets) != 4 or not all(0 <= o <= 255 for o in octets):
        raise ValueError("not an IPv4 address: " + text)
    return struct.pack(">H", int(port)) + bytes(octets)


def address_value(text):
    if re.fullmatch(r"\d+\.\d+\.\d+\.\d+:\d+", text):
        body = ipv4(text)
        return struct.pack("<HH", 2, len(body)) + body
    family, _, rest = text.partition(":")
    family = number(family)
    if family == 0:
        return struct.pack("<HH", 0, 0) + unescape(rest)
    parts = rest.split(":")
    if len(parts) == 2:
        body = hexbytes(parts[1])
        return struct.pack("<HH", family, number(parts[0])) + body
    body = hexbytes(parts[0])
    return struct.pack("<HH", family, len(body)) + body


PLAIN = {"u8": "<B", "u16": "<H", "u32": "<I", "u64": "<Q"}


def value_bytes(text):
    kind, _, rest = text.partition(":")
    if kind in PLAIN:
        fmt = PLAIN[kind]
        return struct.pack(fmt, number(rest) & ((1 << (8 * struct.calcsize(fmt))) - 1))
    if kind == "hex":
        return hexbytes(rest)
    if kind == "qkid":
        return id_text(rest, 4)
    if kind == "perma":
        return id_text(rest, 8)
    if kind == "id80":
        return id_text(rest, 10)
    if kind == "scoped":
        ident, _, q = rest.partition(".")
        return id_text(q, 4) + id_text(ident, 10)
    if kind == "filetime":
        return struct.pack("<Q", filetime(rest))
    if kind == "secs":
        return struct.pack("<I", unix_seconds(rest) & 0xFFFFFFFF)
    if kind == "wstr":
        return unescape_wide(rest)
    if kind == "str":
        return unescape(rest)
    if kind == "members":
        return members(rest)
    if kind == "addr":
        return address_value(rest)
    raise ValueError("unknown value " + text)


def tag_of(name):
    if name in TAGS:
        return TAGS[name]
    try:
        return number(name)
    except ValueError:
        raise ValueError("unknown tag " + name)


def tlv(tag, value, length=None):
    return struct.pack("<HH", tag, len(value) if length is None else length) + value


def split_name(word):
    """NAME or NAME:LEN."""
    name, _, length = word.partition(":")
    return tag_of(name), (number(length) if length else None)


def items(words, at, closing):
    """TLVs from words[at:] up to the closing "}" (or the end); returns (bytes, next index)."""
    out = bytearray()
    while at < len(words):
        w = words[at]
        if w == "}":
            if not closing:
                raise ValueError('"}" without "{"')
            return bytes(out), at + 1
        if at + 1 < len(words) and words[at + 1] == "{":
            tag, length = split_name(w)
            inner, at = items(words, at + 2, True)
            out += tlv(tag, inner, length)
            continue
        if "=" not in w:
            raise ValueError("a field is NAME=VALUE: " + w)
        name, _, value = w.partition("=")
        tag, length = split_name(name)
        parts = re.split(r"\+(?=[a-z0-9]+:)", value) if value else []
        out += tlv(tag, b"".join(value_bytes(p) for p in parts), length)
        at += 1
    if closing:
        raise ValueError('"{" without "}"')
    return bytes(out), at


def peer_bytes(fields):
    text = fields.get("peer", "null")
    if text == "null":
        return bytes(18)
    if text.startswith("raw:"):
        raw = hexbytes(text[4:])
        if len(raw) != 18:
            raise ValueError("a raw peer is 18 bytes")
        return raw
    if text.startswith("#"):
        body = hexbytes(text[1:])
        return (struct.pack("<HH", len(body), number(fields.get("family", "17"))) + body).ljust(18, b"\0")[:18]
    body = ipv4(text)
    return (struct.pack("<HH", 6, 2) + body).ljust(18, b"\0")


def record(words):
    kind = words[0]
    if kind not in TYPES and kind != "raw":
        raise ValueError("unknown record kind " + kind)
    fields, rest = {}, []
    for i, w in enumerate(words[1:], 1):
        key, eq, value = w.partition("=")
        if eq and key in HEADER_KEYS and not rest:
            fields[key] = value
        else:
            rest = words[i:]
            break
    if kind == "opened":
        label = unescape(fields.get("label", "VurOru message trace"))
        if fields.get("noterm") != "1":
            label += b"\0"
        payload = struct.pack("<III", number(fields.get("magic", str(MAGIC))), number(fields.get("version", "2")),
                              number(fields.get("system", "2"))) + label
    elif kind == "closed":
        payload = b""
    elif kind == "text":
        payload = unescape(fields.get("s", "")) + b"\0"
    elif kind == "raw":
        payload = hexbytes(fields.get("payload", ""))
    elif "payload" in fields:
        payload = hexbytes(fields["payload"])
    else:
        payload, _ = items(rest, 0, False)
    if rest and kind not in ("sent", "recv"):
        raise ValueError("%s records take key=value fields only: %s" % (kind, " ".join(rest)))
    payload += hexbytes(fields.get("trail", ""))
    rtype = number(fields["type"]) if "type" in fields else TYPES.get(kind, 0)
    length = number(fields["len"]) if "len" in fields else 34 + len(payload)
    if 34 + len(payload) > 0xFFFF:
        raise ValueError("record over 65535 bytes")
    head = struct.pack("<HHIQ", rtype, length & 0xFFFF, number(fields.get("thread", "0")) & 0xFFFFFFFF,
                       filetime(fields.get("time", "0")))
    return head + peer_bytes(fields) + payload


def records_from_script(text):
    out = bytearray()
    for lineno, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        try:
            out += record(shlex.split(line, posix=True))
        except (ValueError, KeyError) as e:
            raise SystemExit("trcwrite: line %d: %s" % (lineno, e))
    return bytes(out)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True)
    p.add_argument("--script", default="-")
    p.add_argument("--truncate", type=int)
    p.add_argument("--append", default="")
    args = p.parse_args(argv)
    script = sys.stdin.read() if args.script == "-" else open(args.script, encoding="utf-8").read()
    data = records_from_script(script) + hexbytes(args.append)
    if args.truncate is not None:
        data = data[:args.truncate]
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
