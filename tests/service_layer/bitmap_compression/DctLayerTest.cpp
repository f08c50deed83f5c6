// The DCT layer: batch bytes, batching and resume positions, the stream's
// counts and tile map, incremental coefficients, independent decoders
// (djpeg, Pillow) and hostile batches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ByteLists.h"
#include "Command.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/JpegCoder.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;

namespace {

using Pixel = std::function<void(int x, int y, std::uint8_t* rgb)>;

// A photographic-looking picture: smooth gradients with fine texture.
void Photo(int x, int y, std::uint8_t* rgb) {
    rgb[0] = static_cast<std::uint8_t>(128 + 90 * std::sin(x * 0.07) + 12 * std::sin(y * 0.5 + x * 0.3));
    rgb[1] = static_cast<std::uint8_t>(120 + 80 * std::cos(y * 0.05 + x * 0.02) + 8 * std::sin(x * 0.7));
    rgb[2] = static_cast<std::uint8_t>(110 + 70 * std::sin((x + y) * 0.04) + 6 * std::cos(y * 0.9));
}

// Puts a true-colour tile at each position of rect drawn from pixel (in
// absolute pixel coordinates).
void FillTrueColor(LayeredBitmapEx& bitmap, const hx::Rect& rect, const Pixel& pixel) {
    ASSERT_TRUE(bitmap.PreserveWorkSize(rect, TRUECOLOR_LAYER));
    std::vector<std::uint32_t> words(16 * 12);
    auto* bytes = reinterpret_cast<std::uint8_t*>(words.data());
    for (int ty = rect.top; ty < rect.bottom; ++ty)
        for (int tx = rect.left; tx < rect.right; ++tx) {
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) pixel(tx * 16 + x, ty * 16 + y, bytes + y * 48 + x * 3);
            auto* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
            tile->CopyIn24(words.data(), 12);
            bitmap.SetTile(hx::Point(tx, ty), TRUECOLOR_LAYER, tile);
        }
}

const DctTile* Dct(const LayeredBitmapEx& bitmap, int x, int y) {
    const MicroTile* tile = bitmap.GetTile(hx::Point(x, y), DCT_LAYER);
    return tile && tile->GetType() == DCT ? static_cast<const DctTile*>(tile) : nullptr;
}

std::vector<std::int16_t> Coeffs(const LayeredBitmapEx& bitmap, int x, int y) {
    const DctTile* tile = Dct(bitmap, x, y);
    if (!tile) return {};
    return std::vector<std::int16_t>(tile->Coefficients(), tile->Coefficients() + DctTile::kCoefficients);
}

hx::Region RegionOf(std::initializer_list<hx::Rect> rects) {
    hx::Region region;
    for (const hx::Rect& r : rects) region.AddRect(r);
    return region;
}

struct Stream {
    hx::mem::MemoryAtomList map, payload;
};

int Write(const LayeredBitmapEx& bitmap, const hx::Region& region, Stream& stream) {
    return bitmap.SerializeDctLayer(stream.map, stream.payload, region, nullptr, false, nullptr, nullptr);
}

// The JPEG streams one after another in bytes, split at each EOI that
// follows entropy data (stuffed FF 00 never ends a stream).
std::vector<std::string> SplitStreams(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == 0xD9) {
            out.push_back(bytes.substr(start, i + 2 - start));
            start = i + 2;
            ++i;
        }
    return out;
}

// Marker segments before SOS: marker byte -> list of segment bodies.
std::vector<std::pair<int, std::string>> Segments(const std::string& jpeg) {
    std::vector<std::pair<int, std::string>> out;
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        const int marker = static_cast<unsigned char>(jpeg[i + 1]);
        const std::size_t length =
            static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
        out.emplace_back(marker, jpeg.substr(i, 2 + length));
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return out;
}

int Count(const std::vector<std::pair<int, std::string>>& segments, int marker) {
    int n = 0;
    for (const auto& s : segments) n += s.first == marker;
    return n;
}

std::string Hex(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

hx::mem::MemoryAtomList DctListOf(const std::string& bytes) {
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return list;
}

// A bitmap holding photographic DCT tiles over rect.
void PhotoDct(LayeredBitmapEx& bitmap, const hx::Rect& rect) {
    FillTrueColor(bitmap, rect, Photo);
    ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(rect));
}

}  // namespace

