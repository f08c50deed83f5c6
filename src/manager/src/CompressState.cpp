/*
 * Ties three things together: what a zlib stream has already processed, which receivers share that
 * history, and running byte counts. An initialisation drops the old stream with its clients and
 * leaves a fresh one; Compress or DeCompress then moves the totals and ends the freshness.
 * UpdateConnectedClients belongs between the two on the sending side, because afterwards it can
 * only remove clients. A failed initialisation leaves no stream, and both work methods then answer
 * dl_CompressionError.
 */
#include "CompressState.h"

#include <zlib.h>

#include <algorithm>
#include <ostream>

#include "FullLog.h"
#include "mem/MemoryAtomList.h"

namespace hx {

namespace {

// Shared by both directions: inflate refuses a stream whose header declares a larger window than
// its own, so both ends must change together.
constexpr int kWindowBits = 14;  // a 16 KiB window, zlib header and checksum
constexpr int kMemoryLevel = 7;

// Logs a failed set-up the way the stack's log readers expect it.
void LogInitFailure(const char* call, int code, const z_stream_s& stream) {
    // msg may be null, and streaming a null char pointer is undefined. Code -2 without a message
    // reads "deflateInit2 returned error: -2, close the stack!".
    HX_LOG(LogError) << call << " returned error: " << code << (stream.msg ? " " : "")
                     << (stream.msg ? stream.msg : "") << ", close the stack!" << std::endl;
}

}  // namespace

// Defined here because the header only forward-declares z_stream_s. It frees the struct alone;
// zlib's inner state must already have gone through EndStream.
void CompressState::StreamDeleter::operator()(z_stream_s* stream) const { delete stream; }

CompressState::CompressState() : mStream(new z_stream_s()) {}

CompressState::~CompressState() { EndStream(); }

unsigned long CompressState::StreamTotalIn() const { return mStream->total_in; }
unsigned long CompressState::StreamTotalOut() const { return mStream->total_out; }

// Harmless to repeat: without a stream it only clears. The totals are read after deflateEnd or
// inflateEnd, which release the inner state but leave these fields.
void CompressState::EndStream() {
    if (mMode == DeflateStream) {
        deflateEnd(mStream.get());
        ++mCompressorResets;
        mCompressorBytesIn += static_cast<std::uint32_t>(mStream->total_in);
        mCompressorBytesOut += static_cast<std::uint32_t>(mStream->total_out);
    } else if (mMode == InflateStream) {
        inflateEnd(mStream.get());
        ++mDecompressorResets;
        mDecompressorBytesIn += static_cast<std::uint32_t>(mStream->total_in);
        mDecompressorBytesOut += static_cast<std::uint32_t>(mStream->total_out);
    }
    mMode = NoStream;
    mStream->total_in = 0;
    mStream->total_out = 0;
    mClients.Reset();
    mScratch.Reset();
}

// No stream counts as not fresh, so callers test for NoStream themselves.
bool CompressState::IsFresh() const {
    if (mMode == DeflateStream) return mStream->total_out == 0;
    if (mMode == InflateStream) return mStream->total_in == 0;
    return false;
}

int CompressState::InitializeCompressionStates(unsigned int level) {
    if (mMode == DeflateStream && IsFresh()) return 0;
    // Must precede the overwrite below, which would lose the pointer to zlib's inner state and
    // leak it.
    EndStream();
    *mStream = z_stream_s();  // no allocator of our own
    // A level zlib doesn't know, such as 12, fails here with Z_STREAM_ERROR.
    const int result = deflateInit2(mStream.get(), static_cast<int>(level), Z_DEFLATED, kWindowBits, kMemoryLevel,
                                    Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        LogInitFailure("deflateInit2", result, *mStream);
        return result;
    }
    mMode = DeflateStream;
    mStarted = std::time(nullptr);
    return 0;
}

int CompressState::InitializeDecompressionStates() {
    EndStream();
    *mStream = z_stream_s();
    const int result = inflateInit2(mStream.get(), kWindowBits);
    if (result != Z_OK) {
        LogInitFailure("inflateInit2", result, *mStream);
        return result;
    }
    mMode = InflateStream;
    mStarted = std::time(nullptr);
    return 0;
}

ErrorID CompressState::Compress(mem::MemoryAtomList& list) {
    ++mCompressorBlocks;
    mCompressorBytesIn += list.size();
    // A stream of the other kind must never reach deflate: its state differs.
    if (mMode != DeflateStream) return dl_CompressionError;
    ErrorID result;
    {
        time::StopWatch watch(mCompressTiming);
        // The sync flush puts out everything pending, so the receiver can inflate this message at
        // once, yet keeps the window for later messages.
        result = list.compress(mStream.get(), Z_SYNC_FLUSH);
    }
    mCompressorBytesOut += list.size();
    return result;
}

ErrorID CompressState::DeCompress(mem::MemoryAtomList& list, unsigned int originalLength) {
    ++mDecompressorBlocks;
    mDecompressorBytesIn += list.size();
    mDecompressorBytesOut += originalLength;
    if (mMode != InflateStream) return dl_CompressionError;
    time::StopWatch watch(mDecompressTiming);
    return list.decompress(mStream.get(), originalLength);
}

void CompressState::CoverReceivers(const BitArray& receivers) {
    if (mClients.Width() >= receivers.Width() && mClients.Height() >= receivers.Height()) return;
    // Each axis grows separately: 64 by 2 and 32 by 4 give 64 by 4.
    const Point size(std::max(mClients.Width(), receivers.Width()), std::max(mClients.Height(), receivers.Height()));
    mClients.Resize(size);
    mScratch.Resize(size);
}

bool CompressState::HasSufficientState(const BitArray& receivers) {
    if (mMode == NoStream) return false;
    // Nothing has been produced yet, so no receiver can lack any history.
    if (IsFresh()) return true;
    CoverReceivers(receivers);
    const int rows = mClients.Height();
    mScratch.Assign(0, mClients, 0, rows);
    mScratch.AssignUnion(0, receivers, 0, rows);
    // The union equals the clients just when it added nobody. Clients {1, 2, 5} absorb receivers
    // {2, 5} unchanged, but {2, 7} adds 7 and the answer is false.
    return mScratch.GetSumSetPositions() == mClients.GetSumSetPositions();
}

void CompressState::UpdateConnectedClients(const BitArray& connected) {
    CoverReceivers(connected);
    // The connected set at the clients' size, so rows and columns it lacks count as unconnected.
    StatBitArray covered(mClients.GetSize());
    covered.AssignUnion(0, connected, 0, connected.Height());
    // A receiver that joins a running stream missed its beginning and must not become a client.
    // With clients {1, 2} and connected {2, 3}, a running stream keeps {2}, a fresh one takes {2,
    // 3}.
    if (mMode != NoStream && !IsFresh())
        mClients.AssignIntersect(0, covered, 0, mClients.Height());
    else
        mClients.Assign(0, covered, 0, mClients.Height());
}

// On a running stream a removed receiver cannot come back; it needs a fresh one.
void CompressState::RemoveClients(const BitArray& receivers) {
    CoverReceivers(receivers);
    mClients.AssignSubtract(0, receivers, 0, receivers.Height());
}

void CompressState::ReleaseCompressionStates() { EndStream(); }

std::ostream& operator<<(std::ostream& os, const CompressState& state) {
    return os << "in: " << state.mCompressorBlocks << " blocks with " << state.mCompressorBytesIn
              << " bytes, out: " << state.mCompressorBytesOut << " bytes, " << state.mCompressorResets
              << " resets; decompressor: " << state.mDecompressorBlocks << " blocks with "
              << state.mDecompressorBytesIn << " bytes, out: " << state.mDecompressorBytesOut << " bytes, "
              << state.mDecompressorResets << " resets;";
}

}  // namespace hx
