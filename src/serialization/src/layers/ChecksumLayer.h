#pragma once
// sl::CheckSumLayer: frames every packet with its length and a CRC-16 so
// that the receiver can cut the byte stream of the layer beneath into
// packets and refuse damage. It replaces the QoS layer in the chains without
// QoS, between the multiplexer and the negotiation layer.
//
// CheckSumFrame (little-endian): N as 3 bytes, N bytes of payload, then the
// inverted CRC-16/USB (hx::Crc16 started at 0xFFFF) over the 3 + N bytes
// before it, 2 bytes. A packet of 2^24 bytes or more is refused with
// sl_DataContentError before anything is written.
//
// Once connected the layer reads by itself and hands each frame's payload up
// through one read-finished callback. The payload is read in pieces of at
// most kReadPiece bytes, so the receive buffer grows with the bytes that
// arrive and is never sized from the announced length. A frame whose check
// fails closes the layer beneath with sl_DataContentError; nothing of it is
// delivered and nothing more is read.
//
// The layer takes no lock of its own: the layer beneath serialises its
// callbacks.

#include <cstdint>
#include <string>
#include <utility>

#include "ClassVersion.h"
#include "Crc16.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportStackPolicy.h"

namespace sl {

namespace checksum {

// Largest payload a frame carries.
constexpr std::uint32_t kMaxPayload = 0xFFFFFFu;
// Largest single read of payload bytes.
constexpr std::uint32_t kReadPiece = 64 * 1024;

// Frames packet in place: length in front, check behind.
// sl_DataContentError, packet unchanged, when it is too long to frame.
hx::ErrorID Frame(hx::mem::MemoryAtomList& packet);

// The receiving side of the framing, fed with the bytes of each completed
// read. It says how many bytes the next read must ask for.
class FrameReader {
public:
    enum Phase { IDLE = 0, AWAIT_LENGTH = 1, AWAIT_PAYLOAD = 2 };
    enum Result {
        NEED_MORE,  // ask for Wanted() bytes
        FRAME,      // a frame checked out: its payload is in the packet given
        DAMAGED,    // the check failed (or the read was not of the size asked)
        NOT_READING // idle: the bytes are ignored
    };

    // Awaits the length of the next frame.
    void Start();
    // Idle; drops what was read of the current frame.
    void Stop();
    Phase GetPhase() const { return mPhase; }
    // Bytes the next read must ask for; 0 while idle.
    std::uint32_t Wanted() const;
    // Takes the bytes of one read of Wanted() bytes (consumed from bytes).
    // On FRAME, payload holds the frame's payload and the reader awaits the
    // next length; on DAMAGED it stays in its phase until Stop.
    Result Feed(hx::mem::MemoryAtomList& bytes, SerialScatterGather& payload);
    // Payload bytes of the current frame read so far.
    std::uint32_t Buffered() const { return mBuffer.size(); }

private:
    Phase mPhase = IDLE;
    std::uint8_t mLengthBytes[3] = {0, 0, 0};
    // Payload bytes of the current frame not yet read.
    std::uint32_t mRemaining = 0;
    // The check bytes read so far (0, 1 or 2).
    std::uint32_t mCheckRead = 0;
    std::uint8_t mCheck[2] = {0, 0};
    hx::Crc16 mReadCheck;
    hx::mem::MemoryAtomList mBuffer;
};

void LogReadError(hx::ErrorID error);

}  // namespace checksum

template <class Lower, bool Flag1 = true, bool Flag2 = true>
class CheckSumLayer : public TransportStackPolicy<Lower, Flag1, Flag2> {
    typedef TransportStackPolicy<Lower, Flag1, Flag2> Level;

public:
    CheckSumLayer() {}
    CheckSumLayer(const CheckSumLayer&) = delete;
    CheckSumLayer& operator=(const CheckSumLayer&) = delete;

