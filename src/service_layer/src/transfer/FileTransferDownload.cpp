// The file-transfer client's download side: the queue, the segments a peer
// sends, the target files, finishing and cancelling.

#include <atomic>
#include <climits>
#include <cstring>

#include "transfer/BlockSegments.h"
#include "transfer/FileTransferClient.h"
#include "FullLog.h"
#include "remote_objects/RPCServerBios.h"
#include "time/Clock.h"

namespace service_layer {

namespace {

typedef FileTransferRMI::NetFileInfo NetFileInfo;

// Why a linked block cannot be downloaded, or NoError: a file's segment
// indices must fit their 32-bit field, a directory must list whole
// handles, and not more than the client takes.
hx::ErrorID CheckBlock(const NetFileInfo& info) {
    // A block ends with segment size >> 17, so a file passes while that index stays below
    // 2147483647, which means below 281474976579584 bytes. The next index, formed by adding one,
    // then still fits an int32.
    if (info.mBlockType == BlockTransferRMI::BlockProperties::BlockTypeFile)
        return (info.mSize >> 17) < static_cast<std::uint64_t>(INT_MAX) ? hx::NoError : hx::dl_ContentMismatch;
    // Every type other than a file is treated as a directory of 8-byte handles. The limit of
    // 8000000 bytes also bounds the handle array that StoreDirectorySegment allocates from this
    // peer-supplied size.
    return info.mSize % 8 == 0 && info.mSize <= 8 * FileTransferClient::kMaxDirectoryItems ? hx::NoError
                                                                                          : hx::dl_ContentMismatch;
}

// The bytes segment index holds of a content of size bytes.
std::uint32_t SegmentLength(std::uint64_t size, std::int32_t index) {
    // The index is widened before the multiplication, since a 32-bit product would wrap from index
    // 32768 on. With 300000 bytes, segments 0 and 1 hold 131072 each and segment 2 holds 37856.
    // With exactly 262144 bytes, segment 2 starts at the end and holds 0, yet it is still
    // requested as the closing segment.
    const std::uint64_t offset = static_cast<std::uint64_t>(index) * BlockTransferRMI::kSegmentSize;
    return offset >= size ? 0u
                          : static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset,
                                                                               BlockTransferRMI::kSegmentSize));
}

// Atomic because SetSilenceTimeoutMs stores it without a lock while the timer's check reads it.
std::atomic<std::uint32_t> g_silenceTimeoutMs{FileTransferClient::kSilenceTimeoutMs};

}  // namespace

// The limit is read at each check, so a new value also applies to a download that is already
// waiting.
void FileTransferClient::SetSilenceTimeoutMs(std::uint32_t ms) { g_silenceTimeoutMs.store(ms); }

// NoError means only that the download was queued. Whether the block is acceptable is decided when
// it reaches the front of the queue, and a refusal then arrives through mFileDownloadFinished,
// possibly before this call returns.
hx::ErrorID FileTransferClient::DownloadFile(const hx::io::Path& target, zelto::Handle block, UserTokenPtr token) {
    // A target that names nothing would land the file in the working
    // directory, a folder nobody chose.
    if (target.GetPath().empty()) return hx::hx_CouldNotCreateFile;
    hx::threading::Lock lock(GetDomainLock());
    const auto remote = FindRemote(block);
    if (remote == mRemoteBlocks.end()) return hx::hx_CouldNotReadFile;
    DownloadInfoPtr download(new DownloadInfo);
    download->mTargetPath = target;
    // The download shares the description with mRemoteBlocks, so it keeps its size, name and owner
    // even if the block leaves that list.
    download->mFileInfo = *remote;
    download->mUserToken = token;
    mDownloads.push_back(download);
    ProcessPendingDownloads();
    return hx::NoError;
}

