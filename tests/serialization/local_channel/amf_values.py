#!/usr/bin/python3
# An independent coder of the published v3 integer form (U29) and of v0
# numbers and strings, for the value-coding tests.
#
#   amf_values.py decode   reads hex lines of "04 <u29>", prints the values
#   amf_values.py encode   reads decimal values, prints "04 <u29>" in hex
import struct
import sys


def encode_u29(v):
    if v < 0x80:
        return bytes([v])
    if v < 0x4000:
        return bytes([(v >> 7) | 0x80, v & 0x7F])
    if v < 0x200000:
        return bytes([(v >> 14) | 0x80, ((v >> 7) & 0x7F) | 0x80, v & 0x7F])
    return bytes([(v >> 22) | 0x80, ((v >> 15) & 0x7F) | 0x80, ((v >> 8) & 0x7F) | 0x80, v & 0xFF])


def decode_u29(data):
    value = 0
    for i in range(3):
        b = data[i]
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, i + 1
    return (value << 8) | data[3], 4


def main():
    mode = sys.argv[1]
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        if mode == "decode":
            data = bytes.fromhex(line)
            assert data[0] == 0x04, line
            value, used = decode_u29(data[1:])
            assert used == len(data) - 1, line
            print(value)
        elif mode == "encode":
            print((b"\x04" + encode_u29(int(line))).hex())
        elif mode == "number":
            print((b"\x00" + struct.pack(">d", float(line))).hex())


main()
