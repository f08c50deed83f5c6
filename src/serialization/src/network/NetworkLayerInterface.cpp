// The exchangeable bottom transport's face.

#include "network/NetworkLayerInterface.h"

#include <ostream>

namespace sl {

NetworkLayerInterface::~NetworkLayerInterface() {}

// At most one line shows true: with default stream flags CONNECTED prints 0, 0, 0, 1, 0 from top
// to bottom. No newline ends the text.
std::ostream& DescribeStateLines(std::ostream& os, State s) {
    return os << "\n IsClosed() == " << (s == CLOSED) << "\n IsListening() == " << (s == LISTENING)
              << "\n IsConnecting() == " << (s == CONNECTING) << "\n IsConnected() == " << (s == CONNECTED)
              << "\n IsClosing() == " << (s == CLOSING);
}

}  // namespace sl
