#!/usr/bin/python3
"""An independent reader of SWF 9 files for the recording tests.

Written from the published SWF file format (version 9) and the AVM2 overview
(ABC 46.16), not from the writer under test. It walks a movie, checks every
length it meets and prints one line per tag (details indented below it);
any inconsistency ends it with status 1 and a message on stderr.

    swf_walk.py FILE                     walk a movie (FWS or CWS)
    swf_walk.py FILE --at OFFSET         walk the movie that starts at OFFSET
                                         of FILE (a sub-movie inside a byte
                                         array: its FileLength is not checked)
    swf_walk.py FILE --extract NAME OUT  write the DefineBinaryData bytes bound
                                         to the symbol NAME to OUT
    swf_walk.py FILE --jpeg ID OUT       write the JPEG of DefineBitsJPEG2 ID
    swf_walk.py FILE --indices ID        print the colour indices of the
                                         palette bitmap ID, one row a line

It is also imported by the other test scripts (walk() returns the parsed tags).
"""

import struct
import sys
import zlib

TAG_NAMES = {
    0: "End", 1: "ShowFrame", 9: "SetBackgroundColor", 21: "DefineBitsJPEG2",
    32: "DefineShape3", 36: "DefineBitsLossless2", 69: "FileAttributes",
    70: "PlaceObject3", 76: "SymbolClass", 77: "Metadata", 82: "DoABC",
    87: "DefineBinaryData",
}


class SwfError(Exception):
    pass


class Reader:
    """Little-endian bytes with a hard end: reading past it is an error."""

    def __init__(self, data, pos=0, end=None):
        self.data = data
        self.pos = pos
        self.end = len(data) if end is None else end

    def take(self, n, what="bytes"):
        if n < 0 or self.pos + n > self.end:
            raise SwfError("%s: %d bytes needed at %d, only %d left" % (what, n, self.pos, self.end - self.pos))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1, "u8")[0]

    def u16(self):
        return struct.unpack("<H", self.take(2, "u16"))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4, "u32"))[0]

    def string(self):
        zero = self.data.find(b"\0", self.pos, self.end)
        if zero < 0:
            raise SwfError("string without its zero byte at %d" % self.pos)
        text = self.data[self.pos:zero]
        self.pos = zero + 1
        return text.decode("utf-8")

    def left(self):
        return self.end - self.pos

    def u30(self):
        value = 0
        for i in range(5):
            b = self.u8()
            value |= (b & 0x7F) << (7 * i)
            if not b & 0x80:
                return value
        raise SwfError("u30 longer than five bytes")


class Bits:
    """Bit reader, most significant bit first, over a Reader."""

    def __init__(self, reader):
        self.r = reader
        self.byte = 0
        self.left = 0

    def ub(self, n):
        value = 0
        for _ in range(n):
            if self.left == 0:
                self.byte = self.r.u8()
                self.left = 8
            self.left -= 1
            value = (value << 1) | ((self.byte >> self.left) & 1)
        return value

    def sb(self, n):
        value = self.ub(n)
        if n and value & (1 << (n - 1)):
            value -= 1 << n
        return value


def rect(r):
    b = Bits(r)
    n = b.ub(5)
    xmin, xmax, ymin, ymax = (b.sb(n) for _ in range(4))
    return (xmin, ymin, xmax, ymax)


def fixed(value):
    return value / 65536.0


def matrix(r):
    b = Bits(r)
    m = {"scale": None, "rotate": None}
    if b.ub(1):
        n = b.ub(5)
        m["scale"] = (fixed(b.sb(n)), fixed(b.sb(n)), n)
    if b.ub(1):
        n = b.ub(5)
        m["rotate"] = (fixed(b.sb(n)), fixed(b.sb(n)), n)
    n = b.ub(5)
    m["translate"] = (b.sb(n), b.sb(n))
    return m


def shape_records(r, fill_bits, line_bits):
    b = Bits(r)
    records = []
    while True:
        if b.ub(1):
            if not b.ub(1):
                raise SwfError("curved edges are not expected")
            k = b.ub(4) + 2
            if b.ub(1):
                records.append(("edge", b.sb(k), b.sb(k)))
            elif b.ub(1):
                records.append(("edge", 0, b.sb(k)))
            else:
                records.append(("edge", b.sb(k), 0))
            continue
        new_styles, line, fill1, fill0, move = (b.ub(1) for _ in range(5))
        if not (new_styles or line or fill1 or fill0 or move):
            return records
        if new_styles:
            raise SwfError("new styles in a shape record are not expected")
        rec = {}
        if move:
            n = b.ub(5)
            rec["moveto"] = (b.sb(n), b.sb(n))
        if fill0:
            rec["fill0"] = b.ub(fill_bits)
        if fill1:
            rec["fill1"] = b.ub(fill_bits)
        if line:
            rec["line"] = b.ub(line_bits)
        records.append(("style", rec))


