/*
 * Applies a received tile update to a delta bitmap, and decides when the sending side's deflate
 * stream must restart. ReadSetRegion checks the message, matches its position against the local
 * inflate stream, inflates the payload in place and lets the two layers read from it in turn.
 * TrimCompressor works on the compression state and either continues the running stream or starts
 * a new one. The two sides meet in the byte position: SendPosition counts compressed bytes
 * produced, LocalPosition those consumed, and position 0 tells the receiver to start its stream
 * anew. Apart from the atomic clock pointer, the state belongs to the callers.
 */
#include "BitmapDeltaStream.h"

#include <atomic>
#include <memory>
#include <vector>

#include "CompressState.h"
#include "FullLog.h"
#include "bitmap_compression/CompressorCache.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/MicroTile.h"

namespace service_layer {
namespace bitmap_delta {

using bmp_processing::LayeredBitmapEx;
using bmp_processing::MicroTile;

namespace {

std::atomic<TrimClock> g_trimClock{nullptr};

// Tile positions of region when it lies within the tile grid's bounds, else -1.
std::int64_t TilesWithinGrid(const hx::Region& region) {
    if (region.IsEmpty()) return 0;
    const hx::Rect box = region.GetRgnBox();
    // Negative coordinates must be refused here because ReadSetRegion later sizes its change map
    // from the origin to the box's right and bottom edges. The limit also keeps that map and the
    // area sum small.
    if (box.left < 0 || box.top < 0 || box.right > LayeredBitmapEx::kMaxTiles ||
        box.bottom > LayeredBitmapEx::kMaxTiles)
        return -1;
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    std::int64_t area = 0;
    // A rectangle from (2,1) to (5,3) adds 3 * 2 = 6 tile positions, as right and bottom are
    // exclusive.
    for (const hx::Rect& r : rects)
        area += static_cast<std::int64_t>(r.right - r.left) * static_cast<std::int64_t>(r.bottom - r.top);
    return area;
}

// The LAYER 0 tiles of box, cloned, so that a failed LAYER 2 read can put
// them back.
class PaletteLayerBackup {
public:
    PaletteLayerBackup(LayeredBitmapEx& bitmap, const hx::Rect& box) : mBitmap(bitmap), mBox(box) {
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                const MicroTile* tile = bitmap.GetTile(hx::Point(x, y), bmp_processing::PALETTE_LAYER);
                // Missing tiles are stored as null, so the list holds one entry per position in
                // row order and Restore can walk it with a plain counter.
                mTiles.push_back(tile ? tile->Clone() : nullptr);
            }
    }
    ~PaletteLayerBackup() {
        // Frees the clones that were not handed back, which is all of them when the read succeeds.
        for (MicroTile* tile : mTiles) MicroTile::Delete(tile);
    }
    PaletteLayerBackup(const PaletteLayerBackup&) = delete;
    PaletteLayerBackup& operator=(const PaletteLayerBackup&) = delete;

