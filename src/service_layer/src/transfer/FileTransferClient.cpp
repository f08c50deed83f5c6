// The file-transfer client: life cycle, offering and serving, links from
// peers. The download side is in FileTransferDownload.cpp.

#include "transfer/FileTransferClient.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iomanip>
#include <set>

#include "transfer/BlockSegments.h"
#include "FullLog.h"
#include "time/LayerTimer.h"

namespace service_layer {

namespace {

// Local files and directories are offered to peers as blocks, peers' segment requests are answered
// from them, and the blocks peers offer are tracked. An offer is stored in mUploads and announced
// with a link; a read request then finds it by handle, reads one segment, compresses it and sends
// it back. Links from peers fill mRemoteBlocks and raise signals whose pending deliveries the
// destructor waits for. Clients share one worker thread and one silence timer under g_thread_lock,
// while each client's lists are guarded by its domain lock.
hx::threading::ThreadObj* g_workerThread = nullptr;
// Changed only under g_thread_lock: the step to 1 starts the worker thread, the step back to 0
// ends it and the timer.
int g_instances = 0;
hx::threading::Lockable g_thread_lock;
// The clients the silence timer looks at, and the timer.
std::set<FileTransferClient*> g_clients;
// INVALID_HANDLE stands for no running timer, and WatchSilence starts one only in that state.
unsigned int g_silenceTimer = hx::LayerTimer::INVALID_HANDLE;
// How often downloads are checked for an owner gone silent.
constexpr unsigned kSilenceCheckMs = 250;

// One half at 0xFFFFFFFF is enough for a handle to count as unset, so the offering calls then make
// a new one.
bool IsUnset(const zelto::Handle& h) { return h.first == 0xFFFFFFFFu || h.second == 0xFFFFFFFFu; }

FileTransferClient::FileIdentity IdentityOf(const struct stat& s) {
    FileTransferClient::FileIdentity id;
    id.mDevice = static_cast<std::uint64_t>(s.st_dev);
    id.mInode = static_cast<std::uint64_t>(s.st_ino);
    id.mSize = static_cast<std::int64_t>(s.st_size);
    // Nanoseconds since 1970, so two changes within one second still differ: 5 s and 7 ns give
    // 5000000007.
    id.mModified = static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
    return id;
}

// Opens a file to read without blocking on a FIFO; -1 on failure.
int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

void LogCouldNotInitialize(const hx::io::Path& path) {
    HX_LOG(hx::LogError) << "could not initialize transfer object for \"" << path << "\"" << std::endl;
}

}  // namespace

// One compressor for all clients, made at its first use. It carries state between calls, so
// SegmentCompressorLock must be held while it is used.
hx::CompressState& FileTransferClient::SegmentCompressor() {
    static hx::CompressState state;
    return state;
}

hx::threading::Lockable& FileTransferClient::SegmentCompressorLock() {
    static hx::threading::Lockable lock;
    return lock;
}

// ---- life cycle ---------------------------------------------------------------

FileTransferClient::FileTransferClient(hx::ZeltoHandleManager& manager)
    : FileTransferRMI(manager), mDeliveryEvent(new hx::threading::CountableEvent) {
    hx::threading::Lock lock(g_thread_lock);
    // The thread has to run before SetThreadInfo below reads its description.
    if (++g_instances == 1 && !g_workerThread) {
        g_workerThread = new hx::threading::ThreadObj;
        g_workerThread->Start();
    }
    g_clients.insert(this);
    SetThreadInfo(*g_workerThread->GetDescription());
}

void FileTransferClient::WatchSilence() {
    // Called under a client's domain lock. Unordered: while g_thread_lock
    // is held, a domain lock is only tried (CheckSilence) or taken again by
    // the thread that holds it already, so the two never wait for each other.
    hx::threading::UnorderedLock<hx::threading::Lockable> lock(&g_thread_lock);
    // Does nothing while a timer runs, so it can be called repeatedly.
    if (g_silenceTimer != hx::LayerTimer::INVALID_HANDLE || g_instances == 0) return;
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    // The interval is given in ticks: with GetTickQs at 10000, 250 * 1000 / 10000 makes 25. The
    // timer is handed g_thread_lock, which guards the g_clients set that CheckSilence walks.
    g_silenceTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &FileTransferClient::CheckSilence, nullptr,
                                     static_cast<int>(kSilenceCheckMs * 1000 / timer->GetTickQs()), &g_thread_lock,
                                     "service_layer::FileTransferClient::CheckSilence");
}

