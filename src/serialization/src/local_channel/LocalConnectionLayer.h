#pragma once
// sl::LocalConnectionLayer: the same-machine bottom transport, the whole
// chain of the local-connection stack. It opens no socket: it binds its
// stack to the endpoint (sl::LocalConnection) of the settings' channel
// access type, names the channel, posts listen, connect, accept and close
// requests to the endpoint as tasks and queues outgoing packets there. The
// endpoint's channel thread makes every report but write finished.
//
// Differences from the other bottom transports: there is no Read, every
// packet the peer wrote arrives whole (both parts) through read finished;
// Write sends both parts and reports write finished at once, when queued; a
// listen with backlog 1 becomes the one connection itself, any other backlog
// hands connections to child stacks.
//
// Names: a connect to N is the channel (N%<pid>, N); a listen under N is
// (N, ""); an accepted child is (N, the connector's name).

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

#include "connection_settings/ConnectionSettings.h"
#include "stack/TransportStackPolicy.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

class ClassVersionList;
class LocalConnection;

class LocalConnectionLayer : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    LocalConnectionLayer();
    // Detaches, then gives the endpoint back.
    ~LocalConnectionLayer();
    LocalConnectionLayer(const LocalConnectionLayer&) = delete;
    LocalConnectionLayer& operator=(const LocalConnectionLayer&) = delete;

    // ---- called by the stack ----

    // Keeps all eight pairs (and calls neither property pair).
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) { mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS); }
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings);
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog);
    // sl_WrongState for a handle this layer's announcements did not make.
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle);
    hx::ErrorID Close(hx::ErrorID reason);
    // sl_ConnectionClosed unless connected; else queues both parts and
    // reports written at once.
    hx::ErrorID Write(SerialScatterGatherPtr& packet);
    // Every packet arrives unasked: nothing to read.
    hx::ErrorID Read(unsigned long, SerialScatterGather&, bool*) { return hx::sl_WrongState; }
    // Bytes queued in the endpoint for all its channels.
    std::uint32_t GetScheduledBytes() const;
    std::uint32_t getReadyReadBytes() const { return 0; }
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);
    std::ostream& Describe(std::ostream& os) const;
    // Withdraws the layer from its endpoint: no report follows.
    void Detach();
    // The pairs this transport reports to.
    LayerCallBacks GetUpperCallBacks() const { return mUpper; }

    // ---- called by the endpoint, on its channel thread ----

    void OnListen(hx::ErrorID error);
    void OnConnect(hx::ErrorID error, const std::string& peerName, long long channelId);
    void OnAccept(hx::ErrorID error, const std::string& peerName, long long channelId);
    void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet);
    // Reports the end of whatever the layer was doing, once.
    void ShutDown();
    // (local name, peer name).
    std::pair<std::string, std::string> GetChannelName() const;
    std::string GetPeerName() const;

    // The names of announced channels waiting for a child's Accept.
    static std::map<std::uint32_t, std::string> mAcceptingSocketList;
    static hx::threading::Lockable mAcceptingSocketListLock;
    // Orders LayerInit and LayerExit of all layers.
    static hx::threading::Lockable gLocalPlayerConnectionLock;

private:
    hx::ErrorID LayerInit(const CONNECTION_SETTINGS& settings);
    hx::ErrorID LayerExit();
    hx::smart_ptr::Ptr<LocalConnection> endpoint() const;

    LayerCallBacks mUpper;
    hx::ErrorID mCloseReason = hx::NoError;
    // Guarded by mNamesLock: read by the channel thread and the stack's threads.
    std::string mLocalName;
    std::string mPeerName;
    mutable hx::threading::Lockable mNamesLock;
    int mListenBacklog = 0;
    bool mInitialised = false;
    hx::smart_ptr::Ptr<LocalConnection> mEndpoint;
};

}  // namespace sl
