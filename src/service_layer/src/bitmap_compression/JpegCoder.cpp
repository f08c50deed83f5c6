// The DCT layer: the process-wide JPEG coder and everything of the layered
// bitmap that speaks JPEG. libjpeg's fatal errors jump back to the setjmp of
// the running coder step (hx::JpegErrorManager), which resets the codec and
// reports failure; no frame between such a setjmp and libjpeg holds a
// destructible local.
#include "bitmap_compression/JpegCoder.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// After <cstdio>: the codec's header needs FILE and size_t.
#include <jpeglib.h>
#include <jerror.h>

#include "FullLog.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/ProcessTileFrequency.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/JpegErrors.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"
#include "mem/StatBitArray.h"
#include "threading/Lockable.h"

namespace service_layer {
namespace bmp_processing {

namespace {

constexpr int kTilePixels = 16;
constexpr int kBatch = LayeredBitmapEx::kBatchTiles;
// The pixel buffer: 16 rows of one full batch, one word a pixel as the tiles
// hold them, so a tile row moves in or out as 16 whole words. libjpeg reads
// the words' colour bytes in place and ignores the top byte; decoding sets
// it, and the tiles clear it again as they take their pixels.
constexpr int kRowWords = kBatch * kTilePixels;
constexpr J_COLOR_SPACE kPixelSpace =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? JCS_EXT_BGRX : JCS_EXT_XRGB;
constexpr unsigned kStagingBytes = 16384;
constexpr int kQuality = 40;

// The process-wide coder: both libjpeg objects share one error manager.
struct Coder {
    hx::threading::Lockable lock;
    hx::JpegErrorManager errors;
    jpeg_compress_struct compressor;
    jpeg_decompress_struct decompressor;
    std::vector<std::uint32_t> pixels;  // words, so tile slots are word-aligned
    std::vector<JOCTET> input;          // the batch being decoded, in one run
    bool ready = false;
    // The row after which the next pixel decode fails (test hook); -1 none.
    std::atomic<int> failDecodeAfterRows{-1};

    Coder() {
        std::memset(&compressor, 0, sizeof(compressor));
        std::memset(&decompressor, 0, sizeof(decompressor));
    }
    ~Coder() {
        if (!ready) return;
        jpeg_destroy_compress(&compressor);
        jpeg_destroy_decompress(&decompressor);
    }
    JSAMPLE* Row(int k) { return reinterpret_cast<JSAMPLE*>(pixels.data() + k * kRowWords); }
    std::uint32_t* Slot(int k) { return pixels.data() + k * kTilePixels; }
};

Coder& Shared() {
    static Coder coder;
    return coder;
}

class CoderLock {
public:
    explicit CoderLock(Coder& coder) : mCoder(coder) { mCoder.lock.acquire_write(); }
    ~CoderLock() { mCoder.lock.release(); }
    CoderLock(const CoderLock&) = delete;
    CoderLock& operator=(const CoderLock&) = delete;

private:
    Coder& mCoder;
};

// libjpeg's destination: compressed bytes gather in a staging buffer and
// reach the sink in blocks of its size; the sink gets exactly what libjpeg emits.
struct JpegEncoderEx {
    jpeg_destination_mgr destination;
    hx::mem::MemoryAtomList* sink;
    JOCTET staging[kStagingBytes];

    explicit JpegEncoderEx(hx::mem::MemoryAtomList& out) : sink(&out) {
        destination.next_output_byte = staging;
        destination.free_in_buffer = kStagingBytes;
        destination.init_destination = JpegInitDestination;
        destination.empty_output_buffer = JpegEmptyOutputBuffer;
        destination.term_destination = JpegTermDestination;
    }
    static JpegEncoderEx* Self(j_compress_ptr codec) { return reinterpret_cast<JpegEncoderEx*>(codec->dest); }
    static void JpegInitDestination(j_compress_ptr codec) {
        JpegEncoderEx* self = Self(codec);
        self->destination.next_output_byte = self->staging;
        self->destination.free_in_buffer = kStagingBytes;
    }
    static boolean JpegEmptyOutputBuffer(j_compress_ptr codec) {
        JpegEncoderEx* self = Self(codec);
        self->sink->push_back(self->staging, kStagingBytes);
        JpegInitDestination(codec);
        return TRUE;
    }
    static void JpegTermDestination(j_compress_ptr codec) {
        JpegEncoderEx* self = Self(codec);
        const auto used = static_cast<std::uint32_t>(kStagingBytes - self->destination.free_in_buffer);
        if (used > 0) self->sink->push_back(self->staging, used);
    }
};

// libjpeg's source: the first limit bytes of a list, handed over atom by
// atom without copying, or one run of bytes in memory. Running out suspends
// libjpeg and sets error.
struct JpegDecoderEx {
    jpeg_source_mgr source;
    hx::mem::MemoryAtom* atom;
    std::uint32_t offset = 0;
    std::uint32_t remaining;
    bool error = false;

