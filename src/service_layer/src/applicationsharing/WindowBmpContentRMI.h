#pragma once
// service_layer::WindowBmpContentRMI: the wire face of a bitmap content, the
// tiled picture of a shared window (two layered bitmaps of 16 x 16 pixel
// tiles: the state every peer shares and the delta of one pass or one
// received band), with its three calls SetRegion, UpdatePalette and
// LockOutput; WindowBmpContentClient above it is the client layer of every
// store, sharing side included. Both are templates over a type store TS
// whose BmpContent is the store's final bitmap-content class; each call
// member calls the final class's handler of its name, so a higher layer
// takes a call over by declaring a handler of the same name.
//
// Full state: the three members (numbered content id + 1, + 2, + 3 on both
// sides) and no byte of their own; the picture follows as calls.
//
// All calls travel at priority 5. The content shares its domain's
// compressor cache (CompressorCacheAccess) with the other bitmap contents
// of the channel. The handlers run under the domain lock; the bitmaps carry
// their own reader/writer locks, the delta bitmap's taken before the state
// bitmap's wherever both are held (as the tile classifier does).

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "serial/BindSerial.h"
#include "BitmapDeltaStream.h"
#include "CompressState.h"
#include "FullLog.h"
#include "serial/SerialDomain.h"
#include "serial/SerialRemoteCall.h"
#include "WindowContentInterface.h"
#include "WindowModelArguments.h"
#include "bitmap_compression/CompressorCacheAccess.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"
#include "threading/Lockable.h"

namespace sl {

// A palette update travels in its own wire form, with no count in front; a
// form that does not read marks the packet malformed.
template <>
struct SerialArgument<service_layer::bmp_processing::PaletteUpdate> {
    static void Write(SerialScatterGather& packet, const service_layer::bmp_processing::PaletteUpdate& value) {
        if (packet.Failed()) return;
        if (!value.Serialize(packet)) packet.mResult = hx::sl_DataContentError;
    }
    static void Read(SerialScatterGather& packet, service_layer::bmp_processing::PaletteUpdate& value) {
        if (packet.Failed()) return;
        if (!value.Deserialize(packet)) packet.mResult = hx::sl_DataContentError;
    }
};

}  // namespace sl

