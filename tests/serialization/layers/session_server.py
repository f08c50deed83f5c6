#!/usr/bin/python3
"""A scripted session server for the handshake tests.

Listens on 127.0.0.1 (an ephemeral port, printed as the first line of
standard output), takes one connection (or --repeat n, one after the other) and plays the server's side of the
login handshake as the script says. The script is a JSON object:

  {"head": "certif" | "refuse" | "bad_der",
   "tag": "nocert", "code": "00007",   # for "refuse": the head's tag and body
   "steps": [ ... ]}

After "certif" the server reads the client key message and opens it with the
certificate's private key; every later message is an encrypted message (a
header block, then the body) under the session key, each direction's CBC
chain running on. Steps:

  {"send": "accept", "name": "..."}          {"send": "failed", "code": "00007"}
  {"send": "authok", "iv": hex, "options": "..."}
  {"send": "authgo", "iv": hex}
  {"send": "pwdreq", "challenge": hex, "salt": hex, "password": "..."}
  {"send": "body", "hex": hex}                a body as it is
  {"send": "raw", "hex": hex}                 bytes outside any message
  {"send": "header", "L": n, "bad_crc": bool} a header block alone
  {"send": "record", "hex": hex}              a data record (after authgo)
  {"expect": "empty"}   {"expect": "password"}   {"expect": "record"}
  {"expect": "close"}
  {"do": "hang_up"}     the server closes the connection and stops

When the steps are done the server reads until the client closes. Then it
writes its report, one "name value" line each, and a last line "end".

With --conference (and --server-id N) the server is the conference tests'
session-server stand-in, conference_server.py in tests/conference_access,
which says what it does; --standalone (no --cert and --key) makes it the
start command's stand-in with its own throwaway CA and server list.

With --relay n instead of --script the server brings stacks together and
carries their records between them; it takes n connections, tells them
apart by their hello and ends its report when every relay has ended:

  advisor_hello   the advisor logs in and gets a fresh session id; its
                  connection waits for a client of that session.
  client_hello_   the client's session id must name a waiting advisor; the
                  server asks the client for the advisor's password when the
                  advisor gave one and hands both the session's IV. Without
                  --children the client is joined with the advisor; every
                  record is opened with one side's key and sealed with the
                  other's.
  --children p    each client is instead joined with a connection of its own
                  to the listener on 127.0.0.1:p, whose server role the
                  server drives: the client's key is assigned to it. The
                  first connection is told to wait and gets the session key
                  of --password (the owner's registration), the server
                  checking the client itself; later ones check the client's
                  password against that policy, the server passing their
                  messages through. Both ends then hold the same key and
                  the server passes the bytes through as they are.
"""
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import warnings

warnings.filterwarnings("ignore")

from cryptography.hazmat.primitives import padding as sympad  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

TIMEOUT = 30.0


