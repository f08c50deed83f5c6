// Server packets of the conference-command channel fed to the client
// channel: the input is a series of packet records (one flag byte, bit 0
// snapshot; a 16-bit little-endian length; the packet's bytes), normally a
// snapshot first and then member calls. Every call that reaches the
// adapter is read through: the byte block's payload, the lists and the
// records. After every packet the channel has no numbering open and no call
// pending.
#include <cstdint>
#include <cstdlib>

#include "../tests/serialization/serial/SerialTestDomain.h"
#include "al/ClientConferenceCommandAdapter.h"
#include "al/ClientConferenceCommandRMI.h"

namespace {

// Touches everything it is given, so that the sanitizers see every byte.
class TouchingAdapter : public al::ClientConferenceCommandAdapter {
public:
    void OnEnterSessionAnswer(zelto::Handle handle, hx::ErrorID& error) override { Touch(handle.first + error); }
    void OnSingleHandleEvent(zelto::Handle& handle, zelto::EventId& event, hx::ErrorID& error) override {
        Touch(handle.second + event + error);
    }
    void OnDoubleHandleEvent(zelto::Handle& a, zelto::Handle& b, zelto::Handle& c, zelto::EventId& event,
                             hx::ErrorID& error) override {
        Touch(a.first + b.first + c.first + event + error);
    }
    void OnServicePointType(zelto::Handle handle, zelto::ServiceTypeId type, zelto::EventId event,
                            hx::ErrorID error) override {
        Touch(handle.first + type + event + error);
    }
    void OnSessionInformation(zelto::SessionInformation& v, zelto::EventId&, hx::ErrorID&) override {
        Touch(v.mSessionId);
        Touch(v.mRooms);
        Touch(v.mSessionHandles2);
        Touch(v.mSessionText);
    }
    void OnRoomInformation(zelto::Handle&, zelto::RoomInformation& v, zelto::EventId&, hx::ErrorID&) override {
        Touch(v.mServicePoints);
        Touch(v.mRoomHandles2);
        Touch(v.mRoomName);
        Touch(v.mRoomText);
    }
    void OnServicePointInformation(zelto::Handle&, zelto::ServicePointInformation& v, zelto::EventId&,
                                   hx::ErrorID&) override {
        if (v.mHandleListA.size() != v.mHandleListB.size() || v.mHandleListC.size() != v.mHandleListD.size()) abort();
        Touch(v.mHandleListA);
        Touch(v.mHandleListB);
        Touch(v.mHandleListC);
        Touch(v.mHandleListD);
        Touch(v.mServicePointName);
        Touch(v.mServicePointText);
    }
    void OnBlockInfo(zelto::Handle&, zelto::BlockInformation& v, zelto::EventId&, hx::ErrorID&) override {
        if (v.mServiceType != 0 || v.mBlockType != 0 || v.mTimeStamp != 0) abort();
        Touch(v.mName);
        Touch(v.mBlockText);
    }
    void OnAvailableBlocks(zelto::Handle&, zelto::HandleList& blocks, zelto::EventId&, hx::ErrorID&) override {
        Touch(blocks);
    }
    void OnAllUsers(zelto::HandleList& users, zelto::EventId&, hx::ErrorID&) override { Touch(users); }
    void OnUserInformation(zelto::Handle&, zelto::UserInformation& v, zelto::EventId&, hx::ErrorID&) override {
        Touch(v.mUserName);
        Touch(v.mCustomXmlData);
        Touch(v.mUserExtraText2);
    }
    void OnMemoryBlock(zelto::Handle&, zelto::MemoryBlock& block, zelto::EventId, hx::ErrorID) override {
        if (block.mLength < 0 || block.mLength > zelto::kMaxWireCount || (block.mLength > 0 && !block.mData)) abort();
        for (std::int32_t i = 0; i < block.mLength; ++i) mSum += block.mData[i];
        Touch(block.mText);
    }
    void OnDoDisconnect(bool closeSession) override { Touch(closeSession ? 1u : 0u); }

    volatile std::uint32_t mSum = 0;

private:
    void Touch(std::uint32_t v) { mSum += v; }
    void Touch(const std::string& text) {
        for (char c : text) mSum += static_cast<unsigned char>(c);
    }
    void Touch(const zelto::HandleList& list) {
        if (list.size() > static_cast<std::size_t>(zelto::kMaxWireCount)) abort();
        for (const zelto::Handle& h : list) mSum += h.first ^ h.second;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TouchingAdapter adapter;
    al::ClientConferenceCommandRMI<al::ClientConferenceCommandAdapter> channel(&adapter);
    adapter.SetConferenceChannel(&channel);
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        channel.WriteEvent(packet);
        if (!channel.mReceiveNumbering.empty() || channel.mInvokeOnReceive || channel.mCallArgumentsPending) abort();
    });
    return 0;
}
