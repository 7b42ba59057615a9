"""Scripted origins and browsers for the HTTP proxy's and the tunnel's
end-to-end tests.

Each command plays an origin server on 127.0.0.1 and a browser that goes
through the proxy port given; it prints what it found and exits 0 when
everything matched. Every wait is bounded.
"""
import hashlib
import os
import socket
import sys
import threading
import time

TIMEOUT = 20.0
ORIGIN = 18081
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    s.settimeout(TIMEOUT)
    return s


def connect(port):
    c = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    c.settimeout(TIMEOUT)
    return c


def read_head(sock, buf=b""):
    """(head, rest) once an empty line arrived; head None when the peer closed first."""
    while b"\r\n\r\n" not in buf:
        try:
            d = sock.recv(65536)
        except (socket.timeout, ConnectionResetError):
            d = b""
        if not d:
            return None, buf
        buf += d
    at = buf.index(b"\r\n\r\n") + 4
    return buf[:at], buf[at:]


def each_request(conn):
    """The heads of the requests on conn, one at a time, until the peer closes."""
    buf = b""
    while True:
        head, buf = read_head(conn, buf)
        if head is None:
            return
        yield head


def read_n(sock, n, buf=b""):
    while len(buf) < n:
        d = sock.recv(min(1 << 20, n - len(buf)))
        if not d:
            break
        buf += d
    return buf[:n], buf[n:]


def read_to_end(sock):
    out = bytearray()
    try:
        while True:
            d = sock.recv(65536)
            if not d:
                return bytes(out), "eof"
            out += d
    except ConnectionResetError:
        return bytes(out), "reset"
    except socket.timeout:
        return bytes(out), "timeout"


def header(head, name):
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == name.lower():
            return v.strip()
    return None


def read_response(sock, buf=b"", head_request=False):
    """(status line, head, body, rest); body framed by length, chunks (raw) or close."""
    head, buf = read_head(sock, buf)
    if head is None:
        return None, None, buf, b""
    status = head.split(b"\r\n")[0]
    code = int(status.split()[1])
    if head_request or code in (204, 304) or 100 <= code < 200:
        return status, head, b"", buf
    if (header(head, b"transfer-encoding") or b"").lower() == b"chunked":
        raw = b""
        while True:
            while b"\r\n" not in buf:
                d = sock.recv(65536)
                if not d:
                    return status, head, raw + buf, b""
                buf += d
            line, _, buf = buf.partition(b"\r\n")
            size = int(line.split(b";")[0], 16)
            raw += line + b"\r\n"
            if size == 0:
                trailers, buf = read_head(sock, b"\r\n" + buf)
                return status, head, raw + (trailers or b"")[2:], buf
            chunk, buf = read_n(sock, size + 2, buf)
            raw += chunk
    length = header(head, b"content-length")
    if length is not None:
        body, buf = read_n(sock, int(length), buf)
        return status, head, body, buf
    body, _ = read_to_end(sock)
    return status, head, buf + body, b""


def dechunk(raw):
    out, i = b"", 0
    while True:
        j = raw.index(b"\r\n", i)
        size = int(raw[i:j].split(b";")[0], 16)
        if size == 0:
            return out
        out += raw[j + 2:j + 2 + size]
        i = j + 2 + size + 2


class Origin:
    """An origin that serves each accepted connection with handler(conn, index)."""

    def __init__(self, handler, port=ORIGIN, wait=TIMEOUT):
        self.sock = listener(port)
        self.sock.settimeout(wait)  # for the next connection
        self.handler = handler
        self.accepted = 0
        self.errors = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        threads = []
        try:
            while True:
                conn, _ = self.sock.accept()
                conn.settimeout(TIMEOUT)
                self.accepted += 1
                t = threading.Thread(target=self.serve, args=(conn, self.accepted), daemon=True)
                t.start()
                threads.append(t)
        except (socket.timeout, OSError):
            pass

    def serve(self, conn, index):
        try:
            self.handler(conn, index)
        except Exception as e:  # reported by the browser side
            self.errors.append(repr(e))
        finally:
            conn.close()

    def close(self):
        self.sock.close()


