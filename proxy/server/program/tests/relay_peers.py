"""Peers and clients for the proxy's end-to-end tests.

Each command plays the server on its well-known port (127.0.0.1) and a client
that goes through the proxy's relay port; it prints what it found and exits 0
when everything matched. Every wait is bounded.
"""
import hashlib
import os
import random
import socket
import ssl
import struct
import sys
import threading
import time

TIMEOUT = 20.0


def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(5)
    s.settimeout(TIMEOUT)
    return s


def connect(port, host="127.0.0.1"):
    c = socket.create_connection((host, port), timeout=TIMEOUT)
    c.settimeout(TIMEOUT)
    return c


def read_to_end(sock, limit=1 << 30):
    """Bytes until the peer closes; a reset also ends the stream."""
    out = bytearray()
    try:
        while len(out) < limit:
            d = sock.recv(65536)
            if not d:
                break
            out += d
    except ConnectionResetError:
        return bytes(out), "reset"
    return bytes(out), "eof"


def abort(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def message(size):
    """A mail of about size bytes: CRLF lines, some starting with a dot."""
    rnd = random.Random(size)
    lines = [b"From: a@pool.example", b"To: b@pool.example", b"Subject: relay test", b""]
    total = sum(len(x) + 2 for x in lines)
    n = 0
    while total < size:
        word = bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz0123456789 ") for _ in range(rnd.randint(0, 70)))
        line = (b"." + word) if n % 7 == 3 else word
        lines.append(line)
        total += len(line) + 2
        n += 1
    return b"\r\n".join(lines) + b"\r\n"


def cmd_smtp(proxy_port, proxy_sport, certdir):
    from aiosmtpd.controller import Controller
    import smtplib

    got = {}

    class Keep:
        async def handle_DATA(self, server, session, envelope):
            got[server.__class__.__name__ + str(len(got))] = envelope.original_content
            return "250 OK"

    failures = []
    body = message(60000)
    plain = Controller(Keep(), hostname="127.0.0.1", port=25)
    plain.start()
    try:
        with smtplib.SMTP("127.0.0.1", proxy_port, timeout=TIMEOUT) as c:
            c.sendmail("a@pool.example", ["b@pool.example"], body)
    finally:
        plain.stop()
    received = list(got.values())
    if len(received) != 1 or received[0] != body:
        failures.append("smtp: %d messages, first %d bytes, sent %d" % (
            len(received), len(received[0]) if received else -1, len(body)))
    else:
        print("smtp ok %d bytes" % len(body))

    if certdir:
        got.clear()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(certdir, "cert.pem"), os.path.join(certdir, "key.pem"))
        secure = Controller(Keep(), hostname="127.0.0.1", port=465, ssl_context=ctx)
        secure.start()
        try:
            client_ctx = ssl.create_default_context()
            client_ctx.check_hostname = False
            client_ctx.verify_mode = ssl.CERT_NONE
            with smtplib.SMTP_SSL("127.0.0.1", proxy_sport, timeout=TIMEOUT, context=client_ctx) as c:
                c.sendmail("a@pool.example", ["b@pool.example"], body)
        finally:
            secure.stop()
        received = list(got.values())
        if len(received) != 1 or received[0] != body:
            failures.append("smtps: %d messages" % len(received))
        else:
            print("smtps ok %d bytes" % len(body))
    return failures


def cmd_nntp(proxy_port, down_mb, up_mb):
    down = random.Random(1).randbytes(int(float(down_mb) * 1024 * 1024))
    up = random.Random(2).randbytes(int(float(up_mb) * 1024 * 1024))
    result = {}
    srv = listener(119)

    def serve():
        c, _ = srv.accept()
        c.settimeout(TIMEOUT)
        h = hashlib.sha256()
        left = len(up)
        while left:
            d = c.recv(min(65536, left))
            if not d:
                break
            h.update(d)
            left -= len(d)
        result["server_got"] = h.hexdigest()
        c.sendall(b"200 news\r\n" + down)
        c.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    c = connect(proxy_port)
    sender = threading.Thread(target=c.sendall, args=(up,), daemon=True)
    sender.start()
    time.sleep(1.0)  # a slow reader first: the proxy has to hold back
    data, how = read_to_end(c)
    sender.join(TIMEOUT)
    t.join(TIMEOUT)
    c.close()
    failures = []
    if result.get("server_got") != hashlib.sha256(up).hexdigest():
        failures.append("upload sha256 differs")
    want = hashlib.sha256(b"200 news\r\n" + down).hexdigest()
    if hashlib.sha256(data).hexdigest() != want:
        failures.append("download: got %d bytes of %d (%s)" % (len(data), len(down) + 10, how))
    else:
        print("nntp ok down %d up %d sha256 %s" % (len(down), len(up), want))
    return failures


