// The exchangeable bottom transport's face.

#include "NetworkLayerInterface.h"

namespace sl {

NetworkLayerInterface::~NetworkLayerInterface() {}

}  // namespace sl
