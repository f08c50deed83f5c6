#pragma once
// sl::TcpIpDirectLayer_w_Select: the plain TCP bottom transport of the direct
// chains. Its socket is non-blocking; the process-wide socket multiplexer
// polls every connected socket on the timer thread (receive at queue
// position 0, order 100; send at position 2, order 1000; every 20000 us in
// ticks), so reads complete and writes drain there. The blocking part of a
// connect runs on the worker pool.
//
// Each Connect makes a fresh channel object that the timer and the pool
// hold while they work on it; Detach (also run by the destructor) cuts the
// channel off from the layer synchronously: no report reaches the layer
// chain after Detach has returned.

#include <cstdint>
#include <iosfwd>
#include <mutex>

#include "ConnectionSettings.h"
#include "TransportStackPolicy.h"
#include "smart_ptr.h"

namespace sl {

class ClassVersionList;

namespace detail {
class TcpSocketChannel;
class TcpListenChannel;
}

class TcpIpDirectLayer_w_Select : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    // The port used when the settings name none.
    static constexpr std::uint32_t g_defaultPort = 1911;

    TcpIpDirectLayer_w_Select();
    ~TcpIpDirectLayer_w_Select();
    TcpIpDirectLayer_w_Select(const TcpIpDirectLayer_w_Select&) = delete;
    TcpIpDirectLayer_w_Select& operator=(const TcpIpDirectLayer_w_Select&) = delete;

    // Keeps all eight pairs (and calls neither property pair itself).
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS);

    // Takes the target address and port of the settings' route (the default
    // port when 0; "localhost" is 127.0.0.1), moves to CONNECTING and runs
    // the connect on the worker pool. The outcome: the connected callback
    // (sl_ConnectionRefused for a refusal, sl_ConnectionClosed for any other
    // failure), or, after a Close meanwhile, the closed callback.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings);
    // Binds the settings' address and port (any address when empty, an
    // ephemeral port when 0), moves to LISTENING and runs the listening
    // worker on the pool: it reports listening with "address:port", then
    // each accepted socket under a new AcceptHandle, holding the stack's
    // control, write and state locks around the accepted callback.
    // sl_PortNameIsBusy when the port is taken.
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog);
    // Takes over the socket a listener accepted under handle (any listener
    // of the process) and reports connected from the worker pool;
    // sl_ConnectionClosed for a handle that names no waiting socket.
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle);
    // Neither CLOSED nor CLOSING: keeps reason, shuts the socket down, moves
    // to CLOSING and returns NoError; the closed callback with reason
    // follows from the poll (or the connect worker). Otherwise sl_WrongState.
    hx::ErrorID Close(hx::ErrorID reason);
    // Queues the packet's data part for sending (sl_ConnectionClosed when
    // not connected); the write-finished callback reports it once sent.
    hx::ErrorID Write(SerialScatterGatherPtr& packet);
    // The read rule of the layer contract; sl_ConnectionClosed when not
    // connected.
    hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* done);
    // Bytes queued for sending and not yet written to the socket.
    std::uint32_t GetScheduledBytes() const;
    // Received bytes not yet handed out by a Read.
    std::uint32_t getReadyReadBytes() const;
    // Appends the transport's class version and names the level.
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);
    // The state lines of the level, the socket and the minimum time-out.
    std::ostream& Describe(std::ostream& os) const;
    // Stops every report to the chain and waits for reports under way.
    void Detach();

    // With polling off, new connections are not given to the timer's
    // multiplexer; the owner moves their bytes with Pump (benchmarks).
    void SetTimerPolling(bool on) { mTimerPolling = on; }
    // Moves what the socket has ready in both directions, on this thread;
    // or only the queued writes, or only the received bytes.
    void Pump();
    void PumpSend();
    void PumpReceive();
    // The pairs this transport reports to.
    LayerCallBacks GetUpperCallBacks() const;

private:
    hx::smart_ptr::Ptr<detail::TcpSocketChannel> mChannel;
    hx::smart_ptr::Ptr<detail::TcpListenChannel> mListener;
    // Rewired by the layers above from the reporting threads.
    LayerCallBacks mUpper;
    mutable std::mutex mUpperMutex;
    bool mTimerPolling;
};

}  // namespace sl
