// Seeds for file_transfer_calls: the answers a good owner gives to the two
// queued downloads (the file's three segments and the directory's one), a
// read of the client's own offers, and the link calls, as input records.
#include <string>

#include "../../tests/service_layer/transfer/BlockTestDomains.h"
#include "../PacketSeeds.h"
#include "transfer/BlockSegments.h"

namespace {

// The compression state is local, so each segment is deflated from an empty history and can be
// inflated without the segments sent before it.
hx::mem::MemoryAtomList Segment(const std::string& bytes) {
    hx::CompressState state;
    hx::mem::MemoryAtomList out;
    service_layer::DeflateSegment(state, bytes.data(), static_cast<std::uint32_t>(bytes.size()), out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    hx::ZeltoHandleManager manager;
    block_test::FileDomain peer(manager);
    serial_test::RecordingSink sink;
    // Connect the sink before the first Send call, because the seeds are made only from the
    // packets it has recorded.
    peer.ConnectSink(peer.GetChannelId(), sink);
    const zelto::Handle owner(0x01000001, 1), file(0x07000001, 1), directory(0x07000001, 2);
    std::string content(300000, '\0');
    // The bytes run through a pattern that repeats every 251 positions, for example 0, 131, 11 for
    // i = 0, 1, 2.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    // 300000 bytes cut at 0x20000 (131072) give blocks of 131072, 131072 and 37856 bytes. The last
    // substr starts at 262144, still inside the content, so it is cut short and does not throw.
    for (int i = 0; i < 3; ++i)
        peer.SendWriteBlock(owner, file, hx::NoError, i, Segment(content.substr(i * 0x20000, 0x20000)));
    std::string items;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const zelto::Handle h(0x07000001, 10 + i);
        // Each directory item is the two halves of a handle in memory order, 8 bytes, so the
        // segment holds 24 bytes before deflation.
        items.append(reinterpret_cast<const char*>(&h.first), 4).append(reinterpret_cast<const char*>(&h.second), 4);
    }
    peer.SendWriteBlock(owner, directory, hx::NoError, 0, Segment(items));
    peer.SendReadBlock(owner, zelto::Handle(0x07000002, 1), 1, 0);
    peer.SendReadBlock(owner, zelto::Handle(0x07000002, 2), 0, -1);
    peer.SendCancelReadBlock(owner, zelto::Handle(0x07000002, 1));
    hx::smart_ptr::Ptr<service_layer::FileTransferRMI::NetFileInfo> info(
        new service_layer::FileTransferRMI::NetFileInfo(&peer));
    info->mBlockHandle = zelto::Handle(0x07000001, 9);
    info->mName = "x";
    peer.SendAddLink(info);
    peer.SendRemoveLink(zelto::Handle(0x07000001, 9));
    peer.SendRemoveAllLinks(owner);
    fuzz::WritePacketSeeds(folder, sink.Packets(), true);
    // The sink is declared after the peer and so is destroyed first; disconnecting here keeps the
    // peer from holding a sink that is gone.
    peer.DisconnectAll(peer.GetChannelId());
    return 0;
}
