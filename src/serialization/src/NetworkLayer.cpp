#include "NetworkLayer.h"

#include <ostream>

#include "ClassVersion.h"

namespace sl {

NetworkLayer::NetworkLayer() {}

NetworkLayer::~NetworkLayer() { Detach(); }

void NetworkLayer::ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
    mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
    // The level follows the transport's connect and close; the rest passes.
    LayerCallBacks down = mUpper;
    down.mConnected = {&NetworkLayer::OnConnected, this};
    down.mClosed = {&NetworkLayer::OnClosed, this};
    down.HandTo(mTcp);
}

void NetworkLayer::OnConnected(hx::ErrorID error, void* self) {
    NetworkLayer* layer = static_cast<NetworkLayer*>(self);
    layer->SetLevelState(error == hx::NoError ? CONNECTED : CLOSED);
    layer->mUpper.mConnected(error);
}

void NetworkLayer::OnClosed(hx::ErrorID error, void* self) {
    NetworkLayer* layer = static_cast<NetworkLayer*>(self);
    layer->SetLevelState(CLOSED);
    layer->mUpper.mClosed(error);
}

hx::ErrorID NetworkLayer::Connect(const CONNECTION_SETTINGS& settings) {
    if (settings.network_settings.access != NETWORK_SETTINGS::DIRECT_CONNECTION) return hx::sl_UnknownNetworkProperties;
    mIdle = false;
    // The transport works under the stack's locks and time-outs.
    mTcp.SetLevelLocks(mWriteLockPtr, mControlLockPtr, mStateLockPtr);
    mTcp.mMinTimeOut = mMinTimeOut.load();
    mTcp.mMaxTimeOut = mMaxTimeOut.load();
    SetLevelState(CONNECTING);
    const hx::ErrorID result = mTcp.Connect(settings);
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
    SetLevelState(CONNECTING);
    return hx::NoError;
}

hx::ErrorID NetworkLayer::Close(hx::ErrorID reason) {
    if (mState == CLOSED || mState == CLOSING) return hx::sl_WrongState;
    if (mIdle) {
        // Nothing runs below that could report the close: it is reported here.
        mIdle = false;
        OnClosed(reason, this);
        return hx::NoError;
    }
    SetLevelState(CLOSING);
    return mTcp.Close(reason);
}

hx::ErrorID NetworkLayer::Write(SerialScatterGatherPtr& packet) { return mTcp.Write(packet); }

hx::ErrorID NetworkLayer::Read(unsigned long n, SerialScatterGather& packet, bool* done) {
    return mTcp.Read(n, packet, done);
}

std::uint32_t NetworkLayer::GetScheduledBytes() const { return mTcp.GetScheduledBytes(); }

std::uint32_t NetworkLayer::getReadyReadBytes() const { return mTcp.getReadyReadBytes(); }

void NetworkLayer::Enumerate(ClassVersionList& own, ClassVersionList&) {
    own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "TcpIpDirectLayer_w_Select", "Revision: 1.72.0.0 ",
                               "$Revision: 1.62 "));
    mName = "TcpIpDirectLayer_w_Select";
}

std::ostream& NetworkLayer::Describe(std::ostream& os) const { return os << "\n NetworkLayer\n"; }

void NetworkLayer::Detach() { mTcp.Detach(); }

}  // namespace sl