def crc16_usb(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


class Chain:
    """One direction's Blowfish-CBC chain: every message padded on its own,
    the next one chained from the last ciphertext block."""

    def __init__(self, key, iv):
        self.key = key
        self.iv = iv

    def encrypt(self, plain):
        padder = sympad.PKCS7(64).padder()
        data = padder.update(plain) + padder.finalize()
        enc = Cipher(algorithms.Blowfish(self.key), modes.CBC(self.iv)).encryptor()
        out = enc.update(data) + enc.finalize()
        self.iv = out[-8:]
        return out

    def decrypt(self, cipher):
        dec = Cipher(algorithms.Blowfish(self.key), modes.CBC(self.iv)).decryptor()
        data = dec.update(cipher) + dec.finalize()
        self.iv = cipher[-8:]
        unpadder = sympad.PKCS7(64).unpadder()
        return unpadder.update(data) + unpadder.finalize()


def u16(n):
    return struct.pack("<H", n)


def padded_length(n):
    return n // 8 * 8 + 8


def normalize(password):
    out = []
    for c in password:
        if "a" <= c <= "z":
            c = c.upper()
        if c in "1I":
            c = "L"
        elif c in "0Q":
            c = "O"
        out.append(c)
    return "".join(out)


def seal(chain, body, empty):
    """A record or message under chain: header block, then the body."""
    length = 0 if empty else padded_length(len(body))
    lb = struct.pack("<I", length)
    head = chain.encrypt(lb + u16(crc16_usb(lb)))
    return head + (chain.encrypt(body) if length else b"")


class Session:
    def __init__(self, conn, report):
        self.conn = conn
        self.report = report
        self.enc = self.dec = None
        self.data_enc = self.data_dec = None
        self.key = None
        self.password_key = None
        self.pending_password = None

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def header(self, length, chain, bad_crc=False):
        lb = struct.pack("<I", length)
        crc = crc16_usb(lb) ^ (0x5555 if bad_crc else 0)
        return chain.encrypt(lb + u16(crc))

    def message(self, body):
        return seal(self.enc, body, not body)

    def read_message(self, chain):
        block = self.recv_exact(8)
        head = chain.decrypt(block)
        length, check = struct.unpack("<IH", head)
        if check != crc16_usb(head[:4]):
            raise ValueError("bad header check")
        body = chain.decrypt(self.recv_exact(length)) if length else b""
        return length, body

    def key_message(self, private_key):
        n = struct.unpack("<H", self.recv_exact(2))[0]
        block = private_key.decrypt(self.recv_exact(n), padding.PKCS1v15())
        self.report.append(("rsa_length", str(n)))
        self.report.append(("key_block_length", str(len(block))))
        self.report.append(("session_pairs", block[:8].decode("latin-1")))
        self.report.append(("key_length_field", str(struct.unpack("<H", block[8:10])[0])))
        self.report.append(("iv_length_field", str(struct.unpack("<H", block[26:28])[0])))
        self.key = block[10:26]
        iv = block[28:36]
        self.report.append(("session_key", self.key.hex().upper()))
        self.report.append(("session_iv", iv.hex().upper()))
        self.enc = Chain(self.key, iv)
        self.dec = Chain(self.key, iv)

    def send(self, step):
        kind = step["send"]
        if kind == "accept":
            name = step["name"].encode()
            self.conn.sendall(self.message(b"accept" + u16(len(name)) + name))
        elif kind == "failed":
            self.conn.sendall(self.message(b"failed" + b"\0\0" + step.get("code", "").encode()))
        elif kind == "authok":
            iv = bytes.fromhex(step["iv"])
            options = step.get("options", "").encode()
            self.conn.sendall(self.message(b"authok" + u16(len(iv)) + iv + u16(len(options)) + options))
            self.enc.iv = iv[:8]
            self.dec.iv = iv[:8]
        elif kind == "authgo":
            iv = bytes.fromhex(step["iv"])
            self.conn.sendall(self.message(b"authgo" + u16(len(iv)) + iv))
            data_key = self.key
            if self.password_key is not None:
                data_key = bytes(a ^ b for a, b in zip(self.key, self.password_key))
            self.report.append(("data_key", data_key.hex().upper()))
            self.report.append(("data_iv", iv[:8].hex().upper()))
            self.data_enc = Chain(data_key, iv[:8])
            self.data_dec = Chain(data_key, iv[:8])
        elif kind == "pwdreq":
            challenge = bytes.fromhex(step["challenge"])
            salt = bytes.fromhex(step["salt"])
            self.pending_password = (step["password"], challenge, salt)
            self.conn.sendall(self.message(b"pwdreq" + u16(len(challenge)) + challenge + u16(len(salt)) + salt))
        elif kind == "body":
            self.conn.sendall(self.message(bytes.fromhex(step["hex"])))
        elif kind == "raw":
            self.conn.sendall(bytes.fromhex(step["hex"]))
        elif kind == "header":
            self.conn.sendall(self.header(step["L"], self.enc, step.get("bad_crc", False)))
        elif kind == "record":
            body = bytes.fromhex(step["hex"])
            self.conn.sendall(seal(self.data_enc, body, False))
        else:
            raise ValueError("unknown step " + kind)

    def expect(self, step):
        kind = step["expect"]
        if kind == "empty":
            length, body = self.read_message(self.dec)
            self.report.append(("empty_length", str(length)))
        elif kind == "password":
            length, body = self.read_message(self.dec)
            n = struct.unpack("<H", body[:2])[0]
            proof = body[2:2 + n]
            password, challenge, salt = self.pending_password
            derived = hashlib.pbkdf2_hmac("sha1", normalize(password).encode(), salt[:8], 100000, 16)
            expected = Chain(derived, salt[:8]).encrypt(challenge)
            self.report.append(("password_wire", str(8 + length)))
            self.report.append(("password_body", str(len(body))))
            self.report.append(("proof_length", str(n)))
            self.report.append(("proof_ok", "1" if proof == expected else "0"))
            self.report.append(("password_key", derived.hex().upper()))
            self.password_key = derived
        elif kind == "record":
            length, body = self.read_message(self.data_dec)
            self.report.append(("record", body.hex().upper()))
        elif kind == "close":
            self.wait_close()
        else:
            raise ValueError("unknown expectation " + kind)

    def wait_close(self):
        extra = 0
        while True:
            chunk = self.conn.recv(4096)
            if not chunk:
                break
            extra += len(chunk)
        self.report.append(("closed", str(extra)))


# ---- relay mode ----


def pair_encode(digits):
    out = ""
    for i, c in enumerate(digits):
        out += c if i % 2 == 0 else str((int(c) - int(digits[i - 1]) + 10) % 10)
    return out


def pair_decode(text):
    out = ""
    for i, c in enumerate(text):
        out += c if i % 2 == 0 else str((int(out[i - 1]) + int(c)) % 10)
    return out


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


class Link(Session):
    """One connection of the relay with its handshake chains."""

    def __init__(self, conn, report, name):
        Session.__init__(self, conn, report)
        self.name = name

    def note(self, key, value):
        self.report.append((self.name + "_" + key, str(value)))

    def recv_message(self):
        length, body = self.read_message(self.dec)
        return body

    def send_message(self, body):
        self.conn.sendall(self.message(body))

    def key_block(self, private_key, prefix):
        """A key message (u16 n, RSA block): prefix bytes, then u16 16, the
        key, u16 8, the IV, which key both chains. Returns the prefix."""
        n = struct.unpack("<H", self.recv_exact(2))[0]
        block = private_key.decrypt(self.recv_exact(n), padding.PKCS1v15())
        if len(block) != prefix + 28 or block[prefix] != 16 or block[prefix + 18] != 8:
            raise ValueError("bad key block")
        self.key = block[prefix + 2:prefix + 18]
        self.rekey(self.key, block[prefix + 20:prefix + 28])
        return block[:prefix]

    def role_key(self, private_key):
        """The advisor's or server role's key message."""
        self.key_block(private_key, 0)

    def client_key(self, private_key):
        """The client's key message; its session id."""
        return pair_decode(self.key_block(private_key, 8).decode("latin-1"))

    def rekey(self, key, iv):
        self.enc = Chain(key, iv)
        self.dec = Chain(key, iv)

    def data_chains(self, key, iv):
        self.data_enc = Chain(key, iv)
        self.data_dec = Chain(key, iv)


class Relay:
    def __init__(self, cert, private_key, children, password):
        self.cert = cert
        self.private_key = private_key
        self.children = children
        self.password = password
        self.report = []
        self.lock = threading.Condition()
        self.advisors = {}
        self.child_links = 0
        self.threads = []

    def certif(self, link):
        link.conn.sendall(b"certif" + u16(len(self.cert)) + self.cert)

    # -- the advisor --

    def advisor(self, link):
        self.certif(link)
        link.role_key(self.private_key)
        link.send_message(b"accept" + u16(5) + b"relay")
        login = link.recv_message()
        link.note("login_length", len(login))
        with self.lock:
            while True:
                session_id = "".join(str(b % 10) for b in os.urandom(8))
                if session_id not in self.advisors:
                    break
        iv = os.urandom(8)
        link.send_message(b"authok" + pair_encode(session_id).encode() + u16(0) + u16(8) + iv)
        link.rekey(link.key, iv)
        key_message = link.recv_message()
        if len(key_message) != 29:
            raise ValueError("bad session key message")
        flag, d, salt = key_message[0], key_message[3:19], key_message[21:29]
        link.data_chains(xor(link.key, d) if flag else link.key, salt)
        link.note("session", session_id)
        with self.lock:
            self.advisors[session_id] = (link, flag, d, salt)
            self.lock.notify_all()

    # -- the client --

    def client(self, link):
        self.certif(link)
        session_id = link.client_key(self.private_key)
        link.note("session", session_id)
        link.send_message(b"accept" + u16(5) + b"relay")
        if link.recv_message():
            raise ValueError("the client's empty message is not empty")
        iv = os.urandom(8)
        link.send_message(b"authok" + u16(8) + iv + u16(0))
        link.rekey(link.key, iv)
        if self.children:
            return self.client_to_child(link)
        with self.lock:
            if not self.lock.wait_for(lambda: session_id in self.advisors, TIMEOUT):
                raise ValueError("no advisor for session " + session_id)
            advisor, flag, d, salt = self.advisors.pop(session_id)
        client_key = self.check_client(link, flag, d, salt)
        link.send_message(b"authgo" + u16(8) + salt)
        link.data_chains(client_key, salt)
        self.reseal(link, advisor)

    def check_client(self, link, flag, d, salt):
        """Asks the client for the password whose key is d; the client's data key."""
        if not flag:
            return link.key
        challenge = os.urandom(20)
        link.send_message(b"pwdreq" + u16(20) + challenge + u16(8) + salt)
        body = link.recv_message()
        n = struct.unpack("<H", body[:2])[0]
        ok = body[2:2 + n] == Chain(d, salt).encrypt(challenge)
        link.note("password_ok", 1 if ok else 0)
        if not ok:
            link.send_message(b"failed")
            raise ValueError("wrong password")
        return xor(d, link.key)

    # -- the listener's children --

    def client_to_child(self, link):
        with self.lock:
            self.child_links += 1
            owner = self.child_links == 1
        sock = socket.create_connection(("127.0.0.1", self.children), TIMEOUT)
        sock.settimeout(TIMEOUT)
        child = Link(sock, self.report, "child")
        hello = child.recv_exact(13)
        child.note("hello", hello.decode("latin-1"))
        self.certif(child)
        child.role_key(self.private_key)
        assigned_iv = os.urandom(8)
        child.send_message(u16(16) + link.key + u16(8) + assigned_iv + (b"\x01" if owner else b"\x00"))
        child.rekey(link.key, assigned_iv)
        if owner:
            salt = os.urandom(8)
            flag = 1 if self.password else 0
            d = bytes(16)
            if flag:
                d = hashlib.pbkdf2_hmac("sha1", normalize(self.password).encode(), salt, 100000, 16)
            child.send_message(bytes([flag]) + u16(16) + d + u16(8) + salt)
            self.check_client(link, flag, d, salt)
            link.send_message(b"authgo" + u16(8) + salt)
        else:
            # The child's requests go to the client and the answers back,
            # until the child lets the client in or turns it away.
            while True:
                body = child.recv_message()
                tag = body[:6]
                child.note("sent", tag.decode("latin-1"))
                link.send_message(body)
                if tag in (b"authgo", b"failed"):
                    break
                child.send_message(link.recv_message())
            if tag == b"failed":
                raise ValueError("the child turned the client away")
        child.note("joined", 1)
        self.pass_through(link.conn, sock)

    # -- carrying the session --

    def reseal(self, a, b):
        """Records between two links with keys of their own."""
        a.conn.settimeout(None)
        b.conn.settimeout(None)
        t = threading.Thread(target=self.reseal_one, args=(b, a), daemon=True)
        t.start()
        self.reseal_one(a, b)
        t.join()

    def reseal_one(self, source, target):
        count = 0
        try:
            while True:
                block = source.recv_exact(8)
                head = source.data_dec.decrypt(block)
                length, check = struct.unpack("<IH", head)
                if check != crc16_usb(head[:4]) or length > 1 << 20:
                    raise ValueError("bad record header")
                body = source.data_dec.decrypt(source.recv_exact(length)) if length else b""
                target.conn.sendall(seal(target.data_enc, body, length == 0))
                count += 1
        except (EOFError, OSError):
            pass
        except ValueError as e:
            source.note("error", repr(e))
        source.note("records", count)
        for link in (source, target):
            try:
                link.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def pass_through(self, a, b):
        a.settimeout(None)
        b.settimeout(None)
        def copy(src, dst):
            try:
                while True:
                    chunk = src.recv(65536)
                    if not chunk:
                        break
                    dst.sendall(chunk)
            except OSError:
                pass
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        t = threading.Thread(target=copy, args=(b, a), daemon=True)
        t.start()
        copy(a, b)
        t.join()

    def serve(self, conn):
        link = Link(conn, self.report, "link")
        try:
            # The handshakes are bounded; a session lasts as long as the test.
            conn.settimeout(TIMEOUT)
            hello = link.recv_exact(13)
            if hello == b"DETECT RELAY ":
                # Route detection's probe: answered, then closed.
                link.note("probe", "1")
                conn.sendall(b"OK\r\n\r\n")
                conn.shutdown(socket.SHUT_RDWR)
                return
            link.name = hello.decode("latin-1").split("_")[0]
            if hello == b"advisor_hello":
                link.note("hello", (hello + link.recv_exact(6)).decode("latin-1").rstrip("\0"))
                self.advisor(link)
                return  # the client's thread carries the session
            if hello != b"client_hello_":
                raise ValueError("unknown hello")
            link.note("hello", (hello + link.recv_exact(5)).decode("latin-1"))
            self.client(link)
        except Exception as e:  # reported, so that the test shows it
            link.note("error", repr(e).replace("\n", " "))
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay_main(args, cert, private_key):
    relay = Relay(cert, private_key, int(args.get("--children", "0")), args.get("--password", ""))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(TIMEOUT)
    print(listener.getsockname()[1], flush=True)
    for _ in range(int(args["--relay"])):
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            relay.report.append(("timeout", "1"))
            break
        t = threading.Thread(target=relay.serve, args=(conn,), daemon=True)
        t.start()
        relay.threads.append(t)
    for t in relay.threads:
        t.join()
    try:
        for name, value in relay.report:
            print(name, value, flush=True)
        print("end", flush=True)
    except BrokenPipeError:
        pass


def main():
    conference = "--conference" in sys.argv
    standalone = "--standalone" in sys.argv
    argv = [a for a in sys.argv[1:] if a not in ("--conference", "--standalone")]
    args = dict(zip(argv[0::2], argv[1::2]))
    if conference and standalone:
        # The stand-in makes its own certificates (conference_server.main).
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "conference_access"))
        import conference_server
        args["--standalone"] = "1"
        return conference_server.main(args, None, None)
    with open(args["--cert"], "rb") as f:
        cert = f.read()
    with open(args["--key"], "rb") as f:
        private_key = serialization.load_pem_private_key(f.read(), password=None)
    if conference:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "conference_access"))
        import conference_server
        return conference_server.main(args, cert, private_key)
    if "--relay" in args:
        return relay_main(args, cert, private_key)
    with open(args["--script"]) as f:
        script = json.load(f)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(TIMEOUT)
    print(listener.getsockname()[1], flush=True)

    report = []
    for _ in range(int(args.get("--repeat", "1"))):
        serve(listener, script, cert, private_key, report)
    try:
        for name, value in report:
            print(name, value, flush=True)
        print("end", flush=True)
    except BrokenPipeError:
        pass  # the test did not want the report


