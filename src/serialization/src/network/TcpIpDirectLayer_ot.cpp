// The plain TCP transport behind the exchangeable-transport face.

#include "network/TcpIpDirectLayer_ot.h"

namespace sl {

std::atomic<std::uint32_t> TcpIpDirectLayer_ot::g_defaultPort{1911};

TcpIpDirectLayer_ot::TcpIpDirectLayer_ot() : detail::TcpTransport(FLAVOR_OT, nullptr) {}

TcpIpDirectLayer_ot::~TcpIpDirectLayer_ot() {}

int TcpIpDirectLayer_ot::LayerInit() {
    detail::TcpTransport::LayerInit();
    return 0;
}

std::ostream& operator<<(std::ostream& os, const TcpIpDirectLayer_ot& layer) { return layer.Dump(os); }

}  // namespace sl
