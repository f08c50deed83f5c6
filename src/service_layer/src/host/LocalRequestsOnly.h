#pragma once
// The consent rule of the application-sharing host: its requests start,
// stop and shape what is captured, and no local step lets the user agree to
// a peer doing that. Requests dispatched from a peer's channel are
// therefore refused; the same requests made locally run.

#include <cstdint>

namespace sl {
class IExternizable;
class MethodInfo;
}  // namespace sl

namespace service {
namespace applicationsharing {

// False, after an error line naming the method, object and channel, when
// method is a request; true for every other method.
bool AcceptsOnlyLocalRequests(const sl::IExternizable& object, const sl::MethodInfo& method, std::int32_t channel);

}  // namespace applicationsharing
}  // namespace service
