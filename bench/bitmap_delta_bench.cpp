// A bitmap delta of a whole 1920 x 1080 text-like window (classified once
// beforehand): SendDeltaBitmap on a domain with one sink, beside
// LayeredBitmapEx::Serialize of the same bands plus plain zlib (level 4,
// window bits 14, memory level 7, one sync flush per band) deflating their
// payload bytes; and HandleRpcSetRegion of the messages it sent, beside raw
// inflate plus LayeredBitmapEx::Deserialize of the same bytes. Counter
// "bytes": maps plus compressed payloads of one delta.
//
// The time goal is held against the anchor that writes the bands' tiles
// too, as the receiving pair reads them. zlib deflating payload bytes
// written before its loop is shown without a time goal: it does less work,
// since a delta has to write its tiles' bytes before it can deflate them
// (at the last measure that writing was about 3 % of the delta's time, and
// deflate about 90 %). The delta takes turns with each of its two anchors,
// and the receiving pair with its own, five runs a side under one name per
// side, and the report reads each side at the median of its runs: a delta
// is some 13 ms, one run of 0.2 s swung by 10 % either way from run to run,
// and a slow spell of the machine then falls on both sides alike.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                   | anchor                                | measure | goal    |
// | BM_SendDeltaBitmap/turns:5             | BM_SerializeAndDeflateBands/turns:5   | time    | <= 1.1  |
// | BM_SendDeltaBitmap/beside_zlib/turns:5 | BM_ZlibDeflateBands/turns:5           | time    | -       |
// | BM_SendDeltaBitmap/beside_zlib/turns:5 | BM_ZlibDeflateBands/turns:5           | bytes   | <= 1.01 |
// | BM_HandleRpcSetRegion/turns:5          | BM_InflateAndDeserialize/turns:5      | time    | <= 1.1  |

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "../tests/service_layer/applicationsharing/SetRegionCall.h"
#include "BoundedWait.h"
#include "../tests/service_layer/applicationsharing/WindowTestDomain.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "mem/BitArray.h"

namespace {

using namespace service_layer;
using bmp_processing::LayeredBitmapEx;
typedef WindowTypeStore4Client_w_Capturing Store;
typedef Store::BmpContent Content;

const int kWidth = 1920, kHeight = 1080;
const hx::Rect kTiles(0, 0, 120, 68);

// A sink that only counts what reaches it.
class CountingSink : public sl::SinkConnector {
public:
    ~CountingSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override {
        packets.push_back(packet);
        if (packets.size() > 4096) packets.clear();
    }
    std::vector<PacketPtr> packets;
};

typedef window_test::SetRegionArgs Message;

// Everything made once: the classified window, a sending content on a
// domain, the messages of one delta, and the same payloads uncompressed.
struct Fixture {
    Fixture() : picture(kWidth, kHeight, false, 0x00F4F4F4u), classified(hx::Point(0, 0)) {
        std::uint32_t* px = picture.GetPixels();
        // Lines of glyph-like strokes in one ink per line.
        static const std::uint32_t kInk[] = {0x00101010u, 0x00202080u, 0x00800000u};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int gx = x % 7, gy = y % 18;
                const int glyph = (x / 7 * 13 + y / 18 * 7) % 5;
                if (gy < 11 && x / 7 % 9 != 8 &&
                    (gx == glyph % 3 || gy == 2 + glyph || (glyph == 4 && gx == 5) || (glyph < 2 && gy == 10)))
                    px[y * kWidth + x] = kInk[(y / 18) % 3];
            }
        LayeredBitmapEx none(hx::Point(0, 0));
        bmp_processing::ClassifyTile classifier;
        classifier.AnalyzeRects(classified, bounds, nullptr, hx::Point(), hx::Point(),
                                hx::Region(hx::Rect(0, 0, kWidth, kHeight)), picture, none, 0, nullptr);
        sender.ConnectSink(sender.GetChannelId(), sink);
        content = hx::smart_ptr::MakePtr<Content>(&sender);
        root = sender.NewNode();
        sender.AddRoot(root);
        root->SetContent(content);

        sink.packets.clear();
        Prepare();
        content->SendDeltaBitmap(content->mLayerBounds, false);
        const std::string setRegion = window_test::IdBytes(content->mSetRegion.mSendId);
        for (const auto& packet : sink.packets) {
            Message m;
            if (serial_test::Bytes(*packet).compare(0, 6, setRegion) == 0 && window_test::ReadSentSetRegion(*packet, m))
                messages.push_back(std::move(m));
        }
        // The same payload bytes, uncompressed, band by band, from the tiles
        // that went out (true-colour tiles went as DCT tiles).
        const LayeredBitmapEx& sent = content->mStateBitmap;
        for (const Message& m : messages) {
            hx::mem::MemoryAtomList map0, map2, payload;
            sent.Serialize(map0, payload, bmp_processing::PALETTE_LAYER, m.layer0, nullptr, false, nullptr, nullptr);
            sent.Serialize(map2, payload, bmp_processing::DCT_LAYER, m.layer2, nullptr, false, nullptr, nullptr);
            std::string bytes(payload.size(), '\0');
            if (!bytes.empty()) payload.copy(&bytes[0]);
            plain.push_back(bytes);
            mapBytes += map0.size() + map2.size();
        }
    }
    ~Fixture() {
        root->SetContent(WindowContentPtr());
        sender.DisconnectAll(sender.GetChannelId());
    }

    // The classified tiles in the content's delta bitmap, its bounds set,
    // and a fresh shared stream, as before the first delta after a join.
    void Prepare() {
        hx::threading::WriterLock lock(&content->mDeltaBitmap);
        content->mDeltaBitmap.Clone(classified, kTiles);
        for (int i = 0; i < 4; ++i) content->mLayerBounds[i] = bounds[i];
        content->OnAddedSinkConnector(nullptr);
    }

