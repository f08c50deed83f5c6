#pragma once
// service_layer::FileTransferClient: the endpoint of one file-transfer
// service (service type 7). Through it the local participant
//  - offers files and whole directory trees as blocks (AddSendFile,
//    AddSendDirectory), serves their segments and withdraws them
//    (CancelSendFile);
//  - keeps the blocks the peers offer (their AddLink and RemoveLink calls)
//    and announces changes through signals;
//  - downloads offered blocks into local files, one download and one
//    segment at a time (DownloadFile, CancelDownload).
//
// Serving: a file is opened for each read, never kept open, and checked
// against what was offered (device, inode, size, modification time): a file
// that changed is answered with dl_ContentMismatch. A segment is the bytes
// from index x 131072, at most 131072 of them, deflated as a stream of its
// own (BlockSegments.h); a directory's content is its items' block handles.
// Items of an offered directory are taken as they are (lstat): links are
// offered as neither file nor directory.
//
// Downloading: only the segment requested is taken; it must inflate to
// exactly its length (the last one size & 0x1FFFF bytes) and is written at
// its 64-bit offset. The file lands below the target folder the user chose
// (DownloadTarget.h: confined, created exclusively, never overwriting),
// under a temporary name until it is whole; a failure deletes the partial
// file and reports the code through mFileDownloadFinished. Every error an
// owner reports ends its download, and so does an owner that sends nothing
// for the transport stack's receive time-out (sl_TimeOut). A directory
// block yields its item handles through mDirectoryDownloadFinished and
// writes nothing.
//
// Threads: every client's receive handlers run on one worker thread shared
// by all clients (g_workerThread; the owner connects the client's receiving
// end with its thread information); public operations run on their callers'
// threads; everything that touches the lists holds the domain lock. One
// timer, on the process's timer thread, looks for silent owners in all
// clients; it lives, like the worker, from the first client to the last.
// Segments are deflated and inflated under the file segments' own
// compressor lock, which is released before anything is written, sent or
// emitted.

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CompressState.h"
#include "transfer/DownloadTarget.h"
#include "transfer/FileTransferRMI.h"
#include "delegate/Signal.h"
#include "io/Path.h"
#include "threading/Events.h"
#include "threading/ThreadObj.h"
#include "unix/UserToken.h"

namespace service_layer {

class FileTransferClient : public FileTransferRMI {
public:
    typedef hx::smart_ptr::Ptr<hx::UserToken> UserTokenPtr;
    typedef hx::delegate::signal2<NetFileInfoPtr, FileTransferClient*> LinkSignal;
    typedef hx::delegate::signal3<hx::ErrorID, NetFileInfoPtr, FileTransferClient*> FileFinishedSignal;
    typedef hx::delegate::signal4<hx::ErrorID, zelto::Handle, std::vector<zelto::Handle>, FileTransferClient*>
        DirectoryFinishedSignal;

    // The largest data of a WriteBlock taken from a peer: a segment deflated
    // at its worst, with room to spare.
    static constexpr std::uint32_t kMaxSegmentData = kSegmentSize + 0x4000 + 64;
    // The most items a downloaded directory may list.
    static constexpr std::uint64_t kMaxDirectoryItems = 1000000;
    // How long a download waits for a segment it asked for: the transport
    // stack's receive time-out.
    static constexpr std::uint32_t kSilenceTimeoutMs = 180000;

    // What identifies an offered file between its offer and each read.
    struct FileIdentity {
        std::uint64_t mDevice = 0;
        std::uint64_t mInode = 0;
        std::int64_t mSize = 0;
        std::int64_t mModified = 0;  // nanoseconds
        bool operator==(const FileIdentity& o) const {
            return mDevice == o.mDevice && mInode == o.mInode && mSize == o.mSize && mModified == o.mModified;
        }
    };

    // One offered block.
    struct UploadInfo : public hx::smart_ptr::Obj {
        // Priority 7; its cancel flag drops the block's queued replies.
        hx::smart_ptr::Ptr<sl::TransportProperties> mTransportProperties;
        // The file read for each request; empty for a directory.
        std::string mLocalPath;
        FileIdentity mIdentity;
        NetFileInfoPtr mFileInfo;
        // A directory's items, in listing order.
        std::vector<zelto::Handle> mItemHandles;
    };
    typedef hx::smart_ptr::Ptr<UploadInfo> UploadInfoPtr;

    // One queued download; only the first of the queue is active.
    struct DownloadInfo : public hx::smart_ptr::Obj {
        hx::io::Path mTargetPath;
        // The target file, made when the first segment arrives.
        DownloadTarget mFile;
        NetFileInfoPtr mFileInfo;
        // The segment requested and not yet received (empty: not started).
        std::set<std::int32_t> mRequestedSegments;
        std::uint64_t mBytesWritten = 0;
        // When the requested segment was asked for (hx::time::time_ms).
        std::uint64_t mRequestedAtMs = 0;
        UserTokenPtr mUserToken;
        std::vector<zelto::Handle> mItemHandles;
    };
    typedef hx::smart_ptr::Ptr<DownloadInfo> DownloadInfoPtr;

    // Joins the shared worker thread (made by the first client).
    explicit FileTransferClient(hx::ZeltoHandleManager& manager);
    // Disconnects the signals, waits for their queued deliveries, leaves the
    // worker (the last client finishes it) and drops every list without
    // signals and without deleting files. Nothing is sent.
    ~FileTransferClient() override;

    // ---- offering ----

