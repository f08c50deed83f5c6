#pragma once
// ApplicationStateAccessorInterface: the reflected state object that
// publishes where the application is in its life (undefined, error,
// running, exiting, exiting for an update) and takes the requests that
// answer its splash screens and update question or close it. Here the
// setter only stores and the requests do nothing; ApplicationStateAccessor
// adds the event and the requests' work.

#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"

class ApplicationStateAccessorInterface : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    enum ApplicationState : std::int32_t {
        ApplicationState_Undefined = 100,  // every new object
        ApplicationState_Error = 101,
        ApplicationState_Running = 103,  // start-up is done
        ApplicationState_Exit = 104,
        ApplicationState_ExitAndUpdate = 105
    };

    // State undefined; on the default worker thread.
    ApplicationStateAccessorInterface();
    ~ApplicationStateAccessorInterface() override;

    // Stores state; nothing else.
    virtual void SetApplicationState(ApplicationState state);
    // Sends itself to the subscribers and does nothing else.
    virtual void ErrorEvent(hx::ErrorID error, bool first, bool second, const std::string& location);
    // Event of a changed state; its body does nothing.
    virtual void OnApplicationState(ApplicationState state);
    // Requests; nothing here.
    virtual void StartSplashClosed();
    virtual void EndSplashClosed();
    virtual void UpdateNow();
    virtual void UpdateLater();
    virtual void UpdateNot();
    virtual void CloseApplication();

    ApplicationState mApplicationState;

    // The states as the integer constants that the record publishes, in
    // the order of the enumeration.
    static const std::int32_t cApplicationStates[5];
};