TEST(DctLayer, BatchBytesAndRecorderTables) {
    LayeredBitmapEx bitmap(hx::Point(4, 1));
    PhotoDct(bitmap, hx::Rect(0, 0, 3, 1));
    Stream stream;
    ASSERT_EQ(Write(bitmap, RegionOf({hx::Rect(0, 0, 3, 1)}), stream), 3);
    const std::string batch = hx_test::Bytes(stream.payload);
    EXPECT_EQ(batch.substr(0, 20), Hex({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01,
                                        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(batch.substr(20, 19), Hex({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x30, 0x03, 0x01, 0x22,
                                         0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01}));
    EXPECT_EQ(batch.substr(39, 14),
              Hex({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
    EXPECT_EQ(batch.find("\xFF\xDB"), std::string::npos);
    EXPECT_EQ(batch.find("\xFF\xC4"), std::string::npos);
    EXPECT_EQ(batch.substr(batch.size() - 2), "\xFF\xD9");
    EXPECT_EQ(SplitStreams(batch).size(), 1u);
    // The map list: count 3, then the tile map.
    EXPECT_EQ(hx_test::Bytes(stream.map).substr(0, 4), Hex({3, 0, 0, 0}));

    hx::mem::MemoryAtomList plain, tables;
    EXPECT_EQ(bitmap.SerializeDctLayer(false, plain, hx::Rect(0, 0, 4, 1), nullptr), 3);
    EXPECT_EQ(bitmap.SerializeDctLayer(true, tables, hx::Rect(0, 0, 4, 1), nullptr), 3);
    const auto bare = Segments(hx_test::Bytes(plain));
    EXPECT_EQ(Count(bare, 0xDB), 0);
    EXPECT_EQ(Count(bare, 0xC4), 0);
    const auto full = Segments(hx_test::Bytes(tables));
    ASSERT_EQ(Count(full, 0xDB), 2);
    EXPECT_EQ(Count(full, 0xC4), 4);
    // Annex K tables at 125 %, clamped to 1..255, zig-zag order.
    std::vector<std::string> dqt;
    for (const auto& s : full)
        if (s.first == 0xDB) dqt.push_back(s.second);
    EXPECT_EQ(dqt[0].substr(4, 7), Hex({0x00, 20, 14, 15, 18, 15, 13}));
    EXPECT_EQ(dqt[1].substr(4, 5), Hex({0x01, 21, 23, 23, 30}));

    // No DCT grid: the writers refuse; an empty rectangle codes nothing.
    LayeredBitmapEx none(hx::Point(2, 2));
    Stream nothing;
    hx::mem::MemoryAtomList out;
    EXPECT_EQ(Write(none, RegionOf({hx::Rect(0, 0, 2, 2)}), nothing), -1);
    EXPECT_EQ(none.SerializeDctLayer(false, out, hx::Rect(0, 0, 2, 2), nullptr), 0);
    EXPECT_EQ(bitmap.SerializeDctLayer(false, out, hx::Rect(1, 0, 1, 1), nullptr), 0);
    EXPECT_EQ(out.size(), 0u);
}

TEST(DctLayer, GreyIsBlankAndTranscodingIsRepeatable) {
    LayeredBitmapEx bitmap(hx::Point(3, 1));
    FillTrueColor(bitmap, hx::Rect(0, 0, 1, 1), [](int, int, std::uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 128; });
    FillTrueColor(bitmap, hx::Rect(1, 0, 3, 1), Photo);
    ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 3, 1)));
    const std::vector<std::int16_t> blank(bitmap.GetBlankDctTile().Coefficients(),
                                          bitmap.GetBlankDctTile().Coefficients() + DctTile::kCoefficients);
    EXPECT_EQ(Coeffs(bitmap, 0, 0), std::vector<std::int16_t>(DctTile::kCoefficients, 0));
    EXPECT_EQ(Coeffs(bitmap, 0, 0), blank);
    const auto first = Coeffs(bitmap, 2, 0);
    ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(2, 0, 3, 1)));
    EXPECT_EQ(Coeffs(bitmap, 2, 0), first);
    // Nothing carries over between images: the same pixels in a batch of
    // their own give the same coefficients.
    LayeredBitmapEx other(hx::Point(3, 1));
    FillTrueColor(other, hx::Rect(2, 0, 3, 1), Photo);
    ASSERT_TRUE(other.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 3, 1)));
    EXPECT_EQ(Coeffs(other, 2, 0), first);

    // Without a true-colour grid: false, and no DCT grid appears.
    LayeredBitmapEx empty(hx::Point(2, 2));
    EXPECT_FALSE(empty.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 2, 2)));
    Stream stream;
    EXPECT_EQ(Write(empty, RegionOf({hx::Rect(0, 0, 2, 2)}), stream), -1);
    EXPECT_FALSE(empty.TranscodeJpeg2TrueColor(hx::Rect(0, 0, 2, 2)));
}

