#include "layers/ChecksumLayer.h"

#include <algorithm>

#include "FullLog.h"

namespace sl {
namespace checksum {

hx::ErrorID Frame(hx::mem::MemoryAtomList& packet) {
    const std::uint32_t n = packet.size();
    if (n > kMaxPayload) {
        HX_LOG(hx::LogError) << "packet of " << n << " bytes is too long for a checksum frame" << std::endl;
        return hx::sl_DataContentError;
    }
    const std::uint8_t length[3] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16)};
    packet.push_front(length, 3);
    hx::Crc16 crc(0xFFFF);
    packet.crc16(crc);
    const std::uint16_t check = static_cast<std::uint16_t>(~crc.mCrc);
    const std::uint8_t tail[2] = {static_cast<std::uint8_t>(check), static_cast<std::uint8_t>(check >> 8)};
    packet.push_back(tail, 2);
    return hx::NoError;
}

void FrameReader::Start() {
    mPhase = AWAIT_LENGTH;
    mRemaining = 0;
    mCheckRead = 0;
    // An empty list is left alone: clearing it would only make a new atom.
    if (!mBuffer.empty()) mBuffer.clear();
}

void FrameReader::Stop() {
    mPhase = IDLE;
    mRemaining = 0;
    mCheckRead = 0;
    if (!mBuffer.empty()) mBuffer.clear();
}

std::uint32_t FrameReader::Wanted() const {
    switch (mPhase) {
        case AWAIT_LENGTH:
            return 3;
        case AWAIT_PAYLOAD:
            return std::min(mRemaining + (2 - mCheckRead), kReadPiece);
        default:
            return 0;
    }
}

FrameReader::Result FrameReader::Feed(hx::mem::MemoryAtomList& bytes, SerialScatterGather& payload) {
    if (mPhase == IDLE) return NOT_READING;
    // The layer beneath hands over exactly the bytes asked for.
    if (bytes.size() != Wanted()) return DAMAGED;
    if (mPhase == AWAIT_LENGTH) {
        bytes.pop_front(mLengthBytes, 3);
        mRemaining = static_cast<std::uint32_t>(mLengthBytes[0]) | (static_cast<std::uint32_t>(mLengthBytes[1]) << 8) |
                     (static_cast<std::uint32_t>(mLengthBytes[2]) << 16);
        mReadCheck = hx::Crc16(0xFFFF);
        mReadCheck.crc16_update(mLengthBytes, 3);
        mCheckRead = 0;
        if (!mBuffer.empty()) mBuffer.clear();
        mPhase = AWAIT_PAYLOAD;
        return NEED_MORE;
    }
    // A read holds payload bytes, then (once the payload is complete) the
    // check bytes, of which Wanted() asks for no more than are missing.
    const std::uint32_t take = std::min(mRemaining, bytes.size());
    const std::uint32_t checkBytes = bytes.size() - take;
    if (checkBytes > 0) {
        bytes.pop_back(&mCheck[mCheckRead], checkBytes);
        mCheckRead += checkBytes;
    }
    if (take > 0) {
        bytes.crc16(mReadCheck);
        mRemaining -= take;
    }
    if (mRemaining > 0 || mCheckRead < 2) {
        mBuffer.push_back(bytes);
        return NEED_MORE;
    }
    const std::uint16_t received = static_cast<std::uint16_t>(mCheck[0] | (mCheck[1] << 8));
    if (static_cast<std::uint16_t>(~mReadCheck.mCrc) != received) {
        if (!bytes.empty()) bytes.clear();
        return DAMAGED;
    }
    // A frame that came in one read goes up without passing the buffer.
    payload.push_back(mBuffer);
    payload.push_back(bytes);
    Start();
    return FRAME;
}

void LogReadError(hx::ErrorID error) {
    HX_LOG(hx::LogError) << "read has failed with error code: " << hx::ErrorName(error) << std::endl;
}

}  // namespace checksum
}  // namespace sl
