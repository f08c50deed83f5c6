// BMP files: the uncompressed Windows bitmap format with a 14-byte file
// header and a 40-byte info header, 24 or 32 bits per pixel.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "io/File.h"

namespace hx {

namespace {

const unsigned kHeadersSize = 54;  // file header 14, info header 40
const unsigned kInfoHeaderSize = 40;
const std::uint16_t kSignature = 0x4D42;  // "BM"
// Blocks in which pixel data is read when the file's length is unknown, so
// that a header claiming more data than the file holds costs no more memory
// than the file has.
const std::size_t kReadBlock = std::size_t(1) << 20;

// The header fields the reader uses, in file order.
struct BmpHeader {
    std::uint16_t signature;
    std::uint32_t pixelOffset;
    std::uint32_t infoSize;
    std::int32_t width;
    std::int32_t height;  // negative: rows stored top row first
    std::uint16_t planes;
    std::uint16_t bitsPerPixel;
    std::uint32_t compression;
};

std::uint32_t getLE(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void putLE(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

BmpHeader parseHeader(const unsigned char* b) {
    BmpHeader h;
    h.signature = static_cast<std::uint16_t>(getLE(b, 2));
    h.pixelOffset = getLE(b + 10, 4);
    h.infoSize = getLE(b + 14, 4);
    h.width = static_cast<std::int32_t>(getLE(b + 18, 4));
    h.height = static_cast<std::int32_t>(getLE(b + 22, 4));
    h.planes = static_cast<std::uint16_t>(getLE(b + 26, 2));
    h.bitsPerPixel = static_cast<std::uint16_t>(getLE(b + 28, 2));
    h.compression = getLE(b + 30, 4);
    return h;
}

// Why a header cannot be read, or nullptr when it can.
const char* headerFault(const BmpHeader& h) {
    if (h.signature != kSignature) return "no BM signature";
    if (h.infoSize < kInfoHeaderSize) return "unsupported info header";
    if (h.pixelOffset < kHeadersSize) return "pixel data inside the headers";
    if (h.planes != 1) return "planes other than 1";
    if (h.compression != 0) return "compressed pixels";
    if (h.bitsPerPixel != 24 && h.bitsPerPixel != 32) return "bit depth other than 24 or 32";
    if (h.width <= 0 || h.height == 0) return "empty picture";
    return nullptr;
}

// Bytes of one stored row: each row is padded to a multiple of 4 bytes.
std::uint64_t rowBytes(std::int64_t width, int bitsPerPixel) {
    return (static_cast<std::uint64_t>(width) * (bitsPerPixel / 8) + 3) & ~std::uint64_t(3);
}

// n rounded up to a multiple of step (both positive).
std::int64_t roundUp(std::int64_t n, std::int64_t step) { return (n + step - 1) / step * step; }

// Reads exactly size bytes into out; false on a short read.
bool readExactly(io::File& file, std::vector<unsigned char>& out, std::uint64_t size) {
    out.clear();
    while (out.size() < size) {
        const std::size_t have = out.size();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - have, kReadBlock));
        out.resize(have + want);
        if (file.Read(out.data() + have, static_cast<unsigned>(want)) != want) return false;
    }
    return true;
}

ErrorID refuse(const std::string& path, const char* why) {
    HX_LOG(LogError) << "cannot read the BMP file \"" << path << "\": " << why << std::endl;
    return hx_CouldNotReadFile;
}

}  // namespace

ErrorID Bitmap::LoadBMPFile(const std::string& path, int stepX, int stepY, bool invertAlpha) {
    if (stepX < 1 || stepY < 1) return hx_WrongParameter;
    threading::Lock guard(this);
    io::File file(path, "rb");
    if (!file.IsOpen()) return hx_CouldNotOpenFile;

    unsigned char headerBytes[kHeadersSize];
    if (file.Read(headerBytes, kHeadersSize) != kHeadersSize) return refuse(path, "short header");
    const BmpHeader header = parseHeader(headerBytes);
    if (const char* fault = headerFault(header)) return refuse(path, fault);

    const std::int64_t width = header.width;
    const std::int64_t rows = std::llabs(std::int64_t(header.height));
    const std::int64_t allocatedWidth = roundUp(width, stepX);
    const std::int64_t allocatedHeight = roundUp(rows, stepY);
    if (allocatedWidth > kMaxPixels || allocatedHeight > kMaxPixels || allocatedWidth * allocatedHeight > kMaxPixels) {
        return refuse(path, "picture too large");
    }

    // All pixel data is read before the bitmap changes, so a truncated file
    // leaves it as it was.
    const std::uint64_t stride = rowBytes(width, header.bitsPerPixel);
    const std::uint64_t dataSize = stride * static_cast<std::uint64_t>(rows);
    // A header that announces more pixel data than the file holds is refused
    // before anything is allocated for it.
    const long length = file.Length();
    if (length >= 0 && header.pixelOffset + dataSize > static_cast<std::uint64_t>(length)) {
        return refuse(path, "short pixel data");
    }
    std::vector<unsigned char> data;
    if (header.pixelOffset != kHeadersSize && file.Seek(static_cast<long>(header.pixelOffset)) != 0) {
        return refuse(path, "pixel offset beyond the file");
    }
    if (length >= 0) data.reserve(static_cast<std::size_t>(dataSize));
    if (!readExactly(file, data, dataSize)) return refuse(path, "short pixel data");

    if (!Init(static_cast<int>(allocatedWidth), static_cast<int>(allocatedHeight))) {
        return refuse(path, "no memory for the picture");
    }
    // Columns and rows added by the steps are left transparent-black.
    if (allocatedWidth != width || allocatedHeight != rows) {
        std::fill(mPixels, mPixels + allocatedWidth * allocatedHeight, 0u);
    }
    const bool bottomUp = header.height > 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        const unsigned char* in = data.data() + r * stride;
        std::uint32_t* out = mPixels + (bottomUp ? rows - 1 - r : r) * allocatedWidth;
        if (header.bitsPerPixel == 32) {
            std::memcpy(out, in, static_cast<std::size_t>(width) * 4);
        } else {
            for (std::int64_t x = 0; x < width; ++x, in += 3) out[x] = getLE(in, 3);
        }
    }
    if (header.bitsPerPixel == 32 && invertAlpha) {
        Invert(Rect(0, 0, static_cast<int>(allocatedWidth), static_cast<int>(allocatedHeight)), true, false);
    }
    return NoError;
}