namespace service_layer {

// What one bitmap content reads of another in Compare, whatever the
// other's store: contents of stores with the same layers share a type id.
class WindowBmpContentPicture {
public:
    virtual ~WindowBmpContentPicture() {}
    virtual const bmp_processing::LayeredBitmapEx& GetStateBitmap() const = 0;
};

template <class TS>
class WindowBmpContentRMI : public sl::BindSerial<typename TS::BmpContent, WindowContentInterface, false, false>,
                            public CompressorCacheAccess,
                            public WindowBmpContentPicture {
public:
    typedef typename TS::BmpContent Final;
    typedef bmp_processing::LAYER LAYER;

    // Priority of every call packet of the content.
    static constexpr int kCallPriority = 5;

    explicit WindowBmpContentRMI(sl::SerialDomain* domain)
        : sl::BindSerial<Final, WindowContentInterface, false, false>(domain),
          CompressorCacheAccess(domain),
          mSetRegion(domain, this, Bind(&Final::HandleRpcSetRegion)),
          mUpdatePalette(domain, this, Bind(&Final::HandleRpcUpdatePalette)),
          mLockOutput(domain, this, Bind(&Final::HandleRpcLockOutput)),
          mStateBitmap(hx::Point(0, 0)),
          mDeltaBitmap(hx::Point(0, 0)),
          mTransportProperties(new sl::TransportProperties(kCallPriority)),
          mOutputLocked(false) {
        for (sl::Serial* member : Members()) member->mTransportProperties = mTransportProperties;
    }

    ~WindowBmpContentRMI() override {
        this->disconnect_all();
        mTransportProperties.reset();
    }

    // The final class's constant: one value per combination of layers.
    std::int64_t GetTypeId() const override { return Final::kBmpContentTypeId; }

    // Equal type ids and state bitmaps of equal grid size whose palette and
    // DCT tiles are equal (the layers that travel). Another type id answers
    // false without reading the other's bitmaps.
    bool Compare(const WindowContentInterface& other) const override {
        if (GetTypeId() != other.GetTypeId()) return false;
        const WindowBmpContentPicture* picture = dynamic_cast<const WindowBmpContentPicture*>(&other);
        if (!picture) return false;
        const bmp_processing::LayeredBitmapEx& theirs = picture->GetStateBitmap();
        // Both read locks in address order, so two opposite comparisons never wait on each other.
        const hx::threading::ReaderWriterLockable* first = &mStateBitmap;
        const hx::threading::ReaderWriterLockable* second = &theirs;
        if (second < first) std::swap(first, second);
        hx::threading::ReaderLock firstLock(first);
        hx::threading::ReaderLock secondLock(second == first ? nullptr : second);
        return mStateBitmap.Equals(theirs, bmp_processing::PALETTE_LAYER, bmp_processing::TRUECOLOR_LAYER) &&
               mStateBitmap.Equals(theirs, bmp_processing::DCT_LAYER, bmp_processing::REFERENCE_LAYER);
    }

    const bmp_processing::LayeredBitmapEx& GetStateBitmap() const override { return mStateBitmap; }

    // Stores the value; nothing at this layer reads it.
    void HandleRpcLockOutput(bool& locked) { mOutputLocked = locked; }

    int Serialize(sl::SerialScatterGather& packet) const override {
        SerializeMembers(packet);
        return packet.mResult;
    }

    // Numbers the members; the bitmaps and the flag keep their state.
    int Deserialize(sl::SerialScatterGather& packet) override {
        const auto members = Members();
        this->ReadCallMembers(members.data(), members.size(), packet);
        return packet.mResult;
    }

    // ---- members, in declaration order ----
    // Compressor index, stream position, LAYER 0 and LAYER 2 regions (tile
    // units), LAYER 0 map, DCT values are deltas, LAYER 2 map, payload
    // length before compression, compressed payload.
    sl::SerialRemoteCall_9<WindowBmpContentRMI, unsigned char, unsigned int, hx::Region, hx::Region,
                           hx::mem::MemoryAtomList, bool, hx::mem::MemoryAtomList, unsigned int,
                           hx::mem::MemoryAtomList>
        mSetRegion;
    sl::SerialRemoteCall_1<WindowBmpContentRMI, bmp_processing::PaletteUpdate> mUpdatePalette;
    sl::SerialRemoteCall_1<WindowBmpContentRMI, bool> mLockOutput;

    // The picture all peers share: what was sent, or what was received.
    bmp_processing::LayeredBitmapEx mStateBitmap;
    // The tiles of the current pass, or the scratch one SetRegion is read into.
    bmp_processing::LayeredBitmapEx mDeltaBitmap;
    hx::smart_ptr::Ptr<sl::TransportProperties> mTransportProperties;
    // The last value LockOutput brought.
    bool mOutputLocked;

protected:
    // Writes the three members as static objects of the domain (numbering
    // them where need be, no bytes of their own); true when the content has
    // a domain and the packet may go on.
    bool SerializeMembers(sl::SerialScatterGather& packet) const {
        const auto members = Members();
        return this->WriteCallMembers(members.data(), members.size(), packet);
    }

private:
    template <class C, class... A>
    static auto Bind(void (C::*handler)(A...)) -> void (WindowBmpContentRMI::*)(A...) {
        return static_cast<void (WindowBmpContentRMI::*)(A...)>(handler);
    }

    std::array<sl::Serial*, 3> Members() const {
        auto& self = const_cast<WindowBmpContentRMI&>(*this);
        return {{&self.mSetRegion, &self.mUpdatePalette, &self.mLockOutput}};
    }
};

// The client role of every store: the layer bounds the classifier fills,
// the scratch buffers of one message and the peer bookkeeping of the
// domain's shared compression state.
template <class TS>
class WindowBmpContentClient : public WindowBmpContentRMI<TS> {
public:
    typedef bmp_processing::LAYER LAYER;
    typedef std::pair<hx::Rect, unsigned int> LayerBound;

    // The type id of a content with the client layer alone.
    static constexpr std::int64_t kBmpContentTypeId = 1;