def url(path, port=ORIGIN):
    return b"http://127.0.0.1:%d%s" % (port, path)


def get(path, extra=b"", method=b"GET", port=ORIGIN):
    return method + b" " + url(path, port) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + b"\r\n"


# Commands ---------------------------------------------------------------


def cmd_chunked(proxy):
    """Chunks split over sends are relayed unchanged; keep-alive reuses the origin connection."""
    chunks = [b"5\r\nhello\r\n", b"1A;ext=1\r\n" + b"a" * 26 + b"\r\n", b"0\r\nX-Trailer: t\r\n\r\n"]
    wire = b"".join(chunks)

    def serve(conn, index):
        buf = b""
        for _ in range(3):
            head, buf = read_head(conn, buf)
            if head is None:
                return
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            for piece in (wire[:3], wire[3:17], wire[17:40], wire[40:]):
                time.sleep(0.05)
                conn.sendall(piece)

    o = Origin(serve)
    c = connect(proxy)
    rest = b""
    for n in range(3):
        c.sendall(get(b"/c%d" % n))
        status, head, raw, rest = read_response(c, rest)
        check(status == b"HTTP/1.1 200 OK", "chunked status %r" % status)
        check(raw == wire, "chunks relayed unchanged: %r" % raw)
    check(o.accepted == 1, "one origin connection for three requests (%d)" % o.accepted)
    c.close()
    o.close()
    print("chunked ok")


def cmd_untilclose(proxy, mb):
    """A body without length or chunks runs until the origin closes; the browser connection closes too."""
    body = os.urandom(int(mb) << 20)

    def serve(conn, index):
        read_head(conn)
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        for i in range(0, len(body), 100000):
            conn.sendall(body[i:i + 100000])

    o = Origin(serve)
    c = connect(proxy)
    c.sendall(get(b"/close"))
    head, rest = read_head(c)
    data, how = read_to_end(c)
    check(head is not None and head.startswith(b"HTTP/1.1 200"), "until-close status %r" % head)
    check(hashlib.sha256(rest + data).digest() == hashlib.sha256(body).digest(),
          "until-close body %d of %d bytes" % (len(rest + data), len(body)))
    check(how == "eof", "browser connection closed after the body (%s)" % how)
    o.close()
    print("untilclose ok")


def cmd_pipeline(proxy):
    """Three requests in one send: each reaches the origin only after the response before it."""
    order = []

    def serve(conn, index):
        buf = b""
        for n in range(3):
            head, buf = read_head(conn, buf)
            if head is None:
                return
            order.append(("req", head.split(b" ")[1], len(buf)))
            time.sleep(0.1)
            body = b"body-%d" % n
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)

    o = Origin(serve)
    c = connect(proxy)
    c.sendall(get(b"/p0") + get(b"/p1") + get(b"/p2"))
    rest = b""
    for n in range(3):
        status, head, body, rest = read_response(c, rest)
        check(body == b"body-%d" % n, "pipelined response %d: %r" % (n, body))
    check([r[1] for r in order] == [b"/p0", b"/p1", b"/p2"], "origin saw %r" % order)
    check(all(r[2] == 0 for r in order), "no request reached the origin before its turn: %r" % order)
    check(o.accepted == 1, "one origin connection (%d)" % o.accepted)
    c.close()
    o.close()
    print("pipeline ok")


