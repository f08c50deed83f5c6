#pragma once
// sl::EncryptionLayer: sends every packet of the layer above as one
// Blowfish-CBC record and decrypts the records that come up, under the
// session key and IV that the authentication layer beneath agreed with the
// peer ("netLayerCryptoKey", "netLayerIV" set-properties before connected).
//
// Record: an 8-byte header block, the 6-byte EncryptedBlockHeader (L as u32
// little-endian, then the inverted CRC-16/USB of those 4 bytes as u16
// little-endian) encrypted with PKCS #5 padding, followed by L bytes: the
// packet encrypted with PKCS #5 padding, L = (size rounded down to 8) + 8.
// Header and payload continue one CBC chain across records.
//
// Reads are served on demand: the next record is read only when the oldest
// request asks for more bytes than are decoded. A record whose header or
// payload does not decode, whose L is 0, not a multiple of 8 or above
// kMaxPayload, closes the layer beneath with sl_DataContentError before any
// buffer is sized from it. A key that is not 16 bytes or an IV that is not 8
// at connect does the same.
//
// The layer takes no lock of its own: calls into it must not overlap.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ClassVersion.h"
#include "layers/EncryptionHelper.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportStackPolicy.h"

namespace sl {

namespace encryption {

constexpr std::uint32_t kHeaderBlock = 8;
// The largest payload L a record may announce.
constexpr std::uint32_t kMaxPayload = (1u << 24) + 8;

// Reads text as pairs of hexadecimal digits (either case) into out; false,
// out unchanged, when the length is odd or a character is not a digit.
bool DecodeHex(const std::string& text, std::vector<std::uint8_t>& out);
// Takes "netLayerCryptoKey" and "netLayerIV" from an option text: a present,
// well-formed value replaces its bytes; an absent or empty one leaves them;
// a malformed one is logged (without its value) and leaves them.
void TakeKeyProperties(const std::string& text, std::vector<std::uint8_t>& key, std::vector<std::uint8_t>& iv);
// Whether key and IV can key a helper: exactly 16 and 8 bytes.
bool KeyAndIvValid(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv);
// Keys helper and both of its contexts; false when key or IV is invalid.
bool KeyHelper(EncryptionHelper& helper, const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv);

// The record of payload's bytes (which stay) appended to record.
hx::ErrorID EncodeRecord(EncryptionHelper& helper, const hx::mem::MemoryAtomList& payload,
                         hx::mem::MemoryAtomList& record);
// Decrypts the 8 header bytes at the front of bytes (consumed); L on success,
// sl_DataContentError when the block does not decrypt to a header with a
// matching check or announces an L of 0, not a multiple of 8, or above
// maxPayload. The handshake's messages allow L = 0 (no body follows).
hx::ErrorID DecodeHeader(EncryptionHelper& helper, hx::mem::MemoryAtomList& bytes, std::uint32_t& payloadLength,
                         std::uint32_t maxPayload = kMaxPayload, bool allowEmpty = false);
// The 8-byte encrypted header block announcing l.
bool EncodeHeader(EncryptionHelper& helper, std::uint32_t l, hx::mem::MemoryAtomList& out);
// Decrypts the L payload bytes at the front of bytes (consumed) and appends
// the plaintext to plain; sl_DataContentError on a wrong pad or too few bytes.
hx::ErrorID DecodePayload(EncryptionHelper& helper, hx::mem::MemoryAtomList& bytes, std::uint32_t payloadLength,
                          hx::mem::MemoryAtomList& plain);

}  // namespace encryption

template <class Lower>
class EncryptionLayer : public TransportStackPolicy<Lower, false, false> {
    typedef TransportStackPolicy<Lower, false, false> Level;

public:
    enum ReadPhase { AWAIT_HEADER = 0, AWAIT_PAYLOAD = 1, RECORD_DECODED = 2, NOT_STARTED = 3 };

    EncryptionLayer() {}
    EncryptionLayer(const EncryptionLayer&) = delete;
    EncryptionLayer& operator=(const EncryptionLayer&) = delete;
    ~EncryptionLayer() {
        wipe(mKey);
        wipe(mIv);
    }

    void Enumerate(ClassVersionList& own, ClassVersionList& peer) {
        own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "EncryptionLayer", "$Revision: 1.34 $", "Revision: 1.0 "));
        Level::mName = "EncryptionLayer";
        Lower::Enumerate(own, peer);
    }

    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        LayerCallBacks down = mUpper;
        down.mConnected = {&EncryptionLayer::OnConnect, this};
        down.mClosed = {&EncryptionLayer::OnClose, this};
        down.mWriteFinished = {&EncryptionLayer::OnWriteFinish, this};
        down.mReadFinished = {&EncryptionLayer::OnReadFinish, this};
        down.mSetProperties = {&EncryptionLayer::OnSetProperties, this};
        down.HandTo(static_cast<Lower&>(*this));
    }

    // Encrypts the packet's data part into one record and writes it; the
    // packet is kept until its write finishes.
    hx::ErrorID Write(SerialScatterGatherPtr& packet) {
        if (!packet || !mKeyed) return hx::sl_WrongState;
        SerialScatterGatherPtr record(new SerialScatterGather);
        const hx::ErrorID encoded = encryption::EncodeRecord(mHelper, *packet, *record);
        if (encoded != hx::NoError) return encoded;
        mPendingWrites.push_back(packet);
        const hx::ErrorID error = Lower::Write(record);
        if (error != hx::NoError) mPendingWrites.pop_back();
        return error;
    }

    // Asks for the next n plaintext bytes; they always come through the
    // read-finished callback, possibly before Read returns.
    hx::ErrorID Read(unsigned long n, SerialScatterGather&, bool* done) {
        if (done) *done = false;
        mRequests.push_back(n);
        if (mPhase == NOT_STARTED) {
            mPhase = AWAIT_HEADER;
            SerialScatterGatherPtr header(new SerialScatterGather);
            bool now = false;
            if (Lower::Read(encryption::kHeaderBlock, *header, &now) == hx::NoError && now) handleBytes(header);
        }
        if (mPhase == RECORD_DECODED) deliver();
        return hx::NoError;
    }

    ReadPhase GetReadPhase() const { return mPhase; }
    std::uint32_t GetAvailable() const { return mPlain.size(); }

