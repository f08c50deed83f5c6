// A peer's negotiation packet: the bytes are served to a negotiation layer
// over a scripted transport, first whole and then one byte per read, and
// the layer must end connected or closed, never read more than the packet,
// and keep a peer list of at most three lists of 15 records.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "NegotiationLayer.h"

namespace {

class Wire : public sl::TransportStackPolicy<sl::TransportStackPolicyTerminator> {
public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) { mUpper = sl::LayerCallBacks(SL_LAYER_CALLBACK_ARGS); }
    hx::ErrorID Connect(const sl::CONNECTION_SETTINGS&) { return hx::NoError; }
    hx::ErrorID Close(hx::ErrorID reason) {
        if (mState == sl::CLOSED) return hx::sl_WrongState;
        SetLevelState(sl::CLOSED);
        mPending.clear();
        mUpper.mClosed(reason);
        return hx::NoError;
    }
    hx::ErrorID Write(sl::SerialScatterGatherPtr& packet) {
        mUpper.mWriteFinished(hx::NoError, packet);
        return hx::NoError;
    }
    hx::ErrorID Read(unsigned long n, sl::SerialScatterGather& packet, bool* done) {
        if (mState != sl::CONNECTED) return hx::sl_ConnectionClosed;
        if (n > 15 * 18) abort();
        if (done && mPending.empty() && !mServing && mInput.size() >= n) {
            take(n, packet);
            *done = true;
            return hx::NoError;
        }
        if (done) *done = false;
        mPending.push_back(n);
        serve();
        return hx::NoError;
    }
    void Enumerate(sl::ClassVersionList& own, sl::ClassVersionList&) {
        own.push_back(sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "TcpIpDirectLayer_w_Select", "$Revision: 1.83 $",
                                       "$Revision: 1.62 "));
    }
    void Feed(const std::string& bytes) {
        mInput += bytes;
        serve();
    }
    sl::LayerCallBacks mUpper;
    std::string mInput;
    std::size_t mConsumed = 0;

private:
    void take(unsigned long n, sl::SerialScatterGather& packet) {
        if (n) packet.push_back(mInput.data(), static_cast<std::uint32_t>(n));
        mInput.erase(0, n);
        mConsumed += n;
    }
    void serve() {
        if (mServing) return;
        mServing = true;
        while (!mPending.empty() && mState == sl::CONNECTED && mInput.size() >= mPending.front()) {
            const unsigned long n = mPending.front();
            mPending.erase(mPending.begin());
            sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
            take(n, *packet);
            mUpper.mReadFinished(hx::NoError, packet);
        }
        mServing = false;
    }
    std::vector<unsigned long> mPending;
    bool mServing = false;
};

struct Outcome {
    static void OnConnected(hx::ErrorID e, void* self) {
        Outcome* o = static_cast<Outcome*>(self);
        ++o->reports;
        o->error = e;
    }
    int reports = 0;
    hx::ErrorID error = hx::NoError;
};

void Run(const std::string& input, bool bytewise) {
    sl::NegotiationLayer<Wire> layer;
    layer.mMaxTimeOut = 0;
    sl::ClassVersionList own, peer;
    own.push_back(sl::ClassVersion(sl::ClassVersion::TYPE_SERIAL_CLASS, "Serial", "$R: 1.2 $", "$R: 1.0 $"));
    layer.Enumerate(own, peer);
    Outcome outcome;
    sl::LayerCallBacks up;
    up.mConnected = {&Outcome::OnConnected, &outcome};
    up.HandTo(layer);
    if (layer.Connect(sl::CONNECTION_SETTINGS()) != hx::NoError) abort();
    Wire& wire = layer;
    wire.SetLevelState(sl::CONNECTED);
    wire.mUpper.mConnected(hx::NoError);
    if (bytewise) {
        for (char c : input) wire.Feed(std::string(1, c));
    } else {
        wire.Feed(input);
    }
    if (outcome.reports > 1) abort();
    if (peer.size() > 3 * 15) abort();
    // Exactly the packet's bytes are read: 3 counts and their entries at most.
    if (wire.mConsumed > 3 + 3 * 15 * 18) abort();
    if (outcome.reports == 1 && outcome.error == hx::NoError && layer.mState != sl::CONNECTED) abort();
    if (layer.mState == sl::CONNECTED) layer.Close(hx::sl_UserCancelsConnection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Run(input, false);
    Run(input, true);
    return 0;
}