// A DCT tile decodes to the same pixels whatever tile shares its batch:
// no colour of a red or a blue neighbour bleeds into its edge columns.
TEST(DctLayer, ATileDecodesAloneWhateverItsBatchNeighbour) {
    std::vector<std::uint32_t> decoded[2];
    for (int i = 0; i < 2; ++i) {
        LayeredBitmapEx bitmap(hx::Point(2, 1));
        FillTrueColor(bitmap, hx::Rect(0, 0, 1, 1), [i](int, int, std::uint8_t* rgb) {
            rgb[0] = i == 0 ? 255 : 0;
            rgb[1] = 0;
            rgb[2] = i == 0 ? 0 : 255;
        });
        FillTrueColor(bitmap, hx::Rect(1, 0, 2, 1), Photo);
        ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 2, 1)));
        ASSERT_TRUE(bitmap.TranscodeJpeg2TrueColor(hx::Rect(0, 0, 2, 1)));
        const auto* tile = static_cast<const TrueColorTile*>(bitmap.GetTile(hx::Point(1, 0), TRUECOLOR_LAYER));
        ASSERT_TRUE(tile);
        decoded[i].assign(tile->Pixels(), tile->Pixels() + kTilePixels);
    }
    EXPECT_EQ(decoded[0], decoded[1]);
}

// A pixel's top byte (transparency) is not part of its colour: it changes
// no coefficient, and pixels decoded from coefficients are opaque.
TEST(DctLayer, TopBytesAreNeitherCodedNorDecoded) {
    std::vector<std::int16_t> coefficients[2];
    std::vector<std::uint32_t> decoded[2];
    for (int i = 0; i < 2; ++i) {
        LayeredBitmapEx bitmap(hx::Point(2, 1));
        FillTrueColor(bitmap, hx::Rect(0, 0, 2, 1), Photo);
        if (i == 1) {
            auto* tile = static_cast<TrueColorTile*>(bitmap.GetTile(hx::Point(1, 0), TRUECOLOR_LAYER));
            for (int p = 0; p < kTilePixels; ++p) tile->Pixels()[p] |= p % 3 == 0 ? 0xFF000000u : 0x01000000u;
        }
        ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 2, 1)));
        coefficients[i] = Coeffs(bitmap, 1, 0);
        ASSERT_TRUE(bitmap.TranscodeJpeg2TrueColor(hx::Rect(0, 0, 2, 1)));
        const auto* tile = static_cast<const TrueColorTile*>(bitmap.GetTile(hx::Point(1, 0), TRUECOLOR_LAYER));
        decoded[i].assign(tile->Pixels(), tile->Pixels() + kTilePixels);
        for (std::uint32_t pixel : decoded[i]) ASSERT_EQ(pixel >> 24, 0u) << "run " << i;
    }
    EXPECT_EQ(coefficients[0], coefficients[1]);
    EXPECT_EQ(decoded[0], decoded[1]);
}

