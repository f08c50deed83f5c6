#pragma once
// al::ServiceNodeInterface: the root of every service provider. A node
// carries the handle it was given, two sets that nothing fills, an event
// distributor and the provider lock, which derived providers take around
// their own pause handling (the base operations never take it).
//
// al::EventDistributor: one per node, created empty and destroyed with it;
// its signals carry no arguments, and no provider fills its table or emits
// them.

#include <map>
#include <set>
#include <vector>

#include "delegate/Signal.h"
#include "threading/Lockable.h"
#include "handles/Handle.h"

namespace al {

class PeerConnection;

class EventDistributor {
public:
    EventDistributor() {}
    EventDistributor(const EventDistributor&) = delete;
    EventDistributor& operator=(const EventDistributor&) = delete;

    hx::delegate::signal0<> mFirstEvent;
    hx::delegate::signal0<> mSecondEvent;
    hx::threading::Lockable mLock;
    // Event number to the peer connections interested in it.
    std::map<unsigned int, std::vector<PeerConnection*>> mConnections;
};

class ServiceNodeInterface {
public:
    // Which side of a peer connection an attachment concerns.
    enum ServiceDirection {
        RECEIVE = 1,          // the connection delivers the peer's packets to the service
        SEND = 2,             // the service writes its packets into the connection
        SEND_AND_RECEIVE = 3  // both
    };

    ServiceNodeInterface() : mNodeHandle() {}
    virtual ~ServiceNodeInterface() {}
    ServiceNodeInterface(const ServiceNodeInterface&) = delete;
    ServiceNodeInterface& operator=(const ServiceNodeInterface&) = delete;

    // (-1, -1) until the concrete provider stores the handle it was given.
    zelto::Handle mNodeHandle;
    std::set<unsigned int> mFirstSet;
    std::set<unsigned int> mSecondSet;
    EventDistributor mEventDistributor;
    hx::threading::Lockable mProviderLock;
};

}  // namespace al