void FileTransferClient::CheckSilence(void*, const unsigned long long&) {
    // A client busy under its domain lock is looked at on a later tick.
    // The lock is found without a virtual call: a client is listed from its
    // own constructor to its own destructor, while the constructor and
    // destructor of a class derived from it may still be writing the
    // object's virtual table pointer on another thread.
    bool waiting = false;
    for (FileTransferClient* client : g_clients) {
        hx::threading::Lockable* lock = client->sl::SerialDomain::GetDomainLock();
        // Waiting here could deadlock, as a thread holding the domain lock may be in WatchSilence
        // waiting for g_thread_lock. A client that is skipped keeps the timer alive, since its
        // downloads were not looked at.
        if (!lock->tryacquire_write()) {
            waiting = true;
            continue;
        }
        // A true result means the client still has something to watch. One such client is enough
        // to keep the shared timer.
        if (client->EndSilentDownload()) waiting = true;
        lock->release();
    }
    // No download waits: the timer stops until a segment is asked for
    // again (which takes this lock first, so none is missed).
    if (!waiting) hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(g_silenceTimer, &g_thread_lock);
}

// The order matters. The client leaves g_clients first, so the timer no longer reaches it; then
// its signals are cut and pending deliveries run out, while the worker thread still exists. Only
// then is the instance count lowered, and the lists are emptied last.
FileTransferClient::~FileTransferClient() {
    disconnect_all();
    {
        hx::threading::Lock lock(g_thread_lock);
        g_clients.erase(this);
    }
    // Deliveries still queued become empty calls; they are waited for, and
    // those queued to this very thread run while it waits.
    mFileLinked.disconnect_all();
    mFileUnlinked.disconnect_all();
    mFileDownloadFinished.disconnect_all();
    mDirectoryDownloadFinished.disconnect_all();
    while (mDeliveryEvent->GetTicks() != 0) hx::threading::WaitForObjectEx(mDeliveryEvent, 100);
    {
        hx::threading::Lock lock(g_thread_lock);
        // Only the last client ends the worker thread. The pointer is reset so that a client made
        // later starts a new one.
        if (--g_instances == 0 && g_workerThread) {
            g_workerThread->FinishThreadAndDelete(5000);
            g_workerThread = nullptr;
        }
        if (g_instances == 0 && g_silenceTimer != hx::LayerTimer::INVALID_HANDLE)
            hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(g_silenceTimer, &g_thread_lock);
    }
    hx::threading::Lock lock(GetDomainLock());
    mDownloads.clear();
    mRemoteBlocks.clear();
    mUploads.clear();
}

// Null while no client exists. The last client's destructor deletes the thread, so the pointer is
// good only as long as some client lives.
hx::threading::ThreadObj* FileTransferClient::GetWorkerThread() {
    hx::threading::Lock lock(g_thread_lock);
    return g_workerThread;
}

int FileTransferClient::GetInstances() {
    hx::threading::Lock lock(g_thread_lock);
    return g_instances;
}

// ---- lookups --------------------------------------------------------------------

FileTransferClient::UploadInfoPtr FileTransferClient::FindUpload(const zelto::Handle& block) const {
    // A linear search that gives an empty pointer for an unknown handle. Like the other lookups it
    // takes no lock itself, so the caller has to hold the domain lock.
    for (const UploadInfoPtr& upload : mUploads)
        if (upload->mFileInfo->mBlockHandle == block) return upload;
    return UploadInfoPtr();
}

std::list<FileTransferRMI::NetFileInfoPtr>::const_iterator FileTransferClient::FindRemote(
    const zelto::Handle& block) const {
    return std::find_if(mRemoteBlocks.begin(), mRemoteBlocks.end(),
                        [&](const NetFileInfoPtr& info) { return info->mBlockHandle == block; });
}