    // On a domain: runs the sink-added handler once for every sink already
    // connected and follows the domain's sink signals from then on. The
    // domain announces sinks only under its lock, so holding it here lets
    // no sink slip in between.
    explicit WindowBmpContentClient(sl::SerialDomain* domain) : WindowBmpContentRMI<TS>(domain), mLayerBounds() {
        if (!domain) return;
        hx::threading::Lock lock(domain->GetDomainLock());
        for (sl::SinkConnector* sink : domain->mConnectedSinks) OnAddedSinkConnector(sink);
        domain->mAddedSinkConnectorEvent.connect(this, &WindowBmpContentClient::OnAddedSinkConnector);
        domain->mRemovedSinkConnectorEvent.connect(this, &WindowBmpContentClient::OnRemovedSinkConnector);
    }
    ~WindowBmpContentClient() override { this->disconnect_all(); }

    // A peer joined: the shared deflate stream starts afresh, so the next
    // message of every bitmap content of the channel is one it can read.
    void OnAddedSinkConnector(sl::SinkConnector*) {
        HX_LOG(hx::LogVerbose) << "bitmap content " << static_cast<const void*>(this)
                               << ": the shared compression state starts afresh for a new sink" << std::endl;
        TrimCompressor(this->cache->Compressor(0), 0);
    }
    // A peer left: the stream's receivers narrow to the sinks still connected.
    void OnRemovedSinkConnector(sl::SinkConnector*) {
        this->cache->Compressor(0).UpdateConnectedClients(this->mDomain->mSinkMask);
    }

    // Makes state fit for the sinks connected now (a fresh stream when it
    // is maxAge seconds old or a sink lacks its history); true when the
    // stream is new.
    bool TrimCompressor(hx::CompressState& state, long maxAge) const {
        static const hx::BitArray kNone;
        return bitmap_delta::TrimCompressor(state, maxAge, this->mDomain ? this->mDomain->mSinkMask : kNone);
    }

    // Sends the change the classifier left in mDeltaBitmap and bounds (this
    // content's mLayerBounds): [UpdatePalette], [LockOutput true], one
    // SetRegion per band of three tile rows, [LockOutput false]; then moves
    // the sent tiles into mStateBitmap. Returns the bytes of the messages'
    // maps and compressed payloads, plus 1 per message while the palette
    // update was pending; 0 and nothing sent when no count is set.
    unsigned SendDeltaBitmap(LayerBound* bounds, bool lockOutput) {
        // Written for the whole send (the transcode and the final move), so
        // its lock is taken once, before the domain lock: a read upgraded
        // under the domain lock would wait for readers while holding it.
        hx::threading::WriterLock deltaWrite(&this->mDeltaBitmap);
        hx::Region change;
        for (int layer = 0; layer < 4; ++layer)
            if (bounds[layer].second != 0) change.AssignUnion(hx::Region(bounds[layer].first));
        if (change.IsEmpty()) return 0;
        const hx::Region whole = change;

        if (bounds[bmp_processing::TRUECOLOR_LAYER].second != 0) {
            this->mDeltaBitmap.TranscodeTrueColor2Jpeg(bounds[bmp_processing::TRUECOLOR_LAYER].first, false);
            bounds[bmp_processing::DCT_LAYER] = bounds[bmp_processing::TRUECOLOR_LAYER];
        }
        // Held from the palette to the state bitmap's update, so that a peer
        // joining in between gets either none or all of this delta.
        hx::threading::Lock domainLock(this->GetDomainLock());
        auto palette = this->mDeltaBitmap.GetAdaptivePalette();
        const bmp_processing::PaletteUpdate* update = palette ? &palette->GetUpdate() : nullptr;
        if (update && bounds[bmp_processing::PALETTE_LAYER].second != 0 && !update->IsEmpty())
            this->mUpdatePalette.Call(-1, *update);
        hx::StatBitArray written(this->mDeltaBitmap.GetSize());
        if (lockOutput) this->mLockOutput.Call(-1, true);

        unsigned result = 0;
        while (!change.IsEmpty()) {
            hx::Rectlist rects;
            change.GetAreaAsRegionData(kBandArea, kBandRows, rects);
            const hx::Region band(rects);
            const hx::Rect box = band.GetRgnBox();
            change.AssignSubtract(band);
            hx::Region regions[2];
            hx::mem::MemoryAtomList* maps[2] = {&mLayer0Map, &mLayer2Map};
            const LAYER layers[2] = {bmp_processing::PALETTE_LAYER, bmp_processing::DCT_LAYER};
            bool message = false;
            for (int i = 0; i < 2; ++i) {
                hx::Rect& r = bounds[layers[i]].first;
                hx::Rect clip(std::max(r.left, box.left), std::max(r.top, box.top), 0, 0);
                clip.right = std::max(clip.left, std::min(r.right, box.right));
                clip.bottom = std::max(clip.top, std::min(r.bottom, box.bottom));
                if (clip.right <= clip.left || clip.bottom <= clip.top) continue;
                regions[i] = hx::Region(clip);
                this->mDeltaBitmap.Serialize(*maps[i], mPayload, layers[i], regions[i], nullptr, false, nullptr,
                                             &written);
                r.top = clip.bottom;
                message = true;
            }
            if (!message) continue;
            hx::CompressState& state = this->cache->Compressor(0);
            TrimCompressor(state, bitmap_delta::kMaxStreamAge);
            if (update && !update->IsEmpty()) ++result;
            result += CompressAndSend(state, regions[0], regions[1]);
        }

        if (lockOutput) this->mLockOutput.Call(-1, false);
        for (int layer = 0; layer < 4; ++layer) bounds[layer].second = 0;
        hx::threading::UpgradeReaderLock stateWrite(&this->mStateBitmap);
        static_cast<typename WindowBmpContentRMI<TS>::Final*>(this)->UpdateBitmapWithDelta(
            bmp_processing::PALETTE_LAYER, bmp_processing::LAYER_END, whole, written, update, false);
        return result;
    }

