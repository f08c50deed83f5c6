/*
 * Registers the application state's requests, events, property and state constants with the
 * reflection system and gives the base behaviour that a derived accessor overrides. The
 * registration block walks a table of constants next to a list of names, so the two must match
 * entry by entry. At run time the one piece of state is mApplicationState, which the setter writes
 * under the object's writer lock. OnApplicationState and the requests have empty bodies here,
 * while ErrorEvent is sent on.
 */
#include "ApplicationStateAccessorInterface.h"

#include "threading/Lockable.h"

const std::int32_t ApplicationStateAccessorInterface::cApplicationStates[5] = {
    ApplicationState_Undefined, ApplicationState_Error, ApplicationState_Running, ApplicationState_Exit,
    ApplicationState_ExitAndUpdate};

SL_REFLECTION_BEGIN(ApplicationStateAccessorInterface, sl::IExternizable, "Zustandsdaten der velmora Applikation")
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, StartSplashClosed);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, EndSplashClosed);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, UpdateNow);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, UpdateLater);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, UpdateNot);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, CloseApplication);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnApplicationState);
    SL_REFLECT_PROPERTY(mApplicationState);
    // Each state also as a static constant named after its enumerator.
    const char* const names[5] = {"ApplicationState_Undefined", "ApplicationState_Error", "ApplicationState_Running",
                                  "ApplicationState_Exit", "ApplicationState_ExitAndUpdate"};
    // The two arrays are paired by index, so both need the same order and length: index 2
    // publishes 103 as ApplicationState_Running. The index is not the value minus 100, since the
    // enumeration has no 102.
    for (int i = 0; i < 5; ++i)
        record_.AddProperty<ThisClass_>(&cApplicationStates[i], names[i], sl::TypeInfo::cDefaultSharedSectionName,
                                        nullptr);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, ErrorEvent);
SL_REFLECTION_END()

ApplicationStateAccessorInterface::ApplicationStateAccessorInterface()
    : sl::IExternizable(GetDefaultWorkerThreadInfo()), mApplicationState(ApplicationState_Undefined) {}

// Disconnects while mApplicationState and the base class still exist.
ApplicationStateAccessorInterface::~ApplicationStateAccessorInterface() { disconnect_all(); }

void ApplicationStateAccessorInterface::SetApplicationState(ApplicationState state) {
    hx::threading::WriterLock hold(this);
    mApplicationState = state;
}

void ApplicationStateAccessorInterface::ErrorEvent(hx::ErrorID error, bool first, bool second,
                                                   const std::string& location) {
    RemoteInvoke(&ApplicationStateAccessorInterface::ErrorEvent, error, first, second, location);
}

void ApplicationStateAccessorInterface::OnApplicationState(ApplicationState) {}
void ApplicationStateAccessorInterface::StartSplashClosed() {}
void ApplicationStateAccessorInterface::EndSplashClosed() {}
void ApplicationStateAccessorInterface::UpdateNow() {}
void ApplicationStateAccessorInterface::UpdateLater() {}
void ApplicationStateAccessorInterface::UpdateNot() {}
void ApplicationStateAccessorInterface::CloseApplication() {}