# ---- ABC (AVM2 bytecode) ----

class Abc:
    """Parses a whole ABC file and checks every index it follows."""

    def __init__(self, data):
        r = Reader(data)
        self.minor = r.u16()
        self.major = r.u16()
        count = r.u30()
        self.ints = [r.u30() for _ in range(max(count - 1, 0))]
        count = r.u30()
        self.uints = [r.u30() for _ in range(max(count - 1, 0))]
        count = r.u30()
        self.doubles = [r.take(8, "double") for _ in range(max(count - 1, 0))]
        count = r.u30()
        self.strings = [None] + [r.take(r.u30(), "string").decode("utf-8") for _ in range(max(count - 1, 0))]
        count = r.u30()
        self.namespaces = [None]
        for _ in range(max(count - 1, 0)):
            kind = r.u8()
            if kind not in (0x08, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x05):
                raise SwfError("namespace kind 0x%x" % kind)
            self.namespaces.append((kind, self.index(r.u30(), self.strings, "namespace name")))
        count = r.u30()
        self.ns_sets = [None]
        for _ in range(max(count - 1, 0)):
            self.ns_sets.append([self.index(r.u30(), self.namespaces, "ns set entry", zero=False)
                                 for _ in range(r.u30())])
        count = r.u30()
        self.multinames = [None]
        for _ in range(max(count - 1, 0)):
            kind = r.u8()
            if kind in (0x07, 0x0D):
                ns = self.index(r.u30(), self.namespaces, "qname namespace")
                self.multinames.append(("qname", ns, self.index(r.u30(), self.strings, "qname name")))
            elif kind in (0x0F, 0x10):
                self.multinames.append(("rtqname", self.index(r.u30(), self.strings, "rtqname name")))
            elif kind in (0x11, 0x12):
                self.multinames.append(("rtqnamel",))
            elif kind in (0x09, 0x0E):
                name = self.index(r.u30(), self.strings, "multiname name")
                self.multinames.append(("multiname", name, self.index(r.u30(), self.ns_sets, "multiname set",
                                                                      zero=False)))
            elif kind in (0x1B, 0x1C):
                self.multinames.append(("multinamel", self.index(r.u30(), self.ns_sets, "set", zero=False)))
            else:
                raise SwfError("multiname kind 0x%x" % kind)
        self.methods = []
        for _ in range(r.u30()):
            params = r.u30()
            self.index(r.u30(), self.multinames, "return type")
            for _ in range(params):
                self.index(r.u30(), self.multinames, "parameter type")
            self.index(r.u30(), self.strings, "method name")
            flags = r.u8()
            if flags & 0x08:
                for _ in range(r.u30()):
                    r.u30()
                    r.u8()
            if flags & 0x80:
                for _ in range(params):
                    self.index(r.u30(), self.strings, "parameter name")
            self.methods.append(params)
        for _ in range(r.u30()):
            self.index(r.u30(), self.strings, "metadata name")
            items = r.u30()
            for _ in range(2 * items):
                self.index(r.u30(), self.strings, "metadata item")
        class_count = r.u30()
        self.instances = []
        for _ in range(class_count):
            name = self.index(r.u30(), self.multinames, "class name", zero=False)
            base = self.index(r.u30(), self.multinames, "base class")
            flags = r.u8()
            if flags & 0x08:
                self.index(r.u30(), self.namespaces, "protected namespace", zero=False)
            for _ in range(r.u30()):
                self.index(r.u30(), self.multinames, "interface", zero=False)
            iinit = self.index(r.u30(), self.methods, "iinit", zero_based=True)
            self.traits(r)
            self.instances.append((name, base, flags, iinit))
        self.class_inits = []
        for _ in range(class_count):
            self.class_inits.append(self.index(r.u30(), self.methods, "cinit", zero_based=True))
            self.traits(r)
        self.scripts = []
        for _ in range(r.u30()):
            init = self.index(r.u30(), self.methods, "script init", zero_based=True)
            self.scripts.append((init, self.traits(r)))
        self.bodies = {}
        for _ in range(r.u30()):
            method = self.index(r.u30(), self.methods, "body method", zero_based=True)
            if method in self.bodies:
                raise SwfError("two bodies for method %d" % method)
            max_stack, locals_, init_scope, max_scope = r.u30(), r.u30(), r.u30(), r.u30()
            if max_scope < init_scope:
                raise SwfError("max scope below initial scope in method %d" % method)
            if locals_ < self.methods[method] + 1:
                raise SwfError("too few locals in method %d" % method)
            code = r.take(r.u30(), "code")
            for _ in range(r.u30()):
                start, end, target = r.u30(), r.u30(), r.u30()
                if not start <= end <= len(code) or target >= len(code):
                    raise SwfError("exception range out of the code")
                self.index(r.u30(), self.multinames, "exception type")
                self.index(r.u30(), self.multinames, "exception variable")
            self.traits(r)
            self.bodies[method] = (max_stack, locals_, init_scope, max_scope, code)
        if r.left():
            raise SwfError("%d bytes after the last method body" % r.left())
        for name, base, flags, iinit in self.instances:
            if iinit not in self.bodies:
                raise SwfError("class %s has no iinit body" % self.name(name))
        for init in self.class_inits + [s[0] for s in self.scripts]:
            if init not in self.bodies:
                raise SwfError("initialiser %d has no body" % init)

    @staticmethod
    def index(i, table, what, zero=True, zero_based=False):
        limit = len(table)
        if zero_based:
            ok = 0 <= i < limit
        else:
            ok = (zero or i != 0) and 0 <= i < limit
        if not ok:
            raise SwfError("%s index %d out of range (%d entries)" % (what, i, limit))
        return i

    def traits(self, r):
        names = []
        for _ in range(r.u30()):
            name = self.index(r.u30(), self.multinames, "trait name", zero=False)
            kind = r.u8()
            base = kind & 0x0F
            if base in (0, 6):
                r.u30()
                self.index(r.u30(), self.multinames, "slot type")
                if r.u30():
                    r.u8()
            elif base == 4:
                r.u30()
                r.u30()
            elif base in (1, 2, 3, 5):
                r.u30()
                self.index(r.u30(), self.methods, "trait method", zero_based=True)
            else:
                raise SwfError("trait kind %d" % base)
            if kind & 0x40:
                for _ in range(r.u30()):
                    r.u30()
            names.append((self.name(name), base))
        return names

    def name(self, i):
        entry = self.multinames[i]
        if entry is None:
            return "*"
        if entry[0] == "qname":
            ns = self.namespaces[entry[1]]
            package = self.strings[ns[1]] if ns and ns[1] else ""
            return "%s:%s" % (package, self.strings[entry[2]])
        return entry[0]