std::list<FileTransferClient::DownloadInfoPtr>::iterator FileTransferClient::FindDownload(const zelto::Handle& block) {
    return std::find_if(mDownloads.begin(), mDownloads.end(),
                        [&](const DownloadInfoPtr& d) { return d->mFileInfo->mBlockHandle == block; });
}

// ---- offering -------------------------------------------------------------------

hx::ErrorID FileTransferClient::InitLocalFile(UploadInfo& upload, const hx::io::Path& localFile,
                                              const hx::io::Path& path, const zelto::Handle& related,
                                              const zelto::Handle& block) {
    upload.mFileInfo = NetFileInfoPtr(new NetFileInfo(this));
    NetFileInfo& info = *upload.mFileInfo;
    info.mName = localFile.GetFile();
    info.mPath = path;
    info.mBlockType = BlockProperties::BlockTypeFile;
    info.mBlockHandle = block;
    info.mOwnerHandle = mHandleManager.GetOwnHandle();
    info.mRelatedHandle = related;
    upload.mLocalPath = localFile.GetPath();
    // The file is opened here only to learn what it is; every read opens it again.
    const int fd = OpenForReading(upload.mLocalPath);
    struct stat s;
    // The type is asked of the open descriptor, not of the path, so the answer, the identity and
    // the size below belong to the same file. A directory, FIFO or device is refused.
    const bool regular = fd >= 0 && ::fstat(fd, &s) == 0 && S_ISREG(s.st_mode);
    if (fd >= 0) ::close(fd);
    if (!regular) {
        LogCouldNotInitialize(localFile);
        return hx::hx_CouldNotOpenFile;
    }
    // ReadSegment compares this with the file at each read, so the peer does not get a mix of two
    // versions of the file.
    upload.mIdentity = IdentityOf(s);
    info.mSize = static_cast<std::uint64_t>(s.st_size);
    // Kept with the upload and passed along with its segments, so that one mCancel flag covers
    // them all.
    upload.mTransportProperties = hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(7));
    return hx::NoError;
}

hx::ErrorID FileTransferClient::AddSendFile(const hx::io::Path& localFile, const hx::io::Path& path,
                                            const zelto::Handle& related, zelto::Handle& block, UserTokenPtr) {
    hx::threading::Lock lock(GetDomainLock());
    // block goes both ways: a handle the caller has set is kept, an unset one is replaced and
    // handed back. AddSendDirectory relies on this to offer items under handles it has already
    // chosen.
    if (IsUnset(block)) block = mHandleManager.NewBlockHandle();
    UploadInfoPtr upload(new UploadInfo);
    const hx::ErrorID result = InitLocalFile(*upload, localFile, path, related, block);
    // A file that cannot be offered is neither listed nor announced.
    if (result != hx::NoError) return result;
    // Listed before the link goes out, so that a request answering the link finds the upload.
    mUploads.push_back(upload);
    SendAddLink(upload->mFileInfo);
    return hx::NoError;
}

