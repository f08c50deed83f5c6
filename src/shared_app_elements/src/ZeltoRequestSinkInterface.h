#pragma once
// ZeltoRequestSinkInterface: where the reflected state objects hand the
// requests that reach them (from a peer, or by a direct call). Each
// operation is named after its request with the prefix "On", takes the
// request's arguments (maps by value) and returns 0 when done, any other
// error id when not. A state object is built with a sink or without one;
// without one a request reports zelto_NotImplemented (StateObject.h).
// Nothing in the client implements the interface.

#include <cstdint>
#include <map>
#include <string>

#include "ErrorID.h"
#include "handles/Handle.h"

namespace zelto {
class FlatInterfaceFacade;
}

class ZeltoRequestSinkInterface {
public:
    virtual ~ZeltoRequestSinkInterface() {}

    // Desktop sharing.
    virtual hx::ErrorID OnStartShowMyScreenWoRequest() = 0;
    virtual hx::ErrorID OnStartShowMyScreenOnRequest() = 0;
    virtual hx::ErrorID OnRefuseShowMyScreenOnRequest() = 0;
    virtual hx::ErrorID OnStopShowMyScreen() = 0;
    virtual hx::ErrorID OnRequestShowSomeonesScreen(zelto::Handle user) = 0;
    virtual hx::ErrorID OnAllowRemoteControlMe(zelto::Handle user) = 0;
    virtual hx::ErrorID OnStopRemoteControlMe() = 0;
    // Options.
    virtual hx::ErrorID OnSaveOptions() = 0;
    virtual hx::ErrorID OnLoadOptions() = 0;
    virtual hx::ErrorID OnDefineDefaultOptionsInt(std::map<std::string, int> options) = 0;
    virtual hx::ErrorID OnDefineDefaultOptionsString(std::map<std::string, std::string> options) = 0;
    // The session: start mode 1001 creates, 1002 connects.
    virtual hx::ErrorID OnSetStartMode(int startMode) = 0;
    virtual hx::ErrorID OnStartSession(std::string sessionId) = 0;
    virtual hx::ErrorID OnUseSessionPassword(std::string password) = 0;
    virtual hx::ErrorID OnLeaveSession() = 0;
    virtual hx::ErrorID OnCloseSession() = 0;
    // The application.
    virtual hx::ErrorID OnCloseApplication(bool automated) = 0;
    virtual hx::ErrorID OnStartSplashClosed() = 0;
    virtual hx::ErrorID OnEndSplashClosed() = 0;
    // Recording.
    virtual hx::ErrorID OnStartRecording() = 0;
    virtual hx::ErrorID OnPauseRecording() = 0;
    // The conference-access facade that some session requests call.
    virtual zelto::FlatInterfaceFacade* GetFacade() = 0;
};