# ---- tags ----

def parse_tag(code, body, out, state):
    r = Reader(body)
    name = TAG_NAMES.get(code)
    info = {"code": code, "name": name or "tag%d" % code, "length": len(body)}
    if code in (0, 1):
        if body:
            raise SwfError("%s with a body" % name)
        line = name
    elif code == 9:
        info["color"] = r.take(3, "colour")
        line = "SetBackgroundColor %s" % info["color"].hex()
    elif code == 69:
        info["flags"] = r.u32()
        line = "FileAttributes flags=0x%02x" % info["flags"]
    elif code == 77:
        info["text"] = r.string()
        line = "Metadata length=%d" % len(info["text"].encode("utf-8"))
    elif code == 87:
        info["id"] = r.u16()
        info["reserved"] = r.u32()
        info["data"] = r.take(r.left())
        line = "DefineBinaryData id=%d reserved=%d data=%d" % (info["id"], info["reserved"], len(info["data"]))
        state["binary"][info["id"]] = info["data"]
    elif code == 82:
        info["flags"] = r.u32()
        info["abcname"] = r.string()
        abc = Abc(r.take(r.left()))
        info["abc"] = abc
        line = "DoABC flags=%d name=%s abc=%d.%d bytes=%d strings=%d" % (
            info["flags"], info["abcname"], abc.major, abc.minor, len(body) - 4 - len(info["abcname"]) - 1,
            len(abc.strings) - 1)
        for iname, base, flags, _ in abc.instances:
            line += "\n  class %s extends %s" % (abc.name(iname), abc.name(base))
        for _, traits in abc.scripts:
            for tname, kind in traits:
                line += "\n  script trait %s kind=%d" % (tname, kind)
    elif code == 76:
        count = r.u16()
        info["symbols"] = [(r.u16(), r.string()) for _ in range(count)]
        line = "SymbolClass count=%d" % count
        for cid, sname in info["symbols"]:
            line += "\n  symbol %d %s" % (cid, sname)
            state["symbols"][sname] = cid
    elif code == 32:
        info["id"] = r.u16()
        info["bounds"] = rect(r)
        fills = r.u8()
        if fills == 0xFF:
            fills = r.u16()
        info["fills"] = []
        for _ in range(fills):
            kind = r.u8()
            if kind == 0:
                info["fills"].append((kind, r.take(4, "rgba").hex()))
            elif 0x40 <= kind <= 0x43:
                info["fills"].append((kind, r.u16(), matrix(r)))
            else:
                raise SwfError("fill type 0x%x is not expected" % kind)
        lines = r.u8()
        if lines == 0xFF:
            lines = r.u16()
        info["lines"] = [(r.u16(), r.take(4, "rgba").hex()) for _ in range(lines)]
        bits = r.u8()
        info["fillbits"], info["linebits"] = bits >> 4, bits & 15
        info["records"] = shape_records(r, info["fillbits"], info["linebits"])
        line = "DefineShape3 id=%d bounds=%d,%d,%d,%d fills=%d lines=%d bits=%d,%d" % (
            (info["id"],) + info["bounds"] + (fills, lines, info["fillbits"], info["linebits"]))
        for f in info["fills"]:
            if f[0] == 0:
                line += "\n  fill solid %s" % f[1]
            else:
                m = f[2]
                line += "\n  fill 0x%02x bitmap=%d scale=%s rotate=%s translate=%d,%d" % (
                    f[0], f[1], "%g,%g/%d" % m["scale"] if m["scale"] else "-",
                    "%g,%g/%d" % m["rotate"] if m["rotate"] else "-", m["translate"][0], m["translate"][1])
        for rec in info["records"]:
            if rec[0] == "edge":
                line += "\n  edge %d,%d" % (rec[1], rec[2])
            else:
                line += "\n  style " + " ".join(
                    "%s=%s" % (k, ",".join(map(str, v)) if isinstance(v, tuple) else v) for k, v in sorted(rec[1].items()))
    elif code == 70:
        f1, f2, depth = r.u8(), r.u8(), r.u16()
        if f1 & 0x0C or f2 & 0x05 or f1 & 0x80:
            raise SwfError("PlaceObject3 with matrix, colour transform, filters, cache or clip actions")
        info.update(flags=(f1, f2), depth=depth)
        if f2 & 0x08 or (f2 & 0x10 and f1 & 0x02):
            info["classname"] = r.string()
        if f1 & 0x02:
            info["id"] = r.u16()
        if f1 & 0x10:
            info["ratio"] = r.u16()
        if f1 & 0x20:
            info["instancename"] = r.string()
        if f1 & 0x40:
            info["clipdepth"] = r.u16()
        if f2 & 0x02:
            info["blend"] = r.u8()
        line = "PlaceObject3 flags=%02x,%02x depth=%d" % (f1, f2, depth)
        for key in ("classname", "id", "ratio", "instancename", "clipdepth", "blend"):
            if key in info:
                line += " %s=%s" % (key, info[key])
    elif code == 36:
        info["id"] = r.u16()
        info["format"] = r.u8()
        info["width"], info["height"] = r.u16(), r.u16()
        if info["format"] == 3:
            entries = r.u8() + 1
            raw = inflate_exact(r.take(r.left()), "bitmap %d" % info["id"])
            stride = (info["width"] + 3) & ~3
            want = entries * 4 + stride * info["height"]
            if len(raw) != want:
                raise SwfError("bitmap %d inflates to %d bytes, %d expected" % (info["id"], len(raw), want))
            info["table"] = [raw[i * 4:i * 4 + 4].hex() for i in range(entries)]
            pixels = raw[entries * 4:]
            info["rows"] = [pixels[y * stride:y * stride + info["width"]] for y in range(info["height"])]
            for row in info["rows"]:
                for index in row:
                    if index >= entries:
                        raise SwfError("bitmap %d: index %d beyond its %d entries" % (info["id"], index, entries))
            line = "DefineBitsLossless2 id=%d format=3 size=%dx%d entries=%d\n  table %s" % (
                info["id"], info["width"], info["height"], entries, " ".join(info["table"]))
        elif info["format"] == 5:
            raw = inflate_exact(r.take(r.left()), "bitmap %d" % info["id"])
            if len(raw) != 4 * info["width"] * info["height"]:
                raise SwfError("bitmap %d inflates to %d bytes" % (info["id"], len(raw)))
            line = "DefineBitsLossless2 id=%d format=5 size=%dx%d" % (info["id"], info["width"], info["height"])
        else:
            raise SwfError("bitmap format %d" % info["format"])
        state["bitmaps"][info["id"]] = info
    elif code == 21:
        info["id"] = r.u16()
        info["jpeg"] = r.take(r.left())
        if info["jpeg"][:2] != b"\xff\xd8":
            raise SwfError("DefineBitsJPEG2 %d does not start with FF D8" % info["id"])
        line = "DefineBitsJPEG2 id=%d jpeg=%d" % (info["id"], len(info["jpeg"]))
        state["bitmaps"][info["id"]] = info
    else:
        line = "tag%d length=%d" % (code, len(body))
        r.take(r.left())
    if r.left():
        raise SwfError("%s leaves %d bytes of its body unread" % (info["name"], r.left()))
    out.append(info)
    return line


