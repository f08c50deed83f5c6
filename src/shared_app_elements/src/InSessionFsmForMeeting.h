#pragma once
// InSessionFsmForMeeting: the machine that decides everything about
// desktops inside an entered session: showing the local desktop, seeing the
// desktop a partner shows, the question when a partner asks to see the
// local desktop, pausing, URL pushes, and, through its two sub-machines,
// remote control granted by request, handed over and withdrawn. It keeps
// the handles of the session's rooms and service points (registered by the
// session start-up machine, which derives from it), starts and cancels the
// facade's stream transfers, records every change in the desktop-sharing
// accessor and tells the core interface what to show.
//
// One thread: every dispatch runs on the process-wide message loop's
// thread. A command, facade handler or pool task called on another thread
// posts itself there with copies of its arguments and returns 0 (the
// dispatch reports its own errors), so no two dispatches overlap and no
// thread that holds a user-interface lock ever waits for the machine. The
// destructor drops every call still queued for the machine.

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "ErrorID.h"
#include "LoopDispatcher.h"
#include "delegate/SignalObserver.h"
#include "threading/Lockable.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"

namespace zelto {
class FlatInterfaceFacade;
}
class ZeltoCoreInterface;
class SessionStateAccessorInterface;
class DesktopSharingAccessorInterface;
class UserStateAccessorInterface;

class InSessionFsmForMeeting {
public:
    // The numbered conference objects of a session.
    enum SessionElementType {
        SessionElement_None = 0,
        SessionElement_EntranceRoom = 1,
        SessionElement_EntranceScreen = 2,  // service point
        SessionElement_SessionRoom = 3,
        SessionElement_Desktop = 4,        // service point
        SessionElement_RemoteControl = 5,  // service point
        SessionElement_Pointer = 6,        // service point
        SessionElement_File = 7,           // service point
        SessionElement_Clipboard = 8,      // service point
        SessionElement_Voice = 9,          // service point
        SessionElement_Xml = 10,           // service point
        SessionElement_Count = 11
    };

    // Events of the main machine and of the two sub-machines.
    enum InSessionEvents {
        Event_Start = 1,
        Event_Stop = 2,
        Event_Entry = 4,                       // a state was entered
        Event_StopShowMyScreen = 101,          // the user stops showing
        Event_RequestShowOtherScreen = 102,    // ask mTargetUser to show
        Event_ShowRequested = 103,             // a partner asks to see my desktop
        Event_StartShowMyScreen = 104,         // the user shows his desktop
        Event_ShownDesktopWithdrawn = 105,     // the desktop being shown ended
        Event_OtherStartedShowing = 106,       // another user started showing
        Event_StopShowingRequested = 107,      // a partner asks me to stop showing
        Event_MyShowingStarted = 108,          // my showing transfer started
        Event_MyShowingFailed = 109,           // my showing transfer failed
        Event_RequestGranted = 110,            // a request of mine was granted
        Event_RequestRefused = 111,            // a request of mine was refused
        Event_QuestionYes = 112,
        Event_QuestionNo = 113,
        Event_AllowRemoteControl = 114,        // grant control to mTargetUser
        Event_RcRequestAccepted = 115,
        Event_RcRefusedOrEnded = 116,          // refused, or steering of my desktop ended
        Event_RcCancelGranted = 117,           // the controller agreed to stop
        Event_DisallowRemoteControl = 118,
        Event_RcOffered = 119,                 // the owner of the shown desktop offers control
        Event_OtherStartedControlling = 120,   // someone steers the desktop I see
        Event_StopControllingRequested = 121,  // I am asked to stop steering
        Event_SteeredTransferEnded = 122,
        Event_OtherStoppedControlling = 123,
        Event_PauseShowing = 124,
        Event_ResumeShowing = 125,
        Event_UrlPushStarted = 126,
        Event_UrlPushStopped = 127
    };