    // Offers localFile under path; an unset block handle (either word all
    // ones) is drawn first and written back, even when the offer fails.
    // NoError, or hx_CouldNotOpenFile when the file cannot be opened.
    hx::ErrorID AddSendFile(const hx::io::Path& localFile, const hx::io::Path& path, const zelto::Handle& related,
                            zelto::Handle& block, UserTokenPtr token);
    // Offers localDirectory and, depth first, every file and folder below
    // it with the directory as related handle. hx_CouldNotOpenDirectory
    // when it cannot be listed.
    hx::ErrorID AddSendDirectory(const hx::io::Path& localDirectory, const hx::io::Path& path,
                                 const zelto::Handle& related, zelto::Handle& block, UserTokenPtr token);
    // Withdraws one offered block; an unknown handle is ignored.
    void CancelSendFile(zelto::Handle block);

    HandleList EnumerateLocalBlocks() const;
    HandleList EnumerateRemoteBlocks() const;
    // A copy of an offered or linked block's description, or null; for a
    // block being downloaded *transferred gets the bytes stored so far.
    NetFileInfoPtr GetBlockProperties(zelto::Handle& block, unsigned long long* transferred,
                                      unsigned long long* unused);

    // ---- downloading ----

    // Queues a download of a linked block into target (a file path names
    // the file, a folder path the folder). NoError, hx_CouldNotReadFile
    // when no peer links the block, or hx_CouldNotCreateFile for an empty
    // target.
    hx::ErrorID DownloadFile(const hx::io::Path& target, zelto::Handle block, UserTokenPtr token);
    // Starts the first queued download unless it runs.
    void ProcessPendingDownloads();
    // Ends a queued or running download with error (the partial file is
    // deleted); sendCancel tells the owner. hx_WrongParameter when none is
    // queued.
    hx::ErrorID CancelDownload(zelto::Handle block, bool sendCancel, hx::ErrorID error);

    // ---- receiving ----

    void HandleAddLink(BlockPropertiesPtr& record) override;
    void HandleAddLinks(BlockList& records) override;
    void HandleRemoveLink(zelto::Handle& block) override;
    void HandleRemoveLinks(HandleList& blocks) override;
    void HandleRemoveAllLinks(zelto::Handle& owner) override;
    void HandleWriteBlock(zelto::Handle& handle, zelto::Handle& block, hx::ErrorID& error, std::int32_t& index,
                          hx::mem::MemoryAtomList& data) override;
    void HandleReadBlock(zelto::Handle& owner, zelto::Handle& block, std::int32_t& index,
                         std::int32_t& acknowledged) override;
    void HandleCancelReadBlock(zelto::Handle& handle, zelto::Handle& block) override;
    // One receiver fewer; the last one forgets the peer's ids.
    int StopReceive(unsigned short serviceId) override;

    // ---- state (under the domain lock) ----

    LinkSignal mFileLinked;
    LinkSignal mFileUnlinked;
    FileFinishedSignal mFileDownloadFinished;
    DirectoryFinishedSignal mDirectoryDownloadFinished;
    std::list<UploadInfoPtr> mUploads;
    std::list<NetFileInfoPtr> mRemoteBlocks;
    std::list<DownloadInfoPtr> mDownloads;
    // Counts signal deliveries queued to other threads until they ran.
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mDeliveryEvent;

    // The worker thread of all clients, and how many clients live.
    static hx::threading::ThreadObj* GetWorkerThread();
    static int GetInstances();
    // How long downloads started from now on wait for a segment (tests
    // shorten it); kSilenceTimeoutMs unless set.
    static void SetSilenceTimeoutMs(std::uint32_t ms);

private:
    // The deflate and inflate state of file segments, shared by all
    // clients, and the lock held while it is used.
    static hx::CompressState& SegmentCompressor();
    static hx::threading::Lockable& SegmentCompressorLock();

    hx::ErrorID InitLocalFile(UploadInfo& upload, const hx::io::Path& localFile, const hx::io::Path& path,
                              const zelto::Handle& related, const zelto::Handle& block);
    // The bytes of segment index of an upload into out; an error code when
    // the file cannot be read or has changed.
    hx::ErrorID ReadSegment(const UploadInfo& upload, std::int32_t index, std::vector<char>& out) const;
    // Stores a file segment; false when the download has ended.
    bool StoreFileSegment(DownloadInfo& download, const zelto::Handle& owner, std::int32_t index,
                          const hx::mem::MemoryAtomList& data);
    bool StoreDirectorySegment(DownloadInfo& download, const zelto::Handle& owner, std::int32_t index,
                               const hx::mem::MemoryAtomList& data);
    void FinishDownload(zelto::Handle block);
    // Asks the owner for segment index of a download, acknowledging another.
    void RequestSegment(DownloadInfo& download, const zelto::Handle& owner, std::int32_t index,
                        std::int32_t acknowledged);
    // Ends the active download when its owner has been silent too long;
    // under the domain lock. True when a download still waits for a segment.
    bool EndSilentDownload();
    // The timer's check of every client; with g_thread_lock held. The timer
    // runs only while a download waits for a segment: a segment asked for
    // starts it (WatchSilence), and a check that finds no download waiting
    // stops it.
    static void CheckSilence(void* unused, const unsigned long long& tickTime);
    static void WatchSilence();
    // Forgets a block a peer withdrew.
    void RemoveRemote(std::list<NetFileInfoPtr>::iterator at);
    UploadInfoPtr FindUpload(const zelto::Handle& block) const;
    std::list<NetFileInfoPtr>::const_iterator FindRemote(const zelto::Handle& block) const;
    std::list<DownloadInfoPtr>::iterator FindDownload(const zelto::Handle& block);

    // Inflated bytes of the segment being stored.
    std::vector<char> mInflated;
};

}  // namespace service_layer