def serve(listener, script, cert, private_key, report):
    try:
        conn, _ = listener.accept()
        conn.settimeout(TIMEOUT)
        session = Session(conn, report)
        report.append(("hello", session.recv_exact(18).decode("latin-1")))
        head = script.get("head", "certif")
        if head == "refuse":
            body = script.get("code", "").encode()
            conn.sendall(script.get("tag", "nocert").encode()[:6] + u16(len(body)) + body)
        elif head == "bad_der":
            junk = b"this is not a certificate"
            conn.sendall(b"certif" + u16(len(junk)) + junk)
        else:
            conn.sendall(b"certif" + u16(len(cert)) + cert)
            session.key_message(private_key)
            for step in script.get("steps", []):
                if step.get("do") == "hang_up":
                    conn.shutdown(socket.SHUT_RDWR)
                    conn.close()
                    report.append(("hung_up", "1"))
                    break
                if "send" in step:
                    session.send(step)
                else:
                    session.expect(step)
            else:
                session.wait_close()
        if head != "certif":
            session.wait_close()
    except EOFError:
        report.append(("closed", "early"))
    except socket.timeout:
        report.append(("timeout", "1"))
    except Exception as e:  # reported, so that the test shows it
        report.append(("error", repr(e).replace("\n", " ")))


if __name__ == "__main__":
    main()