    hx::Bitmap picture;
    LayeredBitmapEx classified;
    std::pair<hx::Rect, unsigned> bounds[4] = {};
    window_test::WindowDomain<Store> sender;
    CountingSink sink;
    hx::smart_ptr::Ptr<Content> content;
    window_test::WindowDomain<Store>::NodePtr root;
    std::vector<Message> messages;
    std::vector<std::string> plain;
    std::uint64_t mapBytes = 0;
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BM_SendDeltaBitmap(benchmark::State& state) {
    Fixture& f = Shared();
    unsigned bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.sink.packets.clear();
        f.Prepare();
        state.ResumeTiming();
        bytes = f.content->SendDeltaBitmap(f.content->mLayerBounds, false);
    }
    state.counters["bytes"] = bytes;
    state.counters["messages"] = static_cast<double>(f.messages.size());
    state.counters["palette_tiles"] = f.bounds[bmp_processing::PALETTE_LAYER].second;
    state.counters["true_colour_tiles"] = f.bounds[bmp_processing::TRUECOLOR_LAYER].second;
}

// The anchor: the same payload bytes through one zlib stream of the same
// settings, one sync flush per band.
void BM_ZlibDeflateBands(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<unsigned char> out;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        bytes = f.mapBytes;
        for (const std::string& band : f.plain) {
            out.resize(deflateBound(&z, band.size()) + 16);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(band.data()));
            z.avail_in = static_cast<uInt>(band.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_SYNC_FLUSH);
            bytes += out.size() - z.avail_out;
        }
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The anchor with the tiles' writing: each band's tiles written by the
// layered bitmap's writer (its maps and payload), then the payload through
// one zlib stream as above.
void BM_SerializeAndDeflateBands(benchmark::State& state) {
    Fixture& f = Shared();
    const LayeredBitmapEx& sent = f.content->mStateBitmap;
    std::vector<unsigned char> in, out;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        bytes = 0;
        for (const Message& m : f.messages) {
            hx::mem::MemoryAtomList map0, map2, payload;
            sent.Serialize(map0, payload, bmp_processing::PALETTE_LAYER, m.layer0, nullptr, false, nullptr, nullptr);
            sent.Serialize(map2, payload, bmp_processing::DCT_LAYER, m.layer2, nullptr, false, nullptr, nullptr);
            in.resize(payload.size());
            if (!in.empty()) payload.copy(in.data());
            out.resize(deflateBound(&z, in.size()) + 16);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(in.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_SYNC_FLUSH);
            bytes += map0.size() + map2.size() + (out.size() - z.avail_out);
        }
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
// The delta takes turns with each anchor, five runs a side (see the top).
void InMilliseconds(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); }
const int kWriteTurns = bench::RegisterTurns<BM_SendDeltaBitmap, BM_SerializeAndDeflateBands>(
    "BM_SendDeltaBitmap/turns:5", "BM_SerializeAndDeflateBands/turns:5", 5, InMilliseconds);
const int kZlibTurns = bench::RegisterTurns<BM_SendDeltaBitmap, BM_ZlibDeflateBands>(
    "BM_SendDeltaBitmap/beside_zlib/turns:5", "BM_ZlibDeflateBands/turns:5", 5, InMilliseconds);

void BM_HandleRpcSetRegion(benchmark::State& state) {
    Fixture& f = Shared();
    Content viewer(nullptr);
    Message m;
    for (auto _ : state) {
        for (const Message& sent : f.messages) {
            window_test::CopySetRegion(sent, m);
            window_test::ApplySetRegion(viewer, m);
        }
    }
    if (!viewer.mStateBitmap.Equals(f.content->mStateBitmap, bmp_processing::PALETTE_LAYER,
                                    bmp_processing::TRUECOLOR_LAYER))
        state.SkipWithError("the viewer's picture differs");
}

// The anchor: raw inflate of the same payloads into buffers of the expected
// length, then the layered bitmap's reader over the same regions.
void BM_InflateAndDeserialize(benchmark::State& state) {
    Fixture& f = Shared();
    LayeredBitmapEx bitmap(hx::Point(0, 0));
    Message m;
    std::vector<unsigned char> in, out;
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 14);
        for (const Message& sent : f.messages) {
            window_test::CopySetRegion(sent, m);
            in.resize(m.payload.size());
            m.payload.copy(in.data());
            out.resize(m.expected);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(in.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            inflate(&z, Z_SYNC_FLUSH);
            hx::mem::MemoryAtomList plain;
            plain.push_back(out.data(), static_cast<std::uint32_t>(out.size()));
            const hx::Rect box = m.layer0.Union(m.layer2).GetRgnBox();
            hx::BitArray read(hx::Point(box.right, box.bottom));
            if (m.map0.size() != 0)
                bitmap.Deserialize(bmp_processing::PALETTE_LAYER, m.layer0, false, m.map0, plain, read);
            if (m.map2.size() != 0) bitmap.Deserialize(bmp_processing::DCT_LAYER, m.layer2, false, m.map2, plain, read);
        }
        inflateEnd(&z);
    }
}
// The receiving pair takes turns too: it read 1.01 to 1.03 on a quiet
// machine and 1.10 on a busy one.
const int kReadTurns = bench::RegisterTurns<BM_HandleRpcSetRegion, BM_InflateAndDeserialize>(
    "BM_HandleRpcSetRegion/turns:5", "BM_InflateAndDeserialize/turns:5", 5, InMilliseconds);

}  // namespace
