#pragma once
// al::ServiceProviderForClipboard: the provider of session service type 5,
// a snapshot of the clipboard that one participant offers as the block
// "Clipboard-Content" and another downloads and applies to his own
// clipboard. It owns the clipboard client (with the platform's clipboard
// control), attaches its channel (0x214A) to peer connections, turns the
// facade's clipboard operations into client calls and reports through the
// block base's signals:
//
//   event  when                              signals (block = the block)
//   55     a peer's snapshot became known    single (block, 55, 0);
//                                            double (T, T, block, 55, 0, false)
//   57     a peer withdrew its snapshot      single (block, 57, 0);
//                                            double (T, T, block, 57, 0, false)
//   67     a snapshot's download ended       single (block, 67, e);
//                                            memory (block, none, empty, 67, e, false)
//   72     the local clipboard was mounted   single (new block, 72, 0)
//   74     the local snapshot was unmounted  single (block, 74, 0)
//   83     the local clipboard changed       single (none, 83, 0)
//
// T is mTransferHandle; e is 0 for success and zelto_ObsoleteErrorCode
// (50) for any failure.
//
// Threads: operations run on the caller's thread; received clipboard
// packets reach the client, and the handlers, on the thread that delivers
// the channel; the change event comes on the thread the platform control
// raises it on. The activity state gates nothing here.

#include <string>
#include <vector>

#include "transfer/ClipboardClient.h"
#include "ServiceProviderInterface.h"
#include "TransferProviderSupport.h"
#include "delegate/SignalObserver.h"
#include "handles/ZeltoHandleManager.h"

namespace al {

class ServiceProviderForClipboard : public ProviderWithoutProperties<BlockServiceProviderInterface>,
                                    public hx::delegate::comfort::CallBack {
public:
    typedef service_layer::ClipboardClient ClipboardClient;

    // The name every clipboard block is reported with.
    static const char* const kBlockName;

    // An inactive provider with service handle serviceHandle and a client
    // over manager; the client's signals are connected by InitEvents.
    ServiceProviderForClipboard(sl::RPC_Server* rpcServer, hx::ZeltoHandleManager& manager,
                                const zelto::Handle& serviceHandle);
    // Disconnects the handlers first, so neither the client nor its control
    // reaches a provider being destroyed.
    ~ServiceProviderForClipboard() override;

    // Connects the control's change event and the client's three signals
    // to the handlers below; once. A text the control already holds from
    // the local clipboard raises 83 at once, on the calling thread: whoever
    // listens to this provider's signals connects before this.
    void InitEvents() override;

    // Sending side: the client writes into the connection's top sink;
    // receiving side: the connection delivers the channel to the client on
    // its own thread. Other directions do nothing. 0.
    hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) override;


    // Offers the current local clipboard; block gets its handle, or
    // (-1, -1) with zelto_ClipboardAccessFailed (71) and no event when the
    // clipboard cannot be taken. 0 and event 72 otherwise.
    hx::ErrorID MountClipboardBlock(zelto::Handle& block) override;
    // Withdraws the offered snapshot and raises 74; 0.
    hx::ErrorID UnmountBlock(zelto::Handle block) override;
    // Starts the download of a peer's snapshot (path and token are not
    // used); 0. Its end raises 67. A download the client refuses (no such
    // snapshot, one out of bounds, another download running) answers the
    // client's code: no end will be raised for it.
    hx::ErrorID StartBlockDownload(const std::string& path, zelto::Handle block, UserTokenPtr token) override;
    hx::ErrorID CancelBlockDownload(zelto::Handle block) override;
    // Puts a downloaded snapshot into the local clipboard; 0, or the
    // client's code when the snapshot is unknown, incomplete or not text.
    hx::ErrorID ApplyDownloadedBlock(zelto::Handle block) override;
    // Replaces blocks with the local block handles, then the remote ones; 0.
    hx::ErrorID GetAvailableBlocks(std::vector<zelto::Handle>& blocks) override;
    // Fills information for a snapshot the client holds (0), or answers
    // zelto_InvalidHandle (1) and leaves it as it was. The block type, the
    // first and related handles, the second value and the text keep what
    // the caller put there.
    hx::ErrorID GetBlockInfo(zelto::Handle block, zelto::BlockInformation& information) override;

    // Handlers of the client's signals and the control's change event.
    void OnClipboardContentMounted(zelto::Handle block);
    void OnClipboardContentUnmounted(zelto::Handle block);
    void OnClipboardContentDownloadEnded(hx::ErrorID error, zelto::Handle block);
    void OnLocalClipboardChanged();

    // The channel of the client: its class id's low 14 bits.
    std::uint16_t GetChannelId() const { return mChannelId; }

    ClipboardClient mClient;

private:
    std::uint16_t mChannelId;
};

}  // namespace al