    // The content's full state: its three members, then the whole palette
    // as UpdatePalette and the whole picture (palette and DCT layers) as
    // one SetRegion at stream position 0, both queued by the domain right
    // behind the packet being written, to the sinks that packet goes to.
    // The shared stream starts afresh before and after the picture, so the
    // next delta of every bitmap content of the channel starts at 0 too.
    int Serialize(sl::SerialScatterGather& packet) const override {
        return const_cast<WindowBmpContentClient*>(this)->SerializeNonConst(packet);
    }
    int SerializeNonConst(sl::SerialScatterGather& packet) {
        hx::threading::ReaderLock stateRead(&this->mStateBitmap);
        if (!this->SerializeMembers(packet)) return packet.mResult;
        bmp_processing::PaletteUpdate palette;
        this->mStateBitmap.GetCurrentPalette(palette);
        this->mUpdatePalette.Call(-1, palette);

        const hx::Point size = this->mStateBitmap.GetSize();
        const hx::Region picture(hx::Rect(0, 0, size.x, size.y));
        hx::CompressState& state = this->cache->Compressor(0);
        std::vector<hx::Region> pieces(1, picture);
        if (!SerializePicture(picture)) {
            // A walk too long for one tile map (a very large picture with a
            // long gap in a layer): the picture goes in pieces that fit, the
            // first at position 0 and the others following it on the stream.
            ClearScratch();
            pieces = bmp_processing::LayeredBitmapEx::SplitForStream(picture);
            SerializePicture(pieces.front());
        }
        if (mLayer0Map.size() == 0 && mLayer2Map.size() == 0) return packet.mResult;
        TrimCompressor(state, 0);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) SerializePicture(pieces[i]);
            CompressAndSend(state, pieces[i], pieces[i]);
        }
        TrimCompressor(state, 0);
        return packet.mResult;
    }

    // One band of a peer's delta: checked, inflated on the named
    // decompression state and read into the delta bitmap, then moved into
    // the state bitmap by the final class; a message that does not fit is
    // logged and dropped with both bitmaps as they were.
    void HandleRpcSetRegion(unsigned char& index, unsigned int& position, hx::Region& layer0, hx::Region& layer2,
                            hx::mem::MemoryAtomList& layer0Map, bool& incremental, hx::mem::MemoryAtomList& layer2Map,
                            unsigned int& expectedLength, hx::mem::MemoryAtomList& payload) {
        bitmap_delta::SetRegionMessage message{index,     position,    layer0,         layer2, layer0Map,
                                               incremental, layer2Map, expectedLength, payload};
        hx::threading::UpgradeReaderLock deltaLock(&this->mDeltaBitmap);
        hx::Region tiles;
        hx::BitArray changed;
        if (!bitmap_delta::ReadSetRegion(this, *this->cache, this->mDeltaBitmap, message, tiles, changed)) return;
        hx::threading::UpgradeReaderLock stateLock(&this->mStateBitmap);
        static_cast<typename WindowBmpContentRMI<TS>::Final*>(this)->UpdateBitmapWithDelta(
            bmp_processing::PALETTE_LAYER, bmp_processing::REFERENCE_LAYER, tiles, changed, nullptr, true);
        this->ClearLazyDeleteCache();
    }
    // A peer's palette change, applied to the state bitmap and then the
    // delta bitmap so that tiles read later use the same palette.
    void HandleRpcUpdatePalette(bmp_processing::PaletteUpdate& update) {
        hx::threading::UpgradeReaderLock deltaLock(&this->mDeltaBitmap);
        hx::threading::UpgradeReaderLock stateLock(&this->mStateBitmap);
        this->mStateBitmap.UpdatePalette(update);
        this->mDeltaBitmap.UpdatePalette(update);
    }

    // Brings the state bitmap up to date: applies update (when given) to its
    // palette, then moves the tiles of [first, end) that lie in tiles and
    // are set in changed from the delta bitmap. The caller holds the write
    // locks of both bitmaps; fromPeer tells the layers above where the
    // delta came from.
    void UpdateBitmapWithDelta(LAYER first, LAYER end, const hx::Region& tiles, const hx::BitArray& changed,
                               const bmp_processing::PaletteUpdate* update, bool /*fromPeer*/) {
        if (update) this->mStateBitmap.UpdatePalette(*update);
        this->mStateBitmap.Update(hx::Point(0, 0), this->mDeltaBitmap, tiles, first, end, changed);
    }

    // Per layer: bounding rectangle (tile units) and count of the changed tiles.
    LayerBound mLayerBounds[4];
    hx::mem::MemoryAtomList mLayer0Map;
    hx::mem::MemoryAtomList mLayer2Map;
    hx::mem::MemoryAtomList mPayload;