// An empty mRequestedSegments on the first entry is the only sign that it has not started, so
// calling this while a download runs does nothing. Callers such as DownloadFile and CancelDownload
// already hold the domain lock, which therefore has to be re-enterable by its own thread.
void FileTransferClient::ProcessPendingDownloads() {
    hx::threading::Lock lock(GetDomainLock());
    while (!mDownloads.empty() && mDownloads.front()->mRequestedSegments.empty()) {
        const DownloadInfoPtr first = mDownloads.front();
        const NetFileInfo& info = *first->mFileInfo;
        const hx::ErrorID refused = CheckBlock(info);
        if (refused != hx::NoError) {
            HX_LOG(hx::LogError) << "refused to download a block of type " << info.mBlockType << " and "
                                 << info.mSize << " bytes" << std::endl;
            // The refused entry leaves the queue before its signal is emitted, and the loop goes
            // on, so one bad block does not hold up those behind it. Directories are refused
            // through the file signal too.
            mDownloads.pop_front();
            mFileDownloadFinished(mDeliveryEvent, refused, first->mFileInfo, this);
            continue;
        }
        // Acknowledging -1 says that no segment has been received yet.
        RequestSegment(*first, info.mOwnerHandle, 0, -1);
        return;
    }
}

void FileTransferClient::RequestSegment(DownloadInfo& download, const zelto::Handle& owner, std::int32_t index,
                                        std::int32_t acknowledged) {
    // The index and the time are recorded before the timer is started and the request is sent, so
    // both the silence check and the reply find the download already waiting for this segment.
    // Each request restarts the time limit, which therefore covers one segment and not the whole
    // transfer.
    download.mRequestedSegments.insert(index);
    download.mRequestedAtMs = hx::time::time_ms();
    WatchSilence();
    SendReadBlock(owner, download.mFileInfo->mBlockHandle, index, acknowledged);
}

bool FileTransferClient::EndSilentDownload() {
    const auto waiting = [this] { return !mDownloads.empty() && !mDownloads.front()->mRequestedSegments.empty(); };
    if (!waiting()) return false;
    const DownloadInfo& active = *mDownloads.front();
    const std::uint32_t limit = g_silenceTimeoutMs.load();
    // With a limit of 180000 ms and a request made at 1000, the download still waits at 180999 and
    // ends at 181000.
    if (hx::time::time_ms() - active.mRequestedAtMs < limit) return true;
    HX_LOG(hx::LogError) << "the owner of \"" << sl::RPCServerBios::SanitizePeerText(active.mFileInfo->mName)
                         << "\" sent nothing for " << limit << " ms; the download ends" << std::endl;
    // This drops the queue's reference to the download, so active must not be used afterwards. The
    // handle is passed by value and stays valid throughout the call.
    CancelDownload(active.mFileInfo->mBlockHandle, true, hx::sl_TimeOut);
    // The next download may have asked for its first segment meanwhile.
    return waiting();
}

void FileTransferClient::HandleWriteBlock(zelto::Handle& owner, zelto::Handle& block, hx::ErrorID& error,
                                          std::int32_t& index, hx::mem::MemoryAtomList& data) {
    const auto found = FindDownload(block);
    if (found == mDownloads.end()) {
        HX_LOG(hx::LogError) << "received an block for an non-existing file handle!" << std::endl;
        return;
    }
    // This reference keeps the download alive while the store functions work on it, since
    // finishing or cancelling erases it from the queue before they return.
    const DownloadInfoPtr download = *found;
    // Any error the owner reports ends the download, whichever segment it
    // names: the owner will not send the one asked for.
    if (error != hx::NoError) {
        CancelDownload(block, false, error);
        return;
    }
    // More than any segment deflates to: the owner sends no good data.
    if (data.size() > kMaxSegmentData) {
        HX_LOG(hx::LogError) << "refused a segment of " << data.size() << " bytes" << std::endl;
        CancelDownload(block, true, hx::dl_CompressionError);
        return;
    }
    // Only the one segment asked for is taken; a reply to another request
    // (a duplicate, a stale one, one out of order) changes nothing.
    if (download->mRequestedSegments.count(index) == 0) {
        HX_LOG(hx::LogError) << "dropped segment " << index << " of a block that waits for another" << std::endl;
        return;
    }
    if (download->mFileInfo->mBlockType == BlockProperties::BlockTypeFile)
        StoreFileSegment(*download, owner, index, data);
    else
        StoreDirectorySegment(*download, owner, index, data);
}

