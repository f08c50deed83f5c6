#include "SessionStartupFsmForStandard.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "AllUsersFsmForStandard.h"
#include "DesktopSharingAccessorInterface.h"
#include "FullLog.h"
#include "GlobalProperties.h"
#include "InSessionFsmForMeeting.h"
#include "SessionStateAccessorInterface.h"
#include "UserStateAccessorInterface.h"
#include "ZeltoCoreInterface.h"
#include "configuration/PropertyStore.h"
#include "threading/ThreadPool.h"
#include "zelto/FlatInterfaceFacade.h"

namespace {

using zelto::Handle;
namespace GP = al::GlobalProperties;

const char kErrorLocation[] = "Session startup state machine error";
const char kUrlPushPrefix[] = "UrlPush:";
const char kInternalViewerSimpleUrlPush[] = "InternalViewerSimpleUrlPush";
// 0x01 "RemoteComRequest" 0x11 0x01: the head of a remote command.
const char kRemoteCommandPrefix[] = "\x01RemoteComRequest\x11\x01";
// 1 + 16 + 1 + 1 = 19 characters, without the literal's closing zero. The number is kept by hand
// and must follow a change of the prefix.
const std::size_t kRemoteCommandPrefixLength = 19;
const char kRemoteAnswer[] = "remoteanswer";

// "0x" and the handle's two words as eight lower-case hex digits each.
std::string HandleText(const Handle& h) {
    // The text needs 2 + 8 + 8 characters and a closing zero, 19 bytes, so it fits uncut. The
    // words 1 and 0x2a give 0x000000010000002a.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08x%08x", h.first, h.second);
    return text;
}

typedef InSessionFsmForMeeting Fsm;

// The record of user as the accessor knows it; a record naming only his
// handle when his own has not arrived yet, so that a desktop he already
// shows or steers is taken up whatever the order of the server's answers.
UserStateAccessorInterface::UserInfoPtr RecordOf(UserStateAccessorInterface& users, const Handle& user) {
    UserStateAccessorInterface::UserInfoPtr record = users.GetUserInfo(user);
    if (!record) {
        record = new zelto::UserInformation;
        record->mUserHandle = user;
    }
    return record;
}

}  // namespace

