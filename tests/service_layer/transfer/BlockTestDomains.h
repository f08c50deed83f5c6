#pragma once
// Channel domains of the block-transfer tests (and their fuzz target) that
// record what their receive handlers get: real peers of the protocol, which
// send through the domain's own senders.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "../../serialization/serial/SerialTestDomain.h"
#include "transfer/ClipboardRMI.h"
#include "transfer/FileTransferRMI.h"

namespace block_test {

using service_layer::BlockTransferRMI;
using service_layer::ClipboardRMI;
using service_layer::FileTransferRMI;
typedef BlockTransferRMI::BlockPropertiesPtr RecordPtr;

// The bytes of a list.
inline std::string Bytes(const hx::mem::MemoryAtomList& list) {
    std::string s(list.size(), '\0');
    if (!s.empty()) list.copy(&s[0]);
    return s;
}

// One handler call as the receiver got it.
struct Received {
    std::string call;
    std::vector<zelto::Handle> handles;
    hx::ErrorID error = hx::NoError;
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::string data;
    std::vector<RecordPtr> records;
};

// A channel domain (FileTransferRMI or ClipboardRMI) whose handlers record
// their arguments; tests wait on them from other threads.
template <class Channel>
class RecordingDomain : public Channel {
public:
    explicit RecordingDomain(hx::ZeltoHandleManager& manager) : Channel(manager) {}
    ~RecordingDomain() override { this->disconnect_all(); }

    void HandleAddLink(RecordPtr& record) override {
        Received r = Call("AddLink");
        r.records.push_back(record);
        Add(r);
    }
    void HandleAddLinks(BlockTransferRMI::BlockList& records) override {
        Received r = Call("AddLinks");
        r.first = static_cast<std::int32_t>(records.size());
        r.records.assign(records.begin(), records.end());
        Add(r);
    }
    void HandleRemoveLink(zelto::Handle& block) override { Add(Call("RemoveLink", {block})); }
    void HandleRemoveLinks(BlockTransferRMI::HandleList& blocks) override {
        Received r = Call("RemoveLinks", std::vector<zelto::Handle>(blocks.begin(), blocks.end()));
        r.first = static_cast<std::int32_t>(blocks.size());
        Add(r);
    }
    void HandleRemoveAllLinks(zelto::Handle& owner) override { Add(Call("RemoveAllLinks", {owner})); }
    void HandleWriteBlock(zelto::Handle& handle, zelto::Handle& block, hx::ErrorID& error, std::int32_t& index,
                          hx::mem::MemoryAtomList& data) override {
        Received r = Call("WriteBlock", {handle, block});
        r.error = error;
        r.first = index;
        r.data = Bytes(data);
        Add(r);
    }
    void HandleReadBlock(zelto::Handle& owner, zelto::Handle& block, std::int32_t& requested,
                         std::int32_t& received) override {
        Received r = Call("ReadBlock", {owner, block});
        r.first = requested;
        r.second = received;
        Add(r);
    }
    void HandleCancelReadBlock(zelto::Handle& handle, zelto::Handle& block) override {
        Add(Call("CancelReadBlock", {handle, block}));
    }

    std::vector<Received> Got() {
        std::lock_guard<std::mutex> g(mMutex);
        return mReceived;
    }
    // Waits (bounded) until n calls have arrived.
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(20), [&] { return mReceived.size() >= n; });
    }
    // True once the peer's snapshot has numbered the call members.
    bool Numbered() {
        hx::threading::Lock lock(this->GetDomainLock());
        return this->mCancelReadBlock.mReceiveId != sl::Serial::kNoId;
    }

private:
    static Received Call(const char* name, std::vector<zelto::Handle> handles = {}) {
        Received r;
        r.call = name;
        r.handles = std::move(handles);
        return r;
    }
    void Add(Received r) {
        std::lock_guard<std::mutex> g(mMutex);
        mReceived.push_back(std::move(r));
        mCv.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<Received> mReceived;
};
typedef RecordingDomain<FileTransferRMI> FileDomain;
typedef RecordingDomain<ClipboardRMI> ClipDomain;

// A packet of the given bytes, split into atoms of step bytes (0: whole).
inline serial_test::PacketPtr PacketOf(const std::string& bytes, std::size_t step = 0, bool snapshot = false) {
    serial_test::PacketPtr p(new sl::SerialScatterGather);
    p->mSnapshot = snapshot;
    if (step == 0) step = bytes.size() ? bytes.size() : 1;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        hx::mem::MemoryAtomList piece;
        piece.push_back(bytes.data() + at, static_cast<std::uint32_t>(std::min(step, bytes.size() - at)));
        p->push_back(piece);
    }
    return p;
}

// Numbers the receiving domain's members as a peer's snapshot does.
inline void DeliverSnapshot(sl::SerialDomain& domain) {
    serial_test::PacketPtr snapshot = PacketOf(std::string(), 0, true);
    domain.WriteEvent(snapshot);
}

}  // namespace block_test