bool FileTransferClient::StoreFileSegment(DownloadInfo& download, const zelto::Handle& owner, std::int32_t index,
                                          const hx::mem::MemoryAtomList& data) {
    const NetFileInfo& info = *download.mFileInfo;
    const zelto::Handle block = info.mBlockHandle;
    // The file is created when the first segment arrives, so a download that is still queued, or
    // whose owner never answers, leaves nothing on disk.
    if (!download.mFile.IsOpen()) {
        // A target that names a file gives the name; the peer's path gives
        // the folders below the target's folder.
        std::string folder = download.mTargetPath.GetPath();
        std::string name = info.mName;
        if (download.mTargetPath.IsFile()) {
            folder = download.mTargetPath.GetDirectory();
            name = download.mTargetPath.GetFile();
        }
        const std::string peerFolders = info.mPath.IsFile() ? info.mPath.GetDirectory() : info.mPath.GetPath();
        const hx::ErrorID created = download.mFile.Create(folder, peerFolders, name, info.mSize);
        if (created != hx::NoError) {
            CancelDownload(block, true, created);
            return false;
        }
    }
    // For 300000 bytes the shift gives 2, the index of the short final segment. An empty file has
    // segment 0 as its last, so it is still created and committed after one reply.
    const bool last = static_cast<std::uint64_t>(index) >= (info.mSize >> 17);
    const std::uint32_t expected = SegmentLength(info.mSize, index);
    // The buffer belongs to the client and is reused for each segment, so two segments must never
    // be stored at the same time.
    mInflated.resize(expected);
    hx::ErrorID inflated;
    {
        hx::threading::Lock lock(SegmentCompressorLock());
        inflated = InflateSegment(SegmentCompressor(), data, expected, mInflated.data());
    }
    if (inflated != hx::NoError) {
        HX_LOG(hx::LogError) << "segment " << index << " of \"" << download.mFile.GetPath()
                             << "\" did not inflate to its " << expected << " bytes" << std::endl;
        CancelDownload(block, true, inflated);
        return false;
    }
    if (download.mFile.Write(static_cast<std::uint64_t>(index) * kSegmentSize, mInflated.data(), expected) !=
        hx::NoError) {
        CancelDownload(block, true, hx::hx_CouldNotWriteFile);
        return false;
    }
    download.mBytesWritten += expected;
    // From here until the next request the download looks as if it had not started. Nothing in
    // between may call ProcessPendingDownloads, which would ask for segment 0 again.
    download.mRequestedSegments.erase(index);
    if (last) {
        // Index -1 requests nothing more and only acknowledges the last segment. It is sent before
        // FinishDownload, so the owner gets it whatever the final naming returns.
        SendReadBlock(owner, block, -1, index);
        FinishDownload(block);
        return false;
    }
    RequestSegment(download, owner, index + 1, index);
    return true;
}

