#pragma once
// service_layer::WindowEmfContentRMI: the wire face of a metafile content, a
// map of picture tiles (EmfTile) placed relative to the window and addressed
// by 16-bit ids; WindowEmfContentClient above it stores received tiles. Both
// are templates over a type store TS whose EmfContent is the store's final
// metafile-content class; each remote-call member calls the final class's
// handler of its name.
//
// Full state: the five members (numbered in declaration order, no bytes),
// then the fill byte. Tiles do not travel in it: the writer queues one
// AddEmf per tile, in ascending id order, behind the packet that carries the
// content, and the reader leaves the tiles it holds alone.
//
// A damaged tile (EmfTile::Deserialize) marks the AddEmf packet malformed,
// so the domain drops it with one log line before any handler runs.
//
// Everything runs under the domain's lock; the content has no lock of its own.

#include <array>
#include <cstdint>
#include <map>

#include "serial/BindSerial.h"
#include "EmfTile.h"
#include "FullLog.h"
#include "serial/SerialDomain.h"
#include "serial/SerialRemoteCall.h"
#include "WindowContentInterface.h"
#include "WindowModelArguments.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {

template <class TS>
class WindowEmfContentRMI : public sl::BindSerial<typename TS::EmfContent, WindowContentInterface, false, false> {
public:
    typedef typename TS::EmfContent Final;
    typedef std::map<std::uint32_t, EmfTile> TileMap;

    // Priority of every call packet of the content.
    static constexpr int kCallPriority = 5;

    explicit WindowEmfContentRMI(sl::SerialDomain* domain)
        : sl::BindSerial<Final, WindowContentInterface, false, false>(domain),
          mAddEmf(domain, this, Bind(&Final::HandleRpcAddEmf)),
          mSetEmfProperties(domain, this, Bind(&Final::HandleRpcSetEmfProperties)),
          mEraseEmf(domain, this, Bind(&Final::HandleRpcEraseEmf)),
          mPushBackEmfRecord(domain, this, Bind(&Final::HandleRpcPushBackEmfRecord)),
          mRemoveEmfRecord(domain, this, Bind(&Final::HandleRpcRemoveEmfRecord)),
          mFillBackground(0),
          mTransportProperties(new sl::TransportProperties(kCallPriority)) {
        for (sl::Serial* member : Members()) member->mTransportProperties = mTransportProperties;
    }

    ~WindowEmfContentRMI() override {
        mTransportProperties.reset();
        mTiles.clear();
    }

    // Changes placement, property byte and draw flag of tile id; its picture stays.
    void HandleRpcSetEmfProperties(std::uint16_t& id, hx::RelativeRectRegion& placement, std::uint8_t& property,
                                   bool& drawFlag) {
        const auto found = mTiles.find(id);
        if (found == mTiles.end()) {
            HX_LOG_THIS(hx::LogError, this) << "address non existing grafik: " << id << std::endl;
            return;
        }
        found->second.mPlacement = placement;
        found->second.mProperty = property;
        found->second.mDrawFlag = drawFlag;
    }

    // Removes tile id with its picture reference.
    void HandleRpcEraseEmf(std::uint16_t& id) {
        if (mTiles.erase(id) == 0)
            HX_LOG_THIS(hx::LogError, this) << "delete non existing grafik: " << id << std::endl;
    }

    int Serialize(sl::SerialScatterGather& packet) const override {
        const auto members = Members();
        if (!this->WriteCallMembers(members.data(), members.size(), packet)) return packet.mResult;
        sl::SerialArgument<std::uint8_t>::Write(packet, mFillBackground);
        // Queued behind the packet being written, in ascending id order.
        auto& addEmf = const_cast<WindowEmfContentRMI&>(*this).mAddEmf;
        for (const auto& entry : mTiles) {
            const std::uint16_t id = static_cast<std::uint16_t>(entry.first);
            addEmf.Call(-1, id, entry.second);
        }
        return packet.mResult;
    }

    int Deserialize(sl::SerialScatterGather& packet) override {
        const auto members = Members();
        if (!this->ReadCallMembers(members.data(), members.size(), packet)) return packet.mResult;
        sl::SerialArgument<std::uint8_t>::Read(packet, mFillBackground);
        return packet.mResult;
    }

    // ---- members, in declaration order ----
    sl::SerialRemoteCall_2<WindowEmfContentRMI, std::uint16_t, EmfTile, sl::SerialRemoteCallBase::kFlagged> mAddEmf;
    sl::SerialRemoteCall_4<WindowEmfContentRMI, std::uint16_t, hx::RelativeRectRegion, std::uint8_t, bool>
        mSetEmfProperties;
    sl::SerialRemoteCall_1<WindowEmfContentRMI, std::uint16_t> mEraseEmf;
    sl::SerialRemoteCall_2<WindowEmfContentRMI, std::uint16_t, hx::mem::MemoryAtomList,
                           sl::SerialRemoteCallBase::kFlagged>
        mPushBackEmfRecord;
    sl::SerialRemoteCall_2<WindowEmfContentRMI, std::uint16_t, std::uint32_t> mRemoveEmfRecord;

    // The tiles by id (ids come from 16-bit values).
    TileMap mTiles;
    // Non-zero: the painting fills the area before drawing the tiles.
    std::uint8_t mFillBackground;
    hx::smart_ptr::Ptr<sl::TransportProperties> mTransportProperties;

private:
    template <class C, class... A>
    static auto Bind(void (C::*handler)(A...)) -> void (WindowEmfContentRMI::*)(A...) {
        return static_cast<void (WindowEmfContentRMI::*)(A...)>(handler);
    }

    std::array<sl::Serial*, 5> Members() const {
        auto& self = const_cast<WindowEmfContentRMI&>(*this);
        return {{&self.mAddEmf, &self.mSetEmfProperties, &self.mEraseEmf, &self.mPushBackEmfRecord,
                 &self.mRemoveEmfRecord}};
    }
};

// The client role: stores received tiles; the record calls do nothing.
template <class TS>
class WindowEmfContentClient : public WindowEmfContentRMI<TS> {
public:
    explicit WindowEmfContentClient(sl::SerialDomain* domain) : WindowEmfContentRMI<TS>(domain) {}
    ~WindowEmfContentClient() override {}

    // Stores tile under id, replacing a tile held there; the picture is shared.
    void HandleRpcAddEmf(std::uint16_t& id, EmfTile& tile) { this->mTiles[id] = tile; }
    void HandleRpcSetEmfProperties(std::uint16_t& id, hx::RelativeRectRegion& placement, std::uint8_t& property,
                                   bool& drawFlag) {
        WindowEmfContentRMI<TS>::HandleRpcSetEmfProperties(id, placement, property, drawFlag);
    }
    void HandleRpcEraseEmf(std::uint16_t& id) { WindowEmfContentRMI<TS>::HandleRpcEraseEmf(id); }
    void HandleRpcPushBackEmfRecord(std::uint16_t&, hx::mem::MemoryAtomList&) {}
    void HandleRpcRemoveEmfRecord(std::uint16_t&, std::uint32_t&) {}
};

}  // namespace service_layer
