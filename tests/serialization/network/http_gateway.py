#!/usr/bin/python3
"""An HTTP tunnel-gateway stand-in on an ephemeral port of 127.0.0.1. It
prints "PORT <n>" first, then one line per request it gets:

  REQUEST <number> <method> <path> <body as hex> <headers as JSON>

(the headers with "X-Request-Form": "absolute" for a proxy's form)

"/detect.cgi" (route detection's check) answers 200 "OK" to GET and POST.
"/connect.cgi" opens a tunnel and answers "OK <id>" (ids count from 4711,
or --connect-answer); "/transfer.cgi" takes the body's bytes after its
6-byte head for the tunnel named by the id and answers with what the
tunnel has for the client; "/close.cgi" ends the tunnel (a line "CLOSED
<id>"). A tunnel echoes (--echo), relays to the host:port of the connect
body on 127.0.0.1 (--relay), or swallows what it gets.

--fault KIND answers the transfer requests from number --fault-at on (the
first transfer request is 1) with: "404", "redirect" (302 to /elsewhere),
"cut" (a chunked body that ends mid-chunk), "oversize" (a body of 16 MiB
and one byte), "malformed" (a status line that is no HTTP status line),
"stall" (no answer for a minute), "hangup" (the request read whole, then
the connection closed without an answer) or "reset" (the same, closed with
a reset).
--connect-status sets the connect answer's status (a 404 comes with an
HTML page unless --connect-answer is given).
--connect-stall never answers the connect request. --quiet prints the
port only (for a reader that does not read on).
A request in a proxy's form (an absolute URL) is served as well: the
stand-in is then its own proxy, and its record shows the proxy headers.
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
COUNTER = [0]
NEXT_ID = [4711]
TUNNELS = {}
ARGS = None
TRANSFERS = [0]


def out(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Tunnel:
    def __init__(self, target):
        self.buffer = b""
        self.lock = threading.Lock()
        self.sock = None
        if ARGS.relay:
            host, _, port = target.rpartition(":")
            if host in ("127.0.0.1", "localhost"):
                self.sock = socket.create_connection(("127.0.0.1", int(port)))
                threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.buffer += data
        except OSError:
            pass

    def send(self, data):
        if not data:
            return
        if self.sock is not None:
            self.sock.sendall(data)
        elif ARGS.echo:
            with self.lock:
                self.buffer += data

    def take(self):
        with self.lock:
            data, self.buffer = self.buffer, b""
        return data

    def close(self):
        if self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record(b"")
        if self.service() == "/detect.cgi":
            return self.answer(200, b"OK")
        self.answer(404, b"")

    def record(self, body):
        with LOCK:
            COUNTER[0] += 1
            number = COUNTER[0]
        fields = dict(self.headers.items())
        fields["X-Request-Form"] = "absolute" if self.path.startswith("http://") else "origin"
        headers = json.dumps(fields, sort_keys=True)
        if ARGS.quiet:
            return
        out("REQUEST %d %s %s %s %s" % (number, self.command, self.service(), body.hex() or "-", headers))

    # The path of the request, in either form.
    def service(self):
        path = self.path.split("?")[0]
        if path.startswith("http://"):
            path = "/" + path[len("http://"):].partition("/")[2]
        return path

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        self.record(body)
        path = self.service()
        if path == "/detect.cgi":
            return self.answer(200, b"OK")
        if path == "/connect.cgi":
            return self.connect(body)
        if path in ("/transfer.cgi", "/close.cgi"):
            return self.transfer(path, body)
        self.answer(404, b"<html>no such service</html>")

    def connect(self, body):
        if ARGS.connect_stall:
            time.sleep(60)
            self.close_connection = True
            return
        target = body[1:].decode("latin-1")
        with LOCK:
            number = NEXT_ID[0]
            NEXT_ID[0] += 1
        try:
            TUNNELS[number] = Tunnel(target)
        except OSError as error:
            out("ERROR " + str(error))
            self.answer(200, b"ERROR")
            return
        status = ARGS.connect_status
        if ARGS.connect_answer is not None:
            text = ARGS.connect_answer.encode("latin-1").decode("unicode_escape").encode("latin-1")
        elif status != 200:
            text = b"<html><body>404 Not Found</body></html>"
        else:
            text = b"OK %d" % number
        self.answer(status, text)

    def transfer(self, path, body):
        number = int.from_bytes(body[1:5], "little") if len(body) >= 6 else -1
        tunnel = TUNNELS.get(number)
        if path == "/transfer.cgi":
            with LOCK:
                TRANSFERS[0] += 1
                count = TRANSFERS[0]
            if ARGS.fault and count >= ARGS.fault_at:
                return self.fault()
        if tunnel is None:
            self.answer(500, b"no such tunnel")
            return
        tunnel.send(body[6:])
        if path == "/close.cgi":
            tunnel.close()
            TUNNELS.pop(number, None)
            if not ARGS.quiet:
                out("CLOSED %d" % number)
            self.answer(200, b"")
            return
        if tunnel.sock is not None and not tunnel.buffer:
            # Gives the server a moment to answer what just went to it.
            time.sleep(0.002)
        self.answer(200, tunnel.take())

    def fault(self):
        kind = ARGS.fault
        if kind == "404":
            self.answer(404, b"<html>404</html>")
        elif kind == "redirect":
            self.answer(302, b"", [("Location", "/elsewhere")])
        elif kind == "cut":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"10\r\nabcd")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif kind == "oversize":
            size = 16 * 1024 * 1024 + 1
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"z" * 65536
            try:
                sent = 0
                while sent < size:
                    part = chunk[:min(len(chunk), size - sent)]
                    self.wfile.write(part)
                    sent += len(part)
            except OSError:
                pass
        elif kind == "malformed":
            self.wfile.write(b"HTTQ/1.1 2OO Fine\r\nContent-Length: 0\r\n\r\n")
            self.close_connection = True
        elif kind in ("hangup", "reset"):
            if kind == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
        elif kind == "stall":
            time.sleep(60)
            self.close_connection = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--relay", action="store_true")
    parser.add_argument("--connect-answer")
    parser.add_argument("--connect-status", type=int, default=200)
    parser.add_argument("--fault", default="")
    parser.add_argument("--fault-at", type=int, default=1)
    parser.add_argument("--connect-stall", action="store_true")
    parser.add_argument("--quiet", action="store_true")
    ARGS = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    out("PORT %d" % server.server_address[1])

    # Ends with its parent: standard input closes when the test goes.
    def watch_parent():
        sys.stdin.read()
        os._exit(0)
    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
