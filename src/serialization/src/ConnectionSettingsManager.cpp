// The connection-settings cache.

#include "ConnectionSettingsManager.h"

namespace sl {

ConnectionSettingsManager::ConnectionSettingsManager() {}

ConnectionSettingsManager::~ConnectionSettingsManager() {}

}  // namespace sl