// The time-out of one initialising session, shared with the pool job that
// waits for it: the machine cancels it by setting cancelled.
template <class I, class U>
struct SessionStartupFsmForStandard<I, U>::InitTimeout {
    // Guards cancelled. Every arming makes a new object, so cancelled goes from false to true once
    // and is not set back.
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

namespace {

// Waits on the pool until the time-out passes or is cancelled; on time-out
// hands the prepared call to the loop (its dispatcher may be closed by then).
template <class Timeout>
class InitTimeoutJob : public hx::threading::ThreadCallBackBase {
public:
    InitTimeoutJob(std::shared_ptr<Timeout> timeout, hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> onTimeout,
                   unsigned int ms)
        : mTimeout(std::move(timeout)), mOnTimeout(std::move(onTimeout)), mMs(ms) {}
    void emit() const override {
        std::unique_lock<std::mutex> lock(mTimeout->mutex);
        // The predicate is tested before the first wait as well, so a job that reaches the pool
        // after its time-out was cancelled ends at once. wait_for returns the predicate's value:
        // true means cancelled, false means the time has passed; a spurious wake-up just waits on.
        if (mTimeout->wake.wait_for(lock, std::chrono::milliseconds(mMs), [this] { return mTimeout->cancelled; }))
            return;
        // The lock goes first, so that the machine can cancel without waiting for the hand-over. A
        // cancel that comes in this gap no longer stops the call; the generation test in
        // onInitialisingTimeout does.
        lock.unlock();
        LoopDispatcher::Schedule(mOnTimeout);
    }

private:
    // Shared with the machine, which drops its own reference in disarmInitialisingTimeout while
    // this job may still be waiting on the condition variable.
    std::shared_ptr<Timeout> mTimeout;
    hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> mOnTimeout;
    unsigned int mMs;
};

}  // namespace

// Registers nothing and starts in State_Invalid, which Event_Start leaves. The names set here
// serve both sides of a session: createRooms and CreateSessionServicepoints create the rooms and
// service points under them, and a client that enters recognises them by the same names, so a
// change has to reach all participants. The desktop's service point is the exception: its name is
// an option, and it is recognised by its type.
template <class I, class U>
SessionStartupFsmForStandard<I, U>::SessionStartupFsmForStandard(
    zelto::FlatInterfaceFacade& facade, ZeltoCoreInterface& core, SessionStateAccessorInterface& sessionAccessor,
    const std::string& entranceScreenName, int createSessionDefault, int number, bool flag, bool fastConnect,
    bool useInternalViewer)
    : I(facade, core, sessionAccessor, useInternalViewer),
      U(facade, core, *sessionAccessor.GetUserStateAccessor()),
      mCreateEntranceRoom(false),
      mCreateSessionDefault(createSessionDefault),
      mStartupState(State_Invalid),
      mLastError(hx::NoError),
      mFirstIdle(true),
      mFastConnect(fastConnect),
      mUnusedNumber(number),
      mUnusedFlag(flag),
      mEntranceRoomName("EntranceRoom"),
      mEntranceScreenName(entranceScreenName),
      mSessionRoomName("SessionRoom"),
      mRemoteControlSpName("Session_RTSP"),
      mPointerSpName("Session_PTSP"),
      mFileSpName("Session_FTSP"),
      mClipboardSpName("Session_CTSP"),
      mVoiceSpName("Session_VTSP"),
      mXmlSpName("Session_XTSP"),
      mPasswordRequest(0),
      mInitialisingTimeoutMs(kInitialisingTimeoutMs),
      mTimeoutGeneration(0) {}

template <class I, class U>
SessionStartupFsmForStandard<I, U>::~SessionStartupFsmForStandard() {
    // Nothing queued for this object may run once it goes.
    this->mLoopDispatch.Close();
    // The user machines queue their calls through a dispatcher of their own, so closing the first
    // one does not cover them.
    this->mUsersDispatch.Close();
    // Wakes the pool job, which would otherwise sleep out its full time for nothing.
    disarmInitialisingTimeout();
}

// ---- registration ----

template <class I, class U>
bool SessionStartupFsmForStandard<I, U>::InitFsm() {
    zelto::FlatInterfaceFacade& facade = this->mFacade;
    // Here and below the call stands to the left of "&& ok", so a refused registration does not
    // keep the later ones from being tried, while the result is true only if all were taken.
    bool ok = facade.SessionManagement_RegisterProxyLoginRequestEventHandler(&OnZeltoProxyLoginEvent, this) == 0;
    // Events 0 to 4 tell that the session was created, closed, entered or left and that the route
    // was found. Events 6 and 7 matter only when they carry an error: the user is then asked for a
    // key.
    for (zelto::EventId id : {0u, 1u, 2u, 3u, 4u, 6u, 7u})
        ok = facade.RegisterEventHandler(id, &OnZeltoConnectionStateEvent, this, false) == 0 && ok;
    ok = facade.RegisterMemoryBlockEventHandler(40, &OnInitString, this) == 0 && ok;
    // 9 confirms a room and 14 a service point; 10 and 15 have an effect only when they carry an
    // error.
    for (zelto::EventId id : {10u, 9u, 14u, 15u})
        ok = facade.RegisterEventHandler(id, &OnZeltoSessionElementEvent, this, false) == 0 && ok;
    ok = facade.SessionManagement_RegisterSessionInformationEventHandler(8, &OnZeltoSessionInformation, this) == 0 && ok;
    ok = facade.RoomManagement_RegisterRoomInformationEventHandler(11, &OnZeltoRoomInformation, this) == 0 && ok;
    ok = facade.ServicePointManagement_RegisterServicePointInformationEventHandler(16, &OnZeltoServicePointInformation,
                                                                                   this) == 0 &&
         ok;
    namespace Tags = GP::template_data_tags;
    // Placeholders until real values arrive: OnZeltoSessionInformation fills in the session's id
    // and, if an encryption key is configured, the password.
    for (const std::string* key :
         {&Tags::CustomData1Pn, &Tags::SessionIdPn, &Tags::SessionPasswordPn, &Tags::UserNamePn,
          &Tags::ShowingUserNamePn})
        facade.SetPropertyAsString(*key, "-");
    // idleEntry takes these two registrations back and repeats them at each return to idle, while
    // the handlers registered above stay until UninitFsm.
    ok = I::InitFsm() && ok;
    ok = U::InitFsm() && ok;
    return ok;
}

template <class I, class U>
bool SessionStartupFsmForStandard<I, U>::UninitFsm() {
    zelto::FlatInterfaceFacade& facade = this->mFacade;
    // The base machines go first, the reverse of InitFsm. As there, each step runs even if an
    // earlier one failed.
    bool ok = U::UninitFsm();
    ok = I::UninitFsm() && ok;
    // Gives the null handler the single-handle type, which a bare nullptr does not carry by
    // itself.
    const zelto::SingleHandleEventHandler noSingle = nullptr;
    ok = facade.SessionManagement_RegisterProxyLoginRequestEventHandler(nullptr, this) == 0 && ok;
    for (zelto::EventId id : {0u, 1u, 2u, 3u, 4u, 6u, 7u})
        ok = facade.RegisterEventHandler(id, noSingle, nullptr, false) == 0 && ok;
    ok = facade.RegisterMemoryBlockEventHandler(40, nullptr, nullptr) == 0 && ok;
    for (zelto::EventId id : {9u, 10u, 14u, 15u}) ok = facade.RegisterEventHandler(id, noSingle, nullptr, false) == 0 && ok;
    ok = facade.SessionManagement_RegisterSessionInformationEventHandler(8, nullptr, nullptr) == 0 && ok;
    ok = facade.RoomManagement_RegisterRoomInformationEventHandler(11, nullptr, nullptr) == 0 && ok;
    ok = facade.ServicePointManagement_RegisterServicePointInformationEventHandler(16, nullptr, nullptr) == 0 && ok;
    return ok;
}

// ---- the machine ----

template <class I, class U>
hx::ErrorID SessionStartupFsmForStandard<I, U>::SessionStartupStateMachine(SessionStartupEvents event) {
    if (this->postToLoop([this, event] { SessionStartupStateMachine(event); })) return hx::NoError;
    // Accepted in every state and without effect; a session is ended with Event_CloseConnection.
    if (event == Event_Stop) return hx::NoError;
    hx::ErrorID result = hx::NoError;
    if (event == Event_Start) {
        // Event_Start enters idle from whatever state the machine is in. Any other event that
        // comes before it is only logged.
        transit(State_Idle, result);
    } else if (mStartupState == State_Invalid) {
        HX_LOG(hx::LogError) << " got the message " << static_cast<int>(event) << " in state State_Invalid!!"
                             << std::endl;
    } else {
        handleEvent(event, result);
    }
    // All transitions nested in this dispatch write to the one result. A dispatch that the
    // mediator makes from inside one of them has its own result and reports it itself.
    if (result != hx::NoError) reportError(result);
    return result;
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::reportError(hx::ErrorID error) {
    // Serves the dispatch and also onInitialisingTimeout, which calls handleEvent directly and has
    // to report for itself.
    this->mSessionAccessor.ErrorEvent(error, true, false, kErrorLocation);
    this->mCore.HandleError(error, static_cast<hx::ErrorID>(0x20000), 0x8065, 0);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::transit(int state, hx::ErrorID& result) {
    // The state is set before its entry action, because that action may already move on. After
    // Event_CreateSession, for example, the entry of State_AskGuiForCreate brings a nested 101,
    // and the machine is in State_Creating before this call returns. Code that follows a transit
    // must therefore not assume that the machine is still in the state it asked for.
    mStartupState = state;
    handleEvent(Event_Entry, result);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::handleEvent(int event, hx::ErrorID& result) {
    SessionStateAccessorInterface& session = this->mSessionAccessor;
    ZeltoCoreInterface& core = this->mCore;
    zelto::FlatInterfaceFacade& facade = this->mFacade;
    // An event that the current state does not name is passed over without a log entry. Answers of
    // the server to an attempt given up meanwhile, such as event 3 arriving in State_Ended, end
    // that way.
    switch (mStartupState) {
    case State_Idle:
        // Only creating a session goes through the mediator first; entering one turns to the
        // facade at once.
        if (event == Event_Entry) idleEntry();
        else if (event == Event_CreateSession) transit(State_AskGuiForCreate, result);
        else if (event == Event_ConnectSession) transit(State_Entering, result);
        break;
    case State_AskGuiForCreate:
        // The mediator answers at once with 101, nested in this call.
        if (event == Event_Entry) core.DoSessionStartGuiAction();
        else if (event == Event_GuiReadyForStart) transit(State_Creating, result);
        break;
    case State_Entering:
    case State_Creating: {
        // Both states follow the same course; create picks the facade's calls and the state that
        // comes next.
        const bool create = mStartupState == State_Creating;
        if (event == Event_Entry) {
            connectEntry(create, result);
        } else if (event == Event_RouteFound) {
            transit(create ? State_ServerCreates : State_ServerAdmits, result);
        } else if (event == Event_Error) {
            // Event_Error carries no code of its own: the handler that dispatched it has just
            // stored the code in mLastError. The attempt returns to idle directly, without
            // State_Ended and so without the mediator's end action.
            result = mLastError;
            transit(State_Idle, result);
        } else if (event == Event_CloseConnection) {
            result = static_cast<hx::ErrorID>(create ? facade.SessionManagement_CloseSession()
                                                     : facade.SessionManagement_ExitSession());
            transit(State_Ended, result);
        }
        break;
    }
    case State_ServerCreates:
        if (event == Event_Entry) {
            session.SetConnectionState(SessionStateAccessorInterface::SessionState_CreatingSession);
            core.UpdateGui();
        } else if (event == Event_CreatedAdmitted || event == Event_EnteredAdmitted) {
            // Has to come before the transition, whose entry starts the user machines. An entered
            // answer is taken here as well as a created one, and both continue on the creator's
            // path.
            registerLocalUser();
            transit(State_InitCreated, result);
        } else if (event == Event_Error) {
            result = mLastError;
            transit(State_Idle, result);
        } else if (event == Event_CloseConnection) {
            abandon(true, result);
        }
        break;
    case State_ServerAdmits:
        if (event == Event_Entry) {
            session.SetConnectionState(SessionStateAccessorInterface::SessionState_ConnectingToSession);
            core.UpdateGui();
        } else if (event == Event_EnteredAdmitted) {
            // On this side only the entered answer counts; mOwnUser already holds the handle it
            // brought.
            registerLocalUser();
            transit(State_InitEntered, result);
        } else if (event == Event_Error) {
            result = mLastError;
            transit(State_Idle, result);
        } else if (event == Event_CloseConnection) {
            abandon(false, result);
        }
        break;
    case State_InitCreated:
    case State_InitEntered: {
        // The creator builds the rooms and service points and waits for their confirmation
        // (Event_CreatedComplete). A client that enters learns the existing ones from the answers
        // to the query sent in the entry (Event_EnteredComplete). Each path listens to its own
        // event only.
        const bool created = mStartupState == State_InitCreated;
        if (event == Event_Entry) {
            session.SetConnectionState(SessionStateAccessorInterface::SessionState_InitializingSession);
            core.UpdateGui();
            U::Start();
            facade.SessionManagement_QuerySessionInformation();
            if (created) createRooms();
        } else if (event == (created ? Event_CreatedComplete : Event_EnteredComplete)) {
            transit(State_InSession, result);
        } else if (event == Event_Error && created) {
            // Reached by the creator alone, for whom an element he asked for has failed.
            // mLastError is still set, so the entry of State_Closing goes straight on to
            // State_Ended without a close call. For a client that enters, the time-out limits the
            // wait instead.
            result = mLastError;
            transit(State_Closing, result);
        } else if (event == Event_CloseConnection) {
            abandon(created, result);
        }
        break;
    }
    case State_InSession:
        if (event == Event_Entry) {
            // The time limit that connectEntry set covers everything up to this point and must not
            // strike in a running session.
            disarmInitialisingTimeout();
            // Left until now because I::Start registers handlers at the desktop and remote-control
            // service points, whose handles are complete only after initialising.
            I::Start();
            U::Start();
            core.OnEnteredSession();
            session.SetConnectionState(SessionStateAccessorInterface::SessionState_ConnectedInteractiveSession);
            core.UpdateGui();
        } else if (event == Event_CloseConnection) {
            // Leaves the session and does not close it, for the client that created it too.
            transit(State_Leaving, result);
        } else if (event == Event_SessionClosed || event == Event_SessionLeft) {
            // The session has ended already, so there is nothing to exit: State_Leaving is
            // skipped, and the call its entry would have made to the core is made here.
            core.OnLeavingSession();
            transit(State_Ended, result);
        } else if (event == Event_Error) {
            result = mLastError;
            core.OnLeavingSession();
            transit(State_Ended, result);
        }
        break;
    case State_Leaving:
    case State_Closing: {
        const bool closing = mStartupState == State_Closing;
        if (event == Event_Entry) {
            core.OnLeavingSession();
            session.SetConnectionState(closing ? SessionStateAccessorInterface::SessionState_ClosingSession
                                               : SessionStateAccessorInterface::SessionState_LeavingSession);
            core.UpdateGui();
            // Unlike abandon, leaving waits for the server: State_Ended follows on event 1 or 3,
            // or on an error.
            if (!closing) {
                result = static_cast<hx::ErrorID>(facade.SessionManagement_ExitSession());
            } else if (mLastError != hx::NoError) {
                // The session failed already: nothing to close.
                transit(State_Ended, result);
            } else {
                result = static_cast<hx::ErrorID>(facade.SessionManagement_CloseSession());
            }
        } else if (event == Event_SessionClosed || event == Event_SessionLeft) {
            transit(State_Ended, result);
        } else if (event == Event_Error) {
            result = mLastError;
            transit(State_Ended, result);
        }
        break;
    }
    case State_Ended:
        // The mediator answers at once with 106, nested in this call.
        if (event == Event_Entry) {
            // Cancels for attempts abandoned before State_InSession; after a full session nothing
            // is armed any more and the call returns at once.
            disarmInitialisingTimeout();
            core.DoSessionEndGuiAction();
        } else if (event == Event_GuiFinished) {
            transit(State_Idle, result);
        }
        break;
    default: break;
    }
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::idleEntry() {
    // A failed attempt comes here without passing State_Ended, so the time-out has to be cancelled
    // here too. What follows removes the old session in a fixed order: desktop, users, texts, base
    // machines; then the base machines are set up for the next session.
    disarmInitialisingTimeout();
    SessionStateAccessorInterface& session = this->mSessionAccessor;
    // Showing and steering are ended while the users are still on record, and only if they are
    // under way, so an idle entry without them sends no stop.
    DesktopSharingAccessorInterface& desktop = *session.GetDesktopSharingAccessor();
    if (desktop.IsSomeOneShowing()) desktop.ShowingStopped();
    if (desktop.IsRemoteControlActive()) desktop.RemoteControllingStopped();
    // The users go first, so that their machines find no record to report.
    session.GetUserStateAccessor()->RemoveAllUsers();
    session.SetConnectionState(SessionStateAccessorInterface::SessionState_NotConnected);
    session.SetAccessId(std::string());
    session.SetSessionLink(std::string());
    session.SetDetailLogLocation(std::string());
    session.SetDetailLogAsXML(std::string());
    // Taking both base machines down cancels their running transfers and voids a pending automatic
    // grant, so that nothing of the old session acts in the next.
    U::UninitFsm();
    I::UninitFsm();
    // Must follow I::UninitFsm, which needs the transfers' handles to cancel them; clearing first
    // would lose those handles.
    I::ClearAllSessionElements();
    // The first entry comes from Event_Start, when no session has been left yet, so the core is
    // not told of one.
    if (!mFirstIdle) this->mCore.OnLeftSession();
    U::InitFsm();
    I::InitFsm();
    if (!this->mCore.IsClosing()) this->mCore.UpdateGui();
    mFirstIdle = false;
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::connectEntry(bool create, hx::ErrorID& result) {
    ZeltoCoreInterface& core = this->mCore;
    core.OnEnteringSession();
    this->mSessionAccessor.SetConnectionState(SessionStateAccessorInterface::SessionState_DetectingConnection);
    core.UpdateGui();
    core.ClearSecuritySettings();
    std::int32_t autoDetection = 0;
    // An absent option means no detection, like the absent proxy.
    mConnectionSettings.mAutoDetect =
        readOption(GP::connection_settings::UseAutoDetectionPn, autoDetection) && autoDetection != 0;
    // Armed before the request goes out. If an answer ended the attempt while the facade's call
    // was still running, arming afterwards would leave a time-out ticking in idle.
    armInitialisingTimeout();
    zelto::FlatInterfaceFacade& facade = this->mFacade;
    // The code goes to the dispatch for reporting and moves no state by itself; the machine goes
    // on with a later event, such as 4 when the route is found.
    result = static_cast<hx::ErrorID>(
        create ? facade.SessionManagement_CreateSession(mSessionSettings, mOwnUser, mConnectionSettings)
               : facade.SessionManagement_EnterSession(mSessionSettings, mOwnUser, mConnectionSettings));
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::abandon(bool close, hx::ErrorID& result) {
    // Gives the attempt up without waiting for the server to confirm: State_Ended follows at once
    // and ignores event 1 or 3 if it still comes. The code of the close or exit call stays in
    // result for the dispatch.
    zelto::FlatInterfaceFacade& facade = this->mFacade;
    result = static_cast<hx::ErrorID>(close ? facade.SessionManagement_CloseSession()
                                            : facade.SessionManagement_ExitSession());
    transit(State_Ended, result);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::registerLocalUser() {
    UserStateAccessorInterface& users = *this->mSessionAccessor.GetUserStateAccessor();
    // Set by the connection handler from event 0 or 2 just before the dispatch. The server gives
    // the handle on admission, so the local user cannot be registered any earlier.
    const Handle own = mOwnUser.mUserHandle;
    users.SetLocalUserHandle(own);
    U::AddNewUser(own);
    users.AddNewUser(own);
    users.SetUserInfo(own, mOwnUser);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::createRooms() {
    zelto::FlatInterfaceFacade& facade = this->mFacade;
    // SetSessionElement stores each new handle as unconfirmed until event 9 arrives with the same
    // handle. The service points need their room, so they are not created here but when
    // OnZeltoSessionElementEvent sees the room confirmed.
    Handle room;
    if (mCreateEntranceRoom) {
        facade.RoomManagement_CreateRoom(mEntranceRoomName, room, false);
        I::SetSessionElement(room, Fsm::SessionElement_EntranceRoom);
    }
    facade.RoomManagement_CreateRoom(mSessionRoomName, room, false);
    I::SetSessionElement(room, Fsm::SessionElement_SessionRoom);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::CreateSessionServicepoints() {
    // If the option is missing, mPauseScreenName keeps the value it has.
    readOption(GP::misc_settings::PauseScreenNamePn, mPauseScreenName);
    const Handle room = I::GetSessionElement(Fsm::SessionElement_SessionRoom);
    // The table holds references to the name members and so copies no string; it must not outlive
    // this call. Type 1 of the desktop is what OnZeltoServicePointInformation looks for on the
    // entering side, as its name can be configured.
    const struct {
        const std::string& name;
        zelto::ServiceTypeId type;
        Fsm::SessionElementType element;
    } points[] = {{mPauseScreenName, 1, Fsm::SessionElement_Desktop},
                  {mRemoteControlSpName, 3, Fsm::SessionElement_RemoteControl},
                  {mPointerSpName, 4, Fsm::SessionElement_Pointer},
                  {mFileSpName, 7, Fsm::SessionElement_File},
                  {mClipboardSpName, 5, Fsm::SessionElement_Clipboard},
                  {mVoiceSpName, 8, Fsm::SessionElement_Voice},
                  {mXmlSpName, 10, Fsm::SessionElement_Xml}};
    Handle handle;
    // All seven handles are entered in one run on the loop's thread, where confirmations arriving
    // on other threads have to wait their turn. If one were handled in between, the set of
    // unconfirmed elements could be empty too soon.
    for (const auto& point : points) {
        this->mFacade.ServicePointManagement_CreateServicePoint(room, point.name, point.type, handle);
        I::SetSessionElement(handle, point.element);
    }
}

template <class I, class U>
bool SessionStartupFsmForStandard<I, U>::readOption(const std::string& key, std::string& value) {
    hx::configuration::PropertyStoreInterface* store = this->mCore.GetConfigPropertyStore();
    // Read into a local first, so that value changes only if there is a store and it has the key.
    // Callers can thus put their default into value beforehand.
    std::string read;
    if (!store || !store->GetPropertyAsString(key, read, true)) return false;
    value = read;
    return true;
}

template <class I, class U>
bool SessionStartupFsmForStandard<I, U>::readOption(const std::string& key, std::int32_t& value) {
    hx::configuration::PropertyStoreInterface* store = this->mCore.GetConfigPropertyStore();
    // Works as for strings: connectEntry passes 0 and still has 0 when the option is absent.
    std::int32_t read = 0;
    if (!store || !store->GetPropertyAsInt(key, read, true)) return false;
    value = read;
    return true;
}

// ---- the initialising time-out ----

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::armInitialisingTimeout() {
    // At most one time-out is armed: an earlier one is cancelled before its object is replaced.
    disarmInitialisingTimeout();
    mTimeout = std::make_shared<InitTimeout>();
    // Arming and cancelling both move the counter on, so the number given to the job is valid only
    // while this arming stands. The first arming gets 1 and cancelling it makes the counter 2, so
    // a late call with 1 is dropped; the next arming gets 3.
    const std::uint32_t generation = ++mTimeoutGeneration;
    hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> onTimeout =
        this->mLoopDispatch.Prepare([this, generation] { onInitialisingTimeout(generation); });
    // The delay is read now and stays fixed for this job; a later change of mInitialisingTimeoutMs
    // applies from the next arming on.
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(
            new InitTimeoutJob<InitTimeout>(mTimeout, onTimeout, mInitialisingTimeoutMs.load())),
        true);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::disarmInitialisingTimeout() {
    // Nothing armed means nothing to do, so the entries of several states and the destructor may
    // call this without asking first.
    if (!mTimeout) return;
    {
        // The flag has to change under the mutex. Otherwise the job could test it, find it false
        // and begin to wait just after the notification, and would then sleep to the end of its
        // time. Notifying after the block spares the job from waking into a held mutex.
        std::lock_guard<std::mutex> lock(mTimeout->mutex);
        mTimeout->cancelled = true;
    }
    mTimeout->wake.notify_all();
    mTimeout.reset();
    ++mTimeoutGeneration;
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::onInitialisingTimeout(std::uint32_t generation) {
    // Stops a call that was already on its way to the loop when its time-out was cancelled or
    // replaced.
    if (generation != mTimeoutGeneration) return;
    switch (mStartupState) {
    case State_Entering:
    case State_Creating:
    case State_ServerCreates:
    case State_ServerAdmits:
    case State_InitCreated:
    case State_InitEntered: {
        HX_LOG(hx::LogError) << "the session was not connected within " << mInitialisingTimeoutMs.load()
                             << " ms; giving it up" << std::endl;
        // Closing goes the same way as a close by the user, with close or exit according to the
        // state, and then to State_Ended. handleEvent is called directly so that a failure of that
        // call stays in ignored and a single error is reported, the time-out.
        hx::ErrorID ignored = hx::NoError;
        handleEvent(Event_CloseConnection, ignored);
        reportError(hx::sl_TimeOut);
        break;
    }
    default: break;
    }
}

// ---- facade handlers ----

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::OnZeltoConnectionStateEvent(zelto::FlatInterfaceFacade* facade, Handle handle,
                                                                    zelto::EventId id, hx::ErrorID error,
                                                                    void* context) {
    // context must be the pointer that InitFsm registered, of exactly this class. With more than
    // one base, the address of a base can differ from that of the whole object, and a cast from
    // void* does not correct it.
    SessionStartupFsmForStandard* self = static_cast<SessionStartupFsmForStandard*>(context);
    if (!self) return;
    // The queued copy calls this handler again with the same arguments; on the loop's thread
    // postToLoop returns false and the rest runs.
    if (self->postToLoop([=] { OnZeltoConnectionStateEvent(facade, handle, id, error, context); })) return;
    // Stored before any dispatch, since handleEvent reads it for Event_Error. A successful event
    // overwrites an older error with NoError.
    self->mLastError = error;
    if (error != hx::NoError) {
        if (id <= 4) {
            self->SessionStartupStateMachine(Event_Error);
            // A wrong session password ends the attempt; the user is asked
            // for it again, and the answer starts a new one (the request
            // names the ended attempt's event).
            if ((id == 0 || id == 2) && error == hx::zelto_WrongSessionPassword) {
                self->mPasswordRequest = id;
                self->mCore.AskSessionPassword(false);
            }
        } else if (id == 6 || id == 7) {
            // The session key (6) and the encryption key (7) are both asked
            // of the user; without an answer the session cannot be entered.
            self->mPasswordRequest = id;
            self->mCore.AskSessionPassword(false);
        }
        return;
    }
    switch (id) {
    case 0:
        // mOwnUser is filled before the dispatch, because registerLocalUser reads it inside that
        // dispatch.
        self->mOwnUser.mUserHandle = handle;
        self->mOwnUser.mUserNumber = 0;
        self->mOwnUser.mUserSessionIndex = 0;
        self->SessionStartupStateMachine(Event_CreatedAdmitted);
        break;
    case 1: self->SessionStartupStateMachine(Event_SessionClosed); break;
    case 2:
        self->mOwnUser.mUserHandle = handle;
        self->mOwnUser.mUserNumber = 0xFFFFFFFFu;
        self->mOwnUser.mUserSessionIndex = 0xFFFFFFFFu;
        self->SessionStartupStateMachine(Event_EnteredAdmitted);
        break;
    case 3: self->SessionStartupStateMachine(Event_SessionLeft); break;
    case 4: self->SessionStartupStateMachine(Event_RouteFound); break;
    default: break;
    }
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::OnZeltoSessionElementEvent(zelto::FlatInterfaceFacade* facade, Handle handle,
                                                                   zelto::EventId id, hx::ErrorID error,
                                                                   void* context) {
    SessionStartupFsmForStandard* self = static_cast<SessionStartupFsmForStandard*>(context);
    if (!self) return;
    if (self->postToLoop([=] { OnZeltoSessionElementEvent(facade, handle, id, error, context); })) return;
    self->mLastError = error;
    if (error != hx::NoError) {
        // Any of these failures counts for the creator while he initialises and for a running
        // session; the other states decide by their own branches.
        if (id == 9 || id == 10 || id == 14 || id == 15) self->SessionStartupStateMachine(Event_Error);
        return;
    }
    if (id == 9) {
        if (handle == self->GetSessionElement(Fsm::SessionElement_EntranceRoom)) {
            // Between confirming a room and entering its service points the set may be empty for a
            // moment. That does not count as complete, because completeness is asked only on event
            // 14. With the session room alone, event 9 removes one entry and adds seven, and the
            // seventh event 14 leaves none and completes the session.
            self->ConfirmSessionElement(handle);
            Handle screen;
            self->mFacade.ServicePointManagement_CreateServicePoint(handle, self->mEntranceScreenName, 1, screen);
            self->SetSessionElement(screen, Fsm::SessionElement_EntranceScreen);
        } else if (handle == self->GetSessionElement(Fsm::SessionElement_SessionRoom)) {
            self->ConfirmSessionElement(handle);
            self->CreateSessionServicepoints();
        }
    } else if (id == 14) {
        // Runs through elements 2 to 10; 3 is the session room, which is no service point and is
        // confirmed by event 9.
        for (int element = Fsm::SessionElement_EntranceScreen; element <= Fsm::SessionElement_Xml; ++element) {
            if (element == Fsm::SessionElement_SessionRoom) continue;
            if (handle == self->GetSessionElement(static_cast<Fsm::SessionElementType>(element))) {
                self->ConfirmSessionElement(handle);
                break;
            }
        }
        // Answers true once per session, so a later event 14 dispatches nothing.
        if (self->AllSessionElementsConfirmed()) self->SessionStartupStateMachine(Event_CreatedComplete);
    }
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::OnZeltoSessionInformation(zelto::FlatInterfaceFacade* facade,
                                                                  const zelto::SessionInformation& information,
                                                                  zelto::EventId id, hx::ErrorID error,
                                                                  void* context) {
    SessionStartupFsmForStandard* self = static_cast<SessionStartupFsmForStandard*>(context);
    if (!self) return;
    // Capturing information by value copies the object behind the reference, as the caller's own
    // may be gone when the queued call runs. The room and service point handlers rely on the same.
    if (self->postToLoop([=] { OnZeltoSessionInformation(facade, information, id, error, context); })) return;
    self->mLastError = error;
    // A failed query is logged but dispatches no event; this holds for the room and service point
    // queries too. An initialising session that lacks an answer is ended by the time-out.
    if (error != hx::NoError) {
        if (id == 8)
            HX_LOG(hx::LogError) << "got error " << error << " while querying session info." << std::endl;
        return;
    }
    self->mSessionAccessor.SetAccessId(information.mSessionId);
    self->mFacade.SetPropertyAsString(GP::template_data_tags::SessionIdPn, information.mSessionId);
    std::string key;
    // Without a configured key the tag is left as it is.
    if (self->readOption(GP::private_settings::EncryptionKeyPn, key) && !key.empty())
        self->mFacade.SetPropertyAsString(GP::template_data_tags::SessionPasswordPn, key);
    // A session is learned in three steps: its rooms here, the session room's service points in
    // OnZeltoRoomInformation, and each point's details in OnZeltoServicePointInformation.
    for (const Handle& room : information.mRooms) self->mFacade.RoomManagement_QueryRoomInformation(room);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::OnZeltoRoomInformation(zelto::FlatInterfaceFacade* facade, Handle room,
                                                               const zelto::RoomInformation& information,
                                                               zelto::EventId id, hx::ErrorID error, void* context) {
    SessionStartupFsmForStandard* self = static_cast<SessionStartupFsmForStandard*>(context);
    if (!self) return;
    if (self->postToLoop([=] { OnZeltoRoomInformation(facade, room, information, id, error, context); })) return;
    self->mLastError = error;
    if (error != hx::NoError) {
        if (id == 11)
            HX_LOG(hx::LogError) << "got error " << error << " while querying room info for room " << HandleText(room)
                                 << std::endl;
        return;
    }
    // Rooms are told apart by name alone, and a room with another name is passed over.
    if (information.mRoomName == self->mEntranceRoomName) {
        self->SetAndConfirmEmptySessionElement(room, Fsm::SessionElement_EntranceRoom);
    } else if (information.mRoomName == self->mSessionRoomName) {
        self->SetAndConfirmEmptySessionElement(room, Fsm::SessionElement_SessionRoom);
        // The placeholders go in before the first query, so that the set cannot run empty while
        // answers are outstanding. With seven service points it gains seven entries, each
        // recognised answer takes one away, and none of them is left after the seventh.
        self->AddEmptySessionElements(static_cast<int>(information.mServicePoints.size()));
        for (const Handle& point : information.mServicePoints)
            self->mFacade.ServicePointManagement_QueryServicePointInformation(point);
    }
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::OnZeltoServicePointInformation(
    zelto::FlatInterfaceFacade* facade, Handle servicePoint, const zelto::ServicePointInformation& information,
    zelto::EventId id, hx::ErrorID error, void* context) {
    SessionStartupFsmForStandard* self = static_cast<SessionStartupFsmForStandard*>(context);
    if (!self) return;
    if (self->postToLoop(
            [=] { OnZeltoServicePointInformation(facade, servicePoint, information, id, error, context); }))
        return;
    self->mLastError = error;
    if (error != hx::NoError) {
        if (id == 16)
            HX_LOG(hx::LogError) << "got error " << error << " while querying servicepoint info for servicepoint "
                                 << HandleText(servicePoint) << std::endl;
        return;
    }
    const std::string& name = information.mServicePointName;
    Fsm::SessionElementType element = Fsm::SessionElement_None;
    // The order of the tests matters: the entrance screen is created with type 1, like the
    // desktop. If the type were tested before this name, the entrance screen would be taken for
    // the desktop.
    if (name == self->mEntranceScreenName) element = Fsm::SessionElement_EntranceScreen;
    else if (information.mServiceType == 1) element = Fsm::SessionElement_Desktop;
    else if (name == self->mRemoteControlSpName) element = Fsm::SessionElement_RemoteControl;
    else if (name == self->mPointerSpName) element = Fsm::SessionElement_Pointer;
    else if (name == self->mFileSpName) element = Fsm::SessionElement_File;
    else if (name == self->mClipboardSpName) element = Fsm::SessionElement_Clipboard;
    else if (name == self->mVoiceSpName) element = Fsm::SessionElement_Voice;
    else if (name == self->mXmlSpName) element = Fsm::SessionElement_Xml;
    if (element != Fsm::SessionElement_None) {
        self->SetAndConfirmEmptySessionElement(servicePoint, element);
        // Showing or steering that began before this client came in is taken over from the lists,
        // since no start event for it will follow. The first user is paired with the first
        // transfer; further entries are not used.
        UserStateAccessorInterface& users = *self->mSessionAccessor.GetUserStateAccessor();
        DesktopSharingAccessorInterface& desktop = *self->mSessionAccessor.GetDesktopSharingAccessor();
        // Senders (and their transfers) are lists C and D, receivers A and B.
        const bool senders = !information.mHandleListC.empty() && !information.mHandleListD.empty();
        // Both lists of a pair must have an entry, because index 0 of each is read below.
        const bool receivers = !information.mHandleListA.empty() && !information.mHandleListB.empty();
        if (element == Fsm::SessionElement_Desktop && senders) {
            desktop.ShowingStarted(RecordOf(users, information.mHandleListC[0]), information.mHandleListD[0]);
        } else if (element == Fsm::SessionElement_RemoteControl) {
            if (senders) {
                self->mCore.OnUserStartedRemoteControlling(information.mHandleListC[0]);
                desktop.RemoteControllerStarted(RecordOf(users, information.mHandleListC[0]),
                                                information.mHandleListD[0]);
            }
            if (receivers) {
                self->mCore.OnUserStartedRemoteControlled(information.mHandleListA[0]);
                desktop.RemoteControlledStarted(RecordOf(users, information.mHandleListA[0]),
                                                information.mHandleListB[0]);
            }
        }
    }
    // Comes after the handle and the running transfers are recorded, since this dispatch may enter
    // State_InSession, whose entry starts the desktop machine that works with them.
    if (self->AllSessionElementsConfirmed()) self->SessionStartupStateMachine(Event_EnteredComplete);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::OnInitString(zelto::FlatInterfaceFacade* facade, Handle sender,
                                                     Handle target, const zelto::MemoryBlock& block, zelto::EventId id,
                                                     hx::ErrorID error, void* context) {
    SessionStartupFsmForStandard* self = static_cast<SessionStartupFsmForStandard*>(context);
    if (!self) return;
    // The text: the block's bytes up to the first zero, never past its length.
    std::string text;
    // Taken out before posting, because the block belongs to the caller and may be gone when a
    // queued call runs. Null data gives an empty text.
    if (block.mData) {
        // The length is tested before the byte is read. The bytes a, b, 0, c with length 4 give
        // "ab".
        for (std::int32_t i = 0; i < block.mLength && block.mData[i] != 0; ++i)
            text.push_back(static_cast<char>(block.mData[i]));
    }
    if (self->postToLoop([=] {
            // The block is made inside the queued call, over the text that the call itself
            // carries, so its bytes last until the handler returns. Reading it again gives the
            // same text.
            zelto::MemoryBlock copy(text.data(), static_cast<std::int32_t>(text.size()));
            OnInitString(facade, sender, target, copy, id, error, context);
        }))
        return;

    // sizeof counts the closing zero, so 1 is taken off: the prefix has 8 characters, and
    // "UrlPush:abc" stores "abc". A URL push returns here and leaves the last command and its
    // arguments as they are.
    if (text.compare(0, sizeof kUrlPushPrefix - 1, kUrlPushPrefix) == 0) {
        self->mFacade.SetPropertyAsString(kInternalViewerSimpleUrlPush, text.substr(sizeof kUrlPushPrefix - 1));
        return;
    }
    // Emptied for every block that is not a URL push, so that parts of two commands never mix.
    self->mInitCommand.clear();
    self->mInitArguments.clear();
    if (text.size() >= kRemoteCommandPrefixLength &&
        text.compare(0, kRemoteCommandPrefixLength, kRemoteCommandPrefix, kRemoteCommandPrefixLength) == 0) {
        // The byte 0x01 ends the command and opens each argument. After the prefix, "cmd", 0x01,
        // "a", 0x01, "b" gives the command "cmd" with the arguments "a" and "b"; a 0x01 at the
        // very end adds an empty argument.
        bool inArguments = false;
        for (std::size_t i = kRemoteCommandPrefixLength; i < text.size(); ++i) {
            if (text[i] == '\x01') {
                inArguments = true;
                self->mInitArguments.emplace_back();
            } else if (inArguments) {
                self->mInitArguments.back().push_back(text[i]);
            } else {
                self->mInitCommand.push_back(text[i]);
            }
        }
        // This client sends no remote command, so no answer is taken: a
        // remote answer would otherwise let any participant set connect
        // options.
        if (self->mInitCommand == kRemoteAnswer && self->mInitArguments.size() >= 3)
            HX_LOG(hx::LogError) << "ignoring a remote answer to no request of this client" << std::endl;
        self->SessionStartupStateMachine(Event_RemoteCommand);
        return;
    }
    // A connect string sets the client's connection options: only the
    // server may send one. Its blocks name no participant as sender.
    if (self->mSessionAccessor.GetUserStateAccessor()->GetUserInfo(sender)) {
        HX_LOG(hx::LogError) << "dropping a connect string sent by participant " << HandleText(sender) << std::endl;
        return;
    }
    self->mFacade.InjectConnectionString(text);
}

template <class I, class U>
void SessionStartupFsmForStandard<I, U>::OnZeltoProxyLoginEvent(zelto::FlatInterfaceFacade* facade,
                                                               const zelto::ProxyLoginSettings& settings,
                                                               void* context) {
    SessionStartupFsmForStandard* self = static_cast<SessionStartupFsmForStandard*>(context);
    if (!self) return;
    // This handler does not repost itself: it touches no state of the machine, only a local copy
    // of the settings, and the core's call does the posting.
    zelto::ProxyLoginSettings copy;
    copy.mProxyName = settings.mProxyName;
    copy.mProxyLogin = settings.mProxyLogin;
    copy.mProxyPassword = settings.mProxyPassword;
    copy.mProxyDomain = settings.mProxyDomain;
    copy.mNeedDomain = settings.mNeedDomain;
    (void)facade;
    // Posts DoAskProxyLoginData to the loop's thread.
    self->mCore.AskProxyLoginData(copy);
}

// The member definitions stand here and not in the header, so each pair of base machines in use
// needs an instantiation in this place; a new pair without one would fail to link.
template class SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard>;