// Batches of 512: the widths of the transcoder's and the writer's images,
// the resume position after a full batch, and a read-back that consumes
// exactly the batches.
TEST(DctLayer, BatchesResumeAfterTheLastTileOfAFullBatch) {
    struct Case {
        hx::Rect rect;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {hx::Rect(0, 0, 513, 1), {8192, 16}},
        {hx::Rect(0, 0, 512, 1), {8192}},
        {hx::Rect(0, 0, 512, 2), {8192, 8192}},  // the 512th tile ends a row
        {hx::Rect(0, 0, 300, 4), {8192, 8192, (1200 - 1024) * 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widths.size());
        LayeredBitmapEx bitmap(hx::Point(c.rect.right, c.rect.bottom));
        // Rows differ so that a tile landing in the wrong place shows.
        FillTrueColor(bitmap, c.rect, [](int x, int y, std::uint8_t* rgb) {
            rgb[0] = static_cast<std::uint8_t>(x / 16);
            rgb[1] = static_cast<std::uint8_t>(x / 16 / 256 * 64 + y / 16 * 16);
            rgb[2] = static_cast<std::uint8_t>((x + y) & 0xFF);
        });
        ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(c.rect));
        const int tiles = (c.rect.right - c.rect.left) * (c.rect.bottom - c.rect.top);
        // Each tile's coefficients match a transcode of that tile alone.
        for (hx::Point p : {hx::Point(c.rect.right - 1, c.rect.bottom - 1), hx::Point(c.rect.right - 1, 0),
                            hx::Point(0, c.rect.bottom - 1)}) {
            LayeredBitmapEx single(hx::Point(c.rect.right, c.rect.bottom));
            single.PreserveWorkSize(hx::Rect(0, 0, 1, 1), TRUECOLOR_LAYER);
            single.SetTile(p, TRUECOLOR_LAYER, bitmap.GetTile(p, TRUECOLOR_LAYER)->Clone());
            ASSERT_TRUE(single.TranscodeTrueColor2Jpeg(c.rect));
            EXPECT_EQ(Coeffs(single, p.x, p.y), Coeffs(bitmap, p.x, p.y)) << p.x << "," << p.y;
        }

        Stream stream;
        const hx::mem::MemoryAtomList front = DctListOf("palette bytes");
        ASSERT_EQ(Write(bitmap, RegionOf({c.rect}), stream), tiles);
        const std::vector<std::string> batches = SplitStreams(hx_test::Bytes(stream.payload));
        ASSERT_EQ(batches.size(), c.widths.size());
        for (std::size_t i = 0; i < batches.size(); ++i) {
            const int width = static_cast<unsigned char>(batches[i][27]) << 8 | static_cast<unsigned char>(batches[i][28]);
            EXPECT_EQ(width, c.widths[i]);
        }
        LayeredBitmapEx reader(hx::Point(1, 1));
        hx::BitArray received(hx::Point(c.rect.right, c.rect.bottom));
        ASSERT_TRUE(reader.DeserializeDctLayer(RegionOf({c.rect}), false, stream.map, stream.payload, received));
        EXPECT_EQ(stream.payload.size(), 0u);
        EXPECT_TRUE(reader.Equals(bitmap, DCT_LAYER, REFERENCE_LAYER));
        EXPECT_TRUE(received.Get(c.rect.right - 1, c.rect.bottom - 1));
    }
}

// Counts per rectangle; a rectangle with no coded tile adds nothing to the
// tile map, and no position after a rectangle's last coded tile is described.
TEST(DctLayer, CountsAndTileMapFollowTheRectangles) {
    LayeredBitmapEx bitmap(hx::Point(8, 4));
    PhotoDct(bitmap, hx::Rect(4, 2, 8, 3));
    // Two bands: nothing coded in the first rectangle, four tiles in the
    // second rectangle's first row and none in its second.
    const hx::Region region = RegionOf({hx::Rect(0, 0, 2, 1), hx::Rect(4, 2, 8, 4)});
    Stream stream;
    ASSERT_EQ(Write(bitmap, region, stream), 4);
    const std::string map = hx_test::Bytes(stream.map);
    ASSERT_GE(map.size(), 8u);
    EXPECT_EQ(map.substr(0, 8), Hex({0, 0, 0, 0, 4, 0, 0, 0}));
    // The tile map is that of the second rectangle alone, ending with its
    // last coded tile.
    Stream alone;
    ASSERT_EQ(Write(bitmap, RegionOf({hx::Rect(4, 2, 8, 3)}), alone), 4);
    EXPECT_EQ(map.substr(8), hx_test::Bytes(alone.map).substr(4));

    LayeredBitmapEx reader(hx::Point(8, 4));
    hx::BitArray received(hx::Point(8, 4));
    ASSERT_TRUE(reader.DeserializeDctLayer(region, false, stream.map, stream.payload, received));
    EXPECT_TRUE(reader.Equals(bitmap, DCT_LAYER, REFERENCE_LAYER));

    // A region without coded tiles: w zero counts, no tile map, no batch.
    Stream empty;
    EXPECT_EQ(Write(bitmap, RegionOf({hx::Rect(0, 0, 2, 1), hx::Rect(4, 3, 6, 4)}), empty), 0);
    EXPECT_EQ(hx_test::Bytes(empty.map), std::string(8, '\0'));
    EXPECT_EQ(empty.payload.size(), 0u);
    hx::mem::MemoryAtomList nothing, payload;
    EXPECT_FALSE(reader.DeserializeDctLayer(region, false, nothing, payload, received));
}

