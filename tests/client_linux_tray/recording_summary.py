#!/usr/bin/python3
"""Summarises a session recording for the two-client test, read with the
independent SWF walker (tests/support/swf/swf_walk.py), not with the writer.

    recording_summary.py MOVIE

Prints "header ok" once the movie walks without an inconsistency, then
"frames N" (the frames of the recording's frame index) and one line
"colours RRGGBB ..." with every colour of the palette bitmaps of all frames
(their key colours left out). An inconsistency ends it with status 1.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "swf"))
import swf_walk  # noqa: E402

# The palette bitmaps' key colours: places without a tile or not selected.
KEY_COLOURS = {"ff55ff", "ff56ff"}


def byte_array(state, name):
    cid = state["symbols"].get(name)
    if cid is None or cid not in state["binary"]:
        raise swf_walk.SwfError("no byte array %s" % name)
    return state["binary"][cid]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    data = open(argv[1], "rb").read()
    try:
        _, _, state = swf_walk.walk(data)
        print("header ok")
        index = byte_array(state, "rec_player_RawBytes0").decode("latin-1")
        content = byte_array(state, "rec_player_RawBytes1")
        offsets = [int(m.group(1)) for m in re.finditer(r'<Frame [^>]*\bOffset="(\d+)"', index)]
        print("frames %d" % len(offsets))
        colours = set()
        for offset in offsets:
            _, _, frame = swf_walk.walk(content, offset)
            for info in frame["bitmaps"].values():
                for entry in info.get("table", []):
                    if entry[:6] not in KEY_COLOURS:
                        colours.add(entry[:6])
        print("colours " + " ".join(sorted(colours)))
    except swf_walk.SwfError as e:
        sys.stderr.write("recording_summary: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
