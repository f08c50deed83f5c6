/*
 * Registers the remote capturing methods for invocation and supplies the empty bodies that the two
 * ends override. The client and the server pass pointers to these members to RemoteInvoke, and the
 * call runs the override of the object at the other end.
 */
#include "applicationsharing/RemoteSystemCapturingRMI.h"

#include "remote_objects/RPCServer.h"

namespace service_layer {

SL_REFLECTION_BEGIN(service_layer::RemoteSystemCapturingRMI, sl::IExternizable, nullptr)
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RequestChangedWindowRegions);
    // The RESPONSE entries are the ones the server invokes; the REQUEST entries come from the
    // client.
    SL_REFLECT_METHOD(sl::MethodInfo::RESPONSE, OnChangedWindowRegions);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RequestWindowRegionContent);
    SL_REFLECT_METHOD(sl::MethodInfo::RESPONSE, OnWindowRegionContent);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RequestTriggerCapturing);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RequestResetChangedWindowRegion);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RequestRegisterCapturingRegion);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RequestResetCapturingRegion);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, RequestResetCapturingRegions);
SL_REFLECTION_END()

RemoteSystemCapturingRMI::RemoteSystemCapturingRMI() : IExternizable(hx::Empty()) {}

RemoteSystemCapturingRMI::~RemoteSystemCapturingRMI() { disconnect_all(); }

// Empty rather than pure virtual: the client overrides just the answers and the server just the
// requests, yet both can be created as objects.
void RemoteSystemCapturingRMI::RequestChangedWindowRegions(const WindowIds&) {}
void RemoteSystemCapturingRMI::OnChangedWindowRegions(const ChangedRegions&) {}
void RemoteSystemCapturingRMI::RequestWindowRegionContent(const hx::Region&, unsigned int, unsigned int, bool) {}
void RemoteSystemCapturingRMI::OnWindowRegionContent(const ContentPtr&) {}
void RemoteSystemCapturingRMI::RequestTriggerCapturing() {}
void RemoteSystemCapturingRMI::RequestResetChangedWindowRegion(const hx::Region&, unsigned int) {}
void RemoteSystemCapturingRMI::RequestRegisterCapturingRegion(unsigned int, const hx::Region&) {}
void RemoteSystemCapturingRMI::RequestResetCapturingRegion(unsigned int) {}
void RemoteSystemCapturingRMI::RequestResetCapturingRegions() {}

void RemoteSystemCapturingRMI::NameAndAssign(const hx::smart_ptr::Ptr<sl::RPC_Server>& server,
                                             const std::string& name) {
    // The name is set first, so the object already carries it when the server receives it.
    SetPath(name);
    if (server) server->AssignObject(this);
}

}  // namespace service_layer
