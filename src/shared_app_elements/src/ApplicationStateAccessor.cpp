/*
 * Links the application's state and its user requests to the core. State changes go out through
 * RemoteInvoke, while splash and close requests come in and are forwarded to the request sink. The
 * request methods first offer themselves to Repost and do their work only when it declines. The
 * three update requests reach no sink and end in an error event.
 */
#include "ApplicationStateAccessor.h"

#include "StateObject.h"

namespace {

const char* const kApplicationStatePath = "src/shared_app_elements/src/ApplicationStateAccessor";

}  // namespace

SL_REFLECTION_BEGIN(ApplicationStateAccessor, ApplicationStateAccessorInterface, nullptr)
SL_REFLECTION_END()

ApplicationStateAccessor::ApplicationStateAccessor() : mCoreInterface(nullptr) {}

// The sink is kept as a plain pointer and not owned; the default constructor leaves it null.
ApplicationStateAccessor::ApplicationStateAccessor(ZeltoRequestSinkInterface& sink) : mCoreInterface(&sink) {}

ApplicationStateAccessor::~ApplicationStateAccessor() { disconnect_all(); }

// The base's version is called by its qualified name, as a plain call would recurse into this
// method. It runs before the state is sent out.
void ApplicationStateAccessor::SetApplicationState(ApplicationState state) {
    ApplicationStateAccessorInterface::SetApplicationState(state);
    RemoteInvoke(&ApplicationStateAccessorInterface::OnApplicationState, state);
}

void ApplicationStateAccessor::StartSplashClosed() {
    // A true result means the call was handed on to be made again, so this pass must stop or the
    // sink would be told twice.
    if (state_object::Repost(this, &ApplicationStateAccessor::StartSplashClosed)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnStartSplashClosed(); },
        kApplicationStatePath, __LINE__);
}

void ApplicationStateAccessor::EndSplashClosed() {
    if (state_object::Repost(this, &ApplicationStateAccessor::EndSplashClosed)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnEndSplashClosed(); },
        kApplicationStatePath, __LINE__);
}

void ApplicationStateAccessor::CloseApplication() {
    if (state_object::Repost(this, &ApplicationStateAccessor::CloseApplication)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnCloseApplication(false); },
        kApplicationStatePath, __LINE__);
}

void ApplicationStateAccessor::UpdateNow() {
    if (state_object::Repost(this, &ApplicationStateAccessor::UpdateNow)) return;
    // Reported after the Repost check, so a reposted request raises one error, not two.
    reportNotImplemented(__LINE__);
}

void ApplicationStateAccessor::UpdateLater() {
    if (state_object::Repost(this, &ApplicationStateAccessor::UpdateLater)) return;
    reportNotImplemented(__LINE__);
}

void ApplicationStateAccessor::UpdateNot() {
    if (state_object::Repost(this, &ApplicationStateAccessor::UpdateNot)) return;
    reportNotImplemented(__LINE__);
}

// The line comes from the caller, so the message points at the request that was made and not at
// this helper.
void ApplicationStateAccessor::reportNotImplemented(int line) {
    ErrorEvent(hx::zelto_NotImplemented, true, false,
               "Not implemented in this version " + state_object::Location(kApplicationStatePath, line));
}