hx::ErrorID FileTransferClient::AddSendDirectory(const hx::io::Path& localDirectory, const hx::io::Path& path,
                                                 const zelto::Handle& related, zelto::Handle& block,
                                                 UserTokenPtr token) {
    hx::threading::Lock lock(GetDomainLock());
    if (IsUnset(block)) block = mHandleManager.NewBlockHandle();
    std::deque<std::string> entries;
    if (localDirectory.ListDirectory(entries) != hx::NoError) {
        LogCouldNotInitialize(localDirectory);
        return hx::hx_CouldNotOpenDirectory;
    }
    UploadInfoPtr upload(new UploadInfo);
    upload->mFileInfo = NetFileInfoPtr(new NetFileInfo(this));
    NetFileInfo& info = *upload->mFileInfo;
    info.mName = localDirectory.GetPath();
    info.mPath = path;
    info.mBlockType = BlockProperties::BlockTypeDirectory;
    info.mBlockHandle = block;
    info.mOwnerHandle = mHandleManager.GetOwnHandle();
    info.mRelatedHandle = related;
    // All item handles are made before the directory is announced, because they are its content: a
    // peer may read them before the items themselves are offered. Position i belongs to
    // entries[i].
    for (std::size_t i = 0; i < entries.size(); ++i) upload->mItemHandles.push_back(mHandleManager.NewBlockHandle());
    // 8 bytes for each item handle, so 3 entries make a block of 24 bytes. ReadSegment computes
    // the same total.
    info.mSize = 8ull * entries.size();
    upload->mTransportProperties = hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(7));
    mUploads.push_back(upload);
    SendAddLink(upload->mFileInfo);

    // Items name this handle as their related block, which ties them to their directory on the
    // peer's side.
    const zelto::Handle directory = block;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        hx::io::Path item(localDirectory);
        item.AppendDir(entries[i], true);
        const std::string canonical = item.GetCanonicalPath();
        HX_LOG(hx::LogError) << "subsequent dir item: " << canonical << std::endl;
        // Taken as it is: a link is neither file nor directory here, so the
        // offer never leaves the tree and never loops.
        struct stat s;
        // An entry that has vanished since the listing is skipped, and the rest of the directory
        // is still offered.
        if (::lstat(canonical.c_str(), &s) != 0) continue;
        // Already set, so the nested call keeps it and the item is offered under the very handle
        // listed in the directory's content. The nested calls take the domain lock again on this
        // thread.
        zelto::Handle itemHandle = upload->mItemHandles[i];
        if (S_ISREG(s.st_mode))
            AddSendFile(hx::io::Path(canonical, true), path, directory, itemHandle, token);
        else if (S_ISDIR(s.st_mode))
            AddSendDirectory(hx::io::Path(canonical, false), path, directory, itemHandle, token);
    }
    return hx::NoError;
}

void FileTransferClient::CancelSendFile(zelto::Handle block) {
    hx::threading::Lock lock(GetDomainLock());
    const auto found = std::find_if(mUploads.begin(), mUploads.end(),
                                    [&](const UploadInfoPtr& u) { return u->mFileInfo->mBlockHandle == block; });
    // An unknown or already cancelled block is ignored, and no link removal is sent for it.
    if (found == mUploads.end()) return;
    SendRemoveLink(block);
    (*found)->mTransportProperties->mCancel.store(true);
    mUploads.erase(found);
}

FileTransferRMI::HandleList FileTransferClient::EnumerateLocalBlocks() const {
    hx::threading::Lock lock(GetDomainLock());
    HandleList list;
    for (const UploadInfoPtr& upload : mUploads) list.push_back(upload->mFileInfo->mBlockHandle);
    return list;
}

FileTransferRMI::HandleList FileTransferClient::EnumerateRemoteBlocks() const {
    hx::threading::Lock lock(GetDomainLock());
    HandleList list;
    for (const NetFileInfoPtr& info : mRemoteBlocks) list.push_back(info->mBlockHandle);
    return list;
}

FileTransferRMI::NetFileInfoPtr FileTransferClient::GetBlockProperties(zelto::Handle& block,
                                                                       unsigned long long* transferred,
                                                                       unsigned long long*) {
    // The lock covers lookup and copy together, so the record cannot be removed between the two.
    hx::threading::Lock lock(GetDomainLock());
    NetFileInfoPtr found;
    if (UploadInfoPtr upload = FindUpload(block)) {
        found = upload->mFileInfo;
    } else {
        const auto remote = FindRemote(block);
        if (remote == mRemoteBlocks.end()) return NetFileInfoPtr();
        found = *remote;
        const auto download = FindDownload(block);
        // Written only for a peer's block with a download under way; in other cases the caller's
        // value stays as it was, so it should be set beforehand.
        if (download != mDownloads.end() && transferred) *transferred = (*download)->mBytesWritten;
    }
    // The caller gets a copy that it can read without the domain lock. The cast relies on Clone
    // giving back the same record type.
    const BlockPropertiesPtr copy = found->Clone(found->mDomain);
    return NetFileInfoPtr(static_cast<NetFileInfo*>(copy.get()));
}

