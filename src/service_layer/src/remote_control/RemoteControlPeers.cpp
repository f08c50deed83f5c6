#include "remote_control/RemoteControlPeers.h"

#include "remote_control/RemoteControlPeerClient.h"
#include "remote_control/RemoteOverlayPeerClient.h"
#include "remote_control/ShowOwnMouseClient.h"
#include "remote_control/ShowOwnMouseSwf.h"

namespace service_layer {

bool RegisterRemoteControlClasses() {
    // The server and client roles of a class (and the pointer's recorder)
    // share one name; the first registration of a name keeps its factory
    // (all make nothing).
    static const bool registered =
        ShowOwnMouseRMI<ShowOwnMouseServer>::Register("class ShowOwnMouseRMI", "$Revision: 1.9 $",
                                                      "Revision: 1.0 $") &&
        ShowOwnMouseRMI<ShowOwnMouseClient>::Register("class ShowOwnMouseRMI", "$Revision: 1.9 $",
                                                      "Revision: 1.0 $") &&
        ShowOwnMouseRMI<ShowOwnMouseSwf>::Register("class ShowOwnMouseRMI", "$Revision: 1.9 $", "Revision: 1.0 $") &&
        RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::Register("class RemoteOverlayPeerRMI", "$Revision: 1.7 $",
                                                                "Revision: 1.0 $") &&
        RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::Register("class RemoteOverlayPeerRMI", "$Revision: 1.7 $",
                                                                "Revision: 1.0 $") &&
        RemoteControlPeerRMI<RemoteControlPeerServer>::Register("class RemoteControlPeerRMI", "$Revision: 1.8 $",
                                                                "Revision: 1.0 $") &&
        RemoteControlPeerRMI<RemoteControlPeerClient>::Register("class RemoteControlPeerRMI", "$Revision: 1.8 $",
                                                                "Revision: 1.0 $");
    return registered;
}

namespace {

// At program start, before the program's entry runs.
const bool g_registeredAtStart = RegisterRemoteControlClasses();

}  // namespace

}  // namespace service_layer