def cmd_closes(proxy_port):
    srv = listener(119)
    failures = []

    def accept():
        s, _ = srv.accept()
        s.settimeout(TIMEOUT)
        return s

    # The client closes gracefully: the server reads what it sent, then the end.
    c = connect(proxy_port)
    s = accept()
    c.sendall(b"QUIT\r\n")
    c.close()
    data, how = read_to_end(s)
    s.close()
    if data != b"QUIT\r\n" or how != "eof":
        failures.append("client graceful: server got %r (%s)" % (data, how))

    # The client aborts: the server sees its connection end.
    c = connect(proxy_port)
    s = accept()
    c.sendall(b"x")
    time.sleep(0.2)
    abort(c)
    data, how = read_to_end(s)
    s.close()
    if not data.startswith(b"x") and data != b"":
        failures.append("client abort: server got %r" % data)

    # The server closes gracefully after its last line: the client gets it all.
    c = connect(proxy_port)
    s = accept()
    s.sendall(b"205 bye\r\n")
    s.close()
    data, how = read_to_end(c)
    c.close()
    if data != b"205 bye\r\n" or how != "eof":
        failures.append("server graceful: client got %r (%s)" % (data, how))

    # The server aborts: the client's connection ends.
    c = connect(proxy_port)
    s = accept()
    time.sleep(0.2)
    abort(s)
    data, how = read_to_end(c)
    c.close()
    if data:
        failures.append("server abort: client got %r" % data)
    if not failures:
        print("closes ok")
    return failures


def cmd_idle(proxy_port):
    srv = listener(119)
    c = connect(proxy_port)
    s, _ = srv.accept()
    s.settimeout(TIMEOUT)
    start = time.monotonic()
    data, how = read_to_end(c)  # nothing is sent: only the sweep ends this
    waited = time.monotonic() - start
    c.close()
    rest, how2 = read_to_end(s)
    s.close()
    failures = []
    if data or how != "eof":
        failures.append("idle client got %r (%s)" % (data, how))
    if rest:
        failures.append("server got %r" % rest)
    if not failures:
        print("idle ok after %.1f s" % waited)
    return failures


def cmd_outside(host, proxy_port):
    """Run from outside the LAN: the proxy must end the connection unserved."""
    try:
        c = connect(proxy_port, host)
    except ConnectionResetError:
        # The reset can beat a loaded client out of its own connect call.
        print("outside refused (reset during connect)")
        return []
    try:
        c.sendall(b"GROUP x\r\n")
    except OSError:
        pass
    data, how = read_to_end(c)
    c.close()
    if data:
        return ["outside client got %r" % data]
    print("outside refused (%s)" % how)
    return []


def cmd_abortdown(proxy_port):
    """The client resets mid-download: the server's connection must end too."""
    srv = listener(119)
    c = connect(proxy_port)
    s, _ = srv.accept()
    s.settimeout(TIMEOUT)
    ended = {}

    def pump():
        block = b"x" * 65536
        try:
            while True:
                s.sendall(block)
        except OSError as e:
            ended["how"] = type(e).__name__

    t = threading.Thread(target=pump, daemon=True)
    t.start()
    got = 0
    while got < 200000:
        d = c.recv(65536)
        if not d:
            break
        got += len(d)
    abort(c)
    t.join(TIMEOUT)
    s.close()
    if "how" not in ended:
        return ["the server kept sending after the client was gone"]
    print("abortdown ok (%s after %d bytes read)" % (ended["how"], got))
    return []


def cmd_unserved(proxy_port, seconds):
    """A client whose relay cannot reach the server: it is closed unserved."""
    srv = listener(119)
    srv.settimeout(float(seconds))
    c = connect(proxy_port)
    c.sendall(b"LIST\r\n")
    data, how = read_to_end(c)
    c.close()
    reached = 0
    try:
        s, _ = srv.accept()
        reached = 1
        s.close()
    except socket.timeout:
        pass
    if data or reached:
        return ["client got %r, server reached %d times" % (data, reached)]
    print("unserved ok (%s)" % how)
    return []


def cmd_peer(host, proxy_port):
    """Prints the address the server sees the relayed connection come from."""
    srv = listener(119)
    c = connect(proxy_port, host)
    s, addr = srv.accept()
    c.close()
    s.close()
    print("peer %s" % addr[0])
    return []


def cmd_count(seconds):
    """Counts connections reaching the NNTP port while the test runs."""
    srv = listener(119)
    srv.settimeout(float(seconds))
    n = 0
    end = time.monotonic() + float(seconds)
    while time.monotonic() < end:
        try:
            s, _ = srv.accept()
            n += 1
            s.close()
        except socket.timeout:
            break
    print("connections %d" % n)
    return []


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    fn = {"smtp": cmd_smtp, "nntp": cmd_nntp, "closes": cmd_closes, "idle": cmd_idle,
          "outside": cmd_outside, "count": cmd_count, "abortdown": cmd_abortdown,
          "unserved": cmd_unserved, "peer": cmd_peer}[cmd]
    if cmd in ("smtp",):
        failures = fn(int(args[0]), int(args[1]), args[2] if len(args) > 2 else "")
    elif cmd in ("outside", "peer"):
        failures = fn(args[0], int(args[1]))
    elif cmd == "count":
        failures = fn(args[0])
    else:
        failures = fn(int(args[0]), *args[1:])
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
