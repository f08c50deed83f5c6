#pragma once
// ZeltoAccessInterface: the root of the application's state objects. One
// reflected object, registered under sZeltoAccessInterfaceInstanceName, that
// owns the application and session state accessors and the option store
// through which the mediator and the state machines exchange their options.
// The first instance built in the process becomes the hx::ISingleton
// instance; a later one registers under the same name and leaves it as it
// was. The destructor leaves the two accessors as they are (the mediator
// owns the object for the process's life) and unregisters the instance when
// it is the singleton.

#include <map>
#include <string>

#include "ApplicationStateAccessorInterface.h"
#include "ErrorID.h"
#include "remote_objects/ExternizableMapPropertyStore.h"
#include "ISingleton.h"
#include "reflection/Reflection.h"
#include "SessionStateAccessorInterface.h"
#include "ZeltoRequestSinkInterface.h"

class ZeltoAccessInterface : public sl::IExternizable, public hx::ISingleton<ZeltoAccessInterface> {
    SL_REFLECTED_CLASS()

    // Accessors without a request sink.
    ZeltoAccessInterface();
    // Accessors with sink, which the option requests go to as well.
    explicit ZeltoAccessInterface(ZeltoRequestSinkInterface& sink);
    ~ZeltoAccessInterface() override;

    // Requests: each re-posts itself to the worker thread and hands itself
    // to the sink; a failure, or a missing sink, goes out through ErrorEvent.
    void SaveOptions();
    void LoadOptions();
    void DefineDefaultOptionsInt(std::map<std::string, int> options);
    void DefineDefaultOptionsString(std::map<std::string, std::string> options);

    // Sends itself to the subscribers and does nothing else.
    virtual void ErrorEvent(hx::ErrorID error, bool first, bool second, const std::string& location);

    ApplicationStateAccessorInterface* mApplicationStateAccessor;
    SessionStateAccessorInterface* mSessionStateAccessor;
    sl::ExternizableMapPropertyStore mConfigurationData;

    static const std::string sZeltoAccessInterfaceInstanceName;

private:
    ZeltoRequestSinkInterface* mCoreInterface;
};
