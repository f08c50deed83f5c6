#!/usr/bin/python3
"""A tunnel-gateway stand-in for route detection on an ephemeral port of
127.0.0.1, plain HTTP or (with --cert and --key) HTTPS. It prints
"PORT <n>" first, then for every request it gets one line

  REQUEST <method> <path> <body length>

and answers any GET or POST with --status (200) and the body "OK".
"""
import argparse
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        out("REQUEST %s %s %d" % (self.command, self.path, len(body)))
        data = b"OK"
        self.send_response(ARGS.status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--status", type=int, default=200)
    ARGS = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    out("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