    // States of the main machine (mState).
    enum InSessionStates {
        State_Idle = 101,                    // nobody shows; my display runs
        State_Showing = 102,                 // the local desktop is shown
        State_Paused = 103,                  // shown, transfers paused
        State_Seeing = 104,                  // the local user sees another user's desktop
        State_F0_AskToShow = 105,            // the show-screen question, while idle
        State_AskToShowWhileSeeing = 106,    // the show-screen question, while seeing
        State_E3_WaitOnRequest = 108,        // asked the shower to stop, to show on request
        State_E3_WaitWithoutRequest = 109,   // asked the shower to stop, to show unasked
        State_WaitForShowingStart = 110      // my showing transfer's start is awaited
    };

    // States of the showing sub-machine (mShowingState).
    enum ShowingStates {
        ShowingState_Idle = 111,        // nobody steers the local desktop
        ShowingState_Controlled = 112,  // a partner steers it
        ShowingState_Requesting = 113,  // asked mTargetUser to steer
        ShowingState_Switching = 114,   // asked the controller to stop, to hand over
        ShowingState_Cancelling = 115   // asked the controller to stop
    };

    // States of the seeing sub-machine (mSeeingState).
    enum SeeingStates {
        SeeingState_Idle = 116,             // not steering; my pointer is sent
        SeeingState_Controlling = 117,      // the local user steers the shown desktop
        SeeingState_OtherControlling = 118  // another user steers it
    };

    // The delay of the automatic grant of remote control.
    static constexpr unsigned int kAutoGrantDelayMs = 500;

    // Keeps the references (none owned) and the viewer mode of my display;
    // every handle none.
    InSessionFsmForMeeting(zelto::FlatInterfaceFacade& facade, ZeltoCoreInterface& core,
                           SessionStateAccessorInterface& sessionAccessor, bool useInternalViewer);
    // Drops a pending automatic grant and every posted call.
    virtual ~InSessionFsmForMeeting();
    InSessionFsmForMeeting(const InSessionFsmForMeeting&) = delete;
    InSessionFsmForMeeting& operator=(const InSessionFsmForMeeting&) = delete;

    // ---- lifecycle (called by the session start-up machine) ----

    // Registers the request and transfer handlers; true when all six were taken.
    bool InitFsm();
    // Registers the desktop and remote-control service points' handlers and
    // starts the machine: the first refused registration's error, else the
    // result of the start.
    hx::ErrorID Start();
    // Removes every registration, drops a pending automatic grant and
    // cancels the transfers still running; true when every call succeeded.
    bool UninitFsm();
    // Forgets the transfers, users and session elements and sets the five
    // session template tags to "-"; the states stay.
    void ClearAllSessionElements();

    // ---- session elements ----

    // Stores handle under type and adds it to the unconfirmed elements.
    void SetSessionElement(zelto::Handle handle, SessionElementType type);
    // Adds count placeholders for elements whose handles come later.
    void AddEmptySessionElements(int count);
    // Removes one unconfirmed entry equal to handle, if any.
    void ConfirmSessionElement(zelto::Handle handle);
    // Stores handle under type and consumes one placeholder, if any.
    void SetAndConfirmEmptySessionElement(zelto::Handle handle, SessionElementType type);
    // True exactly once per session: the first time it is asked with no
    // unconfirmed element left.
    bool AllSessionElementsConfirmed();
    zelto::Handle GetSessionElement(SessionElementType type) const;

    // ---- commands of the user ----

