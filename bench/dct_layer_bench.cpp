// The DCT layer over a photographic 1920 x 1080 frame (120 x 68 tiles)
// beside libjpeg-turbo doing the same steps on the same pixels or streams,
// and deflate through compressor 0 of the compressor cache beside plain
// zlib with the same parameters:
// - BM_TranscodeTrueColor2Jpeg (compress the pixels at quality 40 with the
//   float DCT, then entropy-decode the result into coefficients) beside
//   BM_Anchor_LibjpegCompressReadCoefficients (the same two steps);
// - BM_TranscodeJpeg2TrueColor (entropy-encode the coefficients, then
//   decode them to pixels) beside BM_Anchor_LibjpegWriteCoefficientsDecode;
// - BM_SerializeAndDeserializeDctLayer beside
//   BM_Anchor_LibjpegReadWriteCoefficients (entropy work without pixels).
// Goal: each within 1.3 x its anchor. The coefficient writer and reader and
// its anchor take turns, five runs each, and the report takes the medians:
// run alone or after the other cases, both execute the same instructions an
// iteration (callgrind), yet one 0.2 s run of either swung by up to 20 %
// from run to run on a loaded machine, which moved their ratio by 0.1;
// taking turns, a spell of load falls on both sides alike.
//
// Pairs and goals (read by scripts/bench --report):
// | case                               | anchor                                    | measure | goal   |
// | BM_TranscodeTrueColor2Jpeg         | BM_Anchor_LibjpegCompressReadCoefficients | time    | <= 1.3 |
// | BM_SerializeAndDeserializeDctLayer/turns:5 | BM_Anchor_LibjpegReadWriteCoefficients/turns:5 | time  | <= 1.3 |
// | BM_TranscodeJpeg2TrueColor         | BM_Anchor_LibjpegWriteCoefficientsDecode  | time    | <= 1.3 |
// | BM_DeflateCompressorZero           | BM_Anchor_ZlibDeflate                     | time    | -      |

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "BoundedWait.h"
#include "bitmap_compression/CompressorCache.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;

namespace {

constexpr int kCols = 120, kRows = 68, kWidth = kCols * 16, kHeight = kRows * 16;
const hx::Rect kFrame(0, 0, kCols, kRows);

std::vector<std::uint8_t> PhotoRgb() {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<std::uint8_t>(128 + 90 * std::sin(x * 0.01) + 20 * std::sin(y * 0.3 + x * 0.2));
            p[1] = static_cast<std::uint8_t>(120 + 80 * std::cos(y * 0.013) + 15 * std::sin(x * 0.7));
            p[2] = static_cast<std::uint8_t>(110 + 70 * std::sin((x + y) * 0.005) + 10 * std::cos(y * 0.9));
        }
    return rgb;
}

void FillFrame(LayeredBitmapEx& bitmap, const std::vector<std::uint8_t>& rgb) {
    bitmap.PreserveWorkSize(kFrame, TRUECOLOR_LAYER);
    std::vector<std::uint32_t> words(16 * 12);
    for (int ty = 0; ty < kRows; ++ty)
        for (int tx = 0; tx < kCols; ++tx) {
            auto* bytes = reinterpret_cast<std::uint8_t*>(words.data());
            for (int y = 0; y < 16; ++y)
                std::memcpy(bytes + y * 48, &rgb[((static_cast<std::size_t>(ty) * 16 + y) * kWidth + tx * 16) * 3], 48);
            auto* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
            tile->CopyIn24(words.data(), 12);
            bitmap.SetTile(hx::Point(tx, ty), TRUECOLOR_LAYER, tile);
        }
}

// Opens d over the size bytes at data and reads the stream's header.
void OpenStream(jpeg_decompress_struct& d, jpeg_error_mgr& err, const void* data, unsigned long size) {
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, static_cast<const unsigned char*>(data), size);
    jpeg_read_header(&d, TRUE);
}

// Opens c writing to a memory buffer (*out, *size, freed by the caller).
void OpenMemoryDestination(jpeg_compress_struct& c, jpeg_error_mgr& err, unsigned char** out, unsigned long* size) {
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
}

// Entropy-encodes the coefficient arrays read from source into a new stream
// in memory (*out, *size, freed by the caller).
void WriteCoefficients(jpeg_decompress_struct& source, jvirt_barray_ptr* arrays, unsigned char** out,
                       unsigned long* size) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    OpenMemoryDestination(c, err, out, size);
    jpeg_copy_critical_parameters(&source, &c);
    jpeg_write_coefficients(&c, arrays);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

// libjpeg-turbo at quality 40 on the frame's pixels.
std::string LibjpegCompress(const std::vector<std::uint8_t>& rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    OpenMemoryDestination(c, err, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 40, TRUE);
    c.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<std::size_t>(c.next_scanline) * kWidth * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string jpeg(reinterpret_cast<char*>(out), size);
    free(out);
    return jpeg;
}

