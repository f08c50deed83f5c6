// The select-polled static TCP layer over the TCP engine.

#include "network/TcpIpDirectLayer_w_Select.h"

#include <ostream>

#include "ClassVersion.h"

namespace sl {

// Puts a thin layer over one TcpTransport engine of the select flavor, which does the socket work
// and holds the queues. Connect, Listen and Accept only start work on a pool thread, and the
// outcome comes through the callbacks, so these are set first. Reports go from the engine straight
// to those callbacks, not through this class.
std::atomic<std::uint32_t> TcpIpDirectLayer_w_Select::g_defaultPort{1911};

// The engine keeps a plain pointer to this object, through which it reads locks and time-outs and
// mirrors its state. It looks the locks up again at each start, so locks set after construction
// still count.
TcpIpDirectLayer_w_Select::TcpIpDirectLayer_w_Select()
    : mEngine(new detail::TcpTransport(detail::TcpTransport::FLAVOR_SELECT, this)) {}

// A queued job holds its own reference to the engine, which may therefore outlive this object;
// Detach turns the engine's level pointer away from it first.
TcpIpDirectLayer_w_Select::~TcpIpDirectLayer_w_Select() { Detach(); }

void TcpIpDirectLayer_w_Select::ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
    mEngine->SetCallBacks(LayerCallBacks(SL_LAYER_CALLBACK_ARGS));
}

LayerCallBacks TcpIpDirectLayer_w_Select::GetUpperCallBacks() const { return mEngine->GetCallBacks(); }

hx::ErrorID TcpIpDirectLayer_w_Select::Connect(const CONNECTION_SETTINGS& settings) {
    return mEngine->Connect(settings);
}

hx::ErrorID TcpIpDirectLayer_w_Select::Listen(const CONNECTION_SETTINGS& settings, int backlog) {
    return mEngine->Listen(settings, backlog);
}

// A handle works once: a second Accept of it, or an unknown one, gives sl_ConnectionClosed.
hx::ErrorID TcpIpDirectLayer_w_Select::Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) {
    return mEngine->Accept(settings, handle);
}

hx::ErrorID TcpIpDirectLayer_w_Select::Close(hx::ErrorID reason) { return mEngine->Close(reason); }

hx::ErrorID TcpIpDirectLayer_w_Select::Write(SerialScatterGatherPtr& packet) { return mEngine->Write(packet); }

// With 10 bytes buffered and no earlier read waiting, a Read of 4 with done given fills packet at
// once, leaves 6 and makes no callback.
hx::ErrorID TcpIpDirectLayer_w_Select::Read(unsigned long n, SerialScatterGather& packet, bool* done) {
    return mEngine->Read(n, packet, done);
}

std::uint32_t TcpIpDirectLayer_w_Select::GetScheduledBytes() const { return mEngine->GetScheduledBytes(); }

std::uint32_t TcpIpDirectLayer_w_Select::getReadyReadBytes() const { return mEngine->getReadyReadBytes(); }

void TcpIpDirectLayer_w_Select::Enumerate(ClassVersionList& own, ClassVersionList&) {
    // Read from its texts once: every stack enumerates its chain when it is
    // made and again when it is given upper versions (an accepted child
    // does both), and reading the texts is most of an enumeration's cost.
    static const ClassVersion kVersion(ClassVersion::TYPE_LAYER, "TcpIpDirectLayer_w_Select", "$Revision: 1.83 $",
                                       "$Revision: 1.62 ");
    own.push_back(kVersion);
    mName = "TcpIpDirectLayer_w_Select";
}

std::ostream& TcpIpDirectLayer_w_Select::Describe(std::ostream& os) const { return mEngine->Dump(os); }

void TcpIpDirectLayer_w_Select::Detach() { mEngine->Detach(); }

int TcpIpDirectLayer_w_Select::LayerInit() {
    mEngine->LayerInit();
    return 0;
}

void TcpIpDirectLayer_w_Select::SetTimerPolling(bool on) { mEngine->SetTimerPolling(on); }

detail::TcpTransport::Phase TcpIpDirectLayer_w_Select::GetPhase() const { return mEngine->GetPhase(); }

void TcpIpDirectLayer_w_Select::PumpSend() { mEngine->OnSend(); }

void TcpIpDirectLayer_w_Select::PumpReceive() { mEngine->OnReceive(); }

// With timer polling off, one call makes a single receive pass, so the owner keeps calling.
void TcpIpDirectLayer_w_Select::Pump() {
    PumpSend();
    PumpReceive();
}

}  // namespace sl
