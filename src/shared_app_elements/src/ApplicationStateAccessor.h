#pragma once
// ApplicationStateAccessor: the application state accessor's event and
// requests. Setting a state stores it and announces it (on every call, also
// when it does not change). The splash and close requests re-post
// themselves to the worker thread and hand themselves to the request sink;
// the update answers are not implemented and report so. Failures go out
// through ErrorEvent (StateObject.h).

#include "ApplicationStateAccessorInterface.h"
#include "ZeltoRequestSinkInterface.h"

class ApplicationStateAccessor : public ApplicationStateAccessorInterface {
    SL_REFLECTED_CLASS()

    // Without a request sink.
    ApplicationStateAccessor();
    explicit ApplicationStateAccessor(ZeltoRequestSinkInterface& sink);
    ~ApplicationStateAccessor() override;

    // Stores state, then sends OnApplicationState(state) to the subscribers.
    void SetApplicationState(ApplicationState state) override;
    void StartSplashClosed() override;
    void EndSplashClosed() override;
    // Closes without automation: the sink's OnCloseApplication(false).
    void CloseApplication() override;
    // Each reports zelto_NotImplemented and changes nothing.
    void UpdateNow() override;
    void UpdateLater() override;
    void UpdateNot() override;

    ZeltoRequestSinkInterface* mCoreInterface;

private:
    void reportNotImplemented(int line);
};
