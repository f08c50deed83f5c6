/*
 * Runs the bottom level of a stack on top of one exchangeable transport, which each Connect makes
 * anew from the route's access type. Calls from above go down through Transport(), and the
 * transport's connect and close reports come back through OnConnected and OnClosed, which move the
 * level's state before passing them up. Listen and Accept start no transport; they set mIdle, and
 * Close then makes the report itself. Replaced transports that are still reporting wait in
 * mRetired until a later Connect finds them done or Detach waits for them.
 */
#include "network/NetworkLayer.h"

#include <algorithm>
#include <ostream>

#include "ClassVersion.h"
#include "network/HTTPTunnelLayer.h"
#include "network/RelayTunnelLayer.h"
#include "network/TcpIpDirectLayer_ot.h"

namespace sl {

namespace {

// The transport for a route's access type; null for a type without one.
hx::smart_ptr::Ptr<NetworkLayerInterface> MakeTransport(std::int32_t access) {
    switch (access) {
    case NETWORK_SETTINGS::DIRECT_CONNECTION: {
        hx::smart_ptr::Ptr<TcpIpDirectLayer_ot> tcp(new TcpIpDirectLayer_ot);
        tcp->LayerInit();
        return tcp;
    }
    case NETWORK_SETTINGS::DIRECT_PORT_443:
    case NETWORK_SETTINGS::DIRECT_PORT_80:
    case NETWORK_SETTINGS::PROXY_SSL:
        return hx::smart_ptr::Ptr<NetworkLayerInterface>(new RelayTunnelLayer);
    case NETWORK_SETTINGS::PROXY_HTTP_POST:
        return hx::smart_ptr::Ptr<NetworkLayerInterface>(new HTTPTunnelLayer);
    // The null makes Connect return before it has touched the level's state or the transport in
    // place.
    default:
        return hx::smart_ptr::Ptr<NetworkLayerInterface>();
    }
}

}  // namespace

NetworkLayer::NetworkLayer() {}

// The transports hold this object as a bare context pointer, so they must be detached before its
// fields go.
NetworkLayer::~NetworkLayer() { Detach(); }

// Hands out a counted copy, so a forwarded call runs without mTransportMutex and its transport
// stays alive even if Connect replaces it meanwhile.
hx::smart_ptr::Ptr<NetworkLayerInterface> NetworkLayer::Transport() const {
    std::lock_guard<std::mutex> g(mTransportMutex);
    return mTransport;
}

// The level follows the transport's connect and close; writes and reads go
// straight up.
void NetworkLayer::handDown(NetworkLayerInterface& transport) const {
    transport.ConnectCallBacks(mUpper.mWriteFinished.mFn, mUpper.mWriteFinished.mContext, mUpper.mReadFinished.mFn,
                               mUpper.mReadFinished.mContext, &NetworkLayer::OnConnected,
                               const_cast<NetworkLayer*>(this), mUpper.mListening.mFn, mUpper.mListening.mContext,
                               &NetworkLayer::OnClosed, const_cast<NetworkLayer*>(this), mUpper.mAccepted.mFn,
                               mUpper.mAccepted.mContext);
}

void NetworkLayer::ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
    // Stored first, because handDown, OnConnected and OnClosed all read mUpper.
    mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
    const hx::smart_ptr::Ptr<NetworkLayerInterface> transport = Transport();
    if (transport) handDown(*transport);
}

void NetworkLayer::OnConnected(hx::ErrorID error, void* self) {
    NetworkLayer* layer = static_cast<NetworkLayer*>(self);
    // The state moves before the report goes up, so a handler that calls Listen after a failed
    // connect finds CLOSED and is not refused.
    layer->SetLevelState(error == hx::NoError ? CONNECTED : CLOSED);
    layer->mUpper.mConnected(error);
}

void NetworkLayer::OnClosed(hx::ErrorID error, void* self) {
    NetworkLayer* layer = static_cast<NetworkLayer*>(self);
    layer->SetLevelState(CLOSED);
    layer->mUpper.mClosed(error);
}

