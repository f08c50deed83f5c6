#pragma once
// sl::ControlConnector: the control face of one transport connection. The
// rest of the system connects, listens, closes and waits through it, reads
// statistics and versions, and learns of connection events through five
// signals. Connect, Listen and Close return at once with whether the request
// was taken; the outcome arrives through the signals. The connect and close
// signals (and the accept signal for a new child) are emitted with a
// CountableEvent that counts their deliveries still queued on other threads.
//
// A connector is owned through hx::smart_ptr::Ptr and ends with its last
// reference.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>
#include <utility>

#include "ClassVersion.h"
#include "connection_settings/ConnectionSettings.h"
#include "ErrorID.h"
#include "stack/TransportProperties.h"
#include "stack/TransportStackPolicy.h"
#include "delegate/Signal.h"
#include "smart_ptr.h"

namespace sl {

class SinkConnector;
class SourceConnector;

// Outgoing and incoming bandwidth values of a connection (bytes per second).
struct BandwidthRecord {
    std::int32_t mOutBandwidth = 0;
    std::int32_t mInBandwidth = 0;
    std::int32_t mOutBandwidth2 = 0;
    std::int32_t mInBandwidth2 = 0;
};

// Packets and bytes, as 32-bit values.
typedef std::pair<std::uint32_t, std::uint32_t> PacketCount;

class ControlConnector : public hx::smart_ptr::Obj {
public:
    typedef hx::delegate::signal2<hx::ErrorID, ControlConnector*, void, true> StateSignal;
    typedef hx::delegate::signal2<std::string, ControlConnector*, void, true> PropertiesSignal;
    typedef hx::delegate::signal3<hx::ErrorID, ControlConnector*, hx::smart_ptr::Ptr<ControlConnector>, void, true>
        AcceptSignal;

    ControlConnector() : mLastError(hx::NoError) {}
    // Releases the signals; connected slots are not called.
    ~ControlConnector() override {}
    ControlConnector(const ControlConnector&) = delete;
    ControlConnector& operator=(const ControlConnector&) = delete;

    // The class versions of the layers above the connection.
    virtual void SetUpperVersions(const ClassVersionList& versions) = 0;
    // Starts listening; the outcome comes through mListenSignal.
    virtual hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog) = 0;
    // Starts connecting; the outcome comes through mConnectSignal.
    virtual hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) = 0;
    // Starts closing with reason; the end comes through mCloseSignal.
    virtual hx::ErrorID Close(hx::ErrorID reason) = 0;
    // Closes the connection and gives up the owner's claim on it.
    virtual void DeleteThis() = 0;
    // Waits up to ms (0xFFFFFFFF: no limit) until the connection is in state
    // and the last connect or close signal has been delivered everywhere;
    // alertable lets the thread run its queued callbacks meanwhile.
    virtual bool Wait(State state, unsigned int ms, bool alertable) const = 0;
    virtual bool Wait(const std::list<State>& states, unsigned int ms, bool alertable) const = 0;
    virtual void SetProperties(std::string& properties) = 0;
    virtual void GetProperties(std::string& properties) = 0;
    virtual BandwidthRecord GetBandwidth() const = 0;
    virtual std::int32_t GetLatency() const = 0;
    virtual void GetListenAddress(std::string& address) = 0;
    virtual void SetMinTimeOut(long ms) = 0;
    virtual void SetMaxTimeOut(long ms) = 0;
    virtual ClassVersion GetPeerVersion(const std::string& className) const = 0;
    virtual PacketCount GetScheduledPackets(PriorityLevel level) const = 0;
    virtual PacketCount GetSentPackets(PriorityLevel level) const = 0;
    virtual PacketCount GetReceivedPackets() const = 0;
    virtual long GetMinTimeOut() const = 0;
    virtual long GetMaxTimeOut() const = 0;
    virtual bool IsClosed() const = 0;
    virtual bool IsListening() const = 0;
    virtual bool IsAccepting() const = 0;
    virtual bool IsConnecting() const = 0;
    virtual bool IsConnected() const = 0;
    virtual bool IsClosing() const = 0;
    // A description of the connection's layers.
    virtual std::ostream& operator<<(std::ostream& os) const = 0;
    virtual SourceConnector* GetTopSourceConnector() = 0;
    virtual SinkConnector* GetTopSinkConnector() = 0;
    // Faces below the layers: null for every stack.
    virtual SourceConnector* GetBottomSourceConnector() { return nullptr; }
    virtual SinkConnector* GetBottomSinkConnector() { return nullptr; }

    hx::ErrorID GetLastError() const { return mLastError; }

    // The error of the last failed operation or failing completion; written
    // by the reports on the transports' threads.
    std::atomic<hx::ErrorID> mLastError;
    StateSignal mConnectSignal;
    StateSignal mCloseSignal;
    StateSignal mListenSignal;
    PropertiesSignal mPropertiesSignal;
    AcceptSignal mAcceptSignal;
};

}  // namespace sl