// The incremental writer writes this - reference; a reader holding the
// reference adds it and ends with the writer's coefficients.
TEST(DctLayer, IncrementalStreamReproducesTheWritersCoefficients) {
    LayeredBitmapEx reference(hx::Point(4, 1)), current(hx::Point(4, 1));
    PhotoDct(reference, hx::Rect(0, 0, 3, 1));
    FillTrueColor(current, hx::Rect(0, 0, 4, 1), [](int x, int y, std::uint8_t* rgb) {
        Photo(x + 5, y, rgb);
        rgb[0] = static_cast<std::uint8_t>(rgb[0] ^ 0x20);
    });
    ASSERT_TRUE(current.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 4, 1)));
    Stream stream;
    int changed = 0, equal = 0;
    const hx::Region region = RegionOf({hx::Rect(0, 0, 4, 1)});
    ASSERT_EQ(current.SerializeIncrementalDctLayer(stream.map, stream.payload, reference, region, &changed, &equal,
                                                   nullptr, false, nullptr, nullptr),
              4);
    EXPECT_GT(changed, 0);

    LayeredBitmapEx reader(hx::Point(4, 1));
    reader.Clone(reference, hx::Rect(0, 0, 4, 1));
    hx::BitArray received(hx::Point(4, 1));
    ASSERT_TRUE(reader.DeserializeDctLayer(region, true, stream.map, stream.payload, received));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Coeffs(reader, x, 0), Coeffs(current, x, 0)) << x;

    // Equal tiles: only zeros, nothing changed, the non-zero ones counted equal.
    Stream same;
    changed = equal = 0;
    ASSERT_EQ(reference.SerializeIncrementalDctLayer(same.map, same.payload, reference, RegionOf({hx::Rect(0, 0, 1, 1)}),
                                                     &changed, &equal, nullptr, false, nullptr, nullptr),
              1);
    EXPECT_EQ(changed, 0);
    int nonZero = 0;
    for (std::int16_t v : Coeffs(reference, 0, 0)) nonZero += v != 0;
    EXPECT_EQ(equal, nonZero);
    LayeredBitmapEx zeros(hx::Point(1, 1));
    ASSERT_TRUE(zeros.DeserializeDctLayer(RegionOf({hx::Rect(0, 0, 1, 1)}), false, same.map, same.payload, received));
    EXPECT_EQ(Coeffs(zeros, 0, 0), std::vector<std::int16_t>(DctTile::kCoefficients, 0));

    // The incremental flag on an empty position: the tile holds exactly the carried values.
    Stream whole;
    ASSERT_EQ(Write(current, region, whole), 4);
    LayeredBitmapEx fresh(hx::Point(1, 1));
    ASSERT_TRUE(fresh.DeserializeDctLayer(region, true, whole.map, whole.payload, received));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Coeffs(fresh, x, 0), Coeffs(current, x, 0));

    EXPECT_EQ(current.SerializeIncrementalDctLayer(stream.map, stream.payload, LayeredBitmapEx(hx::Point(1, 1)),
                                                   region, &changed, &equal, nullptr, false, nullptr, nullptr),
              -1);
}

// The batch of the DCT tiles of row 0, columns 0 to n - 1, as the stream
// carries it, spliced with the tables that the recorder image carries: a
// whole JPEG file for an independent decoder.
std::string SplicedBatch(const LayeredBitmapEx& bitmap, int n) {
    Stream stream;
    EXPECT_EQ(Write(bitmap, RegionOf({hx::Rect(0, 0, n, 1)}), stream), n);
    const std::string batch = hx_test::Bytes(stream.payload);
    hx::mem::MemoryAtomList tables;
    EXPECT_EQ(bitmap.SerializeDctLayer(true, tables, hx::Rect(0, 0, 1, 1), nullptr), 1);
    std::string spliced = batch.substr(0, 20);
    for (const auto& s : Segments(hx_test::Bytes(tables)))
        if (s.first == 0xDB || s.first == 0xC4) spliced += s.second;
    return spliced + batch.substr(20);
}