def cmd_pipeline_many(proxy):
    """More pipelined requests than the receive buffer holds: all are served, in order."""
    count = 40
    pad = b"X-Pad: " + b"p" * 600 + b"\r\n"

    def serve(conn, index):
        buf = b""
        for n in range(count):
            head, buf = read_head(conn, buf)
            if head is None:
                return
            if n == 0:
                time.sleep(0.3)  # the browser's requests pile up meanwhile
            body = head.split(b" ")[1]
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)

    o = Origin(serve)
    c = connect(proxy)
    c.sendall(b"".join(get(b"/m%d" % n, pad) for n in range(count)))
    rest = b""
    for n in range(count):
        status, head, body, rest = read_response(c, rest)
        if body != b"/m%d" % n:
            check(False, "pipelined response %d: %r" % (n, body))
            break
    c.close()
    o.close()
    print("pipeline_many ok")


def cmd_limits(proxy):
    """A request header near the buffer's size is rebuilt whole; a response header over the limit gets 500 58701;
    a browser that asks for close gets its response, then the close."""
    seen = []

    def serve(conn, index):
        buf = b""
        while True:
            head, buf = read_head(conn, buf)
            if head is None:
                return
            seen.append(head)
            if b"/hugeresponse" in head:
                conn.sendall(b"HTTP/1.1 200 OK\r\n" + b"X-Big: " + b"b" * 12000 + b"\r\n\r\n")
                time.sleep(0.5)
                return
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    o = Origin(serve)
    pad = b"X-Long: " + b"l" * 9850 + b"\r\n"
    c = connect(proxy)
    c.sendall(get(b"/bighead", pad))
    status, _, body, _ = read_response(c)
    check(status == b"HTTP/1.1 200 OK" and body == b"ok", "big request header: %r" % status)
    check(len(seen) == 1 and pad in seen[0], "the long header line reached the origin whole")
    c.close()
    data = exchange(proxy, get(b"/hugeresponse"))
    check(data.startswith(b"HTTP/1.1 500 Internal Server Error\r\n"), "huge response header: %r" % data[:60])
    check(data.endswith(b"<p>Could not process server response due to memory allocation Failure.</p></body></html>"),
          "huge response header text")
    c = connect(proxy)
    c.sendall(get(b"/close", b"Connection: close\r\n"))
    data, how = read_to_end(c)
    check(data.startswith(b"HTTP/1.1 200 OK") and data.endswith(b"ok") and how == "eof",
          "close asked by the browser: %r %s" % (data[-40:], how))
    o.close()
    print("limits ok")


def cmd_continue(proxy):
    """A 100 Continue and the final response in one send both reach the browser."""
    def serve(conn, index):
        head, buf = read_head(conn)
        body, _ = read_n(conn, int(header(head, b"content-length")), buf)
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: %d\r\n\r\n" % len(body)
                     + body)

    o = Origin(serve)
    c = connect(proxy)
    payload = b"x" * 5000
    c.sendall(get(b"/up", b"Content-Length: %d\r\nExpect: 100-continue\r\n" % len(payload), b"POST") + payload)
    s1, _, _, rest = read_response(c)
    s2, _, body, rest = read_response(c, rest)
    check(s1 == b"HTTP/1.1 100 Continue", "interim %r" % s1)
    check(s2 == b"HTTP/1.1 201 Created" and body == payload, "final %r %d" % (s2, len(body or b"")))
    c.close()
    o.close()
    print("continue ok")


def cmd_excess(proxy):
    """An origin that sends more than its Content-Length: the excess never reaches the next response."""
    def serve(conn, index):
        for head in each_request(conn):
            if b"/first" in head:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL")
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond")

    o = Origin(serve)
    c = connect(proxy)
    c.sendall(get(b"/first"))
    _, _, body1, rest = read_response(c)
    c.sendall(get(b"/second"))
    _, _, body2, rest = read_response(c, rest)
    check(body1 == b"hello", "first body %r" % body1)
    check(body2 == b"second", "second body %r (not the excess)" % body2)
    c.close()
    o.close()
    print("excess ok")


