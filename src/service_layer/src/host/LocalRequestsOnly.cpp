/*
 * Judges a call by its method's attributes alone: the channel is only logged, never tested, so a
 * local request passed in here would be refused too.
 */
#include "host/LocalRequestsOnly.h"

#include "reflection/CppTypeInfo.h"
#include "FullLog.h"
#include "remote_objects/IExternizable.h"

namespace service {
namespace applicationsharing {

bool AcceptsOnlyLocalRequests(const sl::IExternizable& object, const sl::MethodInfo& method, std::int32_t channel) {
    // Methods without the REQUEST bit pass with no log line.
    if (!(method.mAttributes & sl::MethodInfo::REQUEST)) return true;
    HX_LOG(hx::LogError) << "application sharing: refused '" << method.mFuncName << "' on '" << object.GetPath()
                         << "' from channel " << channel << ", only local callers may steer capturing" << std::endl;
    return false;
}

}  // namespace applicationsharing
}  // namespace service
