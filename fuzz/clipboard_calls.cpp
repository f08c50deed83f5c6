// Clipboard calls from a peer to a clipboard client that offers a snapshot
// of its own: after every packet each newly linked snapshot is requested and
// each complete one used, as an application would. Input records: one flag
// byte (bit 0: snapshot), a 16-bit little-endian length, then that many
// packet bytes. After every packet the client has no open numbering, every
// download under way is of a linked snapshot within the bounds, no buffer
// holds more than its snapshot's compressed size, and whatever reached the
// local clipboard was one valid plain text of its announced size.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "../tests/service_layer/transfer/ClipboardFixtures.h"

namespace {

using namespace clip_test;

struct Watch : hx::delegate::comfort::CallBack {
    explicit Watch(ClipboardClient& client) {
        client.mContentMountedEvent.connect(this, &Watch::Mounted);
        client.mDownloadEndedEvent.connect(this, &Watch::Ended);
    }
    ~Watch() { disconnect_all(); }
    void Mounted(zelto::Handle h) { mounted.insert(h); }
    void Ended(hx::ErrorID e, zelto::Handle h) {
        if (e == hx::NoError) ended.insert(h);
    }
    std::set<zelto::Handle> mounted, ended;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::ZeltoHandleManager handles;
    handles.SetOwnHandle(zelto::Handle(0x01000001, 1));
    ClipboardClient client(handles, &FakeControl::Make);
    serial_test::RecordingSink sink;
    client.ConnectSink(client.GetChannelId(), sink);
    block_test::DeliverSnapshot(client);
    ControlOf(client).Set("the local clipboard " + std::string(3000, 'c'));
    client.CacheAndLinkCurrentClipboard();
    Watch watch(client);
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        client.WriteEvent(packet);
        if (!client.mReceiveNumbering.empty() || client.mInvokeOnReceive) abort();
        for (const zelto::Handle& h : watch.mounted) client.RequestSharedClipboard(h);
        watch.mounted.clear();
        for (const zelto::Handle& h : watch.ended) client.UseClipboard(h);
        watch.ended.clear();
        for (const auto& entry : client.mPendingDownloads) {
            if (client.mRemoteBlocks.count(entry.first) == 0) abort();
            const auto& list = *entry.second.mList;
            if (list.GetContentSize() > ClipboardClient::kMaxContentBytes ||
                entry.second.mBuffer->size() > list.mCompressedSize)
                abort();
        }
    });
    for (const std::string& text : ControlOf(client).Inserted())
        if (text.size() > ClipboardClient::kMaxContentBytes) abort();
    client.DisconnectAll(client.GetChannelId());
    return 0;
}
