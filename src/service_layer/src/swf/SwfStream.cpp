#include "swf/SwfStream.h"

#include <zlib.h>

#include "FullLog.h"

namespace swf {

using hx::ErrorID;
using hx::mem::MemoryAtomList;

std::atomic<std::uint32_t> SwfStreamInterface::g_maxOffset(0x7FFFFFFFu);

SwfStreamInterface::SwfStreamInterface()
    : mAppendedBytes(0), mCompressionLevel(-1), mCurrentLevel(-1), mClosed(true), mError(hx::NoError),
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
    mAppendedBytes = 0;
    return result;
}

void SwfStreamInterface::RecordError(ErrorID error) {
    ErrorID none = hx::NoError;
    mError.compare_exchange_strong(none, error, std::memory_order_acq_rel);
}

bool SwfStreamInterface::AdmitBytes(std::uint32_t n) {
    if (mStopped) return false;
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
        z_stream_s* z = mCompressor->GetStream();
        mOutputList.compress(z, mPendingBuffer.data(), static_cast<std::uint32_t>(mPendingBuffer.size()), false,
                             Z_SYNC_FLUSH);
        mOutputList.compress(z, bytes, static_cast<std::uint32_t>(n), true, Z_SYNC_FLUSH);
    } else {
        mOutputList.push_back(mPendingBuffer.data(), static_cast<std::uint32_t>(mPendingBuffer.size()));
        mOutputList.push_back(bytes, static_cast<std::uint32_t>(n));
    }
    mPendingBuffer.clear();
}

void SwfStreamInterface::AppendContent(MemoryAtomList& list) {
    const std::uint32_t n = list.size();
    if (n == 0 || !AdmitBytes(n)) {
        list.clear();
        return;
    }
    if (mPendingBuffer.size() + n <= kPendingLimit) {
        const std::size_t at = mPendingBuffer.size();
        mPendingBuffer.resize(at + n);
        list.copy(mPendingBuffer.data() + at);
        list.clear();
        return;
    }
    if (mCompressor) {
        z_stream_s* z = mCompressor->GetStream();
        mOutputList.compress(z, mPendingBuffer.data(), static_cast<std::uint32_t>(mPendingBuffer.size()), false,
                             Z_SYNC_FLUSH);
        mOutputList.compress(z, list, true, Z_SYNC_FLUSH);
        list.clear();
    } else {
        mOutputList.push_back(mPendingBuffer.data(), static_cast<std::uint32_t>(mPendingBuffer.size()));
        mOutputList.push_back(list);
    }
    mPendingBuffer.clear();
}

void SwfStreamInterface::FlushPending() {
    if (mPendingBuffer.empty()) return;
    const std::uint32_t n = static_cast<std::uint32_t>(mPendingBuffer.size());
    if (mCompressor)
        mOutputList.compress(mCompressor->GetStream(), mPendingBuffer.data(), n, true, Z_SYNC_FLUSH);
    else
        mOutputList.push_back(mPendingBuffer.data(), n);
    mPendingBuffer.clear();
}

void SwfStreamInterface::Flush(bool force) {
    if (!force && mPendingBuffer.size() < kPendingLimit) return;
    FlushPending();
}

ErrorID SwfStreamInterface::Close() {
    const std::uint32_t n = static_cast<std::uint32_t>(mPendingBuffer.size());
    if (mCompressor) {
        mOutputList.compress(mCompressor->GetStream(), mPendingBuffer.data(), n, true, Z_FINISH);
    } else if (n > 0) {
        mOutputList.push_back(mPendingBuffer.data(), n);
    }
    mPendingBuffer.clear();
    mClosed = true;
    mCompressor.reset();
    return GetError();
}

std::int32_t SwfStreamInterface::GetOutputOffset() const { return static_cast<std::int32_t>(mOutputList.size()); }

void SwfStreamInterface::InsertContent(std::uint32_t offset, MemoryAtomList& bytes) {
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
    Flush(true);
    SwitchLevel(0);
}

void SwfStreamInterface::EnableCompression() {
    if (!mCompressor || mCurrentLevel == mCompressionLevel) return;
    Flush(true);
    SwitchLevel(mCompressionLevel);
}

ErrorID SetDeflateLevel(z_stream_s* stream, int level, MemoryAtomList& out) {
    if (!stream) return hx::dl_CompressionError;
    constexpr unsigned kRoom = 16384;
    std::vector<Bytef> room(kRoom);
    for (;;) {
        stream->next_out = room.data();
        stream->avail_out = kRoom;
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