// ---- serving --------------------------------------------------------------------

hx::ErrorID FileTransferClient::ReadSegment(const UploadInfo& upload, std::int32_t index,
                                            std::vector<char>& out) const {
    // Widened before the multiplication, so a high index does not overflow 32 bits. The index must
    // not be negative; HandleReadBlock returns before this call if it is.
    const std::uint64_t offset = static_cast<std::uint64_t>(index) * kSegmentSize;
    out.clear();
    if (upload.mFileInfo->mBlockType != BlockProperties::BlockTypeFile) {
        // The item handles, 8 bytes each; nothing past their end.
        const std::uint64_t total = 8ull * upload.mItemHandles.size();
        // Reading past the end is no error but gives an empty segment, as it does for files below.
        if (offset >= total) return hx::NoError;
        const std::uint64_t n = std::min<std::uint64_t>(kSegmentSize, total - offset);
        out.resize(n);
        for (std::uint64_t at = 0; at < n; at += 8) {
            // Segment offset and position together pick the item: offset 0 and at 16 give item 2.
            // This needs kSegmentSize to be a multiple of 8, so that no handle is split between
            // segments.
            const zelto::Handle& h = upload.mItemHandles[(offset + at) / 8];
            // Each half is copied in the machine's own byte order, first half first.
            std::memcpy(&out[at], &h.first, 4);
            std::memcpy(&out[at + 4], &h.second, 4);
        }
        return hx::NoError;
    }
    const int fd = OpenForReading(upload.mLocalPath);
    if (fd < 0) return hx::hx_CouldNotReadFile;
    struct stat s;
    // Checked on the descriptor that is then read, and again for each segment. A changed size, a
    // new modification time or another file under the same path ends the transfer with
    // dl_ContentMismatch.
    if (::fstat(fd, &s) != 0 || !(IdentityOf(s) == upload.mIdentity)) {
        ::close(fd);
        HX_LOG(hx::LogError) << "offered file \"" << upload.mLocalPath << "\" has changed since its offer" << std::endl;
        return hx::dl_ContentMismatch;
    }
    // Sized for a full segment and cut to the bytes really read at the end, so a file's last
    // segment comes out shorter.
    out.resize(kSegmentSize);
    std::size_t got = 0;
    while (got < kSegmentSize) {
        const ssize_t n = ::pread(fd, out.data() + got, kSegmentSize - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            out.clear();
            return hx::hx_CouldNotReadFile;
        }
        // End of file. An offset at or beyond it leaves got at 0, and the result is an empty
        // segment with NoError.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return hx::NoError;
}

void FileTransferClient::HandleReadBlock(zelto::Handle&, zelto::Handle& block, std::int32_t& index, std::int32_t&) {
    const zelto::Handle own = mHandleManager.GetOwnHandle();
    const UploadInfoPtr upload = FindUpload(block);
    if (!upload) {
        HX_LOG(hx::LogError) << "received an read-request for an non-existing file handle!" << std::endl;
        // The peer is told instead of being left waiting, with its index sent back to match the
        // answer to the request. There is no upload whose transport properties could be used,
        // hence mReplyProperties.
        SendWriteBlock(own, block, hx::hx_WrongParameter, index, hx::mem::MemoryAtomList(), mReplyProperties);
        return;
    }
    // The downloader's last acknowledgement asks for nothing.
    if (index < 0) return;
    std::vector<char> bytes;
    const hx::ErrorID read = ReadSegment(*upload, index, bytes);
    if (read != hx::NoError) {
        // The read error goes to the peer as it is, so it can tell a changed file from an
        // unreadable one.
        SendWriteBlock(own, block, read, index, hx::mem::MemoryAtomList(), upload->mTransportProperties);
        return;
    }
    hx::mem::MemoryAtomList segment;
    hx::ErrorID deflated;
    {
        // Held for the compression alone. File reading and sending stay outside, so clients wait
        // for each other only over the shared compressor.
        hx::threading::Lock lock(SegmentCompressorLock());
        deflated = DeflateSegment(SegmentCompressor(), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                  segment);
    }
    // A compression failure is reported to the peer as a read failure, without any data.
    if (deflated != hx::NoError) {
        SendWriteBlock(own, block, hx::hx_CouldNotReadFile, index, hx::mem::MemoryAtomList(),
                       upload->mTransportProperties);
        return;
    }
    SendWriteBlock(own, block, hx::NoError, index, segment, upload->mTransportProperties);
}

void FileTransferClient::HandleCancelReadBlock(zelto::Handle&, zelto::Handle& block) {
    const UploadInfoPtr upload = FindUpload(block);
    if (!upload) return;
    // Unlike CancelSendFile, this leaves the upload in mUploads and sends no link removal: the
    // peer has stopped reading, but the offer has not been withdrawn.
    upload->mTransportProperties->mCancel.store(true);
}

// ---- links from peers -------------------------------------------------------------

void FileTransferClient::HandleAddLink(BlockPropertiesPtr& record) {
    // The cast gives null for a record of another type, and for an empty pointer as well, so
    // neither gets into mRemoteBlocks.
    NetFileInfo* info = dynamic_cast<NetFileInfo*>(record.get());
    if (!info) {
        HX_LOG(hx::LogError) << "ignored a linked block that is not a file record" << std::endl;
        return;
    }
    const NetFileInfoPtr linked(info);
    mRemoteBlocks.push_back(linked);
    // Raised after the block is listed, so a listener can look it up at once. mDeliveryEvent
    // counts the queued deliveries, which the destructor waits for.
    mFileLinked(mDeliveryEvent, linked, this);
}

void FileTransferClient::HandleAddLinks(BlockList& records) {
    for (BlockPropertiesPtr& record : records) HandleAddLink(record);
}

void FileTransferClient::RemoveRemote(std::list<NetFileInfoPtr>::iterator at) {
    // Keeps the record alive past the erase, which ends the list's hold on it; the cancel and the
    // signal still need it.
    const NetFileInfoPtr info = *at;
    // Taken off the list first, so a listener told of the removal no longer finds the block. A
    // download of it is then ended with dl_FileCanceledByPeer before the signal is raised.
    mRemoteBlocks.erase(at);
    CancelDownload(info->mBlockHandle, false, hx::dl_FileCanceledByPeer);
    mFileUnlinked(mDeliveryEvent, info, this);
}

void FileTransferClient::HandleRemoveLink(zelto::Handle& block) {
    const auto found = std::find_if(mRemoteBlocks.begin(), mRemoteBlocks.end(),
                                    [&](const NetFileInfoPtr& info) { return info->mBlockHandle == block; });
    if (found == mRemoteBlocks.end()) {
        // Both halves are padded to 8 digits so the handle reads as one number: (1, 2) is logged
        // as 0x0000000100000002.
        HX_LOG(hx::LogError) << "received cancelation for an unknown file handle: 0x" << std::hex << std::setfill('0')
                             << std::setw(8) << block.first << std::setw(8) << block.second << std::dec << std::endl;
        return;
    }
    RemoveRemote(found);
}

void FileTransferClient::HandleRemoveLinks(HandleList& blocks) {
    // Handles are treated one by one, so an unknown one is logged and the others are still
    // removed.
    for (zelto::Handle& block : blocks) HandleRemoveLink(block);
}

void FileTransferClient::HandleRemoveAllLinks(zelto::Handle& owner) {
    for (auto at = mRemoteBlocks.begin(); at != mRemoteBlocks.end();) {
        // Taken before the removal, because RemoveRemote erases the entry at points to. Erasing
        // from a std::list leaves iterators to the other entries valid.
        const auto next = std::next(at);
        if ((*at)->mOwnerHandle == owner) RemoveRemote(at);
        at = next;
    }
}

int FileTransferClient::StopReceive(unsigned short serviceId) {
    hx::threading::Lock lock(GetDomainLock());
    const int left = sl::SinkConnector::StopReceive(serviceId);
    // The receive state is reset only when nothing is left to receive; while another service is
    // still connected it has to stay.
    if (left == 0) ResetReceive();
    return left;
}

}  // namespace service_layer
