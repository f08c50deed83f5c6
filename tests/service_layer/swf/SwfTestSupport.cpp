/*
 * Builds small SWF inputs and hands results to outside Python programs, so that the writer is
 * judged by readers that share none of its code. Bytes travel through files in a temporary
 * directory, and verdicts come back as the text a command printed. Walk, Crosscheck and PyInflate
 * go through hx_test::CommandOutput, while TryWalk and Play append the exit status to the output
 * and look for it there, so a failing script becomes a result to inspect. ColourMovie is the
 * exception to hand-made input: it drives the real writer from the clip's creation to its closing.
 */
#include "SwfTestSupport.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "swf/SwfMovieClip.h"
#include "swf/SwfRecords.h"
#include "swf/SwfTags.h"

namespace swf_test {

std::string Hex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    // Going through unsigned char matters: a negative char would be sign-extended and print as
    // FFFFFF91 instead of 91.
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", c);
        if (!out.empty()) out += ' ';
        out += buffer;
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    std::string digits;
    for (char c : hex) {
        // Blanks are dropped before digits are paired, so they may stand anywhere. A digit left
        // without a partner throws, which catches a mistyped golden string.
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            out += static_cast<char>(std::stoul(digits, nullptr, 16));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd hex: " + hex);
    return out;
}

std::string WrapTags(const std::string& tags) {
    // The fixed fields are an empty RECT (10 00), the rate 10 as 8.8 fixed point with the low byte
    // first (00 0A) and a frame count of 1; the two zero bytes at the end are the End tag.
    std::string body = FromHex("10 00 00 0A 01 00") + tags + std::string(2, '\0');
    // The length counts the whole file, including the 8 bytes of signature, version and the length
    // itself: with no tags it is 8 + 6 + 2 = 16.
    const std::uint32_t length = static_cast<std::uint32_t>(8 + body.size());
    std::string head = "FWS";
    head += '\x09';
    for (int i = 0; i < 4; ++i) head += static_cast<char>((length >> (8 * i)) & 0xFF);
    return head + body;
}

std::string Tool(const std::string& name) { return std::string(HX_SWF_TOOLS) + "/" + name; }

std::string Walk(const std::string& path, const std::string& arguments) {
    // The path is quoted but the arguments are not, so one string can carry several options.
    return hx_test::CommandOutput("/usr/bin/python3 " + hx_test::ShellQuote(Tool("swf_walk.py")) + " " +
                                  hx_test::ShellQuote(path) + " " + arguments);
}

std::pair<bool, std::string> TryWalk(const std::string& path) {
    // The semicolon makes the echo run whether or not the script failed, and 2>&1 keeps its error
    // text for the caller's message.
    const std::string out = hx_test::RunCommand("/usr/bin/python3 " + hx_test::ShellQuote(Tool("swf_walk.py")) +
                                                " " + hx_test::ShellQuote(path) + " 2>&1; echo \"status=$?\"");
    return std::make_pair(out.find("status=0") != std::string::npos, out);
}

std::string Crosscheck(const std::string& path) {
    return hx_test::CommandOutput("/usr/bin/python3 " + hx_test::ShellQuote(Tool("swf_crosscheck.py")) + " " +
                                  hx_test::ShellQuote(path));
}

Inflated PyInflate(const std::string& deflated) {
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("in"), deflated);
    // A decompressobj accepts a stream that has not ended and returns what it could decode, which
    // is what tests of open streams need; zlib.decompress would raise an error. The data goes
    // through files, leaving standard output to the two numbers parsed below.
    const std::string script =
        "import sys, zlib\n"
        "d = zlib.decompressobj()\n"
        "out = d.decompress(open(sys.argv[1], 'rb').read())\n"
        "open(sys.argv[2], 'wb').write(out)\n"
        "print(int(d.eof), len(d.unused_data))\n";
    const std::string verdict = hx_test::CommandOutput("/usr/bin/python3 -c " + hx_test::ShellQuote(script) + " " +
                                                       hx_test::ShellQuote(dir.file("in")) + " " +
                                                       hx_test::ShellQuote(dir.file("out")));
    Inflated result;
    std::istringstream in(verdict);
    int ended = 0;
    in >> ended >> result.unused;
    result.ended = ended == 1;
    result.bytes = hx_test::ReadFile(dir.file("out"));
    return result;
}