hx::ErrorID NetworkLayer::Connect(const CONNECTION_SETTINGS& settings) {
    hx::smart_ptr::Ptr<NetworkLayerInterface> transport = MakeTransport(settings.network_settings.access);
    if (!transport) return hx::sl_UnknownNetworkProperties;
    // From here a transport reports the close, so a mark left by an earlier Listen or Accept must
    // not make Close answer by itself.
    mIdle = false;
    hx::smart_ptr::Ptr<NetworkLayerInterface> replaced;
    {
        std::lock_guard<std::mutex> g(mTransportMutex);
        replaced = mTransport;
        mTransport = transport;
    }
    if (replaced) {
        // Under the stack's locks (Connect runs under them): the detach
        // waits for none of its workers.
        replaced->Detach();
        std::lock_guard<std::mutex> g(mTransportMutex);
        // Retired transports that have no report under way any more are dropped here; otherwise
        // the list would grow with reconnects.
        mRetired.erase(std::remove_if(mRetired.begin(), mRetired.end(),
                                      [](const hx::smart_ptr::Ptr<NetworkLayerInterface>& t) {
                                          return !t->ReportsUnderWay();
                                      }),
                       mRetired.end());
        // Asked only after the Detach above. One still inside a report could yet use the stack's
        // locks, so it is kept for the second, waiting detach.
        if (replaced->ReportsUnderWay()) mRetired.push_back(replaced);
    }
    // The transport works under the stack's locks and time-outs.
    transport->SetLevelLocks(mWriteLockPtr, mControlLockPtr, mStateLockPtr);
    transport->mMinTimeOut = mMinTimeOut.load();
    transport->mMaxTimeOut = mMaxTimeOut.load();
    // Locks, time-outs and callbacks are all in place before Connect, since the transport's
    // workers may use them as soon as it starts.
    handDown(*transport);
    // Set before the transport starts, so a report from it follows this state and cannot be
    // overwritten by it.
    SetLevelState(CONNECTING);
    const hx::ErrorID result = transport->Connect(settings);
    // An immediate error is returned and not reported, so OnConnected will not put the level back
    // to CLOSED.
    if (result != hx::NoError) SetLevelState(CLOSED);
    return result;
}

// The network layer has no listening transport: the level listens, and
// nothing is started or ever reported until it is closed.
hx::ErrorID NetworkLayer::Listen(const CONNECTION_SETTINGS&, int) {
    if (mState != CLOSED) return hx::sl_WrongState;
    mIdle = true;
    SetLevelState(LISTENING);
    return hx::NoError;
}

// No connection is ever accepted here: the level only moves on.
hx::ErrorID NetworkLayer::Accept(const CONNECTION_SETTINGS&, AcceptHandle) {
    if (mState != CLOSED) return hx::sl_WrongState;
    mIdle = true;
    // Nothing calls OnConnected for this, so the level stays CONNECTING until Close or a new
    // Connect.
    SetLevelState(CONNECTING);
    return hx::NoError;
}

hx::ErrorID NetworkLayer::Close(hx::ErrorID reason) {
    // A second Close during the first is refused, and the first reason stands.
    if (mState == CLOSED || mState == CLOSING) return hx::sl_WrongState;
    if (mIdle) {
        // Nothing runs below that could report the close: it is reported here.
        mIdle = false;
        // Reports before Close returns. mIdle is cleared beforehand because the handler may call
        // Listen at once, which sets it again.
        OnClosed(reason, this);
        return hx::NoError;
    }
    const hx::smart_ptr::Ptr<NetworkLayerInterface> transport = Transport();
    if (!transport) return hx::NoError;
    // CLOSING comes first, so the transport's closed report, even one made inside its Close,
    // leaves the level CLOSED.
    SetLevelState(CLOSING);
    return transport->Close(reason);
}

hx::ErrorID NetworkLayer::Write(SerialScatterGatherPtr& packet) {
    const hx::smart_ptr::Ptr<NetworkLayerInterface> transport = Transport();
    return transport ? transport->Write(packet) : hx::sl_ConnectionClosed;
}

hx::ErrorID NetworkLayer::Read(unsigned long n, SerialScatterGather& packet, bool* done) {
    const hx::smart_ptr::Ptr<NetworkLayerInterface> transport = Transport();
    return transport ? transport->Read(n, packet, done) : hx::sl_ConnectionClosed;
}

std::uint32_t NetworkLayer::GetScheduledBytes() const {
    const hx::smart_ptr::Ptr<NetworkLayerInterface> transport = Transport();
    return transport ? transport->GetScheduledBytes() : 0;
}

std::uint32_t NetworkLayer::getReadyReadBytes() const {
    const hx::smart_ptr::Ptr<NetworkLayerInterface> transport = Transport();
    return transport ? transport->getReadyReadBytes() : 0;
}

void NetworkLayer::Enumerate(ClassVersionList& own, ClassVersionList&) {
    own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "TcpIpDirectLayer_w_Select", "Revision: 1.72.0.0 ",
                               "$Revision: 1.62 "));
    mName = "TcpIpDirectLayer_w_Select";
}

std::ostream& NetworkLayer::Describe(std::ostream& os) const { return os << "\n NetworkLayer\n"; }

void NetworkLayer::Detach() {
    std::vector<hx::smart_ptr::Ptr<NetworkLayerInterface>> retired;
    {
        std::lock_guard<std::mutex> g(mTransportMutex);
        // Taken out under the mutex but detached after it is released, so the wait for workers
        // does not block Transport(). A second Detach finds the list empty.
        retired.swap(mRetired);
    }
    // Again, from a thread that holds no lock of the stack: this waits for
    // their last workers before the locks go.
    for (const hx::smart_ptr::Ptr<NetworkLayerInterface>& transport : retired) transport->Detach();
    // The current transport stays in mTransport, so an explicit Detach followed by the destructor
    // detaches it twice.
    const hx::smart_ptr::Ptr<NetworkLayerInterface> transport = Transport();
    if (transport) transport->Detach();
}

}  // namespace sl
