/*
 * Collects appended bytes in a pending buffer and moves them, raw or deflated through one zlib
 * stream, to an output list. Create picks the mode, appends are admitted against a limit shared by
 * all streams and spill once the buffer would overfill, and Close ends the zlib stream. Pending
 * bytes go ahead of new ones in each hand-over, which keeps the output in append order. Level
 * switches stay within the same zlib stream and follow a flush. Checksum pieces recorded around
 * placeholders let the Adler-32 be recombined after their bytes change.
 */
#include "swf/SwfStream.h"

#include <zlib.h>

#include <cstring>

#include "FullLog.h"

namespace swf {

using hx::ErrorID;
using hx::mem::MemoryAtomList;

// The default is the largest offset that the signed 32-bit result of GetOutputOffset can express.
std::atomic<std::uint32_t> SwfStreamInterface::g_maxOffset(0x7FFFFFFFu);

SwfStreamInterface::SwfStreamInterface()
    : mAppendedBytes(0), mCompressionLevel(-1), mCurrentLevel(-1), mClosed(true), mFinalAdler(1), mError(hx::NoError),
      mStopped(false) {
    mPendingBuffer.reserve(kPendingReserve);
}

SwfStreamInterface::~SwfStreamInterface() {}

std::uint32_t SwfStreamInterface::MaxOffset() { return g_maxOffset.load(std::memory_order_relaxed); }

void SwfStreamInterface::SetMaxOffset(std::uint32_t limit) { g_maxOffset.store(limit, std::memory_order_relaxed); }

ErrorID SwfStreamInterface::Create(int level) {
    mCompressor.reset();
    ErrorID result = hx::NoError;
    if (level >= 0) {
        mCompressor.reset(new hx::CompressState);
        const int z = mCompressor->InitializeCompressionStates(static_cast<unsigned>(level));
        if (z != 0) {
            mCompressor.reset();
            result = hx::dl_CompressionError;
            RecordError(result);
        }
    }
    mCompressionLevel = level;
    mCurrentLevel = level;
    mClosed = false;
    mAdlerPieces.clear();
    mFinalAdler = 1;
    mAppendedBytes = 0;
    return result;
}

void SwfStreamInterface::RecordError(ErrorID error) {
    ErrorID none = hx::NoError;
    // The exchange succeeds only while no error is stored, so the first error is kept and later
    // ones are dropped.
    mError.compare_exchange_strong(none, error, std::memory_order_acq_rel);
}

// Takes an append whole or not at all, counting bytes before compression. Once the limit is passed
// mStopped refuses all further appends, even ones that would fit, so the output has no gap in its
// middle and the message is logged once.
bool SwfStreamInterface::AdmitBytes(std::uint32_t n) {
    if (mStopped) return false;
    // The sum is formed in 64 bits, since a 32-bit one could wrap and slip under the limit.
    if (static_cast<std::uint64_t>(mAppendedBytes) + n > MaxOffset()) {
        HX_LOG(hx::LogError) << "swf stream passes " << MaxOffset() << " bytes, nothing more is written" << std::endl;
        RecordError(hx::hx_CouldNotWriteFile);
        mStopped = true;
        return false;
    }
    mAppendedBytes += n;
    return true;
}

void SwfStreamInterface::AppendContent(const void* data, std::int32_t n) {
    if (n <= 0 || !AdmitBytes(static_cast<std::uint32_t>(n))) return;
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    if (mPendingBuffer.size() + static_cast<std::uint32_t>(n) <= kPendingLimit) {
        mPendingBuffer.insert(mPendingBuffer.end(), bytes, bytes + n);
        return;
    }
    if (mCompressor) {
        // The caller's bytes are deflated straight from their own memory, behind the pending ones,
        // without passing through the buffer.
        const Segment piece[1] = {{bytes, static_cast<std::uint32_t>(n)}};
        DeflatePending(piece, 1, Z_SYNC_FLUSH);
    } else {
        mOutputList.push_back(mPendingBuffer.data(), static_cast<std::uint32_t>(mPendingBuffer.size()));
        mOutputList.push_back(bytes, static_cast<std::uint32_t>(n));
    }
    mPendingBuffer.clear();
}

void SwfStreamInterface::AppendContent(MemoryAtomList& list) {
    const std::uint32_t n = list.size();
    if (n == 0 || !AdmitBytes(n)) {
        // A refused list is emptied as well, so the caller gets it back empty just as after a
        // buffered append.
        list.clear();
        return;
    }
    if (mPendingBuffer.size() + n <= kPendingLimit) {
        // Kept as an index because resize may move the buffer.
        const std::size_t at = mPendingBuffer.size();
        mPendingBuffer.resize(at + n);
        list.copy(mPendingBuffer.data() + at);
        list.clear();
        return;
    }
    if (mCompressor) {
        std::vector<Segment> pieces;
        for (const hx::mem::MemoryAtom* atom = list.first_atom(); atom; atom = atom->mNext.get())
            if (atom->mLength > 0) pieces.push_back({reinterpret_cast<const std::uint8_t*>(atom->mData), atom->mLength});
        DeflatePending(pieces.data(), pieces.size(), Z_SYNC_FLUSH);
        // The segments point into the atoms of list, so it can be cleared only after deflating.
        list.clear();
    } else {
        mOutputList.push_back(mPendingBuffer.data(), static_cast<std::uint32_t>(mPendingBuffer.size()));
        mOutputList.push_back(list);
    }
    mPendingBuffer.clear();
}

// Deflates the pending bytes and then the given segments as one run of input, and appends what
// zlib produces to the output list. Only the last segment carries the flush mode, so the split
// into segments adds no flush markers between them.
void SwfStreamInterface::DeflatePending(const Segment* more, std::size_t count, int flush) {
    z_stream_s* z = mCompressor->GetStream();
    std::vector<Segment> input;
    if (!mPendingBuffer.empty())
        input.push_back({mPendingBuffer.data(), static_cast<std::uint32_t>(mPendingBuffer.size())});
    input.insert(input.end(), more, more + count);
    std::uint64_t total = 0;
    for (const Segment& segment : input) total += segment.length;
    // Room for the whole hand-over at once: zlib then never stops with its
    // output full, which would make it repeat the flush marker, and the
    // output is the same as one deflate call over flat buffers.
    GrowRoom(deflateBound(z, static_cast<uLong>(total)) + 1024, 0);
    std::size_t produced = 0;
    // Input is summed into the last piece only if that piece is ordinary data. With no pieces yet,
    // zlib's own running checksum is enough; a placeholder piece has a fixed length and its own
    // sum.
    AdlerPiece* tracked = mAdlerPieces.empty() || mAdlerPieces.back().placeholder ? nullptr : &mAdlerPieces.back();
    auto run = [&](const Segment* segment, int mode) {
        z->next_in = segment ? const_cast<Bytef*>(segment->data) : Z_NULL;
        z->avail_in = segment ? segment->length : 0;
        if (tracked && segment) {
            tracked->adler = adler32(tracked->adler, segment->data, segment->length);
            tracked->length += segment->length;
        }
        for (;;) {
            z->next_out = mDeflateRoom.get() + produced;
            z->avail_out = static_cast<uInt>(mDeflateRoomSize - produced);
            const int result = deflate(z, mode);
            produced = mDeflateRoomSize - z->avail_out;
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                HX_LOG(hx::LogError) << "problems (" << result << ") while packaging..." << std::endl;
                RecordError(hx::dl_CompressionError);
                return;
            }
            // Space left over means zlib has taken all input and finished the flush. A full room
            // may hide more output, so it is doubled, keeping the bytes produced so far, and
            // deflate is called again.
            if (z->avail_out > 0) return;
            GrowRoom(mDeflateRoomSize * 2, produced);
        }
    };
    for (std::size_t i = 0; i < input.size(); ++i) run(&input[i], i + 1 == input.size() ? flush : Z_NO_FLUSH);
    // Without input the flush mode must still reach zlib: closing with an empty buffer needs this
    // call to write the end of the stream.
    if (input.empty()) run(nullptr, flush);
    // The stream outlives this call, so it must not keep pointers to input that is about to be
    // cleared.
    z->next_in = Z_NULL;
    z->next_out = Z_NULL;
    z->avail_out = 0;
    if (produced > 0) mOutputList.push_back(mDeflateRoom.get(), static_cast<std::uint32_t>(produced));
    mPendingBuffer.clear();
}