Played Play(const std::vector<std::string>& movies, int width, int height, const std::vector<double>& seeks) {
    hx_test::TempDir dir;
    std::string command = "/usr/bin/python3 " + hx_test::ShellQuote(Tool("swf_play.py")) + " " +
                          hx_test::ShellQuote(HX_SWF_PLAYER_DIR) + " " + hx_test::ShellQuote(dir.path()) + " " +
                          std::to_string(width) + " " + std::to_string(height);
    if (!seeks.empty()) {
        command += " --seek=";
        for (std::size_t k = 0; k < seeks.size(); ++k) command += (k ? "," : "") + std::to_string(seeks[k]);
    }
    for (const std::string& movie : movies) command += " " + hx_test::ShellQuote(movie);
    Played played;
    played.output = hx_test::RunCommand(command + " 2>&1; echo \"status=$?\"");
    played.ok = played.output.find("status=0") != std::string::npos;
    // A picture that was not written becomes an empty string, so rgb and seeked keep one entry per
    // movie and per click even when the player failed.
    const auto picture = [&](const std::string& name) {
        const std::string rgb = dir.file(name + ".rgb");
        return hx_test::Exists(rgb) ? hx_test::ReadFile(rgb) : std::string();
    };
    for (std::size_t i = 0; i < movies.size(); ++i) {
        played.rgb.push_back(picture(std::to_string(i)));
        played.seeked.emplace_back();
        for (std::size_t k = 0; k < seeks.size(); ++k)
            played.seeked.back().push_back(picture(std::to_string(i) + "_" + std::to_string(k)));
    }
    return played;
}

std::uint32_t RgbAt(const std::string& rgb, int width, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    // x needs its own check, because a value past the width would land in the next row; a y below
    // the picture is caught by the size. A real colour has a zero top byte, so the result for
    // outside cannot be mistaken for one.
    if (x < 0 || y < 0 || x >= width || at + 3 > rgb.size()) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[at])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[at + 1])) << 8 |
           static_cast<unsigned char>(rgb[at + 2]);
}

std::string TestBytes(std::size_t n, std::uint32_t seed, bool noisy) {
    static const char kText[] = "palette indices 0 1 2 3 <call ref=\"_a\" foo=\"AddContent\"/> ";
    std::string out(n, '\0');
    // The arithmetic wraps at 32 bits by design, so a seed gives the same bytes on every platform.
    // Noise takes the top byte of the state, since the low bits of such a generator repeat after
    // short periods.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = noisy ? static_cast<char>(state >> 24) : kText[(i + seed) % (sizeof kText - 1)];
    }
    return out;
}

std::string ColourMovie(std::uint32_t rgb, int width, int height) {
    MemoryStream file;
    swf::SwfMovieClip clip;
    clip.Create(file, 9, 10, -1, false, true, false, false, false, hx::Point(width, height), 0xFFFFFF, true);
    swf::SwfDefineShape3Data shape;
    shape.shapeId = clip.NextCharacterId();
    shape.bounds = hx::Rect(0, 0, width * 20, height * 20);
    swf::FILLSTYLE fill;
    // The fill keeps red in the lowest byte and alpha in the highest, so red and blue trade
    // places: 0x91A7B2 becomes 0xFFB2A791.
    fill.color = ((rgb >> 16) & 255) | (rgb & 0xFF00) | ((rgb & 255) << 16) | 0xFF000000u;
    shape.fillStyles.push_back(fill);
    // The width is set both in the tag data and in the shape record. The two must agree, because a
    // reader takes the width from the tag to find where the record's style index ends.
    shape.fillIndexBits = 1;
    shape.shape.fillIndexBits = 1;
    shape.shape.fillStyle1 = shape.shape.moveTo = true;
    // Style indexes count from 1, and 0 means no fill.
    shape.shape.fillStyle1Index = 1;
    for (const hx::Point& d : {hx::Point(width * 20, 0), hx::Point(0, height * 20), hx::Point(-width * 20, 0),
                               hx::Point(0, -height * 20)})
        shape.shape.DrawRelative(d.x, d.y);
    shape.Serialize(clip.StagingList());
    clip.AppendContent(clip.StagingList());
    swf::SwfPlaceObject3 placer;
    // The shape's definition was appended first, as a character must be defined before it is
    // placed.
    placer.AddShape(clip, shape.shapeId);
    // 40 00 is ShowFrame, tag code 1 with an empty body; without it the player would have no frame
    // to display.
    clip.AppendContent("\x40\x00", 2);
    // The clip has to be closed before the file is read, so that its last bytes have reached the
    // file.
    clip.Close();
    return file.Bytes();
}

}  // namespace swf_test
