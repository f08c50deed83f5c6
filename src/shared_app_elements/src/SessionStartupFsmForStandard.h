#pragma once
// SessionStartupFsmForStandard: takes the client from "no session" to "in a
// session" and back. It creates or enters a session through the facade,
// follows the server's connection events until the local user is admitted,
// registers him, creates (a new session) or looks up (an entered one) the
// session's two rooms and eight service points, starts the in-session and
// users machines, and at the end leaves or closes the session and clears
// the session, user and desktop-sharing state. Every step is published as
// a session state in the session state accessor.
//
// It is the middle layer of the stacked machine object: it derives from
// the in-session machine and the users machine, and the application
// start-up machine derives from it. Like the in-session machine it runs
// every dispatch, and every facade handler, on the message loop's thread.
// A session that is not connected within the initialising time-out is left
// (or closed) as the user's close would, and sl_TimeOut is reported.
//
// Init strings (memory blocks of facade event 40) are peer bytes: a text is
// read up to its first zero byte and never past the block's length; a
// connect string is injected only when the server sent it, and a remote
// command's answer never, since this client sends no remote command.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"
#include "zelto/ProxyLoginSettings.h"
#include "conference_types/UserInformation.h"

namespace zelto {
class FlatInterfaceFacade;
}
class ZeltoCoreInterface;
class SessionStateAccessorInterface;

// Whether the session is one steered from afar.
class IRemotePropertiesInterface {
public:
    virtual ~IRemotePropertiesInterface() {}
    virtual bool IsRemoteSession() = 0;
};

template <class InSessionFsm, class UsersFsm>
class SessionStartupFsmForStandard : public InSessionFsm, public UsersFsm, public IRemotePropertiesInterface {
public:
    enum SessionStartupEvents {
        Event_Start = 1,
        Event_Stop = 2,
        Event_Entry = 4,               // a state was entered
        Event_GuiReadyForStart = 101,  // answer to DoSessionStartGuiAction
        Event_CreateSession = 102,
        Event_ConnectSession = 103,
        Event_CloseConnection = 104,   // the user's close, the quit
        Event_GuiFinished = 106,       // answer to DoSessionEndGuiAction
        Event_Password = 107,          // no state reacts
        Event_RouteFound = 112,        // facade event 4
        Event_CreatedAdmitted = 113,   // facade event 0
        Event_EnteredAdmitted = 114,   // facade event 2
        Event_SessionClosed = 115,     // facade event 1
        Event_SessionLeft = 116,       // facade event 3
        Event_CreatedComplete = 117,   // every room and service point confirmed
        Event_EnteredComplete = 118,   // every room and service point known
        Event_Error = 121,
        Event_RemoteCommand = 124      // no state reacts
    };
    enum SessionStartupStates {
        State_Invalid = 100,
        State_Idle = 101,
        State_AskGuiForCreate = 103,
        State_Entering = 104,
        State_Creating = 105,
        State_ServerCreates = 106,
        State_ServerAdmits = 107,
        State_InitCreated = 110,
        State_InitEntered = 111,
        State_InSession = 113,
        State_Leaving = 114,
        State_Closing = 115,
        State_Ended = 116
    };

    // How long a session may take from the request to being connected.
    static constexpr unsigned int kInitialisingTimeoutMs = 60000;

    // The arguments of the two bases (the users machine over the session's
    // user state accessor); number and flag are kept unused, fastConnect
    // serves no start mode here. Registers nothing.
    SessionStartupFsmForStandard(zelto::FlatInterfaceFacade& facade, ZeltoCoreInterface& core,
                                 SessionStateAccessorInterface& sessionAccessor, const std::string& entranceScreenName,
                                 int createSessionDefault, int number, bool flag, bool fastConnect,
                                 bool useInternalViewer);
    ~SessionStartupFsmForStandard() override;

    // Feeds one event; 0 or the error of the step that failed, reported
    // once at the end of the call.
    hx::ErrorID SessionStartupStateMachine(SessionStartupEvents event);
    // Registers the handlers, sets the five template tags to "-" and arms
    // both machines; true when everything was taken.
    bool InitFsm();
    // Disarms both machines and removes every registration.
    bool UninitFsm();
    // Creates the seven service points of the session room.
    void CreateSessionServicepoints();