def cmd_slowbrowser(proxy, mb):
    """A large body by length to a browser that waits: the proxy stops reading
    the origin until the browser takes what it holds, and every byte arrives in
    order; a body followed by bytes past its length still loses only those."""
    body = os.urandom(int(mb) << 20)
    tail = os.urandom(3 << 20)
    mixed = os.urandom(6 << 20)
    sent = [0]

    def serve(conn, index):
        for head in each_request(conn):
            if b"/mixed" in head:
                # Small sends between large ones: blocks and larger reads take turns.
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(mixed))
                at = 0
                while at < len(mixed):
                    step = 3000 if (at // 3000) % 2 == 0 else 150000
                    conn.sendall(mixed[at:at + step])
                    at += step
                    time.sleep(0.003)
            elif b"/large" in head:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
                for i in range(0, len(body), 65536):
                    conn.sendall(body[i:i + 65536])
                    sent[0] = i + 65536
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(tail) + tail +
                             b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL")

    # The large bodies take long on a slow build: the next connection may come late.
    o = Origin(serve, wait=6 * TIMEOUT)
    c = connect(proxy)
    c.sendall(get(b"/large"))
    # The browser reads nothing until the origin's sends stop moving.
    last, still = -1, 0
    deadline = time.time() + TIMEOUT
    while still < 5 and time.time() < deadline and sent[0] < len(body):
        time.sleep(0.1)
        still = still + 1 if sent[0] == last else 0
        last = sent[0]
    check(sent[0] < len(body), "the origin could send all %d bytes to a browser that read nothing" % len(body))
    status, head, data, rest = read_response(c)
    check(status == b"HTTP/1.1 200 OK", "large status %r" % status)
    check(hashlib.sha256(data).digest() == hashlib.sha256(body).digest(),
          "large body %d of %d bytes, in order" % (len(data), len(body)))
    # A browser that takes a little at a time.
    c.sendall(get(b"/mixed"))
    head, rest = read_head(c, rest)
    data = rest
    length = int(header(head, b"content-length") or 0) if head else 0
    while len(data) < length:
        d = c.recv(min(32768, length - len(data)))
        if not d:
            break
        data += d
        time.sleep(0.001)
    rest = data[length:]
    check(hashlib.sha256(data[:length]).digest() == hashlib.sha256(mixed).digest(),
          "mixed body %d of %d bytes, in order" % (len(data), len(mixed)))
    c.sendall(get(b"/tail"))
    status, head, data, rest = read_response(c, rest)
    check(hashlib.sha256(data).digest() == hashlib.sha256(tail).digest(),
          "body before the excess %d of %d bytes" % (len(data), len(tail)))
    c.sendall(get(b"/after"))
    status, head, data, rest = read_response(c, rest)
    check(data == tail, "the next request's own response, not the excess (%d bytes)" % len(data))
    check(o.accepted == 2, "a new origin connection after the excess (%d)" % o.accepted)
    c.close()
    o.close()
    print("slowbrowser ok")


def cmd_badchunk(proxy):
    """A malformed chunk ends the browser connection without a final chunk."""
    def serve(conn, index):
        read_head(conn)
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
        time.sleep(0.2)
        conn.sendall(b"zz\r\nnonsense\r\n0\r\n\r\n")
        time.sleep(1)

    o = Origin(serve)
    c = connect(proxy)
    c.sendall(get(b"/bad"))
    head, rest = read_head(c)
    data, how = read_to_end(c)
    got = rest + data
    check(head is not None and head.startswith(b"HTTP/1.1 200"), "badchunk head %r" % head)
    check(got == b"5\r\nhello\r\n", "only the good chunk, no end chunk: %r (%s)" % (got, how))
    o.close()
    print("badchunk ok")


def cmd_upload(proxy, mb):
    """A POST body of several MB reaches the origin byte-exact; a request after it in the same send is the next request."""
    payload = os.urandom(int(mb) << 20)

    def serve(conn, index):
        buf = b""
        while True:
            head, buf = read_head(conn, buf)
            if head is None:
                return
            n = int(header(head, b"content-length") or 0)
            body, buf = read_n(conn, n, buf)
            digest = hashlib.sha256(body).hexdigest().encode() if n else b"none"
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(digest) + digest)

    o = Origin(serve)
    c = connect(proxy)
    c.sendall(get(b"/post", b"Content-Length: %d\r\n" % len(payload), b"POST") + payload + get(b"/after"))
    _, _, d1, rest = read_response(c)
    _, _, d2, rest = read_response(c, rest)
    check(d1 == hashlib.sha256(payload).hexdigest().encode(), "upload digest %r" % d1)
    check(d2 == b"none", "the request after the body is its own request: %r" % d2)
    c.close()
    o.close()
    print("upload ok")


