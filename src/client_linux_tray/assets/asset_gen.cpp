// Draws the pictures that the program carries inside its executable, encodes
// them as BMP and JPEG files of fixed sizes, and writes them out as a C++
// source file with the embedded-asset table.
//
//     asset_gen <output.cpp> [<folder for the plain files>]

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Bytes;

// Channels run from 0 to 1. The type does not enforce this; channel() clamps when a picture is
// encoded.
struct Color {
    float r, g, b, a;
};

// Splits a 0xRRGGBB number: 0xf28c28 gives 242/255, 140/255 and 40/255. rgb(0, 0) is black with
// alpha 0, the transparent ground of the tray pictures.
Color rgb(int hex, float a = 1.0f) {
    return {((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f, a};
}

// A picture with straight (not premultiplied) alpha; 1 is opaque.
class Canvas {
public:
    // Pixels lie row by row from the top, pixel (x, y) at y * width + x. at() does not check its
    // arguments.
    Canvas(int w, int h, Color fill) : mW(w), mH(h), mPix(static_cast<size_t>(w) * h, fill) {}

    int width() const { return mW; }
    int height() const { return mH; }
    const Color& at(int x, int y) const { return mPix[static_cast<size_t>(y) * mW + x]; }

    // Paints colour c where inside(x, y) holds, with 4x4 supersampled
    // coverage; a hard shape takes full colour where more than half is covered.
    void paint(const std::function<bool(double, double)>& inside, Color c, bool hard = false) {
        // The shape is asked at 16 points per pixel, at offsets 0.125, 0.375, 0.625 and 0.875 in
        // both directions. The whole canvas is scanned for each shape, so an 800x640 picture costs
        // about 8.2 million calls per paint.
        for (int y = 0; y < mH; ++y) {
            for (int x = 0; x < mW; ++x) {
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        if (inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0)) ++hits;
                if (!hits) continue;
                float cover = hits / 16.0f;
                // The comparison is strict: 8 hits of 16 give 0.5 and leave the pixel as it was, 9
                // hits give 0.5625 and paint it fully.
                if (hard) cover = cover > 0.5f ? 1.0f : 0.0f;
                blend(mPix[static_cast<size_t>(y) * mW + x], c, cover * c.a);
            }
        }
    }

private:
    // Source-over blending for straight alpha. The parameter a already combines coverage and the
    // colour's own alpha, so src.a is not read. Dividing by outA keeps the colour free of the
    // ground's colour where the ground is transparent: white at a = 0.5 over transparent black
    // gives outA = 0.5 and r = 0.5 / 0.5 = 1, not a grey edge.
    static void blend(Color& dst, const Color& src, float a) {
        if (a <= 0) return;
        const float outA = a + dst.a * (1 - a);
        if (outA <= 0) return;
        dst.r = (src.r * a + dst.r * dst.a * (1 - a)) / outA;
        dst.g = (src.g * a + dst.g * dst.a * (1 - a)) / outA;
        dst.b = (src.b * a + dst.b * dst.a * (1 - a)) / outA;
        dst.a = outA;
    }

    int mW, mH;
    std::vector<Color> mPix;
};

// ---- shapes ---------------------------------------------------------------

std::function<bool(double, double)> rect(double x0, double y0, double x1, double y1) {
    // The right and bottom edges are excluded, so rectangles that share an edge, such as the bands
    // of drawPause, do not both claim a point on it.
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

std::function<bool(double, double)> roundRect(double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
        // (cx, cy) is the nearest point of the rectangle shrunk by r on each side. Only in the
        // corners can its distance from (x, y) exceed r, which is what rounds them. r may be at
        // most half the shorter side, because std::clamp needs its lower bound not above its upper
        // one; the 14-high text lines with r = 7 just reach that limit.
        const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}

std::function<bool(double, double)> disc(double cx, double cy, double r) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

struct Pt {
    double x, y;
};

// Even-odd test: a ray from the point towards larger x flips the result at each edge it crosses. j
// starts at the last point, which closes the outline without repeating the first. An edge counts
// only if its ends lie on different sides of y, so horizontal edges are skipped before the
// division by their zero height, and a corner passed by the ray is not counted twice.
std::function<bool(double, double)> polygon(std::vector<Pt> pts) {
    return [pts](double x, double y) {
        bool in = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            if ((pts[i].y > y) != (pts[j].y > y) &&
                x < (pts[j].x - pts[i].x) * (y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
                in = !in;
        }
        return in;
    };
}

// A curved band around (cx, cy) between radii r0 and r1 from angle a0 to a1
// (radians, a0 < a1), with an arrow head at each end.
std::function<bool(double, double)> curvedDoubleArrow(double cx, double cy, double r0, double r1, double a0, double a1) {
    // All head measures follow the band's width. For the tray badge with r = 23 the radii are 8.74
    // and 12.88, so the width is 4.14, the head reaches 6.62 to either side of the middle radius
    // and its tip lies 7.04 further along the tangent.
    const double rm = (r0 + r1) / 2, head = (r1 - r0) * 1.6, len = (r1 - r0) * 1.7;
    // Builds a triangle whose base lies across the band at angle a and whose tip follows the
    // tangent; dir = -1 points towards smaller angles. The lambda captures by reference but is
    // used only during this call, and the polygons it returns hold their own points.
    auto headAt = [&](double a, double dir) {
        const Pt p{cx + rm * std::cos(a), cy + rm * std::sin(a)};
        const Pt radial{std::cos(a), std::sin(a)};
        const Pt tangent{-std::sin(a) * dir, std::cos(a) * dir};
        return polygon({{p.x + radial.x * head, p.y + radial.y * head},
                        {p.x - radial.x * head, p.y - radial.y * head},
                        {p.x + tangent.x * len, p.y + tangent.y * len}});
    };
    auto startHead = headAt(a0, -1), endHead = headAt(a1, 1);
    return [=](double x, double y) {
        const double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
        // atan2 gives -pi to pi, so whole turns are added until the angle is at least a0 and can
        // be compared with a1. For the arc from 1.05 pi to 1.95 pi, the point straight above the
        // centre has -0.5 pi, becomes 1.5 pi and lies in the band. y grows downwards, so this arc
        // is the upper one.
        double a = std::atan2(dy, dx);
        while (a < a0) a += 2 * M_PI;
        const bool band = d >= r0 && d <= r1 && a <= a1;
        return band || startHead(x, y) || endHead(x, y);
    };
}

// The round badge of the tray icons and the waiting picture.
void drawBadge(Canvas& c, double cx, double cy, double r, Color arrow) {
    // Painting order matters: the dark disc covers all but a white ring of 14% of r, about 3.2
    // pixels at r = 23. The two arrows are half a turn apart, and their heads reach out to 0.758
    // r, which stays inside the dark disc.
    c.paint(disc(cx, cy, r), rgb(0xffffff));
    c.paint(disc(cx, cy, r * 0.86), rgb(0x262b33));
    c.paint(curvedDoubleArrow(cx, cy, r * 0.38, r * 0.56, M_PI * 1.05, M_PI * 1.95), arrow);
    c.paint(curvedDoubleArrow(cx, cy, r * 0.38, r * 0.56, M_PI * 0.05, M_PI * 0.95), arrow);
}

// The plain file picture: a page with a folded corner and a mosaic of blue squares.
void drawFileIcon(Canvas& c) {
    // The coordinates are laid out on a 32-unit grid, so s is 1 for the large icon and 0.5 for the
    // small one. The white page is inset by about one unit over the darker one, which leaves the
    // border line.
    const double s = c.width() / 32.0;
    c.paint(polygon({{5 * s, 2 * s}, {20 * s, 2 * s}, {27 * s, 9 * s}, {27 * s, 30 * s}, {5 * s, 30 * s}}), rgb(0x5a6b80));
    c.paint(polygon({{6 * s, 3 * s}, {19.5 * s, 3 * s}, {26 * s, 9.5 * s}, {26 * s, 29 * s}, {6 * s, 29 * s}}), rgb(0xffffff));
    c.paint(polygon({{19.5 * s, 3 * s}, {26 * s, 9.5 * s}, {19.5 * s, 9.5 * s}}), rgb(0xc8d2de));
    const int blues[] = {0x1f5fbf, 0x3d7fe0, 0x7aa9ee, 0x2a6ad0};
    // The squares take their colour from row + col, so each diagonal has one shade. The last
    // square ends at 23.5 across and 28.1 down, inside the white page.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            c.paint(rect((8 + col * 5.5) * s, (12 + row * 4.2) * s, (12.5 + col * 5.5) * s, (15.5 + row * 4.2) * s),
                    rgb(blues[(row + col) % 4]));
}

// A white arrow pointer with a dark outline on a transparent ground.
void drawPointer(Canvas& c) {
    // These points are in pixels of the 32x32 canvas and are not scaled. Both shapes are painted
    // hard, so each pixel ends up fully opaque or fully transparent, the two cases
    // transparencyAlpha distinguishes.
    const std::vector<Pt> outline = {{1, 1}, {1, 23}, {6.5, 18}, {10.5, 27}, {14.5, 25.3}, {10.6, 16.7}, {17.5, 16.7}};
    const std::vector<Pt> inner = {{2.6, 4.8}, {2.6, 19.4}, {6.9, 15.4}, {11.3, 25}, {12.6, 24.4}, {8.3, 14.9}, {13.6, 14.9}};
    c.paint(polygon(outline), rgb(0x000000), true);
    c.paint(polygon(inner), rgb(0xffffff), true);
}

// The waiting picture: the badge above a panel with two pause bars and a
// few lines standing for the notice.
void drawPause(Canvas& c) {
    // The layout is fixed to 800x640: 16 bands of 40 rows fill the height while t runs from 0 to
    // 1, a vertical gradient in steps.
    for (int band = 0; band < 16; ++band) {
        const float t = band / 15.0f;
        c.paint(rect(0, band * 40.0, 800, band * 40.0 + 40), {0.10f + 0.05f * t, 0.16f + 0.06f * t, 0.26f + 0.08f * t, 1});
    }
    drawBadge(c, 400, 190, 110, rgb(0xf28c28));
    // The panel starts at 340, below the badge's lower edge at 300, and its alpha of 0.95 lets a
    // little of the gradient through.
    c.paint(roundRect(170, 340, 630, 590, 24), rgb(0xeef2f7, 0.95f));
    c.paint(roundRect(362, 370, 388, 450, 6), rgb(0x2a6ad0));
    c.paint(roundRect(412, 370, 438, 450, 6), rgb(0x2a6ad0));
    // Each line is centred on x = 400: a width of 380 spans 210 to 590, within the panel's 170 to
    // 630. The third line ends at 558, above the panel's lower edge at 590.
    const double widths[] = {380, 300, 340};
    for (int i = 0; i < 3; ++i)
        c.paint(roundRect(400 - widths[i] / 2, 480 + i * 32, 400 + widths[i] / 2, 494 + i * 32, 7), rgb(0x56637a));
}

// ---- encoders -------------------------------------------------------------

void put16(Bytes& b, unsigned v) {
    // Low byte first, as BMP requires: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
    b.push_back(v & 255);
    b.push_back((v >> 8) & 255);
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// Rounding instead of truncating makes a value from rgb() come back as the byte it was made from;
// 0.5 becomes 128.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// An uncompressed bottom-up BMP with the 40-byte information header. In
// 32-bit files the fourth byte is the alpha as given by alphaOf.
Bytes encodeBmp(const Canvas& c, int bits, const std::function<std::uint8_t(const Color&)>& alphaOf) {
    // BMP rows are padded to a multiple of four bytes: one 24-bit pixel would take 4 bytes, while
    // 16 pixels take 48 and need no padding.
    const int rowBytes = ((c.width() * bits / 8) + 3) & ~3;
    const std::uint32_t imageSize = static_cast<std::uint32_t>(rowBytes) * c.height();
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    // The pixels start at byte 54, after the 14-byte file header and the 40-byte information
    // header. The field order below is fixed by the format.
    put32(b, 54 + imageSize);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, c.width());
    put32(b, c.height());
    put16(b, 1);
    put16(b, bits);
    put32(b, 0);
    put32(b, imageSize);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    // The positive height in the header means that the bottom row is stored first, so the rows are
    // written in reverse. Each pixel is stored as blue, green, red.
    for (int y = c.height() - 1; y >= 0; --y) {
        const size_t start = b.size();
        for (int x = 0; x < c.width(); ++x) {
            const Color& p = c.at(x, y);
            b.push_back(channel(p.b));
            b.push_back(channel(p.g));
            b.push_back(channel(p.r));
            if (bits == 32) b.push_back(alphaOf(p));
        }
        while (b.size() - start < static_cast<size_t>(rowBytes)) b.push_back(0);
    }
    return b;
}

Bytes encodeJpeg(const Canvas& c, int quality) {
    // No step here reports an error to the caller, because libjpeg's standard error handler prints
    // a message and ends the program. Alpha is ignored, so the canvas should be opaque.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // A null buffer makes jpeg_mem_dest allocate and grow one itself. The pointer and size are
    // valid only after jpeg_finish_compress, and the buffer belongs to this function, hence the
    // copy and the free at the end.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = c.width();
    cinfo.image_height = c.height();
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before, and they reset the quality
    // tables, so the quality is set after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(c.width()) * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = cinfo.next_scanline;
        for (int x = 0; x < c.width(); ++x) {
            const Color& p = c.at(x, y);
            row[x * 3] = channel(p.r);
            row[x * 3 + 1] = channel(p.g);
            row[x * 3 + 2] = channel(p.b);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes b(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return b;
}

// Encodes at the best quality that fits and pads the file to exactly size
// bytes with comment segments placed after the JFIF header.
Bytes encodeJpegOfSize(const Canvas& c, size_t size) {
    for (int quality = 95; quality >= 10; --quality) {
        Bytes b = encodeJpeg(c, quality);
        // The 4 bytes are the smallest comment segment, marker plus length field. An encoding that
        // already has exactly the wanted size is passed over too, so missing starts at 4 or more
        // and missing - 4 cannot wrap.
        if (b.size() + 4 > size) continue;
        if (b.size() < 6 || b[2] != 0xFF || b[3] != 0xE0) {
            std::fprintf(stderr, "asset_gen: JPEG without a JFIF header\n");
            std::exit(1);
        }
        // The header segment follows the 2-byte start marker and its own 2-byte marker, and its
        // length counts the two length bytes. A length of 16 puts the insertion point at 20.
        const size_t afterApp0 = 4 + ((b[4] << 8) | b[5]);
        Bytes pad;
        size_t missing = size - b.size();
        while (missing > 0) {
            // A segment carries at most 65533 bytes; never leave a remainder
            // smaller than an empty segment.
            size_t body = std::min<size_t>(missing - 4, 65533);
            // With 65539 bytes missing, the full body of 65533 would leave 2. Shortened to 65529
            // it leaves 6, which the next round fills with a body of 2.
            if (missing - 4 - body > 0 && missing - 4 - body < 4) body -= 4;
            pad.push_back(0xFF);
            pad.push_back(0xFE);
            // The length field is big-endian and counts itself, hence body + 2, at most 65535.
            pad.push_back(static_cast<std::uint8_t>((body + 2) >> 8));
            pad.push_back(static_cast<std::uint8_t>((body + 2) & 255));
            for (size_t i = 0; i < body; ++i) pad.push_back(' ');
            missing -= body + 4;
        }
        b.insert(b.begin() + afterApp0, pad.begin(), pad.end());
        return b;
    }
    std::fprintf(stderr, "asset_gen: the waiting picture does not fit in %zu bytes\n", size);
    std::exit(1);
}

// One picture with the exact file size it must have; main refuses to write the source when they
// differ.
struct Asset {
    const char* name;
    Bytes bytes;
    size_t expected;
};

std::uint8_t opaqueAlpha(const Color& p) { return channel(p.a); }
// The pointer uses the viewer's convention: the byte is transparency.
std::uint8_t transparencyAlpha(const Color& p) { return p.a > 0.5f ? 0 : 255; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: asset_gen <output.cpp> [<folder>]\n");
        return 2;
    }

    // The 24-bit file icons carry no alpha, so they are drawn on white; the pointer and tray
    // pictures start fully transparent.
    Canvas file32(32, 32, rgb(0xffffff)), file16(16, 16, rgb(0xffffff));
    drawFileIcon(file32);
    drawFileIcon(file16);
    Canvas pointer(32, 32, rgb(0x000000, 0));
    drawPointer(pointer);
    Canvas pause(800, 640, rgb(0x1a2942));
    drawPause(pause);
    const int arrows[] = {0xf28c28, 0x8a5cd0, 0x3cb44b};  // showing, offline, online
    Canvas tray[3] = {Canvas(48, 48, rgb(0, 0)), Canvas(48, 48, rgb(0, 0)), Canvas(48, 48, rgb(0, 0))};
    for (int i = 0; i < 3; ++i) drawBadge(tray[i], 24, 24, 23, rgb(arrows[i]));

    // The position in this list is the index that get_embedded takes, and the name texts further
    // down repeat the order by hand. The uncompressed sizes follow from the format: 54 + 32 * 32 *
    // 3 = 3126, and 54 + 48 * 48 * 4 = 9270.
    std::vector<Asset> assets = {
        {"assets/StandardFileIcon32x32.bmp", encodeBmp(file32, 24, opaqueAlpha), 3126},
        {"assets/StandardFileIcon16x16.bmp", encodeBmp(file16, 24, opaqueAlpha), 822},
        {"assets/StandardMouseCursor.bmp", encodeBmp(pointer, 32, transparencyAlpha), 4150},
        {"assets/Pause.jpg", encodeJpegOfSize(pause, 25094), 25094},
        {"assets/state_normal/appIcon_48.bmp", encodeBmp(tray[0], 32, opaqueAlpha), 9270},
        {"assets/state_offline/appIcon_48.bmp", encodeBmp(tray[1], 32, opaqueAlpha), 9270},
        {"assets/state_online/appIcon_48.bmp", encodeBmp(tray[2], 32, opaqueAlpha), 9270},
    };

    std::string src =
        "// Generated by asset_gen: the files embedded in the executable.\n"
        "#include \"io/EmbeddedAssets.h\"\n\nnamespace {\n";
    for (size_t i = 0; i < assets.size(); ++i) {
        // The check runs before the output file is opened, so a wrong size leaves an existing
        // output untouched.
        if (assets[i].bytes.size() != assets[i].expected) {
            std::fprintf(stderr, "asset_gen: %s has %zu bytes, not %zu\n", assets[i].name, assets[i].bytes.size(),
                         assets[i].expected);
            return 1;
        }
        src += "alignas(4) const unsigned char kAsset" + std::to_string(i) + "[] = {";
        char hex[8];
        for (size_t j = 0; j < assets[i].bytes.size(); ++j) {
            // Each piece starts with its separator, and the first drops the comma through hex + 1.
            // The longest piece, a comma, a line break and three digits, fits in the 8 bytes with
            // its terminator.
            std::snprintf(hex, sizeof hex, "%s%u", j % 24 ? "," : ",\n", assets[i].bytes[j]);
            src += j ? hex : hex + 1;
        }
        src += "};\n";
        if (argc > 2) {
            // The index in front keeps the three pictures named appIcon_48.bmp apart:
            // 4_appIcon_48.bmp, 5_appIcon_48.bmp and 6_appIcon_48.bmp. The folder is not created
            // here.
            std::string path = std::string(argv[2]) + "/" + std::to_string(i) + "_" +
                               std::string(assets[i].name).substr(std::string(assets[i].name).rfind('/') + 1);
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(assets[i].bytes.data(), 1, assets[i].bytes.size(), f);
                std::fclose(f);
            }
        }
    }
    // The names are written as modifiable arrays because list_embedded hands them out as char***.
    // Adding a picture means extending this text as well as the list above.
    src += "char kName0[] = \"assets/StandardFileIcon32x32.bmp\";\n"
           "char kName1[] = \"assets/StandardFileIcon16x16.bmp\";\n"
           "char kName2[] = \"assets/StandardMouseCursor.bmp\";\n"
           "char kName3[] = \"assets/Pause.jpg\";\n"
           "char kName4[] = \"assets/state_normal/appIcon_48.bmp\";\n"
           "char kName5[] = \"assets/state_offline/appIcon_48.bmp\";\n"
           "char kName6[] = \"assets/state_online/appIcon_48.bmp\";\n"
           "char* EmbeddedAssetNames[] = {kName0, kName1, kName2, kName3, kName4, kName5, kName6};\n"
           "struct Entry { const unsigned char* data; unsigned int size; };\n"
           "const Entry EmbeddedAssetTable[] = {\n";
    for (size_t i = 0; i < assets.size(); ++i)
        src += "    {kAsset" + std::to_string(i) + ", " + std::to_string(assets[i].bytes.size()) + "u},\n";
    // The count 7 and the highest index 6 are literal text and must change with the number of
    // assets. The cast to unsigned turns a negative index into a large one, so a single comparison
    // rejects both ends with 2.
    src += "};\n}  // namespace\n\n"
           "int list_embedded(int* count, char*** names) {\n"
           "    *count = 7;\n"
           "    *names = EmbeddedAssetNames;\n"
           "    return 0;\n"
           "}\n\n"
           "int get_embedded(int index, void** data, unsigned int* size) {\n"
           "    if (static_cast<unsigned>(index) > 6u) return 2;\n"
           "    *data = const_cast<unsigned char*>(EmbeddedAssetTable[index].data);\n"
           "    *size = EmbeddedAssetTable[index].size;\n"
           "    return 0;\n"
           "}\n";

    FILE* out = std::fopen(argv[1], "w");
    // The result of fclose counts as well, since buffered data may reach the disk only then.
    if (!out || std::fwrite(src.data(), 1, src.size(), out) != src.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "asset_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
