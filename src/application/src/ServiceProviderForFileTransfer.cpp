/*
 * Adapts a file-transfer client to the block-service interface: block operations go down as client
 * calls, and the client's signals come back up as block events. Mounting and unmounting raise
 * their events themselves, on the caller's thread and after the client call. Link, unlink and
 * download-end events start in the client and pass through the handlers at the end, so none of
 * them arrive until InitEvents has run. Failures the client reports when a mount or download is
 * started go back to the caller as return codes, while later download failures arrive only as
 * events.
 */
#include "ServiceProviderForFileTransfer.h"

#include <algorithm>

#include "PeerConnection.h"
#include "TransferProviderSupport.h"

namespace al {

// mChannelId is read from mClient, so mClient must stay declared before it in the class; members
// are built in declaration order. mNodeHandle belongs to a base and is therefore set in the body.
ServiceProviderForFileTransfer::ServiceProviderForFileTransfer(sl::RPC_Server* rpcServer,
                                                               const zelto::Handle& serviceHandle,
                                                               hx::ZeltoHandleManager& manager)
    : ProviderWithoutProperties<BlockServiceProviderInterface>(rpcServer), mClient(manager), mChannelId(mClient.GetChannelId()) {
    mNodeHandle = serviceHandle;
}

ServiceProviderForFileTransfer::~ServiceProviderForFileTransfer() { disconnect_all(); }

void ServiceProviderForFileTransfer::InitEvents() {
    mClient.mFileLinked.connect(this, &ServiceProviderForFileTransfer::FileLinked);
    mClient.mFileUnlinked.connect(this, &ServiceProviderForFileTransfer::FileUnlinked);
    mClient.mFileDownloadFinished.connect(this, &ServiceProviderForFileTransfer::FileDownloadFinished);
    mClient.mDirectoryDownloadFinished.connect(this, &ServiceProviderForFileTransfer::DirectoryDownloadFinished);
}

hx::ErrorID ServiceProviderForFileTransfer::AddPeerConnection(PeerConnection& connection,
                                                             ServiceDirection direction) {
    // The worker thread's description tells the connection where to deliver received packets.
    // Detaching needs only the client and the direction.
    connection.Attach(mClient, direction, FileTransferClient::GetWorkerThread()->GetDescription());
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::RemovePeerConnection(PeerConnection& connection,
                                                                ServiceDirection direction) {
    connection.Detach(mClient, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::MountFileBlock(const std::string& path, const std::string& name,
                                                          const zelto::Handle& related, zelto::Handle& block,
                                                          UserTokenPtr token) {
    // The flag of Path says whether the last component is a file: true for path, false for name,
    // which is a folder. The client fills block during this call, so the event below, which
    // carries the new handle, can only follow it.
    const hx::ErrorID result =
        mClient.AddSendFile(hx::io::Path(path, true), hx::io::Path(name, false), related, block, token);
    if (result != hx::NoError) return result;
    mSingleHandleEvent(block, kBlockMounted, hx::NoError);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::MountDirectoryBlock(const std::string& path, const std::string& name,
                                                               const zelto::Handle& related, zelto::Handle& block,
                                                               UserTokenPtr token) {
    // Both paths are built with false here, because the offered path is itself a directory.
    const hx::ErrorID result =
        mClient.AddSendDirectory(hx::io::Path(path, false), hx::io::Path(name, false), related, block, token);
    if (result != hx::NoError) return result;
    mSingleHandleEvent(block, kBlockMounted, hx::NoError);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::UnmountBlock(zelto::Handle block) {
    // Serves mounted files and directories alike. No result is read from the client, so the event
    // and 0 follow for whatever handle was passed.
    mClient.CancelSendFile(block);
    mSingleHandleEvent(block, kBlockUnmounted, hx::NoError);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::StartBlockDownload(const std::string& path, zelto::Handle block,
                                                              UserTokenPtr token) {
    // A target ending in a separator names the folder the file lands in,
    // under the name its owner gave it (the client confines that name);
    // any other target names the file itself.
    const bool folder = !path.empty() && path.back() == '/';
    // The flag is inverted because Path wants to know whether the target is a file: "/in/" gives
    // folder true and Path(path, false), "/in/a.txt" gives folder false and Path(path, true). An
    // empty path counts as a file target, and testing for it first keeps back() from being called
    // on an empty string.
    return mClient.DownloadFile(hx::io::Path(path, !folder), block, token);
}

hx::ErrorID ServiceProviderForFileTransfer::CancelBlockDownload(zelto::Handle block) {
    mClient.CancelDownload(block, true, hx::dl_FileCanceled);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::ApplyDownloadedBlock(zelto::Handle) { return hx::zelto_NotImplemented; }

hx::ErrorID ServiceProviderForFileTransfer::GetAvailableBlocks(std::vector<zelto::Handle>& blocks) {
    CollectAvailableBlocks(mClient, blocks);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::GetBlockInfo(zelto::Handle block, zelto::BlockInformation& information) {
    unsigned long long received = 0, second = 0;
    // The null check must come before the first assignment below, since the caller relies on
    // information staying unchanged for an unknown block.
    const NetFileInfoPtr info = mClient.GetBlockProperties(block, &received, &second);
    if (!info) return hx::zelto_InvalidHandle;
    information.mServiceType = 7;
    // 1 stands for a file; every other block type is reported as 2.
    information.mBlockType = info->mBlockType == service_layer::BlockTransferRMI::BlockProperties::BlockTypeFile ? 1 : 2;
    information.mTimeStamp = 0;
    information.mSize = static_cast<std::uint32_t>(info->mSize);
    // The client keeps two counters for a block and the larger one is reported: 400 and 0 give
    // 400, 400 and 1000 give 1000.
    information.mProgress = static_cast<std::uint32_t>(std::max(received, second));
    information.mName = info->mName;
    // The default handle means none. This field, like the time stamp and mBlockValue2, has a fixed
    // value for file-transfer blocks and takes nothing from info.
    information.mFirstHandle = zelto::Handle();
    information.mOwnerHandle = info->mOwnerHandle;
    information.mBlockHandle = block;
    information.mRelatedHandle = info->mRelatedHandle;
    information.mBlockValue2 = 0;
    return hx::NoError;
}

void ServiceProviderForFileTransfer::FileLinked(NetFileInfoPtr info, FileTransferClient*) {
    // The block handle is read from info, so without one there is nothing to report and both
    // signals stay silent.
    if (!info) return;
    mSingleHandleEvent(info->mBlockHandle, kBlockLinked, hx::NoError);
    // The same event goes out a second time for listeners of the two-handle signal; a listener
    // connected to both signals sees it twice, the single form first.
    mDoubleHandleEvent(mTransferHandle, mTransferHandle, info->mBlockHandle, kBlockLinked, hx::NoError, false);
}

void ServiceProviderForFileTransfer::FileUnlinked(NetFileInfoPtr info, FileTransferClient*) {
    if (!info) return;
    mSingleHandleEvent(info->mBlockHandle, kBlockUnlinked, hx::NoError);
    mDoubleHandleEvent(mTransferHandle, mTransferHandle, info->mBlockHandle, kBlockUnlinked, hx::NoError, false);
}

void ServiceProviderForFileTransfer::FileDownloadFinished(hx::ErrorID error, NetFileInfoPtr info,
                                                         FileTransferClient*) {
    if (!info) return;
    // Converted once so that both signals below carry the same result, whatever detailed code the
    // client gave.
    const hx::ErrorID result = DownloadResult(error);
    mSingleHandleEvent(info->mBlockHandle, kFileDownloadEnded, result);
    // The memory block is empty because the content went to the download's target path; listeners
    // learn only which block ended and how.
    mMemoryBlockEvent(info->mBlockHandle, zelto::Handle(), zelto::MemoryBlock(), kFileDownloadEnded, result, false);
}

void ServiceProviderForFileTransfer::DirectoryDownloadFinished(hx::ErrorID error, zelto::Handle directory,
                                                              std::vector<zelto::Handle> items, FileTransferClient*) {
    // The directory handle and its items arrive by value, so no null check is needed, and one list
    // event covers the whole directory.
    mHandleListEvent(mTransferHandle, directory, items, kDirectoryDownloadEnded, DownloadResult(error), false);
}

}  // namespace al
