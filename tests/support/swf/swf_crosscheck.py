#!/usr/bin/python3
"""Reads a SWF file with two independent readers and compares what both know.

    swf_crosscheck.py FILE

The first reader is swf_walk.py of this folder; the second is Debian's
yaswfp. yaswfp checks a CWS movie's FileLength (it raises on a wrong one) and
turns a tag whose fields run past its length into a failing object. The two
must agree on the header, the order of the tags and the fields of the tags
that yaswfp reads (shapes, placements, background, file attributes,
metadata, JPEG data). Prints "agree <n> tags" or fails with status 1.
"""

import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import swf_walk  # noqa: E402

from yaswfp import swfparser  # noqa: E402


def fail(message):
    sys.stderr.write("swf_crosscheck: %s\n" % message)
    sys.exit(1)


def same(what, a, b):
    if a != b:
        fail("%s: walker %r, yaswfp %r" % (what, a, b))


def unsigned_rect(bounds):
    xmin, ymin, xmax, ymax = bounds
    return (xmin, xmax, ymin, ymax)


def compare_shape(ours, theirs):
    same("shape id", ours["id"], theirs.ShapeId)
    if min(ours["bounds"]) >= 0:
        same("shape %d bounds" % ours["id"], unsigned_rect(ours["bounds"]), tuple(theirs.ShapeBounds))
    styles = theirs.Shapes.FillStyles.FillStyles
    same("shape %d fill count" % ours["id"], len(ours["fills"]), len(styles))
    for mine, other in zip(ours["fills"], styles):
        same("fill type", mine[0], other.FillStyleType)
        if mine[0] == 0:
            continue
        same("fill bitmap", mine[1], other.BitmapId)
        m = other.BitmapMatrix
        scale = mine[2]["scale"]
        same("matrix has scale", scale is not None, bool(m.HasScale))
        if scale:
            same("matrix scale", (round(scale[0] * 65536), round(scale[1] * 65536), scale[2]),
                 (m.ScaleX, m.ScaleY, m.NScaleBits))
        same("matrix translation", mine[2]["translate"], (m.TranslateX, m.TranslateY))
    same("line styles", len(ours["lines"]), len(theirs.Shapes.LineStyles.LineStyles))
    same("fill bits", ours["fillbits"], theirs.Shapes.NumFillBits)
    records = theirs.Shapes.ShapeRecords
    same("shape %d records" % ours["id"], len(ours["records"]), len(records))
    for mine, other in zip(ours["records"], records):
        if mine[0] == "edge":
            same("edge", (mine[1], mine[2]), (getattr(other, "DeltaX", 0), getattr(other, "DeltaY", 0)))
        else:
            rec = mine[1]
            if "moveto" in rec:
                same("move", rec["moveto"], (other.MoveDeltaX, other.MoveDeltaY))
            if "fill1" in rec:
                same("fill style 1", rec["fill1"], other.FillStyle1)


def main(path):
    data = open(path, "rb").read()
    header, tags, _ = swf_walk.walk(data)
    try:
        parsed = swfparser.SWFParser(io.BytesIO(data))
    except Exception as e:  # yaswfp raises plain exceptions on a bad header
        fail("yaswfp refuses the file: %r" % e)
    h = parsed.header
    same("signature", header["signature"], h.Signature)
    same("version", header["version"], h.Version)
    same("file length", header["length"], h.FileLength)
    same("frame", unsigned_rect(header["frame"]), tuple(h.FrameSize))
    same("rate", header["rate"], h.FrameRate)
    same("count", header["count"], h.FrameCount)
    # yaswfp stops at the End tag without listing it.
    ours = [t for t in tags if t["code"] != 0]
    theirs = parsed.tags
    same("tag count", len(ours), len(theirs))
    for mine, other in zip(ours, theirs):
        kind = type(other).__name__
        if kind == "FailingObject":
            fail("yaswfp could not read %s" % other.name)
        same("tag name", mine["name"], other.name)
        if mine["code"] == 32:
            compare_shape(mine, other)
        elif mine["code"] == 70:
            same("depth", mine["depth"], other.Depth)
            same("character", mine.get("id"), getattr(other, "CharacterId", None))
            same("name", mine.get("instancename"), getattr(other, "Name", None))
            same("class name", mine.get("classname"), getattr(other, "ClassName", None))
        elif mine["code"] == 9:
            same("background", mine["color"].hex(), bytes(other.BackgroundColor).hex())
        elif mine["code"] == 69:
            same("metadata flag", bool(mine["flags"] & 0x10), bool(other.HasMetadata))
            same("avm2 flag", bool(mine["flags"] & 0x08), bool(other.ActionScript3))
            same("network flag", bool(mine["flags"] & 0x01), bool(other.UseNetwork))
        elif mine["code"] == 77:
            same("metadata", mine["text"], other.Metadata)
        elif mine["code"] == 21:
            same("jpeg", mine["jpeg"][2:], other.ImageData)
    print("agree %d tags" % len(ours))


if __name__ == "__main__":
    main(sys.argv[1])
