"""Call packets of the binary object model, written from the wire tables
alone, as an independent oracle for the C++ writers and readers and as the
source of hostile packets.

A call packet is the member's object id (6 bytes, big-endian) followed by
its arguments, little-endian, in declaration order: integers by width, a
handle as its two 32-bit words, a string or byte list as a 32-bit length
and the bytes. A dynamic object is a reference (full form: 0x80, id bits
47-16 big-endian, class id big-endian; short form: 0x00) and its fields.
Class ids are the CRC-16/USB of the registered text (python3-crcmod).
"""

import struct

import crcmod.predefined

NONE = (0xFFFFFFFF, 0xFFFFFFFF)

_crc16_usb = crcmod.predefined.mkCrcFun('crc-16-usb')


def class_id(text):
    return _crc16_usb(text.encode())


def u8(v):
    return struct.pack('<B', v & 0xFF)


def i16(v):
    return struct.pack('<h', v)


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def i32(v):
    return struct.pack('<i', v)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def u64(v):
    return struct.pack('<Q', v)


def handle(h):
    return u32(h[0]) + u32(h[1])


def blob(data, length=None):
    """A 32-bit length (the data's own unless given) and the bytes."""
    data = data.encode() if isinstance(data, str) else data
    return u32(len(data) if length is None else length) + data


def object_id(n):
    return n.to_bytes(6, 'big')


def call(member, *arguments):
    return object_id(member) + b''.join(arguments)


def full_reference(root, class_id_value):
    return b'\x80' + root.to_bytes(4, 'big') + class_id_value.to_bytes(2, 'big')


def short_reference():
    return b'\x00'


def emit(named):
    """Prints one 'name hex' line per (name, bytes) pair."""
    for name, data in named:
        print(name, data.hex())
