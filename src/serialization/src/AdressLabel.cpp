// The plain constructors of the address label.

#include "AdressLabel.h"

namespace sl {

// Location, name and method start empty; kNoChannel as origin means the label answers no channel.
AdressLabel::AdressLabel(std::int32_t destination)
    : mDestination(destination),
      mOrigin(kNoChannel),
      mSubscribers(nullptr),
      mIsStatic(false),
      mAttributes(kDefaultAttributes) {}

// mLocation stays empty: the type name alone identifies the target, and mIsStatic marks it as a
// type.
AdressLabel::AdressLabel(const std::string& typeName, const std::string& method, std::int32_t destination)
    : mName(typeName),
      mMethod(method),
      mDestination(destination),
      mOrigin(kNoChannel),
      mSubscribers(nullptr),
      mIsStatic(true),
      mAttributes(kDefaultAttributes) {}

}  // namespace sl