// Our decoder's pixels of those tiles, row by row, as RGB bytes.
std::string DecodedRgb(LayeredBitmapEx& bitmap, int n) {
    EXPECT_TRUE(bitmap.TranscodeJpeg2TrueColor(hx::Rect(0, 0, n, 1)));
    std::string rgb;
    std::vector<std::uint32_t> words(16 * 12);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16 * n; ++x) {
            static_cast<const TrueColorTile*>(bitmap.GetTile(hx::Point(x / 16, 0), TRUECOLOR_LAYER))
                ->CopyOut24(words.data(), 12);
            rgb.append(reinterpret_cast<const char*>(words.data()) + y * 48 + (x % 16) * 3, 3);
        }
    return rgb;
}

// Our decoder against djpeg and Pillow on the same batch, and both against
// the source. Our decoder uses the float transform and does not smooth the
// colour planes across tile edges (djpeg's -dct float -nosmooth): a tile's
// colours must not depend on its batch neighbour. Pillow always smooths, so
// it is held to its luma plane, which no upsampling touches.
TEST(DctLayer, IndependentDecodersAgree) {
    const int n = 6;
    LayeredBitmapEx bitmap(hx::Point(n, 1));
    PhotoDct(bitmap, hx::Rect(0, 0, n, 1));
    const std::string spliced = SplicedBatch(bitmap, n);
    const std::string ours = DecodedRgb(bitmap, n);
    std::string source;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16 * n; ++x) {
            std::uint8_t rgb[3];
            Photo(x, y, rgb);
            source.append(reinterpret_cast<const char*>(rgb), 3);
        }
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("batch.jpg"), spliced);
    hx_test::WriteFile(dir.file("ours.rgb"), ours);
    hx_test::WriteFile(dir.file("source.rgb"), source);
    hx_test::CommandOutput("djpeg -dct float -nosmooth -ppm -outfile " + dir.file("djpeg.ppm") + " " + dir.file("batch.jpg"));
    hx_test::WriteFile(dir.file("check.py"), R"(import math, sys
from PIL import Image
d = sys.argv[1]
ours = open(d + '/ours.rgb', 'rb').read()
src = open(d + '/source.rgb', 'rb').read()
ppm = Image.open(d + '/djpeg.ppm').convert('RGB').tobytes()
pil = Image.open(d + '/batch.jpg')
pil.draft('YCbCr', pil.size)
pilLuma = pil.tobytes()[0::3]
ourLuma = [(299 * ours[i] + 587 * ours[i + 1] + 114 * ours[i + 2] + 500) // 1000 for i in range(0, len(ours), 3)]
mse = sum((a - b) ** 2 for a, b in zip(ours, src)) / len(src)
print(len(ppm) == len(ours), max(abs(a - b) for a, b in zip(ppm, ours)),
      max(abs(a - b) for a, b in zip(pilLuma, ourLuma)), round(10 * math.log10(255 * 255 / mse), 1))
)");
    std::string result = hx_test::CommandOutput("/usr/bin/python3 " + dir.file("check.py") + " " + dir.path());
    std::istringstream in(result);
    std::string sameSize, djpegDiff, pillowDiff, psnr;
    in >> sameSize >> djpegDiff >> pillowDiff >> psnr;
    EXPECT_EQ(sameSize, "True");
    EXPECT_LE(std::stoi(djpegDiff), 1) << result;
    EXPECT_LE(std::stoi(pillowDiff), 3) << result;
    EXPECT_GE(std::stod(psnr), 30.0) << result;
}

// Random coefficient blocks, small to the largest a baseline Huffman code
// carries (DC differences within 11 bits, AC values within 10), whose
// pixels fall far outside 0..255: our decoder clamps as djpeg does.
TEST(DctLayer, RandomBlocksDecodeAsDjpegDecodesThem) {
    const int n = 8;
    unsigned seed = 12345u;
    for (int amplitude : {8, 400, 1023}) {
        SCOPED_TRACE(amplitude);
        LayeredBitmapEx bitmap(hx::Point(n, 1));
        ASSERT_TRUE(bitmap.PreserveWorkSize(hx::Rect(0, 0, n, 1), DCT_LAYER));
        for (int t = 0; t < n; ++t) {
            auto* tile = new DctTile();
            for (int i = 0; i < DctTile::kCoefficients; ++i) {
                seed = seed * 1103515245u + 12345u;
                const int span = i % DctTile::kBlockSize == 0 ? 1000 : amplitude;
                tile->Coefficients()[i] = static_cast<std::int16_t>(static_cast<int>((seed >> 8) % (2 * span + 1)) - span);
            }
            bitmap.SetTile(hx::Point(t, 0), DCT_LAYER, tile);
        }
        hx_test::TempDir dir;
        hx_test::WriteFile(dir.file("batch.jpg"), SplicedBatch(bitmap, n));
        hx_test::WriteFile(dir.file("ours.rgb"), DecodedRgb(bitmap, n));
        hx_test::CommandOutput("djpeg -dct float -nosmooth -ppm -outfile " + dir.file("djpeg.ppm") + " " +
                               dir.file("batch.jpg"));
        const std::string result = hx_test::CommandOutput(
            "/usr/bin/python3 -c 'import sys; d = sys.argv[1]; o = open(d + \"/ours.rgb\", \"rb\").read(); "
            "p = open(d + \"/djpeg.ppm\", \"rb\").read().split(b\"\\n\", 3)[3]; "
            "print(len(p) == len(o), max(abs(a - b) for a, b in zip(p, o)))' " + dir.path());
        std::istringstream in(result);
        std::string sameSize, diff;
        in >> sameSize >> diff;
        EXPECT_EQ(sameSize, "True") << result;
        EXPECT_LE(std::stoi(diff), 1) << result;
    }
}

