#pragma once
// Two clients of a block-transfer service (the clipboard, file transfer)
// joined as two clients of a session are: over two loopback stacks of the
// checksum chain, timer-polled. Also, for serving without a peer, the
// ReadBlock request a peer sends for one segment and a sink that drops
// the replies.

#include <cstdint>

#include "transfer/BlockTransferRMI.h"
#include "layers/ChecksumLayer.h"
#include "LoopbackStacks.h"
#include "layers/NegotiationLayer.h"
#include "layers/UrpMuxerLayer.h"

namespace bench_blocks {

typedef sl::BottomStack<sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>>>
    ChecksumStack;

// Joins a and b (one channel of theirs) through two connected stacks, each
// client's packets handled on worker when one is given, and waits until
// both can take block requests. Declared after the clients: it disconnects
// them and closes the stacks when it goes.
class BlockPeers {
public:
    BlockPeers(service_layer::BlockTransferRMI& a, service_layer::BlockTransferRMI& b,
               const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& worker = {})
        : mA(a), mB(b), mChannel(a.GetChannelId()), mStackA(new ChecksumStack), mStackB(new ChecksumStack) {
        bench_stacks::ConnectLoopback(*mStackA, *mStackB, mListener, mReport, true);
        if (worker) {
            mStackA->ConnectSink(mChannel, a, worker);
            mStackB->ConnectSink(mChannel, b, worker);
        } else {
            mStackA->ConnectSink(mChannel, a);
            mStackB->ConnectSink(mChannel, b);
        }
        a.ConnectSink(mChannel, *mStackA);
        b.ConnectSink(mChannel, *mStackB);
        for (service_layer::BlockTransferRMI* client : {&a, &b})
            bench_stacks::Until(
                [client] {
                    hx::threading::Lock l(client->GetDomainLock());
                    return client->mCancelReadBlock.mReceiveId != sl::Serial::kNoId;
                },
                "the clients to take block requests");
    }
    ~BlockPeers() {
        mA.DisconnectAll(mChannel);
        mB.DisconnectAll(mChannel);
        mStackA->DisconnectSink(mChannel, mA);
        mStackB->DisconnectSink(mChannel, mB);
        mStackA->Close(hx::sl_UserCancelsConnection);
        mStackB->Close(hx::sl_UserCancelsConnection);
    }
    BlockPeers(const BlockPeers&) = delete;
    BlockPeers& operator=(const BlockPeers&) = delete;

private:
    service_layer::BlockTransferRMI& mA;
    service_layer::BlockTransferRMI& mB;
    const unsigned short mChannel;
    hx::smart_ptr::Ptr<ChecksumStack> mStackA, mStackB;
    bench_stacks::ListenerStack mListener;
    bench_stacks::ListenReport mReport;
};

// The ReadBlock request of segment index of block, from handle (1, 1),
// acknowledging the segment before it.
inline sl::SerialDomain::PacketPtr ReadBlockRequest(const zelto::Handle& block, std::int32_t index) {
    sl::SerialDomain::PacketPtr read(new sl::SerialScatterGather);
    read->push_back("\0\0\0\0\0\x07", 6);
    *read << zelto::Handle(1, 1) << block;
    const std::int32_t ack = index - 1;
    read->push_back(&index, 4);
    read->push_back(&ack, 4);
    return read;
}

// A peer that drops every reply, counting the bytes.
class NullSink : public sl::SinkConnector {
public:
    ~NullSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override { mBytes += packet->size(); }
    std::uint64_t mBytes = 0;
};

}  // namespace bench_blocks
