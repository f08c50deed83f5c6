#!/usr/bin/python3
"""A squid NTLM helper for the tests: passes every exchange to squid's
ntlm_fake_auth, but refuses a log-on whose user name is empty, and appends
"<domain>\\<user>" of every log-on it sees to the file named by its
argument."""
import base64
import struct
import subprocess
import sys


def names(message):
    def field(at):
        length, _, offset = struct.unpack_from("<HHI", message, at)
        return message[offset:offset + length]
    flags = struct.unpack_from("<I", message, 60)[0] if len(message) >= 64 else 0
    encoding = "utf-16-le" if flags & 1 else "latin-1"
    return field(28).decode(encoding, "replace"), field(36).decode(encoding, "replace")


def main():
    fake = subprocess.Popen(["/usr/lib/squid/ntlm_fake_auth"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, bufsize=1)
    for line in sys.stdin:
        if line.startswith("KK "):
            try:
                domain, user = names(base64.b64decode(line[3:].strip()))
            except (ValueError, struct.error):
                domain, user = "", ""
            with open(sys.argv[1], "a") as log:
                log.write(domain + "\\" + user + "\n")
            if not user:
                sys.stdout.write("NA empty user name\n")
                sys.stdout.flush()
                continue
        fake.stdin.write(line)
        fake.stdin.flush()
        sys.stdout.write(fake.stdout.readline())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