// Hostile batches never end the process, never change the tables, leave
// the failed batch's tiles as they were, and leave the coder usable.
TEST(DctLayer, HostileBatchesAreRefused) {
    LayeredBitmapEx source(hx::Point(2, 1));
    PhotoDct(source, hx::Rect(0, 0, 2, 1));
    const hx::Region region = RegionOf({hx::Rect(0, 0, 2, 1)});
    Stream good;
    ASSERT_EQ(Write(source, region, good), 2);
    const std::string map = hx_test::Bytes(good.map);
    const std::string batch = hx_test::Bytes(good.payload);

    hx::mem::MemoryAtomList tables;
    ASSERT_EQ(source.SerializeDctLayer(true, tables, hx::Rect(0, 0, 1, 1), nullptr), 1);
    std::string dqt, dht;
    for (const auto& s : Segments(hx_test::Bytes(tables))) {
        if (s.first == 0xDB && dqt.empty()) dqt = s.second;
        if (s.first == 0xC4 && dht.empty()) dht = s.second;
    }
    std::string flatDqt = dqt;
    for (std::size_t i = 5; i < flatDqt.size(); ++i) flatDqt[i] = 1;

    auto edit = [&](std::size_t at, int value) {
        std::string s = batch;
        s[at] = static_cast<char>(value);
        return s;
    };
    struct Case {
        const char* name;
        std::string map, payload;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"cut short", map, batch.substr(0, batch.size() - 5), true},
        {"no EOI", map, batch.substr(0, batch.size() - 2), true},
        {"sampling", map, edit(31, 0x11), true},
        {"component id", map, edit(30, 0x05), true},
        {"table number", map, edit(35, 0x00), true},
        {"progressive", map, edit(21, 0xC2), true},
        {"height 32", map, edit(26, 0x20), true},
        {"width 3 tiles", map, edit(28, 0x30), true},
        {"width not 16 n", map, edit(28, 0x21), true},
        {"width 513 tiles", map, edit(27, 0x20) .replace(28, 1, std::string(1, 0x10)), true},
        {"DQT inside", map, batch.substr(0, 20) + flatDqt + batch.substr(20), true},
        {"DHT before EOI", map, batch.substr(0, batch.size() - 2) + dht + "\xFF\xD9", true},
        {"restart marker", map, batch.substr(0, batch.size() - 2) + "\xFF\xD0\xFF\xD9", true},
        {"no payload", map, "", true},
        {"map shorter than its counts", map.substr(0, 3), batch, true},
        {"count beyond its rectangle", Hex({3, 0, 0, 0}) + map.substr(4), batch, true},
        {"count the map cannot satisfy", map.substr(0, 4), batch, true},
        {"corrupt entropy data", map, edit(60, 0x3C), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayeredBitmapEx reader(hx::Point(2, 1));
        PhotoDct(reader, hx::Rect(0, 0, 1, 1));
        const auto before = Coeffs(reader, 0, 0);
        hx::mem::MemoryAtomList m = DctListOf(c.map), p = DctListOf(c.payload);
        hx::BitArray received(hx::Point(2, 1));
        hx_test::LogCapture log;
        const bool ok = reader.DeserializeDctLayer(region, false, m, p, received);
        if (c.refused) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(Coeffs(reader, 0, 0), before);
            EXPECT_TRUE(log.WaitFor("DCT layer"));
        }
        // The next good stream reads back exactly.
        hx::mem::MemoryAtomList m2 = DctListOf(map), p2 = DctListOf(batch);
        LayeredBitmapEx next(hx::Point(2, 1));
        ASSERT_TRUE(next.DeserializeDctLayer(region, false, m2, p2, received));
        EXPECT_TRUE(next.Equals(source, DCT_LAYER, REFERENCE_LAYER));
        // And the tables are unchanged: a fresh transcode gives the same coefficients.
        LayeredBitmapEx again(hx::Point(2, 1));
        PhotoDct(again, hx::Rect(0, 0, 2, 1));
        EXPECT_TRUE(again.Equals(source, DCT_LAYER, REFERENCE_LAYER));
    }

    // Peer coefficients beyond what baseline coding carries still give
    // pixels (the codec limits them), never a crash.
    LayeredBitmapEx wild(hx::Point(1, 1));
    auto* tile = new DctTile();
    for (int i = 0; i < DctTile::kCoefficients; ++i) tile->Coefficients()[i] = static_cast<std::int16_t>(32000 - i);
    wild.SetTile(hx::Point(0, 0), DCT_LAYER, tile);
    EXPECT_TRUE(wild.TranscodeJpeg2TrueColor(hx::Rect(0, 0, 1, 1)));
}

