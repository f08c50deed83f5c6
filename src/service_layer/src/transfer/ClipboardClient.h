#pragma once
// service_layer::ClipboardClient: clipboard sharing over the block-transfer
// protocol on the clipboard channel. As the offering side it takes a
// snapshot of the local clipboard from the platform control, compresses it
// once (one zlib stream, BlockSegments.h), keeps the compressed bytes under
// a new block handle and offers the snapshot with AddLink; every segment a
// peer asks for is a slice that shares the kept bytes. As the receiving side
// it keeps the snapshots peers link, downloads one on request, segment by
// segment, and hands a complete one, inflated and checked, to the control.
//
// A peer's format list is its own word: a snapshot is downloaded only when
// its sizes and formats are within bounds (kMaxContentBytes, compressed no
// more than content + content / 8 + 64, kMaxFormats entries, names of at
// most kMaxFormatName bytes), and only exactly one plain-text entry of
// valid UTF-8 whose bytes inflate to its announced size is inserted.
//
// Threads: public operations on their callers' threads, receive handlers on
// the thread that delivers the channel; both under the domain lock. The
// compressor of all clients is guarded by its own lock, taken inside the
// domain lock or without it, never the other way round. The control is
// called without the domain lock (it takes its platform's lock), and the
// slot of its change signal takes no lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "transfer/ClipboardControl.h"
#include "transfer/ClipboardRMI.h"
#include "CompressState.h"
#include "delegate/Signal.h"

namespace service_layer {

class ClipboardClient : public ClipboardRMI {
public:
    typedef hx::smart_ptr::Ptr<service::clipboard::ClipboardControl> ControlPtr;
    typedef ControlPtr (*ControlFactory)(sl::SerialDomain& client);
    typedef hx::smart_ptr::Ptr<sl::SerialScatterGather> BufferPtr;
    typedef hx::delegate::signal1<zelto::Handle> HandleSignal;
    typedef hx::delegate::signal2<hx::ErrorID, zelto::Handle> EndedSignal;

    // The largest snapshot offered or taken: 8 MiB of content.
    static constexpr std::uint32_t kMaxContentBytes = 8u << 20;
    // The most formats a taken snapshot may list, and the longest name.
    static constexpr std::size_t kMaxFormats = 16;
    static constexpr std::size_t kMaxFormatName = 256;

    // A snapshot as one of the maps holds it: the list, and its bytes (the
    // kept compressed content; for a peer's block the download buffer, or
    // none before a download is asked for).
    struct Entry {
        ClipboardFormatListPtr mList;
        BufferPtr mBuffer;
        // The segment a running download waits for.
        std::int32_t mRequested = 0;
    };
    typedef std::map<zelto::Handle, Entry> BlockMap;

    // The clipboard channel over manager, with the platform's control.
    explicit ClipboardClient(hx::ZeltoHandleManager& manager);
    // The same with a control of factory's making.
    ClipboardClient(hx::ZeltoHandleManager& manager, ControlFactory factory);
    ~ClipboardClient() override;

    // Offers the current clipboard; its block handle, or (-1, -1) when the
    // clipboard is empty or too large.
    zelto::Handle CacheAndLinkCurrentClipboard();
    // Starts a download of a linked snapshot, or reports a complete one
    // (mDownloadEndedEvent). dl_ContentMismatch for an unknown handle or a
    // list out of bounds, dl_AlreadyInProgress while one runs.
    hx::ErrorID RequestSharedClipboard(const zelto::Handle& block);
    // Inflates a complete snapshot and hands it to the control.
    // dl_FileNotOpen unknown, hx_InvalidOffset not complete,
    // dl_ContentMismatch not one plain-text entry of UTF-8,
    // dl_CompressionError when the bytes do not inflate to the content size.
    hx::ErrorID UseClipboard(const zelto::Handle& block);
    // Stops a running download and drops a block's bytes. dl_ContentMismatch
    // for a handle no peer linked.
    hx::ErrorID CancelSharedClipboardDownLoad(const zelto::Handle& block);
    // Withdraws an offered snapshot.
    void UnlinkClipboard(const zelto::Handle& block);
    // A copy of a block's list, or null; *estimate gets the content bytes a
    // running or complete download has so far (remote blocks only).
    ClipboardFormatListPtr GetBlockProperties(const zelto::Handle& block, unsigned long long* estimate,
                                              unsigned long long* unused);
    HandleList EnumerateLocalBlocks() const;
    HandleList EnumerateRemoteBlocks() const;
    // The custom formats sharing knows of.
    static const std::set<std::string>& GetCustomFormats();

    // ---- the domain ----

    // Drops every offered snapshot, without RemoveLink.
    void StopSend() override;
    // The last receiver's end withdraws every peer's snapshot.
    int StopReceive(unsigned short serviceId) override;
    void HandleAddLink(BlockPropertiesPtr& record) override;
    void HandleAddLinks(BlockList& records) override;
    void HandleRemoveLink(zelto::Handle& block) override;
    void HandleRemoveLinks(HandleList& blocks) override;
    void HandleRemoveAllLinks(zelto::Handle& owner) override;
    void HandleWriteBlock(zelto::Handle& owner, zelto::Handle& block, hx::ErrorID& result, std::int32_t& index,
                          hx::mem::MemoryAtomList& data) override;
    void HandleReadBlock(zelto::Handle& owner, zelto::Handle& block, std::int32_t& requested,
                         std::int32_t& received) override;
    void HandleCancelReadBlock(zelto::Handle& handle, zelto::Handle& block) override;

    // ---- state (under the domain lock) ----

    HandleSignal mContentMountedEvent;
    HandleSignal mContentUnmountedEvent;
    EndedSignal mDownloadEndedEvent;
    BlockMap mLocalBlocks;
    BlockMap mRemoteBlocks;
    // The downloads under way; each shares its list and buffer with its
    // entry in mRemoteBlocks.
    BlockMap mPendingDownloads;
    ControlPtr mPlatformControl;

    // The compressor of all clients and its lock.
    static hx::CompressState& Compressor();
    static hx::threading::Lockable& CompressorLock();

private:
    // Why a peer's list cannot be taken, or NoError.
    static hx::ErrorID CheckRemoteList(const ClipboardFormatList& list);
    // Ends a running download with result, dropping its buffer.
    void EndDownload(const zelto::Handle& block, hx::ErrorID result);
    void OnLocalChange();

    // Set when a too large text has been logged; a change of the local
    // clipboard clears it, so each change is logged once.
    std::atomic<bool> mRefusalLogged;
};

}  // namespace service_layer