private:
    static void wipe(std::vector<std::uint8_t>& bytes) {
        volatile std::uint8_t* p = bytes.data();
        for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
        bytes.clear();
    }

    static hx::ErrorID OnSetProperties(std::string& text, void* context) {
        EncryptionLayer* self = static_cast<EncryptionLayer*>(context);
        encryption::TakeKeyProperties(text, self->mKey, self->mIv);
        return self->mUpper.mSetProperties(text);
    }

    static void OnConnect(hx::ErrorID error, void* context) {
        EncryptionLayer* self = static_cast<EncryptionLayer*>(context);
        if (error != hx::NoError) {
            self->mUpper.mConnected(error);
            return;
        }
        self->mKeyed = encryption::KeyHelper(self->mHelper, self->mKey, self->mIv);
        self->mPlain.clear();
        self->mPhase = NOT_STARTED;
        if (!self->mKeyed) {
            // The closed callback reports the failed connect upward.
            self->Lower::Close(hx::sl_DataContentError);
            return;
        }
        self->mUpper.mConnected(hx::NoError);
    }

    static void OnWriteFinish(hx::ErrorID error, SerialScatterGatherPtr&, void* context) {
        EncryptionLayer* self = static_cast<EncryptionLayer*>(context);
        if (self->mPendingWrites.empty()) return;
        SerialScatterGatherPtr packet = self->mPendingWrites.front();
        self->mPendingWrites.pop_front();
        packet->clear();
        self->mUpper.mWriteFinished(error, packet);
    }

    static void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* context) {
        EncryptionLayer* self = static_cast<EncryptionLayer*>(context);
        if (error != hx::NoError || !packet) {
            SerialScatterGatherPtr empty(new SerialScatterGather);
            self->mUpper.mReadFinished(error != hx::NoError ? error : hx::sl_DataContentError, empty);
            return;
        }
        self->handleBytes(packet);
    }

    // Header, then payload (when that read completes at once), then delivery.
    void handleBytes(SerialScatterGatherPtr& packet) {
        if (mPhase == NOT_STARTED) return;
        if (mPhase == AWAIT_HEADER) {
            if (encryption::DecodeHeader(mHelper, *packet, mPayloadLength) != hx::NoError) {
                Lower::Close(hx::sl_DataContentError);
                return;
            }
            mPhase = AWAIT_PAYLOAD;
            packet->clear();
            bool now = false;
            if (Lower::Read(mPayloadLength, *packet, &now) != hx::NoError || !now) return;
        }
        if (encryption::DecodePayload(mHelper, *packet, mPayloadLength, mPlain) != hx::NoError) {
            Lower::Close(hx::sl_DataContentError);
            return;
        }
        mPhase = RECORD_DECODED;
        deliver();
    }

    void deliver() {
        if (mDelivering) return;
        mDelivering = true;
        while (!mRequests.empty()) {
            const unsigned long n = mRequests.front();
            if (n > mPlain.size()) {
                const bool next = mPhase == RECORD_DECODED;
                if (next) mPhase = AWAIT_HEADER;
                mDelivering = false;
                if (next) {
                    SerialScatterGatherPtr header(new SerialScatterGather);
                    Lower::Read(encryption::kHeaderBlock, *header, nullptr);
                }
                return;
            }
            SerialScatterGatherPtr out(new SerialScatterGather);
            mPlain.pop_front(*out, static_cast<std::uint32_t>(n));
            mRequests.pop_front();
            mUpper.mReadFinished(hx::NoError, out);
        }
        mDelivering = false;
    }

    static void OnClose(hx::ErrorID error, void* context) {
        EncryptionLayer* self = static_cast<EncryptionLayer*>(context);
        self->mPhase = NOT_STARTED;
        self->mKeyed = false;
        while (!self->mRequests.empty()) {
            self->mRequests.pop_front();
            SerialScatterGatherPtr empty(new SerialScatterGather);
            self->mUpper.mReadFinished(error, empty);
        }
        self->mPlain.clear();
        while (!self->mPendingWrites.empty()) {
            SerialScatterGatherPtr packet = self->mPendingWrites.front();
            self->mPendingWrites.pop_front();
            packet->clear();
            self->mUpper.mWriteFinished(error, packet);
        }
        self->mUpper.mClosed(error);
    }

    LayerCallBacks mUpper;
    EncryptionHelper mHelper;
    bool mKeyed = false;
    std::vector<std::uint8_t> mKey;
    std::vector<std::uint8_t> mIv;
    ReadPhase mPhase = NOT_STARTED;
    std::uint32_t mPayloadLength = 0;
    hx::mem::MemoryAtomList mPlain;
    std::deque<unsigned long> mRequests;
    bool mDelivering = false;
    std::deque<SerialScatterGatherPtr> mPendingWrites;
};

}  // namespace sl
