// Seeds for clipboard_calls: a peer's snapshot offered and served in full
// (its AddLink and the WriteBlock of each segment, as our own client sends
// them), reads of the client's own snapshot, and the link calls.
#include <string>

#include "../../tests/service_layer/transfer/ClipboardFixtures.h"
#include "../PacketSeeds.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    using namespace clip_test;
    hx::ZeltoHandleManager handles;
    // The own handle is set before the client is built on this manager, and the WriteBlock calls
    // below read it back through the client.
    handles.SetOwnHandle(zelto::Handle(0x01000002, 2));
    ClipboardClient owner(handles, &FakeControl::Make);
    serial_test::RecordingSink sink;
    // The sink has to be connected before the clipboard is offered, or the link call would not be
    // among its packets.
    owner.ConnectSink(owner.GetChannelId(), sink);
    block_test::DeliverSnapshot(owner);
    std::string text(300000, '\0');
    // Since 7 and 26 share no factor, the text runs through all 26 letters before repeating: a, h,
    // o, v, c and so on.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    ControlOf(owner).Set(text);
    const zelto::Handle block = owner.CacheAndLinkCurrentClipboard();
    const std::uint32_t segments = owner.mLocalBlocks.at(block).mList->GetNumberSegments();
    for (std::uint32_t i = 0; i < segments; ++i)
        owner.SendWriteBlock(owner.GetHandleManager().GetOwnHandle(), block, hx::NoError, static_cast<std::int32_t>(i),
                             [&] {
                                 // Popping works on a copy, so the block's buffer stays whole for
                                 // the next round. Segment i starts at i * 0x20000, which puts
                                 // segment 2 at byte 262144, and the min below shortens the last
                                 // segment to what is left.
                                 hx::mem::MemoryAtomList rest(*owner.mLocalBlocks.at(block).mBuffer);
                                 rest.pop_front(i * 0x20000);
                                 hx::mem::MemoryAtomList segment;
                                 rest.peek_front(segment, std::min<std::uint32_t>(0x20000, rest.size()));
                                 return segment;
                             }());
    // The first argument repeats the own handle set above, and the cancel that follows names the
    // block just offered.
    owner.SendReadBlock(zelto::Handle(0x01000002, 2), zelto::Handle(0x07000001, 0), 0, -1);
    owner.SendCancelReadBlock(zelto::Handle(0x01000002, 2), block);
    owner.SendRemoveLink(zelto::Handle(0x07000009, 9));
    owner.SendRemoveAllLinks(zelto::Handle(0x01000009, 9));
    fuzz::WritePacketSeeds(folder, sink.Packets(), true);
    // The sink is declared after the client and so destroyed before it; disconnecting here keeps
    // the client from holding a dead sink.
    owner.DisconnectAll(owner.GetChannelId());
    return 0;
}