bool FileTransferClient::StoreDirectorySegment(DownloadInfo& download, const zelto::Handle& owner,
                                               std::int32_t index, const hx::mem::MemoryAtomList& data) {
    const NetFileInfo& info = *download.mFileInfo;
    const zelto::Handle block = info.mBlockHandle;
    // An empty directory has nothing to inflate, whatever bytes came.
    if (info.mSize == 0) {
        download.mRequestedSegments.erase(index);
        FinishDownload(block);
        return false;
    }
    const std::uint32_t expected = SegmentLength(info.mSize, index);
    mInflated.resize(expected);
    hx::ErrorID inflated;
    {
        hx::threading::Lock lock(SegmentCompressorLock());
        inflated = InflateSegment(SegmentCompressor(), data, expected, mInflated.data());
    }
    if (inflated != hx::NoError) {
        HX_LOG(hx::LogError) << "segment " << index << " of a directory did not inflate to its " << expected
                             << " bytes" << std::endl;
        CancelDownload(block, true, inflated);
        return false;
    }
    // The array is sized once for the whole listing, so later segments fill their own range
    // without moving earlier items.
    if (download.mItemHandles.empty()) download.mItemHandles.assign(info.mSize / 8, zelto::Handle());
    // The size is a checked multiple of 8, so the segment holds whole
    // handles and ends inside the array.
    const std::size_t first = static_cast<std::size_t>(static_cast<std::uint64_t>(index) * kSegmentSize / 8);
    for (std::uint32_t at = 0; at < expected; at += 8) {
        zelto::Handle& item = download.mItemHandles[first + at / 8];
        std::memcpy(&item.first, &mInflated[at], 4);
        std::memcpy(&item.second, &mInflated[at + 4], 4);
    }
    download.mBytesWritten += expected;
    download.mRequestedSegments.erase(index);
    // A listing that is an exact multiple of 131072 bytes ends with an empty segment, for which
    // the copy loop above does not run.
    if (static_cast<std::uint64_t>(index) < (info.mSize >> 17)) {
        RequestSegment(download, owner, index + 1, index);
        return true;
    }
    SendReadBlock(owner, block, -1, index);
    FinishDownload(block);
    return false;
}

void FileTransferClient::FinishDownload(zelto::Handle block) {
    hx::threading::Lock lock(GetDomainLock());
    const auto found = FindDownload(block);
    if (found != mDownloads.end()) {
        const DownloadInfoPtr download = *found;
        // The entry is removed before the signal and before the queue is processed. Left in place
        // with no requested segment, it would be started again from segment 0.
        mDownloads.erase(found);
        if (download->mFileInfo->mBlockType == BlockProperties::BlockTypeFile) {
            // The whole file takes its final name only now.
            const hx::ErrorID named = download->mFile.Commit();
            // A failed Commit is reported here as the download's result, so listeners must check
            // the code even for a file that was received completely.
            mFileDownloadFinished(mDeliveryEvent, named, download->mFileInfo, this);
        } else {
            std::vector<zelto::Handle> items;
            items.swap(download->mItemHandles);
            mDirectoryDownloadFinished(mDeliveryEvent, hx::NoError, block, items, this);
        }
    }
    ProcessPendingDownloads();
}

// Works for a running download and for one still waiting in the queue. In the second case the
// running one is untouched, because ProcessPendingDownloads sees its requested segment and
// returns.
hx::ErrorID FileTransferClient::CancelDownload(zelto::Handle block, bool sendCancel, hx::ErrorID error) {
    hx::threading::Lock lock(GetDomainLock());
    hx::ErrorID result = hx::hx_WrongParameter;
    const auto found = FindDownload(block);
    if (found != mDownloads.end()) {
        const DownloadInfoPtr download = *found;
        mDownloads.erase(found);
        // The partial file is removed before the signal is emitted, so listeners are told only
        // after the removal. This also runs for directories and unstarted downloads, which have
        // created no file.
        download->mFile.Remove();
        if (sendCancel) SendCancelReadBlock(mHandleManager.GetOwnHandle(), block);
        // A cancelled directory is reported here as well; mDirectoryDownloadFinished is emitted
        // only for success, so a listener for directories needs both signals.
        mFileDownloadFinished(mDeliveryEvent, error, download->mFileInfo, this);
        result = hx::NoError;
    }
    ProcessPendingDownloads();
    return result;
}

}  // namespace service_layer
