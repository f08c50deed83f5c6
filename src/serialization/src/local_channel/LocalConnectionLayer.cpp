/*
 * Turns the stack's connect, listen, accept and close calls into requests to a shared endpoint,
 * and the endpoint's reports into upper callbacks. An opening call first obtains the endpoint
 * through LayerInit, then stores the channel names under mNamesLock, sets the state, and only then
 * hands the layer over. That order matters because the reports compare the state with the one they
 * expect and end the layer on a mismatch. Listener and child meet in a static list: OnAccept files
 * the connector's name under a handle, and the child's Accept takes it out.
 */
#include "local_channel/LocalConnectionLayer.h"

#include <cerrno>
#include <ostream>

#include "ClassVersion.h"
#include "local_channel/LocalConnection.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadPool.h"

namespace sl {

// Keyed by AcceptHandle value and shared by all layers, so hold mAcceptingSocketListLock for every
// access. An entry lives from OnAccept until the Accept that claims its handle.
std::map<std::uint32_t, std::string> LocalConnectionLayer::mAcceptingSocketList;
hx::threading::Lockable LocalConnectionLayer::mAcceptingSocketListLock;
hx::threading::Lockable LocalConnectionLayer::gLocalPlayerConnectionLock;

namespace {

// A channel name must fit the room each fragment keeps for it and must
// not end the listener list early.
bool usableName(const std::string& name) {
    // An empty name is refused as well, because the endpoint files a listening channel under the
    // empty peer name.
    return !name.empty() && name.size() <= LocalConnection::kMaxNameLength && name.find('\0') == std::string::npos;
}

// Lets go of an endpoint on a pool worker: the last reference waits for the
// channel thread, which cannot wait for itself.
void releaseEndpoint(hx::smart_ptr::Ptr<LocalConnection> endpoint) { endpoint = hx::smart_ptr::Ptr<LocalConnection>(); }

}  // namespace

LocalConnectionLayer::LocalConnectionLayer() {}

LocalConnectionLayer::~LocalConnectionLayer() {
    // Detach must run while mEndpoint is still set. After LayerExit, endpoint() returns null and
    // Detach would do nothing.
    Detach();
    LayerExit();
}

// Hands out a reference of its own, so the endpoint stays alive for the caller even if LayerExit
// clears the member meanwhile.
hx::smart_ptr::Ptr<LocalConnection> LocalConnectionLayer::endpoint() const {
    hx::threading::Lock names(mNamesLock);
    return mEndpoint;
}

hx::ErrorID LocalConnectionLayer::LayerInit(const CONNECTION_SETTINGS& settings) {
    // The first successful call decides the endpoint. A later call with another
    // channel_access_type keeps the one already bound.
    if (mInitialised) return hx::NoError;
    hx::threading::Lock guard(gLocalPlayerConnectionLock);
    hx::smart_ptr::Ptr<LocalConnection> created = LocalConnection::Create(settings.channel_access_type);
    if (!created) return hx::hx_CouldNotCreateFile;
    {
        // Lock order is gLocalPlayerConnectionLock, then mNamesLock, as in LayerExit. The names
        // lock covers just the assignment, so endpoint() does not have to wait for Create.
        hx::threading::Lock names(mNamesLock);
        mEndpoint = created;
    }
    mInitialised = true;
    return hx::NoError;
}

hx::ErrorID LocalConnectionLayer::LayerExit() {
    // Declared outside the block so that this reference is dropped after both locks are free.
    // Giving up the last one can wait for the channel thread.
    hx::smart_ptr::Ptr<LocalConnection> released;
    {
        hx::threading::Lock guard(gLocalPlayerConnectionLock);
        hx::threading::Lock names(mNamesLock);
        released = mEndpoint;
        mEndpoint = hx::smart_ptr::Ptr<LocalConnection>();
    }
    if (released && released->IsCurrentThread())
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&releaseEndpoint, released);
    return hx::NoError;
}

void LocalConnectionLayer::Detach() {
    if (hx::smart_ptr::Ptr<LocalConnection> ep = endpoint()) ep->Detach(this);
}

