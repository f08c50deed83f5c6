// The clipboard sharing client.

#include "transfer/ClipboardClient.h"

#include <algorithm>

#include "transfer/BlockSegments.h"
#include "FullLog.h"
#include "StringHelpers.h"
#include "linux/ClipboardControl_linux.h"

namespace service_layer {

namespace {

// Returned by CacheAndLinkCurrentClipboard whenever nothing was linked: an empty clipboard, a size
// that is refused, or a failed compression.
const zelto::Handle kNoHandle;

// True when bytes are well-formed UTF-8 (hx::next_utf8 throughout).
bool IsUtf8(const std::string& bytes) {
    // An empty string passes, as the loop never runs. The decoded code point is thrown away; only
    // whether each sequence decodes matters.
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    std::uint32_t code;
    while (at < end)
        if (!hx::next_utf8(at, end, code)) return false;
    return true;
}

}  // namespace

// One state serves the whole process, built on first use. Hold CompressorLock for the full deflate
// or inflate, since two clients working at once would share this state.
hx::CompressState& ClipboardClient::Compressor() {
    static hx::CompressState state;
    return state;
}

hx::threading::Lockable& ClipboardClient::CompressorLock() {
    static hx::threading::Lockable lock;
    return lock;
}

const std::set<std::string>& ClipboardClient::GetCustomFormats() {
    static const std::set<std::string> formats{"Rich Text Format", "AppInternalFormat/2003"};
    return formats;
}

ClipboardClient::ClipboardClient(hx::ZeltoHandleManager& manager)
    : ClipboardClient(manager, &CreatePlfmClipboardControl) {}

// mRefusalLogged gets its value before the signal is connected, because OnLocalChange may write it
// from the platform's thread as soon as the connection exists.
ClipboardClient::ClipboardClient(hx::ZeltoHandleManager& manager, ControlFactory factory)
    : ClipboardRMI(manager), mRefusalLogged(false) {
    mPlatformControl = factory(*this);
    mPlatformControl->GetClipboardChangeEvent().connect(this, &ClipboardClient::OnLocalChange);
}

ClipboardClient::~ClipboardClient() {
    // The slot is cut first, then the control that raises the signal goes, and only then the maps,
    // so no change signal reaches a client that is half torn down. Peers get no RemoveLink from
    // here and no ended event is raised for downloads still running.
    disconnect_all();
    mPlatformControl.reset();
    {
        hx::threading::Lock lock(GetDomainLock());
        mPendingDownloads.clear();
        mRemoteBlocks.clear();
        mLocalBlocks.clear();
    }
    mContentMountedEvent.disconnect_all();
    mContentUnmountedEvent.disconnect_all();
    mDownloadEndedEvent.disconnect_all();
}

// On the thread that raises the change (GTK's, holding its lock): no
// other lock is taken here, so the GTK lock never waits for the domain's.
void ClipboardClient::OnLocalChange() { mRefusalLogged = false; }

// ---- offering ----------------------------------------------------------------------

zelto::Handle ClipboardClient::CacheAndLinkCurrentClipboard() {
    BufferPtr buffer(new sl::SerialScatterGather);
    const ClipboardFormatListPtr list = mPlatformControl->GetCurrentClipboard(*buffer);
    if (!list || list->GetContentSize() == 0) return kNoHandle;
    const std::uint32_t size = list->GetContentSize();
    // Exactly 8 MiB (8388608 bytes) still passes. A list whose announced size differs from the
    // bytes collected is refused too, since the receiver must inflate to exactly the announced
    // size.
    if (size > kMaxContentBytes || buffer->size() != size) {
        // The exchange lets one caller log and keeps later ones silent until OnLocalChange clears
        // the flag.
        if (!mRefusalLogged.exchange(true)) HX_LOG(hx::LogError) << "clipboard text too large: " << size << std::endl;
        return kNoHandle;
    }
    // Compressed once, outside the domain lock.
    hx::mem::MemoryAtomList compressed;
    {
        hx::threading::Lock lock(CompressorLock());
        if (DeflateSegment(Compressor(), *buffer, compressed) != hx::NoError) return kNoHandle;
    }
    // Only the atom list part of the buffer is replaced. From here buffer->size() is the
    // compressed size, which the next line records, while the list's content size still counts the
    // original text.
    static_cast<hx::mem::MemoryAtomList&>(*buffer) = std::move(compressed);
    list->mCompressedSize = buffer->size();

    hx::threading::Lock lock(GetDomainLock());
    const zelto::Handle block = mHandleManager.NewBlockHandle();
    list->mBlockHandle = block;
    list->mOwnerHandle = mHandleManager.GetOwnHandle();
    // The entry is stored before the link is sent, so a peer's first read request finds the block.
    Entry& entry = mLocalBlocks[block];
    entry.mList = list;
    entry.mBuffer = buffer;
    SendAddLink(list);
    return block;
}

// Answers one segment request and keeps no state per reader, so any index may be asked for in any
// order. With 300000 kept bytes, index 2 starts at 262144 and yields the last 37856 bytes; index 3
// starts at 393216 and is answered with hx_InvalidOffset.
void ClipboardClient::HandleReadBlock(zelto::Handle& owner, zelto::Handle& block, std::int32_t& requested,
                                      std::int32_t&) {
    const auto found = mLocalBlocks.find(block);
    if (found == mLocalBlocks.end()) {
        // A reader whose block was unlinked, or dropped by StopSend, gets an answer instead of
        // silence; on its side HandleWriteBlock then ends the download with this result.
        SendWriteBlock(owner, block, hx::dl_FileCanceledByPeer, requested, hx::mem::MemoryAtomList());
        return;
    }
    const hx::mem::MemoryAtomList& kept = *found->second.mBuffer;
    // The product needs 64 bits: index 32768 times 128 KiB is 2^32, which would wrap to offset 0
    // in 32 bits and pass as the first segment.
    const std::uint64_t offset = static_cast<std::uint64_t>(requested) * kSegmentSize;
    if (requested < 0 || offset >= kept.size()) {
        SendWriteBlock(owner, block, hx::hx_InvalidOffset, requested, hx::mem::MemoryAtomList());
        return;
    }
    // A slice that shares the kept bytes.
    hx::mem::MemoryAtomList rest(kept);
    rest.pop_front(static_cast<std::uint32_t>(offset));
    hx::mem::MemoryAtomList segment;
    rest.peek_front(segment, std::min<std::uint32_t>(kSegmentSize, rest.size()));
    SendWriteBlock(owner, block, hx::NoError, requested, segment);
}

// Nothing to undo: each segment is sent in reply to its own request, and the reader asks for no
// more once it has cancelled.
void ClipboardClient::HandleCancelReadBlock(zelto::Handle&, zelto::Handle&) {}

void ClipboardClient::UnlinkClipboard(const zelto::Handle& block) {
    hx::threading::Lock lock(GetDomainLock());
    const auto found = mLocalBlocks.find(block);
    if (found == mLocalBlocks.end()) return;
    SendRemoveLink(block);
    mLocalBlocks.erase(found);
}

void ClipboardClient::StopSend() { mLocalBlocks.clear(); }

// ---- links from peers ----------------------------------------------------------

void ClipboardClient::HandleAddLink(BlockPropertiesPtr& record) {
    ClipboardFormatList* list = dynamic_cast<ClipboardFormatList*>(record.get());
    if (!list) {
        HX_LOG(hx::LogError) << "ignored a linked block that is not a format list" << std::endl;
        return;
    }
    // The announced sizes are not checked here; RequestSharedClipboard does that before any byte
    // is fetched.
    const zelto::Handle block = list->mBlockHandle;
    // The first link for a handle wins. Replacing the entry would swap the list and lose the
    // buffer beneath a running download.
    if (mRemoteBlocks.count(block) != 0) return;
    mRemoteBlocks[block].mList = ClipboardFormatListPtr(list);
    mContentMountedEvent(block);
}

void ClipboardClient::HandleAddLinks(BlockList& records) {
    for (BlockPropertiesPtr& record : records) HandleAddLink(record);
}

// Each entry is erased before its event is raised, so a slot that looks the block up finds it
// gone. A block with a running download raises both events, the unmount first.
void ClipboardClient::HandleRemoveLink(zelto::Handle& block) {
    const auto remote = mRemoteBlocks.find(block);
    if (remote != mRemoteBlocks.end()) {
        mRemoteBlocks.erase(remote);
        mContentUnmountedEvent(block);
    }
    const auto pending = mPendingDownloads.find(block);
    if (pending != mPendingDownloads.end()) {
        mPendingDownloads.erase(pending);
        mDownloadEndedEvent(hx::dl_FileCanceledByPeer, block);
    }
}

void ClipboardClient::HandleRemoveLinks(HandleList& blocks) {
    for (zelto::Handle& block : blocks) HandleRemoveLink(block);
}

void ClipboardClient::HandleRemoveAllLinks(zelto::Handle& owner) {
    // The handles are copied out first, because HandleRemoveLink erases from mRemoteBlocks and
    // would invalidate the iterator of a loop over the map.
    std::vector<zelto::Handle> theirs;
    for (const auto& entry : mRemoteBlocks)
        if (entry.second.mList->mOwnerHandle == owner) theirs.push_back(entry.first);
    for (zelto::Handle& block : theirs) HandleRemoveLink(block);
}

int ClipboardClient::StopReceive(unsigned short serviceId) {
    const int left = sl::SinkConnector::StopReceive(serviceId);
    // While other receivers remain, the peers' snapshots and running downloads stay as they are.
    if (left != 0) return left;
    hx::threading::Lock lock(GetDomainLock());
    std::vector<zelto::Handle> all;
    for (const auto& entry : mRemoteBlocks) all.push_back(entry.first);
    for (zelto::Handle& block : all) HandleRemoveLink(block);
    return left;
}

// ---- downloading -----------------------------------------------------------------

hx::ErrorID ClipboardClient::CheckRemoteList(const ClipboardFormatList& list) {
    const std::uint64_t content = list.GetContentSize();
    // Summed in 64 bits to expose a wrapped total: entries of 4294967295 and 2 bytes add up to
    // 4294967297 here, where a 32-bit total would read 1.
    std::uint64_t sum = 0;
    for (const ClipboardContent& entry : list.mFormats) {
        if (entry.mName.size() > kMaxFormatName) return hx::dl_ContentMismatch;
        sum += entry.mSize;
    }
    // The sum must not have wrapped, and deflate never grows data by more
    // than an eighth and a little.
    if (list.mFormats.size() > kMaxFormats || sum != content || content > kMaxContentBytes ||
        list.mCompressedSize > content + content / 8 + 64)
        return hx::dl_ContentMismatch;
    // A list with no formats also gets this far, with sum and content both 0; UseClipboard refuses
    // it later, as it wants exactly one entry.
    return hx::NoError;
}

hx::ErrorID ClipboardClient::RequestSharedClipboard(const zelto::Handle& block) {
    hx::threading::Lock lock(GetDomainLock());
    const auto remote = mRemoteBlocks.find(block);
    if (remote == mRemoteBlocks.end()) return hx::dl_ContentMismatch;
    Entry& entry = remote->second;
    const ClipboardFormatList& list = *entry.mList;
    if (CheckRemoteList(list) != hx::NoError) {
        HX_LOG(hx::LogError) << "refused to download " << list << std::endl;
        return hx::dl_ContentMismatch;
    }
    // The buffer tells the state: none means not requested or dropped, a short one means a
    // download is running, a full one means complete.
    if (entry.mBuffer) {
        if (entry.mBuffer->size() != list.mCompressedSize) return hx::dl_AlreadyInProgress;
        // The event is raised inside this call with the domain lock held, so the caller's slots
        // run before it sees the return value.
        mDownloadEndedEvent(hx::NoError, block);
        return hx::NoError;
    }
    entry.mBuffer = BufferPtr(new sl::SerialScatterGather);
    // With no compressed bytes there is no segment 0 to ask for; HandleReadBlock would answer
    // hx_InvalidOffset. The empty buffer already counts as complete.
    if (list.mCompressedSize == 0) {
        mDownloadEndedEvent(hx::NoError, block);
        return hx::NoError;
    }
    entry.mRequested = 0;
    // This copies the entry. Segments appended through it show up in mRemoteBlocks because the
    // buffer is shared, but mRequested is not: only the pending copy advances.
    mPendingDownloads[block] = entry;
    // The last argument is the index of the segment received last; -1 says none has arrived yet.
    SendReadBlock(list.mOwnerHandle, block, 0, -1);
    return hx::NoError;
}

void ClipboardClient::EndDownload(const zelto::Handle& block, hx::ErrorID result) {
    mPendingDownloads.erase(block);
    // A new request starts again from the first segment.
    const auto remote = mRemoteBlocks.find(block);
    // A short buffer left behind would make each later RequestSharedClipboard answer
    // dl_AlreadyInProgress.
    if (remote != mRemoteBlocks.end()) remote->second.mBuffer.reset();
    mDownloadEndedEvent(result, block);
}

void ClipboardClient::HandleWriteBlock(zelto::Handle& owner, zelto::Handle& block, hx::ErrorID& result,
                                       std::int32_t& index, hx::mem::MemoryAtomList& data) {
    const auto pending = mPendingDownloads.find(block);
    // A segment that arrives after a cancel or a removed link ends here without a log entry.
    if (pending == mPendingDownloads.end()) return;
    Entry& entry = pending->second;
    // Checked before the result, so a stale or repeated answer, even a failed one, cannot end the
    // current download. HandleReadBlock echoes the requested index in its errors, so genuine
    // failures match.
    if (index != entry.mRequested) {
        HX_LOG(hx::LogError) << "dropped clipboard segment " << index << " while waiting for " << entry.mRequested
                             << std::endl;
        return;
    }
    if (result != hx::NoError) {
        EndDownload(block, result);
        return;
    }
    // Every segment but the last holds a whole 128 KiB, and none passes
    // the announced compressed size.
    const std::uint32_t compressed = entry.mList->mCompressedSize;
    // While a download is pending, buffered is below compressed, so the subtraction below cannot
    // wrap and an empty segment never fits. For 300000 compressed bytes the accepted sizes are
    // 131072, 131072 and 37856.
    const std::uint32_t buffered = entry.mBuffer->size();
    if (data.size() != std::min<std::uint32_t>(kSegmentSize, compressed - buffered)) {
        HX_LOG(hx::LogError) << "clipboard segment " << index << " of " << data.size() << " bytes does not fit "
                             << *entry.mList << std::endl;
        EndDownload(block, hx::dl_ContentMismatch);
        return;
    }
    entry.mBuffer->push_back(data);
    if (entry.mBuffer->size() == compressed) {
        // This destroys what entry refers to, so entry must not be used afterwards. The bytes live
        // on through the buffer shared with mRemoteBlocks.
        mPendingDownloads.erase(pending);
        mDownloadEndedEvent(hx::NoError, block);
        return;
    }
    entry.mRequested = index + 1;
    // The next request goes out only after this segment is stored, so one segment per block is
    // outstanding. At the largest compressed size CheckRemoteList admits, 9437248 bytes, that
    // makes 73 segments.
    SendReadBlock(owner, block, index + 1, index);
}

hx::ErrorID ClipboardClient::UseClipboard(const zelto::Handle& block) {
    ClipboardFormatListPtr used;
    hx::mem::MemoryAtomList content;
    {
        hx::threading::Lock lock(GetDomainLock());
        const auto remote = mRemoteBlocks.find(block);
        const auto local = mLocalBlocks.find(block);
        if (remote == mRemoteBlocks.end() && local == mLocalBlocks.end()) return hx::dl_FileNotOpen;
        // A copy of the two pointers, not of the bytes. A peer's block is preferred should a
        // handle be in both maps.
        const Entry entry = remote != mRemoteBlocks.end() ? remote->second : local->second;
        const ClipboardFormatList& list = *entry.mList;
        if (!entry.mBuffer || entry.mBuffer->size() != list.mCompressedSize) return hx::hx_InvalidOffset;
        if (list.mFormats.size() != 1 || list.mFormats[0].mFormat != kFormatText ||
            list.GetContentSize() > kMaxContentBytes)
            return hx::dl_ContentMismatch;
        std::string text(list.GetContentSize(), '\0');
        // Only an empty text with no compressed bytes skips the inflater. An empty text that comes
        // with compressed bytes still goes through it, so a bad stream is reported.
        if (!(text.empty() && list.mCompressedSize == 0)) {
            hx::threading::Lock compressor(CompressorLock());
            if (InflateSegment(Compressor(), *entry.mBuffer, list.GetContentSize(), &text[0]) != hx::NoError)
                return hx::dl_CompressionError;
        }
        if (!IsUtf8(text)) return hx::dl_ContentMismatch;
        if (!text.empty()) content.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
        // Keeps the list alive past the lock, even if the peer withdraws the block before the
        // control is called.
        used = entry.mList;
    }
    // The control takes its platform's lock (GTK's); it is called without
    // the domain lock, so the two are never held in both orders.
    mPlatformControl->InsertClipboard(used, content);
    return hx::NoError;
}

hx::ErrorID ClipboardClient::CancelSharedClipboardDownLoad(const zelto::Handle& block) {
    hx::threading::Lock lock(GetDomainLock());
    const auto pending = mPendingDownloads.find(block);
    if (pending != mPendingDownloads.end()) {
        // Sent before the erase, because the owner's handle is read from the pending entry.
        SendCancelReadBlock(pending->second.mList->mOwnerHandle, block);
        mPendingDownloads.erase(pending);
        mDownloadEndedEvent(hx::dl_FileCanceled, block);
    }
    const auto remote = mRemoteBlocks.find(block);
    if (remote == mRemoteBlocks.end()) return hx::dl_ContentMismatch;
    // Also drops the bytes of a finished download. The block stays linked, so it can be requested
    // again from the first segment.
    remote->second.mBuffer.reset();
    return hx::NoError;
}

// ---- describing ------------------------------------------------------------------

ClipboardRMI::ClipboardFormatListPtr ClipboardClient::GetBlockProperties(const zelto::Handle& block,
                                                                          unsigned long long* estimate,
                                                                          unsigned long long*) {
    hx::threading::Lock lock(GetDomainLock());
    const Entry* entry = nullptr;
    const auto remote = mRemoteBlocks.find(block);
    if (remote != mRemoteBlocks.end()) {
        entry = &remote->second;
        const ClipboardFormatList& list = *entry->mList;
        // *estimate is left untouched for a local block, an unknown handle or a compressed size of
        // 0, so the caller should set it beforehand.
        if (estimate && list.mCompressedSize != 0) {
            *estimate = 0;
            if (entry->mBuffer) {
                // Scales the content size by the share of compressed bytes received: 1000000
                // content bytes with 131072 of 300000 compressed give 436906. It is 64 bits wide
                // because the product soon exceeds 32.
                const std::uint64_t content = list.GetContentSize();
                *estimate = std::min<std::uint64_t>(content, content * entry->mBuffer->size() / list.mCompressedSize);
            }
        }
    } else {
        const auto local = mLocalBlocks.find(block);
        if (local == mLocalBlocks.end()) return ClipboardFormatListPtr();
        entry = &local->second;
    }
    // The caller gets a clone because it reads the list without the domain lock, while the stored
    // one stays shared with the maps.
    const BlockPropertiesPtr copy = entry->mList->Clone(entry->mList->mDomain);
    return ClipboardFormatListPtr(static_cast<ClipboardFormatList*>(copy.get()));
}

// A snapshot in handle order. A block may be gone once the lock is released, so later calls must
// expect an unknown handle.
BlockTransferRMI::HandleList ClipboardClient::EnumerateLocalBlocks() const {
    hx::threading::Lock lock(GetDomainLock());
    HandleList list;
    for (const auto& entry : mLocalBlocks) list.push_back(entry.first);
    return list;
}

// Lists every linked block, whether or not its bytes were ever requested.
BlockTransferRMI::HandleList ClipboardClient::EnumerateRemoteBlocks() const {
    hx::threading::Lock lock(GetDomainLock());
    HandleList list;
    for (const auto& entry : mRemoteBlocks) list.push_back(entry.first);
    return list;
}

}  // namespace service_layer
