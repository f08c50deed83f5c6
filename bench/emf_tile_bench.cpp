// Writing and reading a metafile tile with a 64 KiB picture (placement,
// compression on a fresh stream, packet, inflation, picture), beside plain
// zlib on the same body: deflateInit2 at level 1, window bits 14, memory
// level 7, sync flush, then inflate, on flat buffers.
//
// Pairs and goals (read by scripts/bench --report):
// | case                | anchor           | measure | goal   |
// | BM_EmfTileWriteRead | BM_PlainZlibBody | time    | <= 1.1 |

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "stack/SerialScatterGather.h"
#include "applicationsharing/EmfTile.h"

namespace {

constexpr std::uint32_t kPictureBytes = 64u << 10;

// Records of a few words with repeats, like the drawing records of a metafile.
const std::string& PictureBytes() {
    static const std::string bytes = [] {
        std::mt19937 random(3);
        std::string s;
        while (s.size() < kPictureBytes) {
            const std::uint32_t record = random() % 40;
            for (int i = 0; i < 4 && s.size() < kPictureBytes; ++i) s.push_back(static_cast<char>(record * 4 + i));
            if (random() % 4 == 0) s.push_back(static_cast<char>(random()));
        }
        s.resize(kPictureBytes);
        return s;
    }();
    return bytes;
}

service_layer::EmfTile Tile() {
    service_layer::EmfTile tile;
    tile.mPlacement.rightBottom.xPos = hx::RelativeCorner::Right;
    tile.mDrawFlag = true;
    hx::mem::MemoryAtomList wire;
    const std::uint32_t n = kPictureBytes;
    wire.push_back(&n, 4);
    wire.push_back(PictureBytes().data(), n);
    tile.mPicture = hx::smart_ptr::MakePtr<hx::Emf>();
    tile.mPicture->Deserialize(wire);
    return tile;
}

void BM_EmfTileWriteRead(benchmark::State& state) {
    const service_layer::EmfTile tile = Tile();
    for (auto _ : state) {
        sl::SerialScatterGather packet;
        tile.Serialize(packet);
        service_layer::EmfTile read;
        if (!read.Deserialize(packet)) state.SkipWithError("tile refused");
        benchmark::DoNotOptimize(read.mPicture);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (kPictureBytes + 38));
}
BENCHMARK(BM_EmfTileWriteRead);

void BM_PlainZlibBody(benchmark::State& state) {
    std::string body(38, '\0');
    body += PictureBytes();
    std::vector<unsigned char> packed(deflateBound(nullptr, body.size()) + 64);
    std::vector<unsigned char> out(body.size());
    for (auto _ : state) {
        z_stream d{};
        deflateInit2(&d, 1, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        d.next_in = reinterpret_cast<Bytef*>(&body[0]);
        d.avail_in = static_cast<uInt>(body.size());
        d.next_out = packed.data();
        d.avail_out = static_cast<uInt>(packed.size());
        deflate(&d, Z_SYNC_FLUSH);
        const uInt packedBytes = static_cast<uInt>(packed.size()) - d.avail_out;
        deflateEnd(&d);
        z_stream i{};
        inflateInit2(&i, 14);
        i.next_in = packed.data();
        i.avail_in = packedBytes;
        i.next_out = out.data();
        i.avail_out = static_cast<uInt>(out.size());
        inflate(&i, Z_SYNC_FLUSH);
        inflateEnd(&i);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (kPictureBytes + 38));
}
BENCHMARK(BM_PlainZlibBody);

}  // namespace
