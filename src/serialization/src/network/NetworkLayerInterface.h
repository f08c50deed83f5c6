#pragma once
// sl::NetworkLayerInterface: the face of an exchangeable bottom transport,
// the kind the network layer creates per connection (plain TCP, relay
// tunnel, HTTP tunnel) and the kind the socket multiplexer polls. Its first
// nine operations are those of the static bottom-layer contract
// (TransportStackPolicy.h) with the connected, listening, closed and
// accepted pairs but no property pairs; the rest serve the multiplexer,
// which calls them on the timer thread.
//
// A transport is a counted object: the pool jobs that work for it and the
// multiplexer's registration hold it until they are done with it, so an
// owner may let it go right after Close. Detach cuts it off from the layers
// above before they go.

#include <cstdint>
#include <iosfwd>

#include "ErrorID.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportStackPolicy.h"
#include "smart_ptr.h"

namespace sl {

class CONNECTION_SETTINGS;

class NetworkLayerInterface : public TransportStackPolicy<TransportStackPolicyTerminator, false, false>,
                              public hx::smart_ptr::Obj {
public:
    NetworkLayerInterface() {}
    ~NetworkLayerInterface() override;
    NetworkLayerInterface(const NetworkLayerInterface&) = delete;
    NetworkLayerInterface& operator=(const NetworkLayerInterface&) = delete;

    // Ends whatever the transport does; exactly one final report follows,
    // unless it was CLOSED or CLOSING already (then sl_WrongState, silently).
    virtual hx::ErrorID Close(hx::ErrorID reason) = 0;
    virtual hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) = 0;
    virtual hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog) = 0;
    virtual hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) = 0;
    // Pairs 1 to 6 of the contract: write finished, read finished, connected,
    // listening, closed, accepted.
    virtual void ConnectCallBacks(WriteFinishedFn writeFn, void* writeCtx, ReadFinishedFn readFn, void* readCtx,
                                  ConnectedFn connectFn, void* connectCtx, ListeningFn listenFn, void* listenCtx,
                                  ClosedFn closeFn, void* closeCtx, AcceptedFn acceptFn, void* acceptCtx) = 0;
    virtual hx::ErrorID Write(SerialScatterGatherPtr& packet) = 0;
    virtual hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* doneNow) = 0;
    virtual std::uint32_t GetScheduledBytes() const = 0;
    virtual std::uint32_t getReadyReadBytes() const = 0;

    // The descriptor the transport opened or listens on, and the one its
    // data flows through; -1 when none.
    virtual int GetHostSocket() const { return -1; }
    virtual int GetPeerSocket() const { return -1; }
    virtual void SetPeerSocket(int) {}
    // Whether a Read waits for bytes, and whether written bytes wait to go.
    virtual bool HasPendingRead() const = 0;
    virtual bool HasPendingWrite() const = 0;
    // The multiplexer's calls: the socket is writable, or readable (then the
    // bytes received); the transport entered, or left, the polled set.
    virtual void OnSend() {}
    virtual int OnReceive() { return 0; }
    virtual void OnStackAdded(hx::ErrorID) {}
    virtual void OnStackRemoved(hx::ErrorID) {}

    // Stops every report to the layers above and waits for reports under
    // way on other threads; the owner calls it before it goes. Called by a
    // thread that holds the stack's three locks, it waits for none: the
    // threads still inside then wait for those locks and report nothing.
    virtual void Detach() {}
    // After Detach: a thread of the transport may still take the stack's
    // locks (it waits for them inside the transport's report gate).
    virtual bool ReportsUnderWay() const { return false; }
};

// The five state lines of a tunnel's output: "\n IsClosed() == " and 1 or 0,
// then the same for IsListening, IsConnecting, IsConnected and IsClosing.
std::ostream& DescribeStateLines(std::ostream& os, State state);

}  // namespace sl
