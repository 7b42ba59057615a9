"""A POP3 client for the relay interop tests: logs in through the relay
(plain or TLS), retrieves every message and compares it byte for byte with
the files given. Exits 0 when everything matched."""
import poplib
import ssl
import sys


def main():
    port, secure, user, password = int(sys.argv[1]), sys.argv[2] == "tls", sys.argv[3], sys.argv[4]
    files = sys.argv[5:]
    if secure:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        box = poplib.POP3_SSL("127.0.0.1", port, context=ctx, timeout=20)
    else:
        box = poplib.POP3("127.0.0.1", port, timeout=20)
    box.user(user)
    box.pass_(password)
    count, _ = box.stat()
    ok = count == len(files)
    if not ok:
        print("expected %d messages, the server has %d" % (len(files), count))
    for i, name in enumerate(files, 1):
        want = open(name, "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        _, lines, _ = box.retr(i)
        got = b"\r\n".join(lines) + b"\r\n"
        if got != want:
            ok = False
            print("message %d differs: %d bytes, expected %d" % (i, len(got), len(want)))
    box.quit()
    print(("pop3s" if secure else "pop3") + (" ok" if ok else " FAILED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