    void Restore() {
        std::size_t i = 0;
        for (int y = mBox.top; y < mBox.bottom; ++y)
            for (int x = mBox.left; x < mBox.right; ++x, ++i) {
                const hx::Point at(x, y);
                // A position without a tile both then and now is skipped. If only the failed
                // message put a tile there, the saved null is set and takes it away again.
                if (mTiles[i] || mBitmap.GetTile(at, bmp_processing::PALETTE_LAYER)) {
                    mBitmap.SetTile(at, bmp_processing::PALETTE_LAYER, mTiles[i]);
                    // The bitmap holds the clone from here on, so the entry is cleared to keep the
                    // destructor from deleting it.
                    mTiles[i] = nullptr;
                }
            }
    }

private:
    LayeredBitmapEx& mBitmap;
    hx::Rect mBox;
    std::vector<MicroTile*> mTiles;
};

bool Refuse(const void* who, const char* why) {
    HX_LOG(hx::LogError) << "bitmap content " << who << ": SetRegion dropped: " << why << std::endl;
    return false;
}

}  // namespace

std::uint32_t LocalPosition(const hx::CompressState& state) {
    if (state.GetMode() != hx::CompressState::InflateStream) return kNoStreamPosition;
    return static_cast<std::uint32_t>(state.StreamTotalIn());
}

std::uint32_t SendPosition(const hx::CompressState& state) {
    // Without a stream this gives 0, not kNoStreamPosition, since 0 is the position at which a
    // receiver starts afresh.
    if (state.GetMode() != hx::CompressState::DeflateStream) return 0;
    return static_cast<std::uint32_t>(state.StreamTotalOut());
}

bool ReadSetRegion(const void* who, CompressorCache& cache, LayeredBitmapEx& delta, SetRegionMessage& message,
                   hx::Region& unionRegion, hx::BitArray& changed) {
    // Everything that needs no stream is checked before the stream is touched.
    if (message.index >= CompressorCache::kStates) return Refuse(who, "the compressor index names no state");
    const std::int64_t tiles0 = TilesWithinGrid(message.layer0);
    const std::int64_t tiles2 = TilesWithinGrid(message.layer2);
    // The -1 result has to be caught before the sum is cast to unsigned, where it could turn into
    // a huge bound.
    if (tiles0 < 0 || tiles2 < 0) return Refuse(who, "a region lies outside the tile grid's bounds");
    // With 10 tiles in one layer and 6 in the other the bound is 16 * 2048 = 32768 bytes. From
    // 32768 tiles upwards kMaxExpectedLength is the tighter limit.
    const std::uint64_t bound = static_cast<std::uint64_t>(tiles0 + tiles2) * kMaxBytesPerTile;
    if (message.expectedLength > bound || message.expectedLength > kMaxExpectedLength)
        return Refuse(who, "the expected length is more than the regions can carry");

    hx::CompressState& state = cache.Decompressor(message.index);
    if (message.position == 0) {
        if (state.InitializeDecompressionStates() != 0) return Refuse(who, "the inflate stream does not start");
    }
    const std::uint32_t local = LocalPosition(state);
    // The second test matters when a peer sends 0xFFFFFFFF as position: it would equal the marker
    // for a missing stream and pass the comparison.
    if (local != message.position || local == kNoStreamPosition) {
        HX_LOG(hx::LogError) << "bitmap content " << who << " had an illegal compressor state, local state is: "
                             << local << ", remote it is: " << message.position << std::endl;
        return false;
    }
    const hx::ErrorID inflated = state.DeCompress(message.payload, message.expectedLength);
    if (inflated != 0) {
        HX_LOG(hx::LogError) << "bitmap content " << who << " had an error while decompressing...: "
                             << hx::ErrorName(inflated) << ", after " << message.position << " bytes"
                             << std::endl;
        // The stream has taken part of the payload: nothing later can follow it.
        state.ReleaseCompressionStates();
        return false;
    }

    unionRegion = message.layer0.Union(message.layer2);
    const hx::Rect box = unionRegion.GetRgnBox();
    // Sized by the far corner, not by the box's extent, so tile coordinates index it directly: a
    // box from (2,1) to (5,3) gives 5 by 3.
    changed = hx::BitArray(unionRegion.IsEmpty() ? hx::Point() : hx::Point(box.right, box.bottom));
    // A backup is needed only when both layers are read, because only then can a failure follow a
    // layer that was already changed. It must be taken before the first Deserialize.
    const bool both = message.layer0Map.size() != 0 && message.layer2Map.size() != 0;
    std::unique_ptr<PaletteLayerBackup> backup(both ? new PaletteLayerBackup(delta, message.layer0.GetRgnBox())
                                                    : nullptr);
    if (message.layer0Map.size() != 0 &&
        !delta.Deserialize(bmp_processing::PALETTE_LAYER, message.layer0, false, message.layer0Map, message.payload,
                           changed))
        return Refuse(who, "its palette tiles do not read");
    // A layer whose map is empty reads nothing.
    if (message.layer2Map.size() != 0 &&
        !delta.Deserialize(bmp_processing::DCT_LAYER, message.layer2, message.incremental, message.layer2Map,
                           message.payload, changed)) {
        if (backup) backup->Restore();
        // The inflate stream is kept although the tiles are refused: it has consumed the whole
        // payload, and the next message's position counts those bytes.
        return Refuse(who, "its DCT tiles do not read");
    }
    return true;
}

void SetTrimClock(TrimClock clock) { g_trimClock.store(clock); }

std::time_t TrimNow() {
    // Loaded once into a local, so a concurrent SetTrimClock(nullptr) cannot slip in between the
    // test and the call.
    const TrimClock clock = g_trimClock.load();
    return clock ? clock() : std::time(nullptr);
}

bool TrimCompressor(hx::CompressState& state, long maxAge, const hx::BitArray& connected) {
    // A stream older than maxAge starts afresh, and so does one that seems to
    // start in the future: the wall clock was set back, and its age is unknown.
    const std::time_t age = TrimNow() - state.GetStarted();
    // With maxAge 30 and a start at 100, a clock of 129 keeps the stream, while 130 (age 30) and
    // 90 (age -10) restart it.
    if (state.GetMode() != hx::CompressState::DeflateStream || age < 0 || age >= maxAge) {
        state.InitializeCompressionStates(kCompressionLevel);
        return true;
    }
    // Nothing has been sent yet, so no peer can lack earlier output and the set of clients can
    // simply be replaced.
    if (state.StreamTotalOut() == 0) {
        state.UpdateConnectedClients(connected);
        return true;
    }
    if (state.HasSufficientState(connected)) {
        state.UpdateConnectedClients(connected);
        return false;
    }
    // A peer that missed earlier output could not inflate what follows, so the stream restarts for
    // everyone.
    state.InitializeCompressionStates(kCompressionLevel);
    state.UpdateConnectedClients(connected);
    return true;
}

}  // namespace bitmap_delta
}  // namespace service_layer