    // Appends the layer's entry (type 4: shown, never negotiated), names
    // the level and passes on down.
    void Enumerate(ClassVersionList& own, ClassVersionList& peer) {
        own.push_back(
            ClassVersion(ClassVersion::TYPE_CHECKSUM_LAYER, "CheckSumLayer", "$Revision: 1.29 $", "Revision: 1.0 "));
        Level::mName = "CheckSumLayer";
        Lower::Enumerate(own, peer);
    }

    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        LayerCallBacks down = mUpper;
        down.mReadFinished = {&CheckSumLayer::OnReadFinish, this};
        down.mConnected = {&CheckSumLayer::OnConnect, this};
        down.mClosed = {&CheckSumLayer::OnClose, this};
        down.HandTo(static_cast<Lower&>(*this));
    }

    // Frames the packet and writes it; a packet too long for the 3-byte
    // length is refused before anything is written.
    hx::ErrorID Write(SerialScatterGatherPtr& packet) {
        if (!packet) return hx::sl_DataContentError;
        const hx::ErrorID framed = checksum::Frame(*packet);
        if (framed != hx::NoError) return framed;
        return Lower::Write(packet);
    }

    checksum::FrameReader::Phase GetReadPhase() const { return mReader.GetPhase(); }

private:
    // Reads until a read does not complete at once; a loop, not recursion.
    // A payload record is given away only with a frame that goes up; it and
    // the record reads complete into are kept empty between frames and
    // reads (Feed leaves the bytes it is given empty).
    void readFrom(SerialScatterGather* bytes) {
        while (bytes) {
            if (!mPayload) mPayload = SerialScatterGatherPtr(new SerialScatterGather);
            const checksum::FrameReader::Result r = mReader.Feed(*bytes, *mPayload);
            if (r == checksum::FrameReader::NOT_READING) return;
            if (r == checksum::FrameReader::DAMAGED) {
                Lower::Close(hx::sl_DataContentError);
                return;
            }
            if (r == checksum::FrameReader::FRAME) {
                SerialScatterGatherPtr payload(std::move(mPayload));
                mUpper.mReadFinished(hx::NoError, payload);
                // A close from above during the delivery ends the reading.
                if (mReader.GetPhase() == checksum::FrameReader::IDLE) return;
            }
            if (!mNextRead || !mNextRead->empty()) mNextRead = SerialScatterGatherPtr(new SerialScatterGather);
            bool done = false;
            if (Lower::Read(mReader.Wanted(), *mNextRead, &done) != hx::NoError || !done) return;
            bytes = mNextRead.get();
        }
    }

    static void OnConnect(hx::ErrorID error, void* context) {
        CheckSumLayer* self = static_cast<CheckSumLayer*>(context);
        if (error != hx::NoError) {
            self->mReader.Stop();
            self->mUpper.mConnected(error);
            return;
        }
        self->mUpper.mConnected(hx::NoError);
        self->mReader.Start();
        SerialScatterGatherPtr first(new SerialScatterGather);
        bool done = false;
        if (self->Lower::Read(self->mReader.Wanted(), *first, &done) != hx::NoError || !done) return;
        self->readFrom(first.get());
    }

    static void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* context) {
        CheckSumLayer* self = static_cast<CheckSumLayer*>(context);
        if (error != hx::NoError) {
            checksum::LogReadError(error);
            return;
        }
        if (!packet) return;
        self->readFrom(packet.get());
    }

    static void OnClose(hx::ErrorID error, void* context) {
        CheckSumLayer* self = static_cast<CheckSumLayer*>(context);
        self->mReader.Stop();
        self->mUpper.mClosed(error);
    }

    LayerCallBacks mUpper;
    checksum::FrameReader mReader;
    // Empty between reads; used only by the (serialised) reading callbacks.
    SerialScatterGatherPtr mPayload;
    SerialScatterGatherPtr mNextRead;
};

}  // namespace sl