void SwfStreamInterface::GrowRoom(std::size_t bytes, std::size_t keep) {
    if (mDeflateRoomSize >= bytes) return;
    // Default-initialised: a room of megabytes is not cleared first.
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[bytes]);
    if (keep > 0) std::memcpy(grown.get(), mDeflateRoom.get(), keep);
    mDeflateRoom = std::move(grown);
    mDeflateRoomSize = bytes;
}

void SwfStreamInterface::AddPlaceholderPiece(const std::string& bytes, std::int64_t fileOffset) {
    if (!mCompressor) return;
    if (mAdlerPieces.empty()) {
        // The first piece covers all input so far, using zlib's checksum and byte count. The
        // placeholder must not have been deflated yet, or its bytes would be counted in both
        // pieces.
        const z_stream_s* z = mCompressor->GetStream();
        mAdlerPieces.push_back({z->adler, z->total_in, false, -1, std::string()});
    }
    const unsigned long adler =
        adler32(adler32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    mAdlerPieces.push_back({adler, bytes.size(), true, fileOffset, bytes});
}

// Joins the piece checksums in stream order into one Adler-32 without reading the data again. With
// current set, placeholders are summed afresh from the bytes they now hold; otherwise the sum from
// when they were added is used. Replacement bytes must keep the length, which enters the
// combination. No pieces give 1, the checksum of no data.
unsigned long SwfStreamInterface::CombinePieces(bool current) const {
    unsigned long adler = adler32(0, Z_NULL, 0);
    for (const AdlerPiece& piece : mAdlerPieces) {
        const unsigned long own =
            piece.placeholder && current ? adler32(adler32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(piece.bytes.data()),
                                        static_cast<uInt>(piece.bytes.size()))
                              : piece.adler;
        adler = adler32_combine(adler, own, static_cast<z_off_t>(piece.length));
    }
    return adler;
}

void SwfStreamInterface::FlushPending(bool fullFlush) {
    // With nothing pending no flush marker is written, not even when a full flush is asked for.
    if (mPendingBuffer.empty()) return;
    const std::uint32_t n = static_cast<std::uint32_t>(mPendingBuffer.size());
    if (mCompressor)
        DeflatePending(nullptr, 0, fullFlush ? Z_FULL_FLUSH : Z_SYNC_FLUSH);
    else
        mOutputList.push_back(mPendingBuffer.data(), n);
    mPendingBuffer.clear();
}

void SwfStreamInterface::Flush(bool force) {
    // Appends leave at most kPendingLimit bytes pending, so for them an unforced call acts only on
    // an exactly full buffer.
    if (!force && mPendingBuffer.size() < kPendingLimit) return;
    FlushPending();
}

ErrorID SwfStreamInterface::Close() {
    const std::uint32_t n = static_cast<std::uint32_t>(mPendingBuffer.size());
    if (mCompressor) {
        DeflatePending(nullptr, 0, Z_FINISH);
        // Read before the reset below, which frees the stream that holds the checksum.
        mFinalAdler = mCompressor->GetStream()->adler;
    } else if (n > 0) {
        mOutputList.push_back(mPendingBuffer.data(), n);
    }
    mPendingBuffer.clear();
    mClosed = true;
    mCompressor.reset();
    return GetError();
}

// Counts only bytes already in the output list; pending ones are left out, so a caller that needs
// an exact position has to flush first.
std::int32_t SwfStreamInterface::GetOutputOffset() const { return static_cast<std::int32_t>(mOutputList.size()); }

void SwfStreamInterface::InsertContent(std::uint32_t offset, MemoryAtomList& bytes) {
    // Added in 64 bits so that a large offset can't wrap past the check. A patch that ends exactly
    // at the last held byte is accepted; bytes still pending can't be reached.
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + bytes.size();
    if (end > mOutputList.size()) {
        HX_LOG(hx::LogError) << "swf stream: patch of " << bytes.size() << " bytes at " << offset << " lies beyond the "
                             << mOutputList.size() << " held bytes, dropped" << std::endl;
        bytes.clear();
        return;
    }
    MemoryAtomList::iterator at = mOutputList.begin();
    at += offset;
    at.write(bytes);
    bytes.clear();
}

void SwfStreamInterface::SwitchLevel(int level) {
    if (SetDeflateLevel(mCompressor->GetStream(), level, mOutputList) != hx::NoError)
        HX_LOG(hx::LogError) << "swf stream: the deflate level could not be set to " << level << std::endl;
    mCurrentLevel = level;
}

void SwfStreamInterface::DisableCompression() {
    if (!mCompressor || mCurrentLevel == 0) return;
    // Bytes appended before the switch must be deflated at the old level. Level 0 then stores
    // later data uncompressed inside the same zlib stream.
    Flush(true);
    SwitchLevel(0);
}

void SwfStreamInterface::EnableCompression() {
    // A stream created at level 0 has nothing to return to, so it leaves here too.
    if (!mCompressor || mCurrentLevel == mCompressionLevel) return;
    Flush(true);
    SwitchLevel(mCompressionLevel);
}

// Changes the level of a running stream. deflateParams may first have to compress input at the old
// settings, so each round's output is appended to out, 16384 bytes at most, until zlib reports
// success.
ErrorID SetDeflateLevel(z_stream_s* stream, int level, MemoryAtomList& out) {
    if (!stream) return hx::dl_CompressionError;
    constexpr unsigned kRoom = 16384;
    std::vector<Bytef> room(kRoom);
    for (;;) {
        stream->next_out = room.data();
        stream->avail_out = kRoom;
        // Remembered because a round may consume input without producing output, which still
        // counts as progress; a round with neither ends the loop as an error.
        const uInt inputBefore = stream->avail_in;
        const int result = deflateParams(stream, level, Z_DEFAULT_STRATEGY);
        const unsigned written = kRoom - stream->avail_out;
        out.push_back(room.data(), written);
        stream->next_out = Z_NULL;
        stream->avail_out = 0;
        if (result == Z_OK) return hx::NoError;
        // Z_BUF_ERROR: the flush inside deflateParams ran out of room; go on
        // while it makes progress.
        if (result != Z_BUF_ERROR || (written == 0 && stream->avail_in == inputBefore)) {
            HX_LOG(hx::LogError) << "deflateParams returned error: " << result << std::endl;
            return hx::dl_CompressionError;
        }
    }
}

}  // namespace swf
