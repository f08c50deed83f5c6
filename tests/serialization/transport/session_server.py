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
"""
import hashlib
import json
import socket
import struct
import sys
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
        out = self.header(padded_length(len(body)) if body else 0, self.enc)
        if body:
            out += self.enc.encrypt(body)
        return out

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
            self.conn.sendall(self.header(padded_length(len(body)), self.data_enc) + self.data_enc.encrypt(body))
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


def main():
    args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    with open(args["--script"]) as f:
        script = json.load(f)
    with open(args["--cert"], "rb") as f:
        cert = f.read()
    with open(args["--key"], "rb") as f:
        private_key = serialization.load_pem_private_key(f.read(), password=None)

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
