#include "reflection/Message.h"

namespace sl {

Message::Message() : mState(0), mLoadCounter(0), mAdressLabel(nullptr) {}

// Releases the transport properties, then the type repository.
Message::~Message() {
    mTransportProperties.reset();
    mTypeRepository.reset();
}

}  // namespace sl
