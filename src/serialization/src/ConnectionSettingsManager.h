#pragma once
// The process-wide cache of detected connection settings, a singleton made
// on first use and destroyed by the serialization release.

#include "ISingleton.h"

namespace sl {

class ConnectionSettingsManager : public hx::ISingleton<ConnectionSettingsManager> {
public:
    ConnectionSettingsManager();
    ~ConnectionSettingsManager() override;
    ConnectionSettingsManager(const ConnectionSettingsManager&) = delete;
    ConnectionSettingsManager& operator=(const ConnectionSettingsManager&) = delete;
};

}  // namespace sl