hx::ErrorID LocalConnectionLayer::Connect(const CONNECTION_SETTINGS& settings) {
    const hx::ErrorID init = LayerInit(settings);
    if (init != hx::NoError) return init;
    const std::string& target = settings.network_settings.target_address;
    // A connect to "game" from process 1234 gets the local name "game%1234". GetHostName and
    // GetChannelId split it at the '%' again. The suffix can push a fitting target over the length
    // limit, so both names are checked.
    const std::string local = target + "%" + std::to_string(static_cast<long long>(hx::threading::GetCurrentProcessID()));
    if (!usableName(target) || !usableName(local)) return hx::sl_WrongNetworkSettings;
    {
        hx::threading::Lock names(mNamesLock);
        mPeerName = target;
        mLocalName = local;
    }
    // Must come before the request: OnConnect can run on the channel thread right away and shuts
    // the layer down in any state but CONNECTING.
    SetLevelState(CONNECTING);
    mCloseReason = hx::NoError;
    return endpoint()->Connect(this);
}

hx::ErrorID LocalConnectionLayer::Listen(const CONNECTION_SETTINGS& settings, int backlog) {
    // Stored before the request is posted, since OnListen reads it to choose the next state.
    mListenBacklog = backlog;
    const hx::ErrorID init = LayerInit(settings);
    if (init != hx::NoError) return init;
    const std::string& target = settings.network_settings.target_address;
    if (!usableName(target)) return hx::sl_WrongNetworkSettings;
    {
        hx::threading::Lock names(mNamesLock);
        mLocalName = target;
    }
    SetLevelState(LISTENING);
    const hx::ErrorID result = endpoint()->Listen(this);
    if (result == hx::NoError) {
        mCloseReason = hx::NoError;
    } else {
        // Exchanges the two states, so that mState gets back what mPreviousState held. The refusal
        // is told by the return value, with no callback from here.
        const State was = mPreviousState;
        mPreviousState = mState.load();
        mState = was;
    }
    return result;
}

hx::ErrorID LocalConnectionLayer::Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) {
    std::string peer;
    {
        hx::threading::Lock list(mAcceptingSocketListLock);
        auto it = mAcceptingSocketList.find(handle.Value());
        if (it == mAcceptingSocketList.end()) return hx::sl_WrongState;
        peer = it->second;
        // A handle works once: the second Accept with it finds no entry and gets sl_WrongState. It
        // is spent here even if LayerInit then fails.
        mAcceptingSocketList.erase(it);
    }
    const hx::ErrorID init = LayerInit(settings);
    if (init != hx::NoError) return init;
    {
        hx::threading::Lock names(mNamesLock);
        mLocalName = settings.network_settings.target_address;
        mPeerName = peer;
    }
    SetLevelState(CONNECTING);
    mCloseReason = hx::NoError;
    return endpoint()->Accept(this);
}

hx::ErrorID LocalConnectionLayer::Close(hx::ErrorID reason) {
    StackGuard state(mStateLockPtr);
    // A repeated close succeeds without effect, so the reason given first is the one reported.
    if (mState == CLOSED || mState == CLOSING) return hx::NoError;
    mCloseReason = reason;
    SetLevelState(CLOSING);
    // With an endpoint bound, the upper layer hears of the end later, when ShutDown reports
    // mCloseReason.
    if (hx::smart_ptr::Ptr<LocalConnection> ep = endpoint()) {
        ep->Close(this, reason);
    }
    return hx::NoError;
}

hx::ErrorID LocalConnectionLayer::Write(SerialScatterGatherPtr& packet) {
    if (mState != CONNECTED || !packet) return hx::sl_ConnectionClosed;
    hx::smart_ptr::Ptr<LocalConnection> ep = endpoint();
    if (!ep) return hx::sl_ConnectionClosed;
    // The receiver takes no packet beyond this size: do not start one.
    if (static_cast<std::uint64_t>(packet->size()) + packet->mMessagePart.size() > LocalConnection::kMaxPacketBytes)
        return hx::sl_InsufficientRessources;
    const std::pair<std::string, std::string> name = GetChannelName();
    // The peer's name is passed first and our own second, the reverse of the pair's order.
    ep->SendMessage(name.second, name.first, packet->mMessagePart, *packet, false);
    // Runs on the caller's thread before Write returns, so the upper layer must expect the
    // callback inside its own call. It means queued, not received.
    mUpper.mWriteFinished(hx::NoError, packet);
    return hx::NoError;
}

std::uint32_t LocalConnectionLayer::GetScheduledBytes() const {
    hx::smart_ptr::Ptr<LocalConnection> ep = endpoint();
    return ep ? ep->GetPendingBytes(0) : 0;
}

