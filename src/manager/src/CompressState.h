#pragma once
// hx::CompressState: one zlib stream, deflating or inflating, kept alive
// across messages, with the receivers that have seen everything it produced
// since it started (its clients; one bit per receiver in the caller's
// numbering). Data made with a long-lived stream can only be inflated by a
// receiver holding the same history, so a sender checks HasSufficientState,
// starts afresh when a receiver lacks it, and records its receivers.
//
// hx::CompressStateSingleton: one process-wide state under a lock, for
// callers that compress or inflate one self-contained message at a time.

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>

#include "ErrorID.h"
#include "ISingleton.h"
#include "mem/StatBitArray.h"
#include "threading/Lockable.h"
#include "time/StopWatch.h"

struct z_stream_s;

namespace hx {

namespace mem {
class MemoryAtomList;
}

class CompressState {
public:
    enum Mode {
        NoStream = 0,         // nothing set up
        DeflateStream = 1,    // InitializeCompressionStates succeeded
        InflateStream = 2     // InitializeDecompressionStates succeeded
    };

    // No stream, every counter 0.
    CompressState();
    // Ends the stream.
    ~CompressState();
    CompressState(const CompressState&) = delete;
    CompressState& operator=(const CompressState&) = delete;

    // Makes the state a fresh deflate stream at zlib level `level` (window
    // bits 14, memory level 7); a fresh deflate stream is kept. 0 or zlib's code.
    int InitializeCompressionStates(unsigned int level);
    // Makes the state a fresh inflate stream (window bits 14). 0 or zlib's code.
    int InitializeDecompressionStates();
    // Deflates list in place, ending with a sync flush. 0 or dl_CompressionError.
    ErrorID Compress(mem::MemoryAtomList& list);
    // Inflates list in place into originalLength bytes, the length the
    // caller's framing gives. 0, dl_CompressionError or sl_DataContentError.
    ErrorID DeCompress(mem::MemoryAtomList& list, unsigned int originalLength);
    // True when data made by this state may go to all of receivers.
    bool HasSufficientState(const BitArray& receivers);
    // Narrows the clients to the connected receivers; a fresh stream, or
    // none, takes them as its clients.
    void UpdateConnectedClients(const BitArray& connected);
    // Drops receivers from the clients.
    void RemoveClients(const BitArray& receivers);
    // Ends the stream and clears the clients.
    void ReleaseCompressionStates();

    int GetMode() const { return mMode; }
    // The zlib stream, for its totals; set up only in modes 1 and 2.
    z_stream_s* GetStream() const { return mStream.get(); }
    // Bytes the current stream has consumed and produced.
    unsigned long StreamTotalIn() const;
    unsigned long StreamTotalOut() const;
    // Seconds since the epoch of the last successful initialisation.
    std::time_t GetStarted() const { return mStarted; }
    const StatBitArray& GetClients() const { return mClients; }
    const time::StopWatchCounter& GetCompressTiming() const { return mCompressTiming; }
    const time::StopWatchCounter& GetDecompressTiming() const { return mDecompressTiming; }
    std::uint32_t GetCompressorResets() const { return mCompressorResets; }
    std::uint32_t GetDecompressorResets() const { return mDecompressorResets; }

    // "in: <n> blocks with <n> bytes, out: <n> bytes, <n> resets; decompressor: ..." on one line.
    friend std::ostream& operator<<(std::ostream& os, const CompressState& state);

private:
    struct StreamDeleter {
        void operator()(z_stream_s* stream) const;
    };

    // Ends the current stream, adding its totals to the counters, and clears the clients.
    void EndStream();
    // True while the stream has produced (deflate) or consumed (inflate) nothing.
    bool IsFresh() const;
    // Widens clients and scratch to cover receivers.
    void CoverReceivers(const BitArray& receivers);

    // The counters wrap around at 2^32.
    StatBitArray mClients;
    StatBitArray mScratch;
    std::uint32_t mCompressorBlocks = 0;
    std::uint32_t mCompressorBytesIn = 0;
    std::uint32_t mCompressorBytesOut = 0;
    std::uint32_t mDecompressorBlocks = 0;
    std::uint32_t mDecompressorBytesIn = 0;
    std::uint32_t mDecompressorBytesOut = 0;
    int mMode = NoStream;
    std::unique_ptr<z_stream_s, StreamDeleter> mStream;
    std::uint32_t mCompressorResets = 0;
    std::uint32_t mDecompressorResets = 0;
    std::time_t mStarted = 0;
    time::StopWatchCounter mCompressTiming;
    time::StopWatchCounter mDecompressTiming;
};

std::ostream& operator<<(std::ostream& os, const CompressState& state);

// The process-wide state; hold its lock from the initialisation through the
// compression or inflation of one message.
class CompressStateSingleton : public ISingleton<CompressStateSingleton>,
                               public threading::Lockable,
                               public CompressState {
public:
    ~CompressStateSingleton() override {}
};

}  // namespace hx
