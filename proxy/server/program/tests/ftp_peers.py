"""FTP servers for the gateway's end-to-end tests, on 127.0.0.1.

  pyftpd PORT ROOT            a real FTP server (anonymous, read only) on ROOT
  scripted MODE PORT LOGFILE  one session of a server of our own, whose replies
                              come in pieces and in odd shapes; the commands it
                              got are written to LOGFILE, one a line

Every wait is bounded; a scripted server exits after its one session.
"""
import os
import socket
import sys
import time

TIMEOUT = 20.0


def pyftpd(port, root):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.filesystems import AbstractedFS
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    class SortedFS(AbstractedFS):
        # A fixed order, so a page can be compared whole.
        def listdir(self, path):
            return sorted(super().listdir(path))

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = SortedFS
    handler.use_gmt_times = True
    server = FTPServer(("127.0.0.1", port), handler)
    server.serve_forever(timeout=0.5)


class Session:
    def __init__(self, conn, log):
        self.conn = conn
        self.log = log
        self.pending = b""

    def send(self, data, pieces=1):
        """Sends data cut into pieces, each its own segment."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        step = max(1, (len(data) + pieces - 1) // pieces)
        for i in range(0, len(data), step):
            self.conn.sendall(data[i:i + step])
            if pieces > 1:
                time.sleep(0.02)

    def command(self):
        while b"\r\n" not in self.pending:
            d = self.conn.recv(4096)
            if not d:
                return None
            self.pending += d
        line, self.pending = self.pending.split(b"\r\n", 1)
        text = line.decode("latin-1")
        self.log.write(text + "\n")
        self.log.flush()
        return text


def data_listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    s.settimeout(TIMEOUT)
    return s


def pasv_reply(port, host="127,0,0,1"):
    return "227 Entering Passive Mode (%s,%d,%d).\r\n" % (host, port >> 8, port & 255)


LISTING = (
    "total 3\r\n"
    "-rw-r--r--   1 owner    group        1234 Mar 07 13:05 late file.txt\r\n"
    "lrwxrwxrwx   1 owner    group          12 Jan 01 00:30 abs -> /etc/target\r\n"
    "crw-rw-rw-   1 owner    group      1,   3 Jan 01  1999 null\r\n"
    "02-03-01  04:05PM       <DIR>          dosdir\r\n"
)

FILE_BYTES = bytes(range(256)) * 40


def scripted(mode, port, logfile):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(1)
    srv.settimeout(TIMEOUT)
    print("listening", flush=True)
    conn, _ = srv.accept()
    conn.settimeout(TIMEOUT)
    with open(logfile, "w") as log:
        s = Session(conn, log)
        if mode == "greeting230":
            s.send("230 Already logged in\r\n")
        else:
            s.send("220 Scripted server ready\r\n", pieces=4 if mode == "split" else 1)
        data = None
        while True:
            cmd = s.command()
            if cmd is None:
                break
            verb = cmd.split(" ", 1)[0].upper()
            if verb == "USER":
                if mode == "login530":
                    s.send("530 Login incorrect.\r\n")
                else:
                    s.send("331 Send password\r\n", pieces=3 if mode == "split" else 1)
            elif verb == "PASS":
                s.send("230-Welcome to <the> scripted & odd server\r\n  second line\r\n230 Logged in\r\n",
                       pieces=5 if mode == "split" else 1)
            elif verb == "TYPE":
                s.send("200 Type set\r\n")
            elif verb == "PASV":
                if mode == "badpasv":
                    s.send("227 Entering Passive Mode somewhere\r\n")
                    continue
                if mode == "nodata":
                    # A port nobody listens on.
                    gone = data_listener()
                    port = gone.getsockname()[1]
                    gone.close()
                    s.send(pasv_reply(port))
                    continue
                data = data_listener()
                # The split session names an address that is not the server's.
                s.send(pasv_reply(data.getsockname()[1], "10,9,8,7" if mode == "split" else "127,0,0,1"))
            elif verb in ("LIST", "RETR"):
                if data is None:
                    s.send("425 No data connection\r\n")
                    continue
                d, _ = data.accept()
                data.close()
                data = None
                if verb == "LIST":
                    body = LISTING.encode("latin-1")
                    # A line cut in the middle, and a line end cut between CR and LF.
                    second = body.index(b"\r\n", body.index(b"\r\n") + 2)
                    cuts = [0, 30, second + 1, len(body) - 10, len(body)]
                    for a, b in zip(cuts, cuts[1:]):
                        d.sendall(body[a:b])
                        time.sleep(0.05)
                else:
                    d.sendall(FILE_BYTES)
                d.close()
                # The preliminary and the final reply in one segment.
                s.send("150 Opening data connection\r\n226 Transfer complete\r\n")
            elif verb == "QUIT":
                s.send("221 Bye\r\n")
                break
            else:
                s.send("502 Not implemented\r\n")
    conn.close()
    srv.close()


def slowget(port, url):
    """GET through the gateway, read slowly through a small receive buffer;
    prints the status, the body's length and its sha256."""
    import hashlib
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    c.settimeout(TIMEOUT)
    c.connect(("127.0.0.1", port))
    c.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % url).encode())
    raw = bytearray()
    deadline = time.time() + 60
    while time.time() < deadline:
        d = c.recv(4096)
        if not d:
            break
        raw += d
        time.sleep(0.0005)
    head, _, body = bytes(raw).partition(b"\r\n\r\n")
    out = bytearray()
    complete = False
    while True:
        line, _, rest = body.partition(b"\r\n")
        size = int(line, 16)
        if size == 0:
            complete = rest == b"\r\n"
            break
        out += rest[:size]
        body = rest[size + 2:]
    print(head.split(b"\r\n")[0].decode(), len(out), hashlib.sha256(out).hexdigest(),
          "complete" if complete else "cut")


def main():
    if sys.argv[1] == "pyftpd":
        pyftpd(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "scripted":
        scripted(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif sys.argv[1] == "slowget":
        slowget(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "filebytes":
        sys.stdout.buffer.write(FILE_BYTES)


if __name__ == "__main__":
    main()