def cmd_headless_origin_close(proxy):
    """A header ended only by the origin's close is still relayed."""
    def serve(conn, index):
        read_head(conn)
        conn.sendall(b"HTTP/1.1 204 No Content\r\nX-A: 1\r\n")

    o = Origin(serve)
    c = connect(proxy)
    c.sendall(get(b"/x"))
    status, head, _, _ = read_response(c)
    check(status == b"HTTP/1.1 204 No Content", "header ended by the close: %r" % head)
    # The browser was told the connection stays: its next request is served
    # over a new origin connection.
    c.sendall(get(b"/y"))
    status, head, _, _ = read_response(c)
    check(status == b"HTTP/1.1 204 No Content", "next request after the origin closed: %r" % head)
    check(o.accepted == 2, "a new origin connection (%d)" % o.accepted)
    c.close()
    o.close()
    print("closeheader ok")


def exchange(port, raw, split=False):
    c = connect(port)
    if split:
        for i in range(0, len(raw), 7):
            c.sendall(raw[i:i + 7])
            time.sleep(0.01)
    else:
        c.sendall(raw)
    data, how = read_to_end(c)
    c.close()
    return data


def page_text(text_id):
    texts = {
        58700: b"<p></p></body></html>",
        58800: b"<p>Client request does not contain a method.</p></body></html>",
        58801: b"<p>Client request contains an invalid method.</p></body></html>",
        58803: b"<p>Client request does not contain a protocol and/or host name</p></body></html>",
        58805: b"<p>The server refused the connection. It may be busy.</p></body></html>",
        58806: b"<p>A connection with the server could not be established.</p></body></html>",
        58810: b"<p>Could not process client request due to request header parsing error.</p></body></html>",
        58811: b"<p>Client request contains an unsupported HTTP version</p></body></html>",
    }
    return texts[text_id]


def expect_page(data, status, text_id, what, head=False):
    line = b"HTTP/1.1 " + status + b"\r\n"
    check(data.startswith(line), "%s: status %r" % (what, data[:60]))
    check(b"Proxy-Connection: close\r\nConnection: close\r\n" in data, "%s: close headers" % what)
    if head:
        check(data.endswith(b"Connection: close\r\n\r\n"), "%s: no body for HEAD %r" % (what, data))
        return
    check(data.endswith(page_text(text_id)), "%s: explanation %r" % (what, data[-100:]))
    h, _, body = data.partition(b"\r\n\r\n")
    check(header(h, b"content-length") == str(len(body)).encode(), "%s: length of the page" % what)