    hx::ErrorID GuiEventStartShowMyScreen();
    hx::ErrorID GuiEventStopShowMyScreen();
    hx::ErrorID GuiEventStartShowOtherScreen(zelto::Handle user);
    // autoAllow: grant remote control automatically once showing (to user,
    // or to the only partner when user is none).
    hx::ErrorID GuiShowScreenQuestionYes(bool autoAllow, zelto::Handle user);
    hx::ErrorID GuiShowScreenQuestionNo();
    hx::ErrorID GuiEventAllowRemoteControl(zelto::Handle user);
    hx::ErrorID GuiEventDisallowRemoteControl();
    hx::ErrorID GuiEventPauseShowing();
    hx::ErrorID GuiEventResumeShowing();
    // Stores url and pushes it to every user of the session.
    hx::ErrorID GuiEventStartUrlPush(const std::string& url);
    hx::ErrorID GuiEventStopUrlPush();
    // A URL push that another participant started or stopped.
    hx::ErrorID ZeltoEventStartUrlPush(const std::string& url);
    hx::ErrorID ZeltoEventStopUrlPush();

    // ---- the machines ----

    // Dispatches event to the main machine; 0 when nothing failed.
    hx::ErrorID InSessionStateMachine(InSessionEvents event);
    // The sub-machines; both return 0.
    hx::ErrorID InSessionShowingStateMachine(InSessionEvents event);
    hx::ErrorID InSessionSeeingStateMachine(InSessionEvents event);

    // Sends "UrlPush:" and url, zero-terminated, to every user in the session.
    void DoPushUrl2All(const std::string& url);

    // ---- facade handlers (context: the machine) ----

    static void OnSingleHandleEvent(zelto::FlatInterfaceFacade* facade, zelto::Handle handle, zelto::EventId id,
                                    hx::ErrorID error, void* context);
    static void OnDoubleHandleEvent(zelto::FlatInterfaceFacade* facade, zelto::Handle first, zelto::Handle second,
                                    zelto::EventId id, hx::ErrorID error, void* context);
    static void DesktopTransferMonitor(zelto::FlatInterfaceFacade* facade, zelto::Handle servicePoint,
                                       zelto::Handle transfer, zelto::Handle user, zelto::EventId id,
                                       hx::ErrorID error, void* context);
    static void RemoteControlTransferMonitor(zelto::FlatInterfaceFacade* facade, zelto::Handle servicePoint,
                                             zelto::Handle transfer, zelto::Handle user, zelto::EventId id,
                                             hx::ErrorID error, void* context);

    // ---- reading the machine (tests, the mediator) ----

    int GetState() const { return mState; }
    int GetShowingState() const { return mShowingState; }
    int GetSeeingState() const { return mSeeingState; }
    // How long the automatic grant waits before it grants (kAutoGrantDelayMs).
    void SetAutoGrantDelay(unsigned int ms) { mAutoGrantDelayMs.store(ms); }

protected:
    typedef std::multiset<zelto::Handle> HandleSet;

    // Runs call on the message loop's thread: returns false on that thread
    // (the caller goes on at once), else queues a copy of call and returns
    // true.
    bool postToLoop(std::function<void()> call) { return mLoopDispatch.Post(std::move(call)); }

    // The calls of this machine and the machines stacked on it that wait
    // for the loop's thread; the most derived destructor closes it first.
    LoopDispatcher mLoopDispatch;

    zelto::FlatInterfaceFacade& mFacade;
    ZeltoCoreInterface& mCore;
    SessionStateAccessorInterface& mSessionAccessor;

    zelto::Handle mSessionElements[SessionElement_Count];
    HandleSet mUnconfirmedElements;
    bool mElementsReported;

    bool mAutoAllowControl;
    zelto::Handle mAutoAllowUser;
    zelto::Handle mMyDisplayTransfer;
    zelto::Handle mOwnShowingTransfer;
    HandleSet mPendingRequests;
    zelto::Handle mShowRequestTransfer;
    zelto::Handle mCancelRequestTransfer;
    zelto::Handle mRcRequestTransfer;
    zelto::Handle mRcCancelTransfer;
    zelto::Handle mRcSendTransfer;
    zelto::Handle mRcReceiveTransfer;
    zelto::Handle mRcOfferTransfer;
    zelto::Handle mTargetUser;
    zelto::Handle mMonitoredTransfer;
    zelto::Handle mPointerReceiveTransfer;
    zelto::Handle mPointerSendTransfer;
    zelto::Handle mVoiceReceiveTransfer;
    zelto::Handle mVoiceSendTransfer;

