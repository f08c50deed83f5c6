/*
 * Connects the clipboard client to the facade: operations called from above become calls on
 * mClient, and what the client or its platform control reports comes back as numbered events on
 * the block signals of the base class. A local snapshot is offered by mounting it, while a remote
 * one is first announced, then downloaded, and can then be applied to the local clipboard. Peer
 * connections must be attached for the client to exchange packets with a peer. InitEvents has to
 * run before the client's reports reach the handlers at the end.
 */
#include "ServiceProviderForClipboard.h"

#include <algorithm>

#include "PeerConnection.h"
#include "TransferProviderSupport.h"

namespace al {

const char* const ServiceProviderForClipboard::kBlockName = "Clipboard-Content";

// mClient is declared before mChannelId in the class, so it is already built when its channel id
// is read here; swapping the two declarations would read from an unbuilt client.
ServiceProviderForClipboard::ServiceProviderForClipboard(sl::RPC_Server* rpcServer, hx::ZeltoHandleManager& manager,
                                                         const zelto::Handle& serviceHandle)
    : ProviderWithoutProperties<BlockServiceProviderInterface>(rpcServer), mClient(manager), mChannelId(mClient.GetChannelId()) {
    mNodeHandle = serviceHandle;
}

ServiceProviderForClipboard::~ServiceProviderForClipboard() { disconnect_all(); }

void ServiceProviderForClipboard::InitEvents() {
    // The control has looked at the clipboard since it was made: a text it
    // found before this connection is raised once here.
    mClient.mPlatformControl->ConnectChange(this, &ServiceProviderForClipboard::OnLocalClipboardChanged);
    mClient.mContentMountedEvent.connect(this, &ServiceProviderForClipboard::OnClipboardContentMounted);
    mClient.mContentUnmountedEvent.connect(this, &ServiceProviderForClipboard::OnClipboardContentUnmounted);
    mClient.mDownloadEndedEvent.connect(this, &ServiceProviderForClipboard::OnClipboardContentDownloadEnded);
}

hx::ErrorID ServiceProviderForClipboard::AddPeerConnection(PeerConnection& connection, ServiceDirection direction) {
    connection.Attach(mClient, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::RemovePeerConnection(PeerConnection& connection,
                                                             ServiceDirection direction) {
    connection.Detach(mClient, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::MountClipboardBlock(zelto::Handle& block) {
    // The caller's handle is overwritten before the check, so a failed mount leaves none there and
    // not the previous value.
    block = mClient.CacheAndLinkCurrentClipboard();
    if (block.IsNone()) return hx::zelto_ClipboardAccessFailed;
    mSingleHandleEvent(block, kBlockMounted, hx::NoError);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::UnmountBlock(zelto::Handle block) {
    // The client lets go of the snapshot before the event goes out, so a listener that queries the
    // blocks from its handler does so after the withdrawal.
    mClient.UnlinkClipboard(block);
    mSingleHandleEvent(block, kBlockUnmounted, hx::NoError);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::StartBlockDownload(const std::string&, zelto::Handle block, UserTokenPtr) {
    // Success means only that the download has begun; its outcome arrives later through
    // OnClipboardContentDownloadEnded.
    return mClient.RequestSharedClipboard(block);
}

hx::ErrorID ServiceProviderForClipboard::CancelBlockDownload(zelto::Handle block) {
    mClient.CancelSharedClipboardDownLoad(block);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::ApplyDownloadedBlock(zelto::Handle block) {
    return mClient.UseClipboard(block);
}

hx::ErrorID ServiceProviderForClipboard::GetAvailableBlocks(std::vector<zelto::Handle>& blocks) {
    CollectAvailableBlocks(mClient, blocks);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::GetBlockInfo(zelto::Handle block, zelto::BlockInformation& information) {
    unsigned long long received = 0, second = 0;
    const service_layer::ClipboardRMI::ClipboardFormatListPtr list =
        mClient.GetBlockProperties(block, &received, &second);
    if (!list) return hx::zelto_InvalidHandle;
    information.mServiceType = 5;
    information.mTimeStamp = list->mCreationTime;
    // Progress, set next, is the larger of two counters: 300 and 120 give 300, while a low word of
    // 0xFFFFFFFF counts as -1 and loses to 5.
    information.mSize = list->GetContentSize();
    // The counters' low words, compared as signed numbers.
    information.mProgress = static_cast<std::uint32_t>(
        std::max(static_cast<std::int32_t>(received), static_cast<std::int32_t>(second)));
    information.mName = kBlockName;
    information.mOwnerHandle = list->mOwnerHandle;
    information.mBlockHandle = block;
    return hx::NoError;
}

void ServiceProviderForClipboard::OnClipboardContentMounted(zelto::Handle block) {
    mSingleHandleEvent(block, kBlockLinked, hx::NoError);
    mDoubleHandleEvent(mTransferHandle, mTransferHandle, block, kBlockLinked, hx::NoError, false);
}

void ServiceProviderForClipboard::OnClipboardContentUnmounted(zelto::Handle block) {
    mSingleHandleEvent(block, kBlockUnlinked, hx::NoError);
    mDoubleHandleEvent(mTransferHandle, mTransferHandle, block, kBlockUnlinked, hx::NoError, false);
}

void ServiceProviderForClipboard::OnClipboardContentDownloadEnded(hx::ErrorID error, zelto::Handle block) {
    // Translated once, so that both signals carry the same code. The memory event has an empty
    // block: the content stays with the client until ApplyDownloadedBlock is called.
    const hx::ErrorID result = DownloadResult(error);
    mSingleHandleEvent(block, kFileDownloadEnded, result);
    mMemoryBlockEvent(block, zelto::Handle(), zelto::MemoryBlock(), kFileDownloadEnded, result, false);
}

void ServiceProviderForClipboard::OnLocalClipboardChanged() {
    // No handle is sent because a change alone offers nothing; a block exists only after
    // MountClipboardBlock.
    mSingleHandleEvent(zelto::Handle(), kLocalClipboardChanged, hx::NoError);
}

}  // namespace al
