#pragma once
// Helpers of the SWF writer tests: byte strings in hex, an in-memory stream,
// a minimal movie around single tags, and the outside readers of
// tests/support/swf (the SWF walker, its cross-check with yaswfp, Python's
// zlib).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ByteLists.h"
#include "Command.h"
#include "TempDir.h"
#include "swf/SwfStream.h"

namespace swf_test {

// "A0 B0 ..." for bytes, and back (blanks ignored).
std::string Hex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// A stream that keeps its output in memory, for reading back.
class MemoryStream : public swf::SwfStreamInterface {
public:
    explicit MemoryStream(int level = -1) { Create(level); }
    // Everything appended so far, as output (pending bytes flushed).
    std::string Bytes() {
        Flush(true);
        return hx_test::Bytes(mOutputList);
    }
    std::string HeldOutput() const { return hx_test::Bytes(mOutputList); }
};

// A movie of version 9, frame (0, 0, 0, 0), rate 10, one frame: FWS, the
// tags given, then End.
std::string WrapTags(const std::string& tags);

// The path of a script in tests/support/swf.
std::string Tool(const std::string& name);
// swf_walk.py's lines for the file (arguments after it); throws when it fails.
std::string Walk(const std::string& path, const std::string& arguments = "");
// Runs swf_walk.py without throwing: (exit status 0, its output and errors).
std::pair<bool, std::string> TryWalk(const std::string& path);
// swf_crosscheck.py's verdict for the file; throws when the readers disagree.
std::string Crosscheck(const std::string& path);

// Inflates a zlib stream with Python's zlib.decompressobj: the output, and
// whether the stream ended (its Adler-32 checked) with no bytes after it.
struct Inflated {
    std::string bytes;
    bool ended = false;
    std::uint64_t unused = 0;
};
Inflated PyInflate(const std::string& deflated);

// Plays movies (files) in the outside SWF player at width x height: whether
// all loaded and played without an error of the player or the page, the
// driver's output (console lines), and each movie's picture as RGB bytes,
// rows from the top. With seeks (fractions of a recording's length), each
// movie is a recording played at its own size: after its picture settles a
// user clicks the player's position bar at each fraction in turn, and
// seeked[i][k] is the picture that settles after click k.
struct Played {
    bool ok = false;
    std::string output;
    std::vector<std::string> rgb;
    std::vector<std::vector<std::string>> seeked;
};
Played Play(const std::vector<std::string>& movies, int width, int height,
            const std::vector<double>& seeks = std::vector<double>());
// The colour 0xRRGGBB at x, y of a picture of Played, 0xFFFFFFFF outside it.
std::uint32_t RgbAt(const std::string& rgb, int width, int x, int y);

// A code-less movie of width x height pixels showing one colour (0xRRGGBB):
// a rectangle over the whole frame.
std::string ColourMovie(std::uint32_t rgb, int width, int height);

// Deterministic test bytes: random-looking when noisy, else repeating text.
std::string TestBytes(std::size_t n, std::uint32_t seed, bool noisy);

}  // namespace swf_test
