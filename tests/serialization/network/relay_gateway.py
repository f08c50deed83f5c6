#!/usr/bin/python3
"""A relay-gateway stand-in on an ephemeral port of 127.0.0.1, plain or
TLS-wrapped. It prints "PORT <n>" first. For each connection it reads the
tunnel request (up to its blank line), prints "REQUEST <hex>", answers with
the scripted reply and then either echoes what comes (--echo), relays to
127.0.0.1:<--relay-to>, or holds the connection until the peer ends it.

--echo-only skips the request and reply: a plain echo peer over TLS.
--silent never answers. --byte-by-byte sends the reply one byte per write.
--read N takes exactly N bytes as the request (or what came within a
second), for a probe whose request has no blank line of its own.
--detect serves route detection as well: a relay probe ("DETECT RELAY ")
gets the reply and no relay, a GET or POST request (route detection's
check through a proxy) gets "HTTP/1.0 200 OK" and the body "OK".
--quiet prints nothing after the PORT line.
"""
import argparse
import os
import select
import socket
import ssl
import sys
import threading
import time


QUIET = False


def out(line):
    if QUIET:
        return
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def pump(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def read_request(conn):
    got = b""
    while b"\r\n\r\n" not in got and len(got) < 4096:
        data = conn.recv(1)
        if not data:
            break
        got += data
    return got


def read_exactly(conn, n):
    got = b""
    conn.settimeout(1.0)
    try:
        while len(got) < n:
            data = conn.recv(n - len(got))
            if not data:
                break
            got += data
    except (socket.timeout, OSError):
        pass
    conn.settimeout(None)
    return got


def serve(conn, args):
    try:
        if not args.echo_only:
            request = read_exactly(conn, args.read) if args.read else read_request(conn)
            out("REQUEST " + request.hex())
            if args.silent:
                while conn.recv(4096):
                    pass
                return
            reply = args.reply.encode("latin-1").decode("unicode_escape").encode("latin-1")
            if args.detect and request.startswith((b"GET ", b"POST ")):
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK")
                return
            if args.detect and request.startswith(b"DETECT RELAY "):
                conn.sendall(reply)
                return
            if args.byte_by_byte:
                for i in range(len(reply)):
                    conn.sendall(reply[i:i + 1])
                    time.sleep(0.01)
            else:
                conn.sendall(reply)
        if args.relay_to:
            target = socket.create_connection(("127.0.0.1", args.relay_to))
            threading.Thread(target=pump, args=(target, conn), daemon=True).start()
            pump(conn, target)
            return
        while True:
            data = conn.recv(65536)
            if not data:
                break
            if args.echo or args.echo_only:
                conn.sendall(data)
    except (OSError, ssl.SSLError) as error:
        out("ERROR " + str(error).replace("\n", " "))
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--reply", default="OK\\r\\n\\r\\n")
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--echo-only", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--byte-by-byte", action="store_true")
    parser.add_argument("--relay-to", type=int, default=0)
    parser.add_argument("--read", type=int, default=0)
    parser.add_argument("--detect", action="store_true")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        context.sni_callback = lambda sock, name, ctx: out("SNI %s" % name)
    out("PORT %d" % listener.getsockname()[1])
    global QUIET
    QUIET = args.quiet

    # Ends with its parent: standard input closes when the test goes.
    def watch_parent():
        sys.stdin.read()
        os._exit(0)
    threading.Thread(target=watch_parent, daemon=True).start()

    while True:
        conn, _ = listener.accept()
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError) as error:
                out("HANDSHAKE " + str(error).replace("\n", " "))
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    main()