def cmd_badrequests(proxy):
    """Requests the proxy refuses get their page; an unknown method gets no page at all."""
    data = exchange(proxy, b"BREW http://127.0.0.1/ HTTP/1.1\r\n\r\n")
    check(data == b"", "unknown method: closed without a page %r" % data[:60])
    data = exchange(proxy, b"GET http://127.0.0.1:%d/ HTTP/1.0\r\n\r\n" % ORIGIN)
    expect_page(data, b"505 HTTP Version Not Supported", 58811, "HTTP/1.0")
    data = exchange(proxy, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    expect_page(data, b"400 Bad Request", 58803, "no scheme or host")
    data = exchange(proxy, get(b"/", b"", b"TRACE"))
    expect_page(data, b"501 Not Implemented", 58700, "TRACE")
    data = exchange(proxy, get(b"/", b"", b"POST"))
    expect_page(data, b"411 Length Required", 58700, "POST without a length")
    data = exchange(proxy, get(b"/", b"", b"GET", 1))
    expect_page(data, b"404 Not Found", 58805, "refused port")
    data = exchange(proxy, get(b"/", b"", b"HEAD", 1))
    expect_page(data, b"404 Not Found", 58805, "refused port, HEAD", head=True)
    data = exchange(proxy, b"\r\n\r\n" + get(b"/", b"", b"GET", 1), split=True)
    expect_page(data, b"404 Not Found", 58805, "leading empty lines, head over several reads")
    data = exchange(proxy, b"GET http://no-such-host.invalid/ HTTP/1.1\r\nHost: no-such-host.invalid\r\n\r\n")
    expect_page(data, b"404 Not Found", 58806, "host that does not resolve")
    print("badrequests ok")


def cmd_overlong(proxy):
    """A head that fills the buffer without its end gets 400 at once; the next browser is served."""
    def serve(conn, index):
        head, _ = read_head(conn)
        if head is not None:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    o = Origin(serve)
    for method, head_only in ((b"GET", False), (b"HEAD", True)):
        start = method + b" " + url(b"/long") + b" HTTP/1.1\r\nX-Long: "
        c = connect(proxy)
        # No close from this side: the answer must come without it.
        c.sendall(start + b"a" * (10001 - len(start)))
        data, how = read_to_end(c)
        c.close()
        expect_page(data, b"400 Bad Request", 58810, "%s head of 10001 bytes" % method.decode(), head=head_only)
        check(how != "timeout", "closed after the page (%s)" % how)
    c = connect(proxy)
    c.sendall(get(b"/next"))
    status, _, body, _ = read_response(c)
    c.close()
    check(status == b"HTTP/1.1 200 OK" and body == b"ok", "the next browser is served: %r" % status)
    check(o.accepted == 1, "only the next browser reached the origin (%d)" % o.accepted)
    o.close()
    print("overlong ok")


def cmd_unreadlines(proxy):
    """Header lines the proxy reads no field in, where a server may read one: 400, and nothing reaches the origin;
    the same requests written correctly pass."""
    received = []

    def serve(conn, index):
        buf = b""
        while True:
            head, buf = read_head(conn, buf)
            if head is None:
                if buf:
                    received.append(buf)
                return
            n = int(header(head, b"content-length") or 0)
            body, buf = read_n(conn, n, buf)
            received.append(head + body)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    o = Origin(serve)
    smuggled = get(b"/next")
    cases = [
        # (what, the refused form, the correct form)
        ("blank before the colon of Transfer-Encoding",
         get(b"/te", b"Transfer-Encoding : chunked\r\nContent-Length: 3\r\n", b"POST") + b"0\r\n\r\n" + smuggled,
         get(b"/te", b"Content-Length: 3\r\n", b"POST") + b"abc"),
        ("blank before the colon of Content-Length",
         get(b"/cl", b"Content-Length : 3\r\n") + b"abc",
         get(b"/cl", b"Content-Length: 3\r\n", b"POST") + b"abc"),
        ("tab before the colon",
         get(b"/tab", b"Content-Length\t: 3\r\n", b"POST") + b"abc",
         get(b"/tab", b"X-Note: a\tb\r\n")),
        ("a folded line after a field",
         get(b"/fold", b"X-Note: one\r\n Content-Length: 3\r\n", b"POST") + b"abc",
         get(b"/fold", b"X-Note: one Content-Length is not a field here\r\n")),
        ("a tab-folded line",
         get(b"/tabfold", b"X-Note: one\r\n\ttwo\r\n"),
         get(b"/tabfold", b"X-Note: one two\r\n")),
        ("a folded first header line",
         b"GET " + url(b"/first") + b" HTTP/1.1\r\n Host: 127.0.0.1\r\n\r\n",
         get(b"/first")),
    ]
    for what, refused, correct in cases:
        before = len(received)
        data = exchange(proxy, refused)
        expect_page(data, b"400 Bad Request", 58810, what)
        time.sleep(0.05)
        check(len(received) == before and o.accepted == 0, "%s: the origin got %r" % (what, received[before:]))
    head_case = exchange(proxy, get(b"/h", b"X-A : b\r\n", b"HEAD"))
    expect_page(head_case, b"400 Bad Request", 58810, "HEAD with a blank before the colon", head=True)
    check(not received, "nothing of the refused requests reached the origin: %r" % received)
    for what, refused, correct in cases:
        c = connect(proxy)
        c.sendall(correct)
        status, _, body, _ = read_response(c)
        c.close()
        check(status == b"HTTP/1.1 200 OK" and body == b"ok", "%s, written correctly: %r" % (what, status))
    check(len(received) == len(cases), "the correct requests reached the origin: %d" % len(received))
    check(all(b"/next" not in r for r in received), "no request was smuggled: %r" % received)
    o.close()
    print("unreadlines ok")


# Tunnel -------------------------------------------------------------------


def cmd_tunnel(proxy):
    """CONNECT heads of every shape; bytes after the head reach the server after the connect."""
    cases = [
        (b"CONNECT\r\n\r\n", b"400 Bad Request", 58800, "no blank"),
        (b"GET / HTTP/1.1\r\n\r\n", b"400 Bad Request", 58801, "GET on the tunnel port"),
        (b"connect 127.0.0.1:%d HTTP/1.1\r\n\r\n" % ORIGIN, b"400 Bad Request", 58801, "lower-case connect"),
        (b"CONNECT hostonly HTTP/1.1\r\n\r\n", b"400 Bad Request", 58803, "no colon"),
        (b"CONNECT host:abc HTTP/1.1\r\n\r\n", b"400 Bad Request", 58803, "port not a number"),
        (b"CONNECT host: HTTP/1.1\r\n\r\n", b"400 Bad Request", 58803, "empty port"),
        (b"CONNECT host:0 HTTP/1.1\r\n\r\n", b"400 Bad Request", 58803, "port 0"),
        (b"CONNECT host:70000 HTTP/1.1\r\n\r\n", b"400 Bad Request", 58803, "port above 65535"),
        (b"CONNECT " + b"h" * 400 + b":443 HTTP/1.1\r\n\r\n", b"400 Bad Request", 58803, "host too long"),
        (b"CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n", b"404 Not Found", 58805, "refused port"),
        (b"CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost : x\r\n\r\n", b"400 Bad Request", 58810, "blank before a colon"),
        (b"CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: x\r\n\ty\r\n\r\n", b"400 Bad Request", 58810, "folded line"),
    ]
    for raw, status, text_id, what in cases:
        expect_page(exchange(proxy, raw), status, text_id, what)

    got = []

    def serve(conn, index):
        data = b""
        while len(data) < 11:
            d = conn.recv(100)
            if not d:
                break
            data += d
        got.append(data)
        conn.sendall(b"pong:" + data)

    o = Origin(serve)
    c = connect(proxy)
    head = b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: t\r\n\r\n" % ORIGIN
    c.sendall(head[:20])
    time.sleep(0.1)
    c.sendall(head[20:50])
    time.sleep(0.1)
    c.sendall(head[50:] + b"early")  # before the server connection is up
    time.sleep(0.1)
    c.sendall(b"-bytes")
    answer, rest = read_head(c)
    check(answer == b"HTTP/1.1 200 Connection established\r\nProxy-Connection: keep-alive\r\n\r\n",
          "tunnel answer %r" % answer)
    reply, _ = read_n(c, 16, rest)
    check(got == [b"early-bytes"], "server got only the tunnel bytes: %r" % got)
    check(reply == b"pong:early-bytes", "reply through the tunnel %r" % reply)
    c.close()
    o.close()
    print("tunnel ok")


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    fn = globals()["cmd_" + cmd]
    fn(*[int(a) for a in args])
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