private:
    // Appends the palette and DCT layers of the state bitmap over region
    // (those that have a grid) to the scratch buffers; false when a layer's
    // walk cannot be coded.
    bool SerializePicture(const hx::Region& region) {
        if (this->mStateBitmap.HasGrid(bmp_processing::PALETTE_LAYER) &&
            this->mStateBitmap.Serialize(mLayer0Map, mPayload, bmp_processing::PALETTE_LAYER, region, nullptr, false,
                                         nullptr, nullptr) < 0)
            return false;
        return !this->mStateBitmap.HasGrid(bmp_processing::DCT_LAYER) ||
               this->mStateBitmap.Serialize(mLayer2Map, mPayload, bmp_processing::DCT_LAYER, region, nullptr, false,
                                            nullptr, nullptr) >= 0;
    }

    // One SetRegion from the scratch buffers: the payload is deflated in
    // place on state (whose output so far is the message's position) and
    // the buffers are emptied. The caller holds the domain lock. Returns
    // the bytes of both maps and the compressed payload.
    unsigned CompressAndSend(hx::CompressState& state, const hx::Region& layer0, const hx::Region& layer2) {
        const unsigned position = bitmap_delta::SendPosition(state);
        const unsigned expected = mPayload.size();
        if (this->mDomain) state.UpdateConnectedClients(this->mDomain->mSinkMask);
        state.Compress(mPayload);
        const unsigned bytes = mLayer0Map.size() + mLayer2Map.size() + mPayload.size();
        this->mSetRegion.Call(-1, static_cast<unsigned char>(0), position, layer0, layer2, mLayer0Map, false,
                              mLayer2Map, expected, mPayload);
        ClearScratch();
        return bytes;
    }

    void ClearScratch() {
        mLayer0Map.clear();
        mLayer2Map.clear();
        mPayload.clear();
    }

    // A band closes at this many tiles; bands are this many tile rows high.
    static constexpr std::uint32_t kBandArea = 156;
    static constexpr int kBandRows = 3;
};

}  // namespace service_layer
