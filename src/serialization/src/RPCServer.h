#pragma once
// The endpoint of the XML remote-call model of one node. Held through
// hx::smart_ptr::Ptr; the serialization context names the server a thread
// works for.

#include <cstdint>
#include <string>
#include <vector>

#include "ObjectNameGenerator.h"
#include "delegate/Signal.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

class AdressLabel;
class IExternizable;
class XmlMessage;

class RPC_Server : public hx::smart_ptr::Obj {
public:
    // The one-channel events of sink connectors being added and removed.
    typedef hx::delegate::signal1<std::int32_t> SinkConnectorEvent;

    // A process-unique object name for prefix (see ObjectNameGenerator);
    // works whether or not any server exists. Objects built without a path
    // are named with prefix "s".
    static std::string GetNewObjName(const char* prefix);

    // The period of the server's timer, in milliseconds.
    static constexpr int PING_PERIOD_MS = 2500;
    // The longest a dispatched call may take before it is logged, in µs.
    static constexpr int MAX_TIME_WITHIN_RPC_QS = 10000;

    ~RPC_Server() override {}

    // ---- objects (RPCServerObjects.cpp) ----

    // Enters object in the repository under its path and makes this server
    // the object's server; false when the path is taken.
    bool AssignObject(IExternizable* object);
    // Removes object's entry (only when the entry holds that object).
    bool RemoveObject(IExternizable* object);
    // Moves object's entry from oldPath to newPath.
    bool RenameObject(const std::string& oldPath, const std::string& newPath, IExternizable* object);
    // Asks name resolution for the channel of object's counterpart; negative
    // when none is known.
    std::int32_t Subscribe(IExternizable* object);
    // Sends message to the destinations of label; false when refused.
    bool TrySendMessage(const AdressLabel& label, XmlMessage& message);

    // The recursive lock guarding the repository and the connector list.
    hx::threading::Lockable& GetDomainLock() const { return mDomainLock; }
    // Channels of the sink connectors connected now; read under the domain lock.
    std::vector<std::int32_t> GetSinkConnectorChannels() const;
    SinkConnectorEvent& GetAddedSinkConnectorEvent() { return mAddedSinkConnectorEvent; }
    SinkConnectorEvent& GetRemovedSinkConnectorEvent() { return mRemovedSinkConnectorEvent; }

protected:
    RPC_Server() {}

private:
    mutable hx::threading::Lockable mDomainLock;
    SinkConnectorEvent mAddedSinkConnectorEvent;
    SinkConnectorEvent mRemovedSinkConnectorEvent;

    // The name generator shared by all servers.
    static ObjectNameGenerator mNameGenerator;
};

}  // namespace sl