    JpegDecoderEx(const hx::mem::MemoryAtomList& list, std::uint32_t limit)
        : atom(list.first_atom()), remaining(limit) {
        Init(nullptr, 0);
    }
    JpegDecoderEx(const std::vector<JOCTET>& bytes) : atom(nullptr), remaining(0) {
        Init(bytes.data(), bytes.size());
    }
    void Init(const JOCTET* bytes, std::size_t n) {
        source.next_input_byte = bytes;
        source.bytes_in_buffer = n;
        source.init_source = JpegInitSource;
        source.fill_input_buffer = JpegFillInputBuffer;
        source.skip_input_data = JpegSkipInputData;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = JpegTermSource;
    }
    static JpegDecoderEx* Self(j_decompress_ptr codec) { return reinterpret_cast<JpegDecoderEx*>(codec->src); }
    static void JpegInitSource(j_decompress_ptr codec) { Self(codec)->error = false; }
    static boolean JpegFillInputBuffer(j_decompress_ptr codec) {
        JpegDecoderEx* self = Self(codec);
        while (self->atom && self->offset >= self->atom->mLength) {
            self->atom = self->atom->mNext.get();
            self->offset = 0;
        }
        if (!self->atom || self->remaining == 0) {
            self->error = true;
            return FALSE;
        }
        const std::uint32_t n = std::min(self->atom->mLength - self->offset, self->remaining);
        self->source.next_input_byte = reinterpret_cast<const JOCTET*>(self->atom->mData + self->offset);
        self->source.bytes_in_buffer = n;
        self->offset += n;
        self->remaining -= n;
        return TRUE;
    }
    static void JpegSkipInputData(j_decompress_ptr codec, long count) {
        JpegDecoderEx* self = Self(codec);
        if (count <= 0) return;
        auto n = static_cast<std::size_t>(count);
        if (n > self->source.bytes_in_buffer + self->remaining) {
            self->error = true;
            return;
        }
        while (n > self->source.bytes_in_buffer) {
            n -= self->source.bytes_in_buffer;
            self->source.bytes_in_buffer = 0;
            if (!JpegFillInputBuffer(codec)) return;
        }
        self->source.next_input_byte += n;
        self->source.bytes_in_buffer -= n;
    }
    static void JpegTermSource(j_decompress_ptr) {}
};

const std::uint8_t kStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                               0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
const std::uint8_t kFrameStart[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10};
const std::uint8_t kFrameEnd[] = {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
const std::uint8_t kScan[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
// The header our writer puts before the entropy data: the four parts above
// with the two width bytes between the frame's start and end.
constexpr std::size_t kWidthAt = sizeof(kStart) + sizeof(kFrameStart);
constexpr std::size_t kHeaderBytes = kWidthAt + 2 + sizeof(kFrameEnd) + sizeof(kScan);

// libjpeg decodes a block the fast way only while its source holds at least
// 512 bytes a block of the MCU ahead; closer to the source's end it takes a
// slower byte-checking path. Batch bytes are therefore handed over in one
// run followed by this much slack, filled with end-of-image markers: the
// entropy decoder stops at the batch's own EOI, so it never takes a slack
// byte, and a reader past the EOI would meet another marker at once.
constexpr std::size_t kSlackBytes = 512 * DctTile::kBlocks;

// Ends bytes, which holds a stream of length bytes (and maybe more after
// it), with the slack.
void AddSlack(std::vector<JOCTET>& bytes, std::size_t length) {
    bytes.resize(length + kSlackBytes);
    for (std::size_t i = length; i + 1 < bytes.size(); i += 2) {
        bytes[i] = 0xFF;
        bytes[i + 1] = static_cast<JOCTET>(JPEG_EOI);
    }
}

// Copies the batch at the list's front into bytes (with the slack) and
// checks it before libjpeg sees it: exactly the segments our writer makes
// (so no table segment can reach the process-wide tables and the geometry
// fits the tiles), entropy data without markers, then EOI. Gives the
// batch's length and its tile count; the list is not changed.
bool GatherBatch(const hx::mem::MemoryAtomList& list, std::vector<JOCTET>& bytes, std::uint32_t& length,
                 int& tiles) {
    bytes.clear();
    const hx::mem::MemoryAtom* atom = list.first_atom();
    // Appends the next atom with bytes; false at the list's end.
    auto more = [&]() {
        while (atom && atom->mLength == 0) atom = atom->mNext.get();
        if (!atom) return false;
        const auto* data = reinterpret_cast<const JOCTET*>(atom->mData);
        bytes.insert(bytes.end(), data, data + atom->mLength);
        atom = atom->mNext.get();
        return true;
    };
    while (bytes.size() < kHeaderBytes)
        if (!more()) return false;
    const JOCTET* header = bytes.data();
    const std::uint8_t* parts[] = {kStart, kFrameStart, kFrameEnd, kScan};
    const std::size_t sizes[] = {sizeof(kStart), sizeof(kFrameStart), sizeof(kFrameEnd), sizeof(kScan)};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (std::memcmp(header + at, parts[i], sizes[i]) != 0) return false;
        at += sizes[i] + (i == 1 ? 2 : 0);
    }
    const int width = header[kWidthAt] << 8 | header[kWidthAt + 1];
    if (width == 0 || width % kTilePixels != 0 || width / kTilePixels > kBatch) return false;
    tiles = width / kTilePixels;
    std::size_t scan = kHeaderBytes;
    for (;;) {
        const void* mark = scan < bytes.size() ? std::memchr(bytes.data() + scan, 0xFF, bytes.size() - scan) : nullptr;
        if (!mark) {
            scan = bytes.size();
            if (!more()) return false;
            continue;
        }
        // A marker: 0xFF, any fill bytes 0xFF, then its code.
        std::size_t code = static_cast<std::size_t>(static_cast<const JOCTET*>(mark) - bytes.data()) + 1;
        for (;;) {
            while (code < bytes.size() && bytes[code] == 0xFF) ++code;
            if (code < bytes.size()) break;
            if (!more()) return false;
        }
        if (bytes[code] == 0x00) {  // a stuffed data byte
            scan = code + 1;
            continue;
        }
        if (bytes[code] != JPEG_EOI) return false;  // no restart interval, nothing but EOI
        length = static_cast<std::uint32_t>(code + 1);
        AddSlack(bytes, length);
        return true;
    }
}

// The decompressor holds the geometry of a batch of tiles tiles.
bool BatchGeometry(const jpeg_decompress_struct& d, int tiles) {
    if (d.num_components != 3 || d.image_height != 16 || d.image_width != static_cast<JDIMENSION>(16 * tiles) ||
        d.progressive_mode || d.arith_code || d.data_precision != 8)
        return false;
    static const int ids[3] = {1, 2, 3}, h[3] = {2, 1, 1}, v[3] = {2, 1, 1}, q[3] = {0, 1, 1};
    for (int k = 0; k < 3; ++k) {
        const jpeg_component_info& c = d.comp_info[k];
        if (c.component_id != ids[k] || c.h_samp_factor != h[k] || c.v_samp_factor != v[k] ||
            c.quant_tbl_no != q[k])
            return false;
    }
    return true;
}

// Reads a batch's header: false unless it holds a batch of tiles tiles.
// Decoding uses the float DCT, as the coding does.
bool ReadBatchHeader(jpeg_decompress_struct* d, int tiles) {
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK || !BatchGeometry(*d, tiles)) return false;
    d->dct_method = JDCT_FLOAT;
    return true;
}

// Decodes the batch at the front of list into coefficients, hands MCU k to
// take(k, row) for each of its tiles (row: the batch's one MCU row) and drops the batch
// from the list. A batch that is malformed or not of expected tiles (when
// expected > 0) gives false with the decompressor back in its start state
// and the list untouched.
template <class F>
bool DecodeBatch(Coder& coder, hx::mem::MemoryAtomList& list, int expected, F take) {
    std::uint32_t length = 0;
    int tiles = 0;
    if (!GatherBatch(list, coder.input, length, tiles) || (expected > 0 && tiles != expected)) return false;
    JpegDecoderEx decoder(coder.input);
    jpeg_decompress_struct* d = &coder.decompressor;
    d->src = &decoder.source;
    if (setjmp(coder.errors.jump())) {
        jpeg_abort_decompress(d);
        return false;
    }
    if (!ReadBatchHeader(d, tiles)) {
        jpeg_abort_decompress(d);
        return false;
    }
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(d);
    if (!arrays || decoder.error) {
        jpeg_abort_decompress(d);
        return false;
    }
    const DctTile::McuRow row = DctTile::AccessRow(arrays, d, 0);
    for (int k = 0; k < tiles; ++k) take(k, row);
    jpeg_finish_decompress(d);
    list.pop_front(length);
    return true;
}

// Writing coefficients leaves the compressor set for one input component;
// every start from pixels or for geometry needs the pixel words' input back.
void SetPixelInput(jpeg_compress_struct* c) {
    c->input_components = 4;
    c->in_color_space = kPixelSpace;
}

// Encodes an image of columns x rows tiles from coefficients into out:
// give(arrays, compressor) fills every MCU. Abbreviated unless withTables.
// False (out may hold a partial image) with the compressor reset on an error.
template <class F>
bool EncodeCoefficients(Coder& coder, hx::mem::MemoryAtomList& out, int columns, int rows, bool withTables, F give) {
    JpegEncoderEx encoder(out);
    jpeg_compress_struct* c = &coder.compressor;
    c->image_width = static_cast<JDIMENSION>(kTilePixels * columns);
    c->image_height = static_cast<JDIMENSION>(kTilePixels * rows);
    c->dest = &encoder.destination;
    if (setjmp(coder.errors.jump())) {
        jpeg_abort_compress(c);
        return false;
    }
    SetPixelInput(c);
    // Starting computes each component's geometry in blocks; the abort then
    // returns the compressor to its start state with that geometry kept.
    jpeg_start_compress(c, TRUE);
    jpeg_abort_compress(c);
    auto common = reinterpret_cast<j_common_ptr>(c);
    auto* arrays = static_cast<jvirt_barray_ptr*>(
        (*c->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * 3));
    for (int k = 0; k < 3; ++k) {
        const jpeg_component_info& info = c->comp_info[k];
        arrays[k] = (*c->mem->request_virt_barray)(common, JPOOL_IMAGE, FALSE, info.width_in_blocks,
                                                  info.height_in_blocks, static_cast<JDIMENSION>(info.v_samp_factor));
    }
    jpeg_write_coefficients(c, arrays);
    if (!withTables) jpeg_suppress_tables(c, TRUE);
    give(arrays, c);
    jpeg_finish_compress(c);
    return true;
}

// Compresses the first tiles slots of the pixel buffer as one abbreviated batch.
bool CompressPixels(Coder& coder, hx::mem::MemoryAtomList& out, int tiles) {
    JpegEncoderEx encoder(out);
    jpeg_compress_struct* c = &coder.compressor;
    c->image_width = static_cast<JDIMENSION>(kTilePixels * tiles);
    c->image_height = kTilePixels;
    c->dest = &encoder.destination;
    if (setjmp(coder.errors.jump())) {
        jpeg_abort_compress(c);
        return false;
    }
    SetPixelInput(c);
    jpeg_start_compress(c, TRUE);
    jpeg_suppress_tables(c, TRUE);
    for (int k = 0; k < kTilePixels; ++k) {
        JSAMPROW row = coder.Row(k);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

// Decodes the one batch in list (our own encoder's) into the pixel buffer.
bool DecompressPixels(Coder& coder, hx::mem::MemoryAtomList& list, int tiles) {
    coder.input.clear();
    for (const hx::mem::MemoryAtom* atom = list.first_atom(); atom; atom = atom->mNext.get()) {
        const auto* data = reinterpret_cast<const JOCTET*>(atom->mData);
        coder.input.insert(coder.input.end(), data, data + atom->mLength);
    }
    AddSlack(coder.input, coder.input.size());
    JpegDecoderEx decoder(coder.input);
    jpeg_decompress_struct* d = &coder.decompressor;
    d->src = &decoder.source;
    if (setjmp(coder.errors.jump())) {
        jpeg_abort_decompress(d);
        return false;
    }
    if (!ReadBatchHeader(d, tiles)) {
        jpeg_abort_decompress(d);
        return false;
    }
    // Each tile's colours come from its own coefficients alone: smoothing the
    // colour planes across tile edges would bleed the batch neighbour (any
    // tile of the batch, rarely the one beside it on screen) into its edge
    // columns, and a tile would look different depending on its batch.
    d->do_fancy_upsampling = FALSE;
    d->out_color_space = kPixelSpace;
    jpeg_start_decompress(d);
    const int failAfter = coder.failDecodeAfterRows.exchange(-1);
    for (int k = 0; k < kTilePixels; ++k) {
        if (k == failAfter) ERREXIT(d, JERR_INPUT_EOF);
        JSAMPROW row = coder.Row(k);
        if (decoder.error || jpeg_read_scanlines(d, &row, 1) != 1) {
            jpeg_abort_decompress(d);
            return false;
        }
    }
    jpeg_finish_decompress(d);
    return true;
}

void SetUp() {
    Coder& coder = Shared();
    hx::mem::MemoryAtomList tables;
    jpeg_compress_struct* c = &coder.compressor;
    jpeg_decompress_struct* d = &coder.decompressor;
    c->err = coder.errors.get();
    d->err = coder.errors.get();
    if (setjmp(coder.errors.jump())) {
        HX_LOG(hx::LogError) << "jpeg coder: set-up failed, the DCT layer is off" << std::endl;
        return;
    }
    jpeg_create_compress(c);
    SetPixelInput(c);
    jpeg_set_defaults(c);
    jpeg_set_quality(c, kQuality, TRUE);
    c->dct_method = JDCT_FLOAT;
    jpeg_create_decompress(d);
    // Both ends build the same tables here; batches never carry them.
    JpegEncoderEx encoder(tables);
    c->dest = &encoder.destination;
    jpeg_write_tables(c);
    JpegDecoderEx decoder(tables, tables.size());
    d->src = &decoder.source;
    if (jpeg_read_header(d, FALSE) != JPEG_HEADER_TABLES_ONLY) {
        HX_LOG(hx::LogError) << "jpeg coder: the tables did not load, the DCT layer is off" << std::endl;
        return;
    }
    coder.pixels.assign(static_cast<std::size_t>(kRowWords) * kTilePixels, 0u);
    coder.ready = true;
}

// The tiles a batch moves lie apart in memory, so moving them one after the
// other waits on one cache miss after another. While tile k moves, the tile
// of layer kAhead places on is asked for (whatever its type: fetching is
// only a hint), so the misses overlap the moves before them.
constexpr int kAhead = 8;
template <class Tile, bool forWriting>
void FetchAhead(const LayeredBitmapEx& bitmap, LAYER layer, const hx::Point* at, int k, int n) {
    if (k + kAhead >= n) return;
    const MicroTile* tile = bitmap.GetTile(at[k + kAhead], layer);
    if (!tile) return;
    const char* bytes = reinterpret_cast<const char*>(tile);
    for (std::size_t i = 0; i < sizeof(Tile); i += 64) __builtin_prefetch(bytes + i, forWriting ? 1 : 0);
}

// Telling a tile's type reads the tile: a walk asks for a whole row's tiles
// before it looks at them, so those reads overlap.
void PrefetchRow(const LayeredBitmapEx& bitmap, LAYER layer, int y, int left, int right) {
    for (int x = left; x < right; ++x)
        if (const MicroTile* tile = bitmap.GetTile(hx::Point(x, y), layer)) __builtin_prefetch(tile);
}

// The DCT tile at p, created with zero coefficients when there is none.
DctTile* DctAt(LayeredBitmapEx& bitmap, hx::Point p) {
    MicroTile* tile = bitmap.GetTile(p, DCT_LAYER);
    if (tile && tile->GetType() == DCT) return static_cast<DctTile*>(tile);
    auto* created = new DctTile();
    bitmap.SetTile(p, DCT_LAYER, created);
    return created;
}

const DctTile* DctTileAt(const LayeredBitmapEx& bitmap, hx::Point p) {
    const MicroTile* tile = bitmap.GetTile(p, DCT_LAYER);
    return tile && tile->GetType() == DCT ? static_cast<const DctTile*>(tile) : nullptr;
}

// The positions of rect, row by row, whose tile in layer has type.
std::vector<hx::Point> Positions(const LayeredBitmapEx& bitmap, const hx::Rect& rect, LAYER layer,
                                 COLOR_GROUP type) {
    std::vector<hx::Point> found;
    for (int y = rect.top; y < rect.bottom; ++y) {
        PrefetchRow(bitmap, layer, y, rect.left, rect.right);
        for (int x = rect.left; x < rect.right; ++x) {
            const MicroTile* tile = bitmap.GetTile(hx::Point(x, y), layer);
            if (tile && tile->GetType() == type) found.emplace_back(x, y);
        }
    }
    return found;
}

void PutU32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void JpegCoder::Init() {
    static std::once_flag once;
    std::call_once(once, SetUp);
}

void JpegCoder::FailNextPixelDecode(int rows) { Shared().failDecodeAfterRows.store(rows); }

bool LayeredBitmapEx::TranscodeTrueColor2Jpeg(const hx::Rect& rect, bool) {
    if (!mGrids[TRUECOLOR_LAYER]) return false;
    Coder& coder = Shared();
    if (!coder.ready) return false;
    CoderLock lock(coder);
    if (!PreserveWorkSize(rect, DCT_LAYER)) return false;
    const std::vector<hx::Point> positions = Positions(*this, rect, TRUECOLOR_LAYER, TRUE_COLOR);
    for (std::size_t start = 0; start < positions.size(); start += kBatch) {
        const int n = static_cast<int>(std::min<std::size_t>(kBatch, positions.size() - start));
        const hx::Point* at = positions.data() + start;
        for (int k = 0; k < n; ++k) {
            FetchAhead<TrueColorTile, false>(*this, TRUECOLOR_LAYER, at, k, n);
            const std::uint32_t* in = static_cast<const TrueColorTile*>(GetTile(at[k], TRUECOLOR_LAYER))->Pixels();
            std::uint32_t* out = coder.Slot(k);
            for (int y = 0; y < kTileSize; ++y)
                std::memcpy(out + y * kRowWords, in + y * kTileSize, kTileSize * sizeof(std::uint32_t));
        }
        hx::mem::MemoryAtomList batch;
        if (!CompressPixels(coder, batch, n) ||
            !DecodeBatch(coder, batch, n, [this, at, n](int k, const DctTile::McuRow& row) {
                FetchAhead<DctTile, true>(*this, DCT_LAYER, at, k, n);
                DctAt(*this, at[k])->CopyInCoeff(row, k);
            }))
            HX_LOG(hx::LogError) << "jpeg coder: a batch of " << n << " tiles could not be transcoded" << std::endl;
    }
    return true;
}

bool LayeredBitmapEx::TranscodeJpeg2TrueColor(const hx::Rect& rect, bool) {
    if (!mGrids[DCT_LAYER]) return false;
    Coder& coder = Shared();
    if (!coder.ready) return false;
    CoderLock lock(coder);
    if (!PreserveWorkSize(rect, TRUECOLOR_LAYER)) return false;
    const std::vector<hx::Point> positions = Positions(*this, rect, DCT_LAYER, DCT);
    for (std::size_t start = 0; start < positions.size(); start += kBatch) {
        const int n = static_cast<int>(std::min<std::size_t>(kBatch, positions.size() - start));
        const hx::Point* at = positions.data() + start;
        hx::mem::MemoryAtomList batch;
        const bool encoded = EncodeCoefficients(coder, batch, n, 1, false, [this, at, n](jvirt_barray_ptr* arrays,
                                                                                          j_compress_ptr c) {
            const DctTile::McuRow row = DctTile::AccessRow(arrays, c, 0);
            for (int k = 0; k < n; ++k) {
                FetchAhead<DctTile, false>(*this, DCT_LAYER, at, k, n);
                DctTileAt(*this, at[k])->CopyOutCoeff(row, k);
            }
        });
        // A batch that fails keeps its true-colour tiles as they were rather
        // than taking rows the buffer holds from another image.
        if (!encoded || !DecompressPixels(coder, batch, n)) {
            HX_LOG(hx::LogError) << "error during jpeg-decoding... abort here." << std::endl;
            continue;
        }
        for (int k = 0; k < n; ++k) {
            FetchAhead<TrueColorTile, true>(*this, TRUECOLOR_LAYER, at, k, n);
            MicroTile* tile = GetTile(at[k], TRUECOLOR_LAYER);
            if (!tile || tile->GetType() != TRUE_COLOR) {
                tile = MicroTile::Create(TRUE_COLOR);
                SetTile(at[k], TRUECOLOR_LAYER, tile);
            }
            tile->CopyIn(coder.Slot(k), kRowWords, TileMask::g_allSet);
        }
    }
    return true;
}

int LayeredBitmapEx::SerializeDctLayer(hx::mem::MemoryAtomList& map, hx::mem::MemoryAtomList& payload,
                                       const hx::Region& region, hx::StatBitArray* selection, bool clearSelection,
                                       const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const {
    return SerializeDct(map, payload, nullptr, region, nullptr, nullptr, selection, clearSelection, blockSelection,
                        sent);
}

int LayeredBitmapEx::SerializeIncrementalDctLayer(hx::mem::MemoryAtomList& map, hx::mem::MemoryAtomList& payload,
                                                  const LayeredBitmapEx& reference, const hx::Region& region,
                                                  int* changed, int* equal, hx::StatBitArray* selection,
                                                  bool clearSelection, const hx::StatBitArray* blockSelection,
                                                  hx::StatBitArray* sent) const {
    if (!reference.mGrids[DCT_LAYER]) return -1;
    return SerializeDct(map, payload, &reference, region, changed, equal, selection, clearSelection, blockSelection,
                        sent);
}

int LayeredBitmapEx::SerializeDct(hx::mem::MemoryAtomList& map, hx::mem::MemoryAtomList& payload,
                                  const LayeredBitmapEx* reference, const hx::Region& region, int* changed,
                                  int* equal, hx::StatBitArray* selection, bool clearSelection,
                                  const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const {
    if (!mGrids[DCT_LAYER]) return -1;
    Coder& coder = Shared();
    if (!coder.ready) return -1;
    CoderLock lock(coder);
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);

    // Everything is built aside and appended only when the whole layer
    // could be coded, so a refused call leaves the lists as they were.
    std::vector<std::uint8_t> bytes(4 * rects.size(), 0);
    std::vector<std::uint8_t> codes;
    ProcessTileFrequency coderMap(codes);
    std::vector<std::vector<hx::Point>> coded;
    std::size_t total = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const hx::Rect& r = rects[i];
        coded.emplace_back();
        for (int y = r.top; y < r.bottom; ++y) {
            PrefetchRow(*this, DCT_LAYER, y, r.left, r.right);
            for (int x = r.left; x < r.right; ++x)
                if (DctTileAt(*this, hx::Point(x, y)) && StreamSelected(x, y, selection, blockSelection))
                    coded.back().emplace_back(x, y);
        }
        PutU32(&bytes[4 * i], static_cast<std::uint32_t>(coded.back().size()));
        // The walk stops right after the rectangle's last coded position.
        std::size_t seen = 0;
        for (int y = r.top; y < r.bottom && seen < coded.back().size(); ++y)
            for (int x = r.left; x < r.right && seen < coded.back().size(); ++x) {
                const bool isCoded = coded.back()[seen] == hx::Point(x, y);
                coderMap.AddPosition(isCoded);
                if (isCoded) ++seen;
            }
        total += coded.back().size();
    }
    if (!coderMap.Finish()) return -1;

    hx::mem::MemoryAtomList batches;
    for (const std::vector<hx::Point>& list : coded) {
        for (std::size_t start = 0; start < list.size(); start += kBatch) {
            const int n = static_cast<int>(std::min<std::size_t>(kBatch, list.size() - start));
            const hx::Point* at = list.data() + start;
            const bool ok = EncodeCoefficients(coder, batches, n, 1, false, [&](jvirt_barray_ptr* arrays,
                                                                                 j_compress_ptr c) {
                const DctTile::McuRow row = DctTile::AccessRow(arrays, c, 0);
                for (int k = 0; k < n; ++k) {
                    FetchAhead<DctTile, false>(*this, DCT_LAYER, at, k, n);
                    if (reference) FetchAhead<DctTile, false>(*reference, DCT_LAYER, at, k, n);
                    const DctTile* tile = DctTileAt(*this, at[k]);
                    const DctTile* base = reference ? DctTileAt(*reference, at[k]) : nullptr;
                    if (base)
                        tile->CopyOutDeltaCoeff(row, *base, k, changed, equal);
                    else
                        tile->CopyOutCoeff(row, k);
                }
            });
            if (!ok) return -1;
        }
    }
    for (const std::vector<hx::Point>& list : coded)
        for (const hx::Point& p : list) {
            if (clearSelection && selection) selection->Reset(p.x, p.y);
            if (sent) sent->Set(p.x, p.y);
        }
    bytes.insert(bytes.end(), codes.begin(), codes.end());
    if (!bytes.empty()) map.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    payload.push_back(batches);
    return static_cast<int>(total);
}

bool LayeredBitmapEx::DeserializeDctLayer(const hx::Region& region, bool incremental, hx::mem::MemoryAtomList& map,
                                          hx::mem::MemoryAtomList& payload, hx::BitArray& received) {
    if (map.size() == 0) return false;
    Coder& coder = Shared();
    const hx::Rect box = region.GetRgnBox();
    const bool empty = box.right <= box.left || box.bottom <= box.top;
    if (!coder.ready ||
        (!empty && (box.left < 0 || box.top < 0 || box.right > kMaxTiles || box.bottom > kMaxTiles))) {
        HX_LOG(hx::LogError) << "bitmap stream: DCT layer for region " << box << " dropped" << std::endl;
        return false;
    }
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);

    // The counts and the tile map are read and checked whole before any
    // tile changes.
    const char* fault = nullptr;
    std::vector<std::uint32_t> counts(rects.size(), 0);
    hx::mem::CheckedReader in(map);
    for (std::size_t i = 0; i < rects.size() && !fault; ++i) {
        const hx::Rect& r = rects[i];
        const auto area = static_cast<std::uint64_t>(r.right - r.left) * static_cast<std::uint64_t>(r.bottom - r.top);
        if (!in.ReadU32(counts[i]))
            fault = "the map list is shorter than its counts";
        else if (counts[i] > area)
            fault = "a count exceeds its rectangle";
    }
    std::vector<std::vector<hx::Point>> coded(rects.size());
    if (!fault) {
        in.Commit();
        ProcessTileFrequency tileMap(map);
        for (std::size_t i = 0; i < rects.size() && !fault; ++i) {
            const hx::Rect& r = rects[i];
            for (int y = r.top; y < r.bottom && coded[i].size() < counts[i] && !fault; ++y)
                for (int x = r.left; x < r.right && coded[i].size() < counts[i]; ++x) {
                    const int next = tileMap.GetNextTile();
                    if (next < 0) {
                        fault = "the tile map ends early";
                        break;
                    }
                    if (next == 1) coded[i].emplace_back(x, y);
                }
            if (!fault && coded[i].size() < counts[i]) fault = "the tile map codes fewer tiles than a count";
        }
    }
    if (fault) {
        HX_LOG(hx::LogError) << "bitmap stream: DCT layer refused: " << fault << std::endl;
        return false;
    }

    PreserveWorkSize(box, DCT_LAYER);
    for (const std::vector<hx::Point>& list : coded) {
        CoderLock lock(coder);
        for (std::size_t start = 0; start < list.size(); start += kBatch) {
            const int n = static_cast<int>(std::min<std::size_t>(kBatch, list.size() - start));
            const hx::Point* at = list.data() + start;
            hx::BitArray* bits = &received;
            const bool ok = DecodeBatch(coder, payload, n, [this, at, n, incremental, bits](int k,
                                                                                      const DctTile::McuRow& row) {
                FetchAhead<DctTile, true>(*this, DCT_LAYER, at, k, n);
                DctTile* tile = DctAt(*this, at[k]);
                if (incremental)
                    tile->CopyInDeltaCoeff(row, k);
                else
                    tile->CopyInCoeff(row, k);
                bits->Set(at[k].x, at[k].y);
            });
            if (!ok) {
                HX_LOG(hx::LogError) << "bitmap stream: DCT layer dropped: a batch of " << n
                                     << " tiles is malformed or missing" << std::endl;
                return false;
            }
        }
    }
    return true;
}

int LayeredBitmapEx::SerializeDctLayer(bool withTables, hx::mem::MemoryAtomList& out, const hx::Rect& rect,
                                       const hx::BitArray* selection) const {
    if (!mGrids[DCT_LAYER] || rect.right <= rect.left || rect.bottom <= rect.top) return 0;
    Coder& coder = Shared();
    if (!coder.ready) return 0;
    CoderLock lock(coder);
    int count = 0;
    hx::mem::MemoryAtomList image;
    const bool ok = EncodeCoefficients(
        coder, image, rect.right - rect.left, rect.bottom - rect.top, withTables,
        [&](jvirt_barray_ptr* arrays, j_compress_ptr c) {
            for (int y = rect.top; y < rect.bottom; ++y)
                for (int x = rect.left; x < rect.right; ++x) {
                    const DctTile* tile = DctTileAt(*this, hx::Point(x, y));
                    if (tile && (!selection || selection->Get(x, y)))
                        ++count;
                    else
                        tile = &GetBlankDctTile();
                    tile->CopyOutCoeff(arrays, c, x - rect.left, y - rect.top);
                }
        });
    if (!ok) return 0;
    out.push_back(image);
    return count;
}

}  // namespace bmp_processing
}  // namespace service_layer