    bool IsRemoteSession() override { return false; }
    bool OnOverrideUserList(zelto::FlatInterfaceFacade*, zelto::Handle, const zelto::HandleList&, zelto::EventId,
                            hx::ErrorID) override {
        return false;
    }
    bool OnOverrideUserInformation(zelto::FlatInterfaceFacade*, zelto::Handle, const zelto::UserInformation&,
                                   zelto::EventId, hx::ErrorID) override {
        return false;
    }

    int GetStartupState() const { return mStartupState; }
    // The connection event that asked for the password last: 6 (the
    // session password) or 7 (the encryption key); 0 before any. The
    // answer goes to the facade operation that matches it.
    zelto::EventId GetPasswordRequest() const { return mPasswordRequest; }
    // The initialising time-out (kInitialisingTimeoutMs) from now on.
    void SetInitialisingTimeout(unsigned int ms) { mInitialisingTimeoutMs.store(ms); }

    // ---- facade handlers (context: the machine) ----

    static void OnZeltoConnectionStateEvent(zelto::FlatInterfaceFacade* facade, zelto::Handle handle,
                                            zelto::EventId id, hx::ErrorID error, void* context);
    static void OnZeltoSessionElementEvent(zelto::FlatInterfaceFacade* facade, zelto::Handle handle,
                                           zelto::EventId id, hx::ErrorID error, void* context);
    static void OnZeltoSessionInformation(zelto::FlatInterfaceFacade* facade,
                                          const zelto::SessionInformation& information, zelto::EventId id,
                                          hx::ErrorID error, void* context);
    static void OnZeltoRoomInformation(zelto::FlatInterfaceFacade* facade, zelto::Handle room,
                                       const zelto::RoomInformation& information, zelto::EventId id,
                                       hx::ErrorID error, void* context);
    static void OnZeltoServicePointInformation(zelto::FlatInterfaceFacade* facade, zelto::Handle servicePoint,
                                               const zelto::ServicePointInformation& information, zelto::EventId id,
                                               hx::ErrorID error, void* context);
    static void OnInitString(zelto::FlatInterfaceFacade* facade, zelto::Handle sender, zelto::Handle target,
                             const zelto::MemoryBlock& block, zelto::EventId id, hx::ErrorID error, void* context);
    static void OnZeltoProxyLoginEvent(zelto::FlatInterfaceFacade* facade, const zelto::ProxyLoginSettings& settings,
                                       void* context);

    // ---- filled by the mediator ----

    bool mCreateEntranceRoom;
    zelto::ConnectionSettings mConnectionSettings;
    zelto::SessionSettings mSessionSettings;
    zelto::UserInformation mOwnUser;
    int mCreateSessionDefault;
    std::string mPauseScreenName;
    // The last remote command read from an init string, and its arguments.
    std::string mInitCommand;
    std::vector<std::string> mInitArguments;

protected:
    struct InitTimeout;

    void handleEvent(int event, hx::ErrorID& result);
    void transit(int state, hx::ErrorID& result);
    void reportError(hx::ErrorID error);
    void idleEntry();
    // Entries of 104 and 105: the request to enter or create.
    void connectEntry(bool create, hx::ErrorID& result);
    void registerLocalUser();
    void createRooms();
    // The user's close while the session is made: close in 106 and 110,
    // leave in 107 and 111.
    void abandon(bool close, hx::ErrorID& result);
    void armInitialisingTimeout();
    void disarmInitialisingTimeout();
    void onInitialisingTimeout(std::uint32_t generation);
    // Reads an option of the core's option store; false when absent.
    bool readOption(const std::string& key, std::string& value);
    bool readOption(const std::string& key, std::int32_t& value);

    int mStartupState;
    hx::ErrorID mLastError;
    bool mFirstIdle;
    bool mFastConnect;
    int mUnusedNumber;
    bool mUnusedFlag;
    const std::string mEntranceRoomName;
    const std::string mEntranceScreenName;
    const std::string mSessionRoomName;
    const std::string mRemoteControlSpName;
    const std::string mPointerSpName;
    const std::string mFileSpName;
    const std::string mClipboardSpName;
    const std::string mVoiceSpName;
    const std::string mXmlSpName;

    zelto::EventId mPasswordRequest;
    std::atomic<unsigned int> mInitialisingTimeoutMs;
    std::uint32_t mTimeoutGeneration;
    std::shared_ptr<InitTimeout> mTimeout;
};
