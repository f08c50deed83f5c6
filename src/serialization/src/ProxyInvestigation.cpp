// Route detection: the proxy investigation.

#include "DetectInternetSettings.h"

namespace sl {

hx::ErrorID DetectInternetSettings::investigateProxy(std::string, std::int32_t, std::string, std::string,
                                                     std::string, NETWORK_SETTINGS&,
                                                     CONNECTION_SETTINGS::DETECTION_TYPE, bool) {
    // No proxy is contacted: the arguments are ignored, and the caller's NETWORK_SETTINGS stay as
    // they were.
    return hx::sl_UnknownNetworkProperties;
}

}  // namespace sl
