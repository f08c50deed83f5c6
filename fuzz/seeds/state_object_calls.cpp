// Seeds for state_object_calls: a Copy of each state class's whole state,
// and one call of every reflected method, written by our own writers; text
// and appendix joined by a zero byte.
#include <string>

#include "../CallMessages.h"
#include "../StateObjectFuzz.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"

namespace {

// Collects calls of the shared state classes as seeds, one file per message, in the folder named
// by the first argument. One counter runs through all blocks, so their order decides which number
// each message gets, and a block put in between shifts the ones after it. Each block makes a fresh
// XmlMessage, adds one or more calls with WriteCall and hands it to SaveCallSeed. The
// member-pointer type given to WriteCall states the signature of the named method. The
// serialization context is initialised before the first message is written.
typedef hx::smart_ptr::Ptr<zelto::UserInformation> UserPtr;
typedef void (sl::IExternizable::*CopyCall)(const std::string&, const sl::IExternizable&);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    int n = 0;
    const std::string section = sl::TypeInfo::cDefaultSharedSectionName;
    for (const auto& object : fuzz::MakeStateObjects()) {
        sl::XmlMessage message;
        // The cast to the common base matches the second parameter of CopyCall, so one signature
        // serves every object in the list, whatever its class.
        fuzz::WriteCall<CopyCall>(message, "Copy", section, static_cast<const sl::IExternizable&>(*object));
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    UserPtr user(new zelto::UserInformation);
    user->mUserHandle = zelto::Handle(1, 3);
    user->mUserName = "seed";
    // Left null on purpose: calls written with it give the seeds an empty reference next to a
    // filled one.
    const UserPtr none;
    {
        sl::XmlMessage message;
        typedef void (UserStateAccessorInterface::*UserEvent)(UserPtr);
        // Three calls go into one message here, so this seed also covers a text that holds several
        // calls in a row.
        fuzz::WriteCall<UserEvent>(message, "OnNewUserInSession", user);
        fuzz::WriteCall<UserEvent>(message, "OnUserLeftSession", user);
        fuzz::WriteCall<UserEvent>(message, "OnNewUserInSession", none);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    typedef void (DesktopSharingAccessorInterface::*NoArgument)();
    typedef void (DesktopSharingAccessorInterface::*UserArgument)(UserPtr);
    // The names are plain strings, so the compiler does not notice when a method is renamed; each
    // name listed must belong to a method without parameters, as NoArgument says.
    for (const char* method : {"StartShowMyScreenWoRequest", "StartShowMyScreenOnRequest", "RefuseShowMyScreenOnRequest",
                               "StopShowMyScreen", "StopRemoteControlMe", "OnMeStartedSeeing", "OnMeStoppedSeeing",
                               "OnStoppedRemoteControl"}) {
        sl::XmlMessage message;
        fuzz::WriteCall<NoArgument>(message, method);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    // Each message carries the same call twice, first with the user and then with the null
    // pointer.
    for (const char* method : {"RequestShowSomeonesScreen", "AllowRemoteControlMe", "OnSomeoneStartedShowing",
                               "OnStoppedShowing", "OnSomeoneStartedRemoteControlling",
                               "OnSomeoneStartedBeingRemoteControlled", "OnShowScreenRequest"}) {
        sl::XmlMessage message;
        fuzz::WriteCall<UserArgument>(message, method, user);
        fuzz::WriteCall<UserArgument>(message, method, none);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    {
        sl::XmlMessage message;
        typedef void (DesktopSharingAccessorInterface::*ErrorCall)(hx::ErrorID, bool, bool, const std::string&);
        fuzz::WriteCall<ErrorCall>(message, "ErrorEvent", hx::zelto_NotImplemented, true, false, std::string("here: 1"));
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    typedef void (ApplicationStateAccessorInterface::*AppRequest)();
    for (const char* method :
         {"StartSplashClosed", "EndSplashClosed", "UpdateNow", "UpdateLater", "UpdateNot", "CloseApplication"}) {
        sl::XmlMessage message;
        fuzz::WriteCall<AppRequest>(message, method);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    {
        sl::XmlMessage message;
        typedef void (ApplicationStateAccessorInterface::*StateEvent)(ApplicationStateAccessorInterface::ApplicationState);
        fuzz::WriteCall<StateEvent>(message, "OnApplicationState",
                                    ApplicationStateAccessorInterface::ApplicationState_Exit);
        fuzz::SaveCallSeed(argv[1], n++, message);
    }
    return 0;
}