void LocalConnectionLayer::OnListen(hx::ErrorID error) {
    StackLocks3 locks(mControlLockPtr, mWriteLockPtr, mStateLockPtr);
    // ShutDown takes the same three locks again, which relies on them being re-entrant.
    if (mState != LISTENING) return ShutDown();
    mPreviousState = LISTENING;
    // An error closes the layer. With backlog 1 it waits in CONNECTING, and its one peer arrives
    // through OnConnect; with backlog 5 it goes to ACCEPTING, and peers arrive through OnAccept.
    mState = error != hx::NoError ? CLOSED : mListenBacklog == 1 ? CONNECTING : ACCEPTING;
    mUpper.mListening(error, "--SessionId \"" + GetChannelName().first + "\"");
}

void LocalConnectionLayer::OnConnect(hx::ErrorID error, const std::string& peerName, long long) {
    StackLocks3 locks(mControlLockPtr, mWriteLockPtr, mStateLockPtr);
    if (mState != CONNECTING) return ShutDown();
    mPreviousState = CONNECTING;
    if (error == hx::NoError) {
        {
            hx::threading::Lock names(mNamesLock);
            // A listener with backlog 1 learns its peer here. The name is stored before CONNECTED
            // is set, so a Write that sees that state finds its receiver.
            mPeerName = peerName;
        }
        mState = CONNECTED;
    } else {
        mState = CLOSED;
    }
    mUpper.mConnected(error);
}

void LocalConnectionLayer::OnAccept(hx::ErrorID error, const std::string& peerName, long long) {
    StackLocks3 locks(mControlLockPtr, mWriteLockPtr, mStateLockPtr);
    const AcceptHandle handle;
    if (mState != ACCEPTING) return ShutDown();
    if (error == hx::NoError) {
        hx::threading::Lock list(mAcceptingSocketListLock);
        // Filed before mAccepted runs, because the upper layer may call Accept with the handle
        // from within it. The list lock is free again by then, and the state stays ACCEPTING for
        // further peers.
        mAcceptingSocketList.insert(std::make_pair(handle.Value(), peerName));
    } else {
        mPreviousState = ACCEPTING;
        mState = CLOSED;
    }
    mUpper.mAccepted(error, handle);
}

void LocalConnectionLayer::OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet) {
    StackGuard read(mControlLockPtr);
    mUpper.mReadFinished(error, packet);
}

void LocalConnectionLayer::ShutDown() {
    StackLocks3 locks(mControlLockPtr, mWriteLockPtr, mStateLockPtr);
    // Ended already: the end was reported once.
    if (mPreviousState == CLOSING || mState == CLOSED) return;
    {
        hx::threading::Lock names(mNamesLock);
        mLocalName.clear();
        mPeerName.clear();
    }
    // A close leaves the interrupted activity in mPreviousState. A connect closed before its
    // answer went CONNECTING, CLOSING, so it ends through mConnected with the close reason, while
    // an established channel ends through mClosed.
    const State before = mState == CLOSING ? mPreviousState.load() : mState.load();
    SetLevelState(CLOSED);
    switch (before) {
    case LISTENING:
        mUpper.mListening(mCloseReason, std::string());
        break;
    case ACCEPTING:
        // The invalid handle tells the upper layer that no child can be made from this report.
        mUpper.mAccepted(mCloseReason, AcceptHandle::m_invalidHandle);
        break;
    case CONNECTING:
        mUpper.mConnected(mCloseReason);
        break;
    default:
        mUpper.mClosed(mCloseReason);
        break;
    }
}

std::pair<std::string, std::string> LocalConnectionLayer::GetChannelName() const {
    hx::threading::Lock names(mNamesLock);
    // Both names are copied under one lock, so the pair belongs together even while another thread
    // renames the channel.
    return std::make_pair(mLocalName, mPeerName);
}

std::string LocalConnectionLayer::GetPeerName() const {
    hx::threading::Lock names(mNamesLock);
    return mPeerName;
}

void LocalConnectionLayer::Enumerate(ClassVersionList& own, ClassVersionList&) {
    own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "LocalConnectionLayer", "$Revision: 1.4 $", "$Revision: 1.3 "));
    mName = "LocalConnectionLayer";
}

std::ostream& LocalConnectionLayer::Describe(std::ostream& os) const {
    // Saved first, because the stream output below may itself change errno.
    const int error = errno;
    return os << "\n IsClosed() == " << (mState == CLOSED) << "\n IsListening() == " << (mState == LISTENING)
              << "\n IsConnecting() == " << (mState == CONNECTING) << "\n IsConnected() == " << (mState == CONNECTED)
              << "\n hx::Min time out: " << mMinTimeOut << ", last error: " << error;
}

}  // namespace sl