ErrorID Bitmap::SaveBMPFile(const std::string& path) const {
    threading::Lock guard(this);
    io::File file(path, "wb");
    if (!file.IsOpen()) return hx_CouldNotWriteFile;

    const int width = GetWidth();
    const int height = GetHeight();
    const int bits = m_hasTransparencyChannel ? 32 : 24;
    const std::size_t stride = static_cast<std::size_t>(rowBytes(width, bits));
    const std::size_t imageSize = stride * static_cast<std::size_t>(height);

    std::vector<unsigned char> bytes;
    bytes.reserve(kHeadersSize + (bits == 24 ? imageSize : 0));
    putLE(bytes, kSignature, 2);
    putLE(bytes, static_cast<std::uint32_t>(kHeadersSize + imageSize), 4);
    putLE(bytes, 0, 2);
    putLE(bytes, 0, 2);
    putLE(bytes, kHeadersSize, 4);
    putLE(bytes, kInfoHeaderSize, 4);
    putLE(bytes, static_cast<std::uint32_t>(width), 4);
    putLE(bytes, static_cast<std::uint32_t>(-height), 4);  // top row first
    putLE(bytes, 1, 2);
    putLE(bytes, static_cast<std::uint32_t>(bits), 2);
    putLE(bytes, 0, 4);
    putLE(bytes, static_cast<std::uint32_t>(imageSize), 4);
    for (int i = 0; i < 4; ++i) putLE(bytes, 0, 4);  // resolutions and colour counts

    bool ok;
    if (bits == 32) {
        ok = file.Write(bytes.data(), kHeadersSize) == kHeadersSize &&
             (imageSize == 0 || file.Write(mPixels, static_cast<unsigned>(imageSize)) == imageSize);
    } else {
        bytes.resize(kHeadersSize + imageSize, 0);
        for (int y = 0; y < height; ++y) {
            unsigned char* out = bytes.data() + kHeadersSize + y * stride;
            const std::uint32_t* in = mPixels + static_cast<std::ptrdiff_t>(y) * width;
            for (int x = 0; x < width; ++x, out += 3) {
                out[0] = static_cast<unsigned char>(in[x]);
                out[1] = static_cast<unsigned char>(in[x] >> 8);
                out[2] = static_cast<unsigned char>(in[x] >> 16);
            }
        }
        ok = file.Write(bytes.data(), static_cast<unsigned>(bytes.size())) == bytes.size();
    }
    ok = ok && !file.Error();
    // Closing flushes the stream; a full disk may only show here.
    ok = file.Close() && ok;
    return ok ? NoError : hx_CouldNotWriteFile;
}

}  // namespace hx