    int mState;
    int mShowingState;
    int mSeeingState;
    hx::threading::Lockable mLock;
    std::string mUrl;
    bool mUseInternalViewer;

private:
    // The receiver of the pool's automatic grants: closing it (UninitFsm,
    // the destructor) drops every grant still sleeping and waits for one
    // that is handing itself to the loop.
    class AutoGrantGate : public hx::delegate::comfort::CallBack {
    public:
        explicit AutoGrantGate(InSessionFsmForMeeting& machine) : mMachine(machine) {}
        ~AutoGrantGate() { disconnect_all(); }
        void Grant(zelto::Handle user, std::uint32_t generation);

    private:
        InSessionFsmForMeeting& mMachine;
    };

    DesktopSharingAccessorInterface& desktop();
    UserStateAccessorInterface& users();
    zelto::Handle localUser();
    zelto::Handle showingUser();
    zelto::Handle element(SessionElementType type) const { return mSessionElements[type]; }

    // The dispatch under mLock; recorded receives the flagged results.
    void handleLocked(int event, hx::ErrorID& recorded);
    void transit(int state, hx::ErrorID& recorded);
    void logIllegal(int event, const char* stateName);
    void logError(hx::ErrorID error, bool doubleHandle);
    void reportError(hx::ErrorID error);

    void showingEnter(int state);
    void seeingEnter(int state);

    // Actions of the main machine.
    hx::ErrorID StartMyDisplay();
    hx::ErrorID StopMyDisplay();
    hx::ErrorID A4_StartSendingMyDesktopWoRequest();
    hx::ErrorID A3i_StartSendingMyDesktopOnRequest();
    hx::ErrorID A3j_DontStartSendingMyDesktopOnRequest();
    hx::ErrorID A1_StopSendingMyDesktopWoRequest();
    hx::ErrorID A5_StopSendingMyDesktopOnRequest();
    hx::ErrorID A7_RequestStartSendingDesktop();
    hx::ErrorID A6_RequestStopSendingDesktop();
    hx::ErrorID AE_PauseShowing();
    hx::ErrorID AE_ResumeShowing();
    hx::ErrorID StartSendingPointerMouse();
    hx::ErrorID StopSendingPointerMouse();
    hx::ErrorID StartReceivingVoip();
    hx::ErrorID StartSendingVoip();
    hx::ErrorID StopSendingReceivingVoip();
    // The common tail of A4 and A3i once my showing transfer is asked for.
    hx::ErrorID startShowingTail(hx::ErrorID failure);

    // Actions of the sub-machines.
    hx::ErrorID RC_A1_StartReceivingRc();
    hx::ErrorID RC_A4_RequestRcTransferToRcSp();
    hx::ErrorID RC_A2_RequestCancelRcSendTransfer();
    hx::ErrorID RC_A3_StopReceivingRc();
    // The local user withdrew control: stops receiving, then asks the
    // controller to stop.
    hx::ErrorID RC_A5_WithdrawRc();
    hx::ErrorID RC_PauseReceivingPointerMouse();
    hx::ErrorID RC_ResumeReceivingPointerMouse();
    hx::ErrorID RC_A1_StartRcSendTransfer();
    hx::ErrorID RC_A2_CancelRcSendTransfer();

    // The automatic grant at the end of the showing sub-machine's idle entry.
    void startAutoGrant();
    // On the loop's thread: grants user control, unless the session of
    // generation has ended since.
    void runAutoGrant(zelto::Handle user, std::uint32_t generation);

    std::atomic<unsigned int> mAutoGrantDelayMs;
    // Moves on with every UninitFsm; a grant of an earlier session does nothing.
    std::atomic<std::uint32_t> mGrantGeneration;
    AutoGrantGate mGrantGate;
};