def inflate_exact(data, what):
    z = zlib.decompressobj()
    raw = z.decompress(data)
    if not z.eof:
        raise SwfError("%s: the zlib stream does not end" % what)
    if z.unused_data:
        raise SwfError("%s: %d bytes after the zlib stream" % (what, len(z.unused_data)))
    return raw


def walk(data, at=None, lines=None):
    """Walks the movie in data (at an offset: a sub-movie, FileLength not
    checked). Returns (header, tags, state)."""
    lines = [] if lines is None else lines
    start = at or 0
    head = Reader(data, start)
    signature = head.take(3, "signature")
    version = head.u8()
    length = head.u32()
    if signature == b"CWS":
        body = inflate_exact(data[start + 8:], "movie")
        if at is None and 8 + len(body) != length:
            raise SwfError("FileLength %d, but 8 + inflated %d = %d" % (length, len(body), 8 + len(body)))
        r = Reader(body)
    elif signature == b"FWS":
        if at is None and length != len(data):
            raise SwfError("FileLength %d, file %d bytes" % (length, len(data)))
        r = Reader(data, start + 8)
    else:
        raise SwfError("not a SWF signature: %r" % signature)
    frame = rect(r)
    rate = r.u16()
    count = r.u16()
    header = {"signature": signature.decode(), "version": version, "length": length, "frame": frame,
              "rate": rate, "count": count}
    lines.append("header %s version=%d length=%d frame=%d,%d,%d,%d rate=%d.%d count=%d" % (
        (header["signature"], version, length) + frame + (rate >> 8, rate & 0xFF, count)))
    tags = []
    state = {"binary": {}, "symbols": {}, "bitmaps": {}}
    while True:
        word = r.u16()
        code, size = word >> 6, word & 0x3F
        if size == 0x3F:
            size = r.u32()
        body = r.take(size, "body of tag %d" % code)
        lines.append(parse_tag(code, body, tags, state))
        if code == 0:
            break
    if at is None and r.left():
        raise SwfError("%d bytes after the End tag" % r.left())
    header["end"] = r.pos
    return header, tags, state


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    data = open(argv[1], "rb").read()
    at = None
    rest = argv[2:]
    if rest[:1] == ["--at"]:
        at = int(rest[1])
        rest = rest[2:]
    lines = []
    try:
        header, tags, state = walk(data, at, lines)
        if rest[:1] == ["--extract"]:
            name, target = rest[1], rest[2]
            if name not in state["symbols"]:
                raise SwfError("no symbol %s" % name)
            cid = state["symbols"][name]
            if cid not in state["binary"]:
                raise SwfError("symbol %s names %d, which is no DefineBinaryData" % (name, cid))
            open(target, "wb").write(state["binary"][cid])
        elif rest[:1] == ["--jpeg"]:
            info = state["bitmaps"].get(int(rest[1]))
            if not info or "jpeg" not in info:
                raise SwfError("no DefineBitsJPEG2 %s" % rest[1])
            open(rest[2], "wb").write(info["jpeg"])
        elif rest[:1] == ["--indices"]:
            info = state["bitmaps"].get(int(rest[1]))
            if not info or "rows" not in info:
                raise SwfError("no palette bitmap %s" % rest[1])
            lines = [row.hex() for row in info["rows"]]
        elif rest:
            raise SwfError("unknown arguments %s" % rest)
    except SwfError as e:
        sys.stdout.write("\n".join(lines) + "\n")
        sys.stderr.write("swf_walk: %s\n" % e)
        return 1
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