struct Fixture {
    std::vector<std::uint8_t> rgb = PhotoRgb();
    LayeredBitmapEx bitmap{hx::Point(kCols, kRows)};
    std::string whole;  // libjpeg-turbo's own image of the frame, with tables
    Fixture() {
        FillFrame(bitmap, rgb);
        bitmap.TranscodeTrueColor2Jpeg(kFrame);
        whole = LibjpegCompress(rgb);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_TranscodeTrueColor2Jpeg(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.bitmap.TranscodeTrueColor2Jpeg(kFrame));
}
BENCHMARK(BM_TranscodeTrueColor2Jpeg)->Unit(benchmark::kMillisecond);

// Compresses, then entropy-decodes the stream into coefficient arrays.
void BM_Anchor_LibjpegCompressReadCoefficients(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        const std::string jpeg = LibjpegCompress(f.rgb);
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        OpenStream(d, err, jpeg.data(), jpeg.size());
        benchmark::DoNotOptimize(jpeg_read_coefficients(&d));
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
    }
}
BENCHMARK(BM_Anchor_LibjpegCompressReadCoefficients)->Unit(benchmark::kMillisecond);

void BM_SerializeAndDeserializeDctLayer(benchmark::State& state) {
    Fixture& f = Shared();
    const hx::Region region(kFrame);
    hx::BitArray received(hx::Point(kCols, kRows));
    LayeredBitmapEx reader(hx::Point(kCols, kRows));
    for (auto _ : state) {
        hx::mem::MemoryAtomList map, payload;
        f.bitmap.SerializeDctLayer(map, payload, region, nullptr, false, nullptr, nullptr);
        benchmark::DoNotOptimize(reader.DeserializeDctLayer(region, false, map, payload, received));
    }
}

// Coefficients read from one stream and written to another: the same
// entropy work without pixels.
void BM_Anchor_LibjpegReadWriteCoefficients(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        OpenStream(d, err, f.whole.data(), f.whole.size());
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        WriteCoefficients(d, arrays, &out, &size);
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        free(out);
    }
}

const int kCoefficientTurns =
    bench::RegisterTurns<BM_SerializeAndDeserializeDctLayer, BM_Anchor_LibjpegReadWriteCoefficients>(
        "BM_SerializeAndDeserializeDctLayer/turns:5", "BM_Anchor_LibjpegReadWriteCoefficients/turns:5", 5,
        [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); });

void BM_TranscodeJpeg2TrueColor(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.bitmap.TranscodeJpeg2TrueColor(kFrame));
}
BENCHMARK(BM_TranscodeJpeg2TrueColor)->Unit(benchmark::kMillisecond);

// Entropy-encodes coefficient arrays (read once from the frame's stream,
// untimed), then decodes the new stream to pixels with the float DCT and
// without smoothing across blocks, as the DCT layer decodes.
void BM_Anchor_LibjpegWriteCoefficientsDecode(benchmark::State& state) {
    Fixture& f = Shared();
    jpeg_decompress_struct source;
    jpeg_error_mgr sourceErr;
    OpenStream(source, sourceErr, f.whole.data(), f.whole.size());
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        WriteCoefficients(source, coefficients, &out, &size);

        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        OpenStream(d, err, out, size);
        d.dct_method = JDCT_FLOAT;
        d.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = &rgb[static_cast<std::size_t>(d.output_scanline) * kWidth * 3];
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        free(out);
    }
    jpeg_finish_decompress(&source);
    jpeg_destroy_decompress(&source);
}
BENCHMARK(BM_Anchor_LibjpegWriteCoefficientsDecode)->Unit(benchmark::kMillisecond);

std::string Payload() {
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 13) % 251 * ((i >> 9) & 1));
    return data;
}

void BM_DeflateCompressorZero(benchmark::State& state) {
    const std::string data = Payload();
    service_layer::CompressorCache cache;
    for (auto _ : state) {
        cache.Compressor(0).InitializeCompressionStates(4);
        hx::mem::MemoryAtomList list;
        list.push_back(data.data(), static_cast<std::uint32_t>(data.size()));
        benchmark::DoNotOptimize(cache.Compressor(0).Compress(list));
        cache.Compressor(0).ReleaseCompressionStates();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_DeflateCompressorZero)->Unit(benchmark::kMillisecond);

void BM_Anchor_ZlibDeflate(benchmark::State& state) {
    const std::string data = Payload();
    std::vector<unsigned char> out(compressBound(static_cast<uLong>(data.size())));
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        deflateEnd(&z);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Anchor_ZlibDeflate)->Unit(benchmark::kMillisecond);

}  // namespace
