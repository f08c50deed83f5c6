// A peer's negotiation packet: the bytes are served to a negotiation layer
// over a scripted transport, first whole and then one byte per read, and
// the layer must end connected or closed, never read more than the packet,
// and keep a peer list of at most three lists of 15 records.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/serialization/layers/ScriptedWire.h"
#include "layers/NegotiationLayer.h"

namespace {

using stack_test::WireBottom;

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
    sl::NegotiationLayer<WireBottom> layer;
    layer.mMaxTimeOut = 0;
    sl::ClassVersionList own, peer;
    own.push_back(sl::ClassVersion(sl::ClassVersion::TYPE_SERIAL_CLASS, "Serial", "$R: 1.2 $", "$R: 1.0 $"));
    layer.Enumerate(own, peer);
    Outcome outcome;
    sl::LayerCallBacks up;
    up.mConnected = {&Outcome::OnConnected, &outcome};
    up.HandTo(layer);
    if (layer.Connect(sl::CONNECTION_SETTINGS()) != hx::NoError) abort();
    WireBottom& wire = layer;
    wire.ReportConnected(hx::NoError);
    if (bytewise) {
        for (char c : input) wire.Feed(std::string(1, c));
    } else {
        wire.Feed(input);
    }
    if (outcome.reports > 1) abort();
    // No read larger than one list of 15 entries.
    if (wire.mLargestRead > 15 * 18) abort();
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
