/*
 * Adds the layer's version entry to the own list, leaving the peer list untouched, and prints
 * mState as four tests, all of which fail in another state such as LISTENING.
 */
#include "LocalConnectionLayer.h"

#include <ostream>

#include "ClassVersion.h"

namespace sl {

void LocalConnectionLayer::Enumerate(ClassVersionList& own, ClassVersionList&) {
    own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "LocalConnectionLayer", "$Revision: 1.4 $", "$Revision: 1.3 "));
    mName = "LocalConnectionLayer";
}

std::ostream& LocalConnectionLayer::Describe(std::ostream& os) const {
    return os << "\n IsClosed() == " << (mState == CLOSED) << "\n IsConnecting() == " << (mState == CONNECTING)
              << "\n IsConnected() == " << (mState == CONNECTED) << "\n IsClosing() == " << (mState == CLOSING);
}

}  // namespace sl
