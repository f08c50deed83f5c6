#pragma once
// al::PeerConnection: the service providers' view of one transport
// connection. It shares ownership of the stack's control connector; the
// providers attach their serial domains to the connector's top sink and
// source by the rules below, and Disconnect closes the connection once.
//
// Attaching a domain for a direction (ServiceNodeInterface::ServiceDirection)
// on its service id (class id & 0x3FFF):
//   SEND (2)               the domain sends into the top sink (it sends its
//                          snapshot at once)
//   RECEIVE (1)            the top source delivers the service id's packets
//                          to the domain, on a given thread when one is given
//   SEND_AND_RECEIVE (3)   the sending side first, then the receiving side
//   any other value        nothing
// Detaching mirrors attaching with the same sink objects.

#include "stack/ControlConnector.h"
#include "ErrorID.h"
#include "ServiceNodeInterface.h"
#include "threading/ThreadInfo.h"
#include "smart_ptr.h"

namespace sl {
class SerialDomain;
}

namespace al {

class PeerConnection : public hx::smart_ptr::Obj {
public:
    typedef hx::smart_ptr::Ptr<hx::threading::ThreadInfo> ThreadInfoPtr;

    // Keeps a counted reference to connector; connects nothing.
    explicit PeerConnection(hx::smart_ptr::Ptr<sl::ControlConnector>& connector) : mControlConnector(connector) {}
    // Releases the reference; an open connection stays open.
    ~PeerConnection() override {}
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // Closes the connection with sl_UserCancelsConnection and returns what
    // Close returns; sl_ConnectionClosed, closing nothing, when it is closed
    // or closing already.
    hx::ErrorID Disconnect();

    // Attaches or detaches domain for direction by the rules above; thread
    // (receiving side only) is where the packets are handed over.
    void Attach(sl::SerialDomain& domain, ServiceNodeInterface::ServiceDirection direction,
                const ThreadInfoPtr& thread = ThreadInfoPtr());
    void Detach(sl::SerialDomain& domain, ServiceNodeInterface::ServiceDirection direction);

    hx::smart_ptr::Ptr<sl::ControlConnector> mControlConnector;
};

}  // namespace al
