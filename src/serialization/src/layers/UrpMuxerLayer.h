#pragma once
// sl::UrpMuxerLayer: the service multiplexer, the top layer of every
// multiplexed chain. It carries all service channels of a connection over
// the one layer beneath: Write frames a packet (service word, and for XML
// call messages the block header with the deflated message part; see
// UrpMuxerFrame.h) and hands it down; a received frame is taken apart and
// passed up to the stack. Every connect, listen and accept starts fresh
// zlib streams.
//
// A received frame that does not fit its header, and a message part that
// cannot be deflated or inflated, leave the two ends' streams out of step:
// the packet is dropped and the connection closed with sl_DataContentError.

#include <string>

#include "ClassVersion.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportStackPolicy.h"
#include "layers/UrpMuxerFrame.h"

namespace sl {

template <class Lower>
class UrpMuxerLayer : public TransportStackPolicy<Lower, false, false> {
    typedef TransportStackPolicy<Lower, false, false> Level;

public:
    UrpMuxerLayer() {}
    UrpMuxerLayer(const UrpMuxerLayer&) = delete;
    UrpMuxerLayer& operator=(const UrpMuxerLayer&) = delete;

    // The multiplexer's two records (its encoder and decoder) lead the
    // layers' entries.
    void Enumerate(ClassVersionList& own, ClassVersionList& peer) {
        own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "SignatureEncoderLayer", "$Revision: 1.13 $",
                                   "Revision: 1.9 "));
        own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "SignatureDecoderLayer", "$Revision: 1.10 $",
                                   "Revision: 1.1.2.2 "));
        Level::mName = "UrpMuxerLayer";
        Lower::Enumerate(own, peer);
    }

    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        LayerCallBacks down = mUpper;
        down.mReadFinished = {&UrpMuxerLayer::OnReadFinish, this};
        down.mConnected = {&UrpMuxerLayer::OnConnect, this};
        down.mClosed = {&UrpMuxerLayer::OnClose, this};
        down.HandTo(static_cast<Lower&>(*this));
    }

    template <class Settings>
    hx::ErrorID Connect(const Settings& settings) {
        mStreams.Reset();
        return Level::StateRuleConnect(settings);
    }
    template <class Settings>
    hx::ErrorID Listen(const Settings& settings, int backlog) {
        mStreams.Reset();
        return Level::StateRuleListen(settings, backlog);
    }
    template <class Settings>
    hx::ErrorID Accept(const Settings& settings, AcceptHandle handle) {
        mStreams.Reset();
        return Level::StateRuleAccept(settings, handle);
    }
    hx::ErrorID Close(hx::ErrorID reason) { return Level::StateRuleClose(reason); }

    // Frames packet and writes it to the layer beneath. A part that cannot
    // be deflated closes the connection and is refused with
    // sl_DataContentError, the packet unframed.
    hx::ErrorID Write(SerialScatterGatherPtr& packet) {
        if (!packet) return hx::sl_DataContentError;
        if (WriteUrpFrame(*packet, mStreams) != hx::NoError) {
            closeForContent();
            return hx::sl_DataContentError;
        }
        return Lower::Write(packet);
    }

    // A packet whose message part goes uncompressed is framed without the
    // streams, so before the stack's write lock: writers of such packets
    // meet on the lock only to hand them down.
    bool FrameAhead(SerialScatterGather& packet) {
        if (packet.mMessagePart.size() > urp::kUncompressedLimit) return false;
        return WriteUrpFrame(packet, mStreams) == hx::NoError;
    }
    // Writes a packet FrameAhead has framed.
    hx::ErrorID WriteFramed(SerialScatterGatherPtr& packet) {
        if (!packet) return hx::sl_DataContentError;
        return Lower::Write(packet);
    }

    // (Re)creates the stream pair of a level: 0 or zlib's code.
    int InitializeCompressionStates(PriorityLevel level) { return mStreams.InitializeCompressionStates(level); }
    const UrpCompressionStreams& GetCompressionStreams() const { return mStreams; }

private:
    void closeForContent() {
        // The closed report from below ends the stack with this reason.
        Level::StateRuleClose(hx::sl_DataContentError);
    }

    static void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* context) {
        UrpMuxerLayer* self = static_cast<UrpMuxerLayer*>(context);
        if (error == hx::NoError && packet && ReadUrpFrame(*packet, self->mStreams) != hx::NoError) {
            self->closeForContent();
            return;
        }
        self->mUpper.mReadFinished(error, packet);
    }
    static void OnConnect(hx::ErrorID error, void* context) {
        UrpMuxerLayer* self = static_cast<UrpMuxerLayer*>(context);
        self->Level::SetLevelState(error == hx::NoError ? CONNECTED : CLOSED);
        self->mUpper.mConnected(error);
    }
    static void OnClose(hx::ErrorID error, void* context) {
        UrpMuxerLayer* self = static_cast<UrpMuxerLayer*>(context);
        const bool connecting = self->Level::EndsAConnect();
        self->Level::SetLevelState(CLOSED);
        if (connecting)
            self->mUpper.mConnected(ConnectFailureReason(error));
        else
            self->mUpper.mClosed(error);
    }

    LayerCallBacks mUpper;
    UrpCompressionStreams mStreams;
};

}  // namespace sl
