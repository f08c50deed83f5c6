#!/usr/bin/python3
"""Rebuilds the contents' pictures of one recorded frame from the movie file.

    recorded_content_check.py MOVIE FRAME REF=RGBFILE:WIDTH:HEIGHT ...

Walks MOVIE with the independent walker (swf_walk.py), finds frame FRAME in
the frame index and its sub-movie, and for every AddContent command of a
listed content decodes the bitmaps it places: palette bitmaps through zlib
(the walker inflates them), JPEG
bitmaps with Pillow and, for comparison, with djpeg. The bitmaps are placed
at their offsets, DCT bitmaps first and palette bitmaps over them (their
key colours 0xFF55FF, no tile, and 0xFF56FF, not selected, see-through,
as in the player), and the
result is compared with RGBFILE (WIDTH x HEIGHT raw RGB bytes, the content's
own pixels). Prints per content:

    content REF placed=X,Y,W,H;... palette=MAXDIFF jpeg=MAXDIFF djpeg=MAXDIFF

where placed lists the placed bitmaps (content pixels) and each MAXDIFF is
the largest channel difference over the pixels of that kind (-1: none).
"""

import io
import os
import re
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import swf_walk  # noqa: E402


# The palette bitmaps' key colours: places without a tile or not selected.
KEYS = (bytes.fromhex("ff55ff"), bytes.fromhex("ff56ff"))


def fail(message):
    sys.stderr.write("recorded_content_check: %s\n" % message)
    sys.exit(1)


def section(data, name):
    _, _, state = swf_walk.walk(data)
    cid = state["symbols"].get(name)
    if cid is None or cid not in state["binary"]:
        fail("no byte array %s" % name)
    return state["binary"][cid]


def frame_of(index, number):
    for m in re.finditer(r"<Frame ([^>]*)>(.*?)</Frame>", index, re.S):
        attributes = m.group(1)
        if re.search(r'\bFrame="%d"' % number, attributes):
            offset = re.search(r'Offset="(\d+)"', attributes)
            return int(offset.group(1)), m.group(2)
    fail("no frame %d in the index" % number)


def placements(text):
    items = text.split(",") if text else []
    if len(items) % 3:
        fail("placement list %r is not made of triples" % text)
    return [(int(items[i]), int(items[i + 1]), items[i + 2]) for i in range(0, len(items), 3)]


def djpeg_rgb(jpeg):
    out = subprocess.run(["djpeg", "-pnm"], input=jpeg, stdout=subprocess.PIPE, check=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", out)
    if not m:
        fail("djpeg gave no P6 picture")
    return int(m.group(1)), int(m.group(2)), out[m.end():]


def main(argv):
    movie, number = argv[1], int(argv[2])
    wanted = {}
    for placement in argv[3:]:
        ref, rest = placement.split("=", 1)
        path, width, height = rest.rsplit(":", 2)
        wanted[ref] = (open(path, "rb").read(), int(width), int(height))
    data = open(movie, "rb").read()
    index = section(data, "rec_player_RawBytes0").decode("latin-1")
    content = section(data, "rec_player_RawBytes1")
    offset, commands = frame_of(index, number)
    _, tags, state = swf_walk.walk(content, offset)
    placed_shape = {t["instancename"]: t["id"] for t in tags if t["code"] == 70 and "instancename" in t}
    shape_bitmap = {t["id"]: t["fills"][0][1] for t in tags if t["code"] == 32 and t["fills"]}

    def bitmap_of(name):
        if name not in placed_shape or placed_shape[name] not in shape_bitmap:
            fail("shape %s is not placed in frame %d" % (name, number))
        return state["bitmaps"][shape_bitmap[placed_shape[name]]]

    add = re.compile(r'<call ref="([^"]*)" foo="AddContent"><arg int="0"/><arg int="0"/>'
                     r'<arg string="([^"]*)"/><arg string="([^"]*)"/></call>')
    for ref, (expected, width, height) in sorted(wanted.items()):
        canvas = {}
        placed = []
        for m in add.finditer(commands):
            if m.group(1) != ref:
                continue
            for x0, y0, name in placements(m.group(3)):
                info = bitmap_of(name)
                if "jpeg" not in info:
                    fail("DCT placement %s is no JPEG bitmap" % name)
                ours = Image.open(io.BytesIO(info["jpeg"])).convert("RGB")
                w, h = ours.size
                dw, dh, theirs = djpeg_rgb(info["jpeg"])
                if (dw, dh) != (w, h):
                    fail("djpeg and Pillow disagree on the size of %s" % name)
                pixels = ours.tobytes()
                placed.append((x0, y0, w, h))
                for y in range(h):
                    for x in range(w):
                        at = (y * w + x) * 3
                        canvas[(x0 + x, y0 + y)] = ("jpeg", pixels[at:at + 3], theirs[at:at + 3])
            for x0, y0, name in placements(m.group(2)):
                info = bitmap_of(name)
                if "rows" not in info:
                    fail("palette placement %s is no palette bitmap" % name)
                table = [bytes.fromhex(entry) for entry in info["table"]]
                placed.append((x0, y0, info["width"], info["height"]))
                for y, row in enumerate(info["rows"]):
                    for x, i in enumerate(row):
                        rgb = table[i][:3]
                        if rgb not in KEYS:
                            canvas[(x0 + x, y0 + y)] = ("palette", rgb, None)
        worst = {"palette": -1, "jpeg": -1, "djpeg": -1}
        for (x, y), (kind, rgb, other) in canvas.items():
            if not (0 <= x < width and 0 <= y < height):
                continue
            at = (y * width + x) * 3
            want = expected[at:at + 3]
            worst[kind] = max(worst[kind], max(abs(a - b) for a, b in zip(rgb, want)))
            if other is not None:
                worst["djpeg"] = max(worst["djpeg"], max(abs(a - b) for a, b in zip(other, want)))
        print("content %s placed=%s palette=%d jpeg=%d djpeg=%d" % (
            ref, ";".join("%d,%d,%d,%d" % p for p in sorted(placed)), worst["palette"], worst["jpeg"],
            worst["djpeg"]))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except swf_walk.SwfError as e:
        fail(str(e))