// A codec error while a batch is decoded to pixels: the batch's true-colour
// tiles keep their content (not rows left in the buffer by the image decoded
// before), the codec's message and one line of the layer's own are logged,
// and the next decode works.
TEST(DctLayer, CodecErrorWhileDecodingPixelsKeepsTheTilesAndRecovers) {
    const hx::Rect rect(0, 0, 2, 1);
    // The shared pixel buffer first holds a photographic image.
    LayeredBitmapEx photo(hx::Point(2, 1));
    PhotoDct(photo, rect);
    ASSERT_TRUE(photo.TranscodeJpeg2TrueColor(rect));

    auto earlier = [](int, int, std::uint8_t* rgb) {
        rgb[0] = 10;
        rgb[1] = 200;
        rgb[2] = 30;
    };
    LayeredBitmapEx bitmap(hx::Point(2, 1)), expected(hx::Point(2, 1));
    FillTrueColor(bitmap, rect, earlier);
    FillTrueColor(expected, rect, earlier);
    ASSERT_TRUE(bitmap.PreserveWorkSize(rect, DCT_LAYER));
    for (int x = 0; x < 2; ++x) bitmap.SetTile(hx::Point(x, 0), DCT_LAYER, new DctTile());

    for (int rows : {0, 8, 15}) {
        SCOPED_TRACE(rows);
        hx_test::LogCapture log;
        JpegCoder::FailNextPixelDecode(rows);
        EXPECT_TRUE(bitmap.TranscodeJpeg2TrueColor(rect));
        EXPECT_TRUE(log.WaitFor("error during jpeg-decoding... abort here."));
        EXPECT_GE(log.Find("jpeg codec: "), 0);
        EXPECT_TRUE(bitmap.Equals(expected, TRUECOLOR_LAYER, DCT_LAYER));
    }

    // The decompressor is back in its start state: the same batch decodes,
    // and blank coefficients give mid grey.
    ASSERT_TRUE(bitmap.TranscodeJpeg2TrueColor(rect));
    LayeredBitmapEx grey(hx::Point(2, 1));
    FillTrueColor(grey, rect, [](int, int, std::uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 128; });
    EXPECT_TRUE(bitmap.Equals(grey, TRUECOLOR_LAYER, DCT_LAYER));
}

// Bitmaps built on many threads at once share one coder set up once; their
// transcodes, serialised by the coder's lock, agree.
TEST(DctLayer, ConcurrentBitmapsShareOneCoder) {
    LayeredBitmapEx expected(hx::Point(3, 1));
    PhotoDct(expected, hx::Rect(0, 0, 3, 1));
    std::vector<std::thread> threads;
    std::vector<int> same(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                LayeredBitmapEx bitmap(hx::Point(3, 1));
                FillTrueColor(bitmap, hx::Rect(0, 0, 3, 1), Photo);
                bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 3, 1));
                same[t] += bitmap.Equals(expected, DCT_LAYER, REFERENCE_LAYER);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(same, std::vector<int>(6, 5));
}
