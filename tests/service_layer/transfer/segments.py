"""Segments of a file as the block-transfer owner must serve them, made by
Python's own zlib: deflate level 1, window bits 14, memory level 7, one
stream per segment ended by a sync flush.

    segments.py FILE INDEX...   one hex line per index (131072-byte segments)
"""

import sys
import zlib

SEGMENT = 0x20000


def segment(data, index):
    z = zlib.compressobj(1, zlib.DEFLATED, 14, 7)
    return z.compress(data[index * SEGMENT:(index + 1) * SEGMENT]) + z.flush(zlib.Z_SYNC_FLUSH)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    data = open(sys.argv[1], 'rb').read()
    for index in sys.argv[2:]:
        print(segment(data, int(index)).hex())


if __name__ == '__main__':
    main()
