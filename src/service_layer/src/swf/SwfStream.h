#pragma once
// swf::SwfStreamInterface: one link of the chain of byte streams through
// which a recording's SWF file is written. Tag writers append bytes; the
// stream gathers up to kPendingLimit of them in a pending buffer, then moves
// them to its output list, deflated (zlib format, one sync flush per
// hand-over, so every chunk ends on a byte boundary) when it compresses, or
// unchanged. What a stream does with its output is its kind's business: a
// movie clip or binary-data section hands it to its parent stream, the file
// stream to a writer thread. Output positions are absolute file offsets, so
// a writer can leave a length open and overwrite it later (InsertContent),
// and a stream can switch its deflate level to 0 around bytes that will be
// overwritten, so that they lie unchanged in stored blocks.
//
// The owner serialises every call; no operation takes the stream's lock.
// A stream whose appended bytes would pass MaxOffset() records
// hx_CouldNotWriteFile and drops every later byte: SWF lengths and the
// patched offsets are 32-bit.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CompressState.h"
#include "ErrorID.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

struct z_stream_s;

namespace swf {

class SwfStreamInterface : public hx::smart_ptr::Obj, public hx::threading::Lockable {
public:
    // Bytes gathered before they are deflated and moved to the output.
    static constexpr std::uint32_t kPendingLimit = 16000;
    // The pending buffer's capacity, reserved once.
    static constexpr std::uint32_t kPendingReserve = 18048;

    // Closed, no compressor, nothing held.
    SwfStreamInterface();
    ~SwfStreamInterface() override;
    SwfStreamInterface(const SwfStreamInterface&) = delete;
    SwfStreamInterface& operator=(const SwfStreamInterface&) = delete;

    // Opens the stream: a level of 0 or more deflates at that zlib level
    // (window bits 14, memory level 7), -1 passes bytes unchanged. Buffers
    // and output are left as they are; the appended count starts at 0.
    virtual hx::ErrorID Create(int level);
    // Moves the pending bytes to the output: always when force is set, else
    // only once kPendingLimit bytes are pending. Nothing pending writes nothing.
    virtual void Flush(bool force);
    // Moves the rest to the output; a compressing stream ends its deflate
    // stream (final block and checksum trailer). Returns the stream's error.
    virtual hx::ErrorID Close();
    // The absolute output position of the next byte this stream hands on.
    virtual std::int32_t GetOutputOffset() const;
    // Overwrites the held output bytes from offset (counted from the first
    // held byte) with bytes, which is left empty; a range beyond the held
    // output is logged and dropped.
    virtual void InsertContent(std::uint32_t offset, hx::mem::MemoryAtomList& bytes);
    // With a compressor: forces a flush, then deflates at level 0 (stored
    // blocks) until EnableCompression. Nothing without a compressor or when
    // already at level 0.
    virtual void DisableCompression();
    // With a compressor not at its configured level: forces a flush and
    // returns to that level.
    virtual void EnableCompression();

    // Appends n bytes of data.
    void AppendContent(const void* data, std::int32_t n);
    // Appends the bytes of list and leaves it empty.
    void AppendContent(hx::mem::MemoryAtomList& list);

    // Records error unless an error is recorded already (the first one wins).
    virtual void RecordError(hx::ErrorID error);
    hx::ErrorID GetError() const { return mError.load(std::memory_order_acquire); }

    std::uint32_t GetAppendedBytes() const { return mAppendedBytes; }
    std::uint32_t GetPendingBytes() const { return static_cast<std::uint32_t>(mPendingBuffer.size()); }
    std::uint32_t GetHeldOutputBytes() const { return mOutputList.size(); }
    bool IsClosed() const { return mClosed; }
    bool HasCompressor() const { return static_cast<bool>(mCompressor); }
    int GetCompressionLevel() const { return mCompressionLevel; }
    int GetCurrentLevel() const { return mCurrentLevel; }
    // The scratch list in which tag writers build one tag before appending it.
    hx::mem::MemoryAtomList& StagingList() { return mStagingList; }

    // The largest appended count or output offset a chain takes (2^31 - 1);
    // tests lower it to reach the limit with little data.
    static std::uint32_t MaxOffset();
    static void SetMaxOffset(std::uint32_t limit);

protected:
    // One stretch of the deflated input, for rebuilding the zlib trailer
    // after bytes were overwritten in place: its Adler-32 and length, and
    // for a placeholder its bytes as they stand now in the file.
    struct AdlerPiece {
        unsigned long adler;
        std::uint64_t length;
        bool placeholder;
        std::int64_t fileOffset;
        std::string bytes;
    };

    // Pending bytes to the output, deflated with a sync flush (with
    // fullFlush a full flush: later data refers back to nothing before);
    // no check of the limit and nothing handed on.
    void FlushPending(bool fullFlush = false);
    // Starts tracking the deflated input in pieces (the input so far becomes
    // the first piece) and adds a placeholder piece of bytes at fileOffset;
    // the bytes themselves are deflated next and not counted again.
    void AddPlaceholderPiece(const std::string& bytes, std::int64_t fileOffset);
    // The Adler-32 of the pieces in order, each placeholder with its bytes
    // as they stand now (current) or as they were deflated.
    unsigned long CombinePieces(bool current) const;
    // True when n more bytes keep the appended count within MaxOffset();
    // otherwise records the error and stops the stream.
    bool AdmitBytes(std::uint32_t n);
    bool IsStopped() const { return mStopped; }
    void Stop() { mStopped = true; }

    std::uint32_t mAppendedBytes;
    int mCompressionLevel;
    int mCurrentLevel;
    bool mClosed;
    std::vector<std::uint8_t> mPendingBuffer;
    hx::mem::MemoryAtomList mStagingList;
    hx::mem::MemoryAtomList mOutputList;
    std::unique_ptr<hx::CompressState> mCompressor;
    std::vector<AdlerPiece> mAdlerPieces;
    // The Adler-32 of the deflated input when Close ended the zlib stream.
    unsigned long mFinalAdler;

private:
    struct Segment {
        const std::uint8_t* data;
        std::uint32_t length;
    };
    // Deflates the pending bytes and then count more segments, the last call
    // with flush, into the output; empties the pending buffer.
    void DeflatePending(const Segment* more, std::size_t count, int flush);
    // Switches the deflate level, appending what the switch flushes.
    void SwitchLevel(int level);
    // Makes the deflate room at least bytes long, keeping its first keep
    // bytes. Its bytes are not cleared: deflate writes what is read back.
    void GrowRoom(std::size_t bytes, std::size_t keep);

    std::unique_ptr<std::uint8_t[]> mDeflateRoom;
    std::size_t mDeflateRoomSize = 0;
    std::atomic<hx::ErrorID> mError;
    bool mStopped;
    static std::atomic<std::uint32_t> g_maxOffset;
};

// Sets stream's deflate level (default strategy), appending to out what the
// change flushes from the stream. zlib flushes buffered input with the old
// parameters inside deflateParams and reports Z_BUF_ERROR when its output
// room runs out; the call is then repeated with fresh room, so nothing is
// lost and the new level is in force on return. 0 or dl_CompressionError.
hx::ErrorID SetDeflateLevel(z_stream_s* stream, int level, hx::mem::MemoryAtomList& out);

}  // namespace swf
