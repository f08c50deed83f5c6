/*
 * Runs a conference session's desktop showing, viewing and remote control as one main state
 * machine with two sub-machines, one for the side that shows and one for the side that sees.
 * Commands and facade callbacks first move to the loop thread, store the handles they carry in
 * members and then raise an event. The event picks an action, the action calls the facade, and the
 * facade's later callback raises the next event. The stored transfer handles tie such a callback
 * to the action it answers. A session needs its elements set before Start, and UninitFsm before
 * ClearAllSessionElements.
 */
#include "InSessionFsmForMeeting.h"

#include <vector>

#include "DesktopSharingAccessorInterface.h"
#include "FullLog.h"
#include "GlobalProperties.h"
#include "SessionStateAccessorInterface.h"
#include "UserStateAccessorInterface.h"
#include "ZeltoAccessInterface.h"
#include "ZeltoCoreInterface.h"
#include "delegate/Signal.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "zelto/FlatInterfaceFacade.h"
#include "zelto/VirtualMouseManager.h"

namespace {

using zelto::Handle;
namespace Tags = al::GlobalProperties::template_data_tags;

// The marker of a participant who asked to stay out of lists; such a user
// is never chosen for an automatic grant of remote control.
const char kHiddenUserMarker[] = "_$hidden_user";
const char kUrlPushPrefix[] = "UrlPush:";
const char kErrorLocation[] = "Conferencing state machine error";

// The sub-machines start with state 0, which lies outside both ranges, so their events are ignored
// until a start (or, for the showing side, a stop) has put them into 111 to 115 or 116 to 118.
bool IsShowingState(int state) { return state >= 111 && state <= 115; }
bool IsSeeingState(int state) { return state >= 116 && state <= 118; }

// A pool job that sleeps, then runs a call packed for another thread (which
// its receiver's gate may have closed meanwhile).
class DelayedCall : public hx::threading::ThreadCallBackBase {
public:
    DelayedCall(hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> call, unsigned int delayMs)
        : mCall(std::move(call)), mDelayMs(delayMs) {}
    void emit() const override {
        // The sleep occupies a pool thread for the whole delay, and nothing here wakes it early. A
        // grant that has become pointless is therefore not interrupted but dropped later, by the
        // closed gate or by the generation check.
        hx::threading::Sleep(mDelayMs);
        mCall->emit();
    }

private:
    hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> mCall;
    unsigned int mDelayMs;
};

}  // namespace

// All three states begin at 0, which no branch handles: until Event_Start the main machine ignores
// everything but start and stop. The core, facade and session accessor are kept by reference and
// must outlive this object.
InSessionFsmForMeeting::InSessionFsmForMeeting(zelto::FlatInterfaceFacade& facade, ZeltoCoreInterface& core,
                                               SessionStateAccessorInterface& sessionAccessor,
                                               bool useInternalViewer)
    : mFacade(facade),
      mCore(core),
      mSessionAccessor(sessionAccessor),
      mElementsReported(false),
      mAutoAllowControl(false),
      mState(0),
      mShowingState(0),
      mSeeingState(0),
      mUseInternalViewer(useInternalViewer),
      mAutoGrantDelayMs(kAutoGrantDelayMs),
      mGrantGeneration(0),
      mGrantGate(*this) {}

InSessionFsmForMeeting::~InSessionFsmForMeeting() {
    // First the grants (one may be posting to the loop), then the posts.
    mGrantGate.disconnect_all();
    mLoopDispatch.Close();
}

// ---- helpers ----

DesktopSharingAccessorInterface& InSessionFsmForMeeting::desktop() {
    // The accessor is dereferenced without a test, so the session accessor must have one for as
    // long as the machine runs. The same holds for users().
    return *mSessionAccessor.GetDesktopSharingAccessor();
}

UserStateAccessorInterface& InSessionFsmForMeeting::users() { return *mSessionAccessor.GetUserStateAccessor(); }

Handle InSessionFsmForMeeting::localUser() { return users().GetLocalUserHandle(); }

// Comes from the accessor's user record and is none while nobody shows. Event_Start and the facade
// handlers decide from it which role the local user has.
Handle InSessionFsmForMeeting::showingUser() { return desktop().GetShowingUser(); }

void InSessionFsmForMeeting::logIllegal(int event, const char* stateName) {
    HX_LOG(hx::LogError) << "state machine " << static_cast<const void*>(this) << "  - "
                         << "ignoring illegal message-state combination " << event << " in state " << stateName
                         << std::endl;
}

void InSessionFsmForMeeting::logError(hx::ErrorID error, bool doubleHandle) {
    HX_LOG(hx::LogError) << "state machine " << static_cast<const void*>(this) << "  - "
                         << "got error " << error
                         << (doubleHandle ? " in double handle event handler" : " in single handle event handler")
                         << std::endl;
}

// Sends the error two ways: to the accessor's subscribers and to the core. InSessionStateMachine
// calls it after leaving mLock, so neither receiver runs under the machine's lock.
void InSessionFsmForMeeting::reportError(hx::ErrorID error) {
    desktop().ErrorEvent(error, true, false, kErrorLocation);
    mCore.HandleError(error, static_cast<hx::ErrorID>(0x20000), 0x8065, 0);
}

// ---- lifecycle ----

bool InSessionFsmForMeeting::InitFsm() {
    // In each line the registration stands left of "&& ok", so it runs even after an earlier
    // failure. If 22 fails, 23 and 21 are still registered and the result is false.
    bool ok = true;
    for (zelto::EventId id : {24u, 22u, 23u, 21u})
        ok = mFacade.RegisterEventHandler(id, &InSessionFsmForMeeting::OnSingleHandleEvent, this, false) == 0 && ok;
    for (zelto::EventId id : {19u, 20u})
        ok = mFacade.RegisterEventHandler(id, &InSessionFsmForMeeting::OnDoubleHandleEvent, this, false) == 0 && ok;
    return ok;
}

hx::ErrorID InSessionFsmForMeeting::Start() {
    // When the call is posted, the caller gets NoError at once and the posted run's own result is
    // not returned. This holds for each method here that begins in this way.
    if (postToLoop([this] { Start(); })) return hx::NoError;
    const Handle desktopSp = element(SessionElement_Desktop);
    const Handle rcSp = element(SessionElement_RemoteControl);
    // The service points must already be set as session elements, since the handlers are
    // registered on those handles. The first failure returns before Event_Start, so the machine
    // does not start; handlers registered up to then stay until UninitFsm removes them.
    for (zelto::EventId id : {28u, 26u}) {
        const int r = mFacade.ServicePointManagement_RegisterServicePointEventHandler(
            desktopSp, id, &InSessionFsmForMeeting::DesktopTransferMonitor, this);
        if (r != 0) return static_cast<hx::ErrorID>(r);
    }
    for (zelto::EventId id : {28u, 26u, 29u, 27u}) {
        const int r = mFacade.ServicePointManagement_RegisterServicePointEventHandler(
            rcSp, id, &InSessionFsmForMeeting::RemoteControlTransferMonitor, this);
        if (r != 0) return static_cast<hx::ErrorID>(r);
    }
    return InSessionStateMachine(Event_Start);
}

// Undoes InitFsm and Start: stops pending grants, removes the handlers and cancels the running
// transfers. It still needs the session elements and transfer handles, so it has to run before
// ClearAllSessionElements wipes them. A failing step makes the result false but does not keep the
// later ones from running.
bool InSessionFsmForMeeting::UninitFsm() {
    // Lets AllSessionElementsConfirmed report once more for the next session.
    mElementsReported = false;
    // A grant of this session that still sleeps on the pool, or is on its
    // way to the loop, does nothing now.
    ++mGrantGeneration;
    mGrantGate.disconnect_all();

    bool ok = true;
    // The null handlers carry a type because RegisterEventHandler is used with more than one
    // handler signature, and a bare nullptr would not say which one is meant.
    const zelto::SingleHandleEventHandler noSingle = nullptr;
    const zelto::DoubleHandleEventHandler noDouble = nullptr;
    const zelto::TripleHandleEventHandler noTriple = nullptr;
    for (zelto::EventId id : {24u, 22u, 23u, 21u}) ok = mFacade.RegisterEventHandler(id, noSingle, nullptr, false) == 0 && ok;
    for (zelto::EventId id : {19u, 20u}) ok = mFacade.RegisterEventHandler(id, noDouble, nullptr, false) == 0 && ok;
    for (zelto::EventId id : {28u, 26u})
        ok = mFacade.ServicePointManagement_RegisterServicePointEventHandler(element(SessionElement_Desktop), id,
                                                                              noTriple, nullptr) == 0 &&
             ok;
    for (zelto::EventId id : {28u, 26u, 29u, 27u})
        ok = mFacade.ServicePointManagement_RegisterServicePointEventHandler(element(SessionElement_RemoteControl),
                                                                              id, noTriple, nullptr) == 0 &&
             ok;
    for (Handle* transfer : {&mMyDisplayTransfer, &mOwnShowingTransfer, &mRcSendTransfer, &mRcReceiveTransfer,
                             &mPointerReceiveTransfer, &mPointerSendTransfer, &mVoiceReceiveTransfer,
                             &mVoiceSendTransfer}) {
        if (transfer->IsNone()) continue;
        // The cancel runs even when ok is already false, and the handle is cleared whatever the
        // result, so a second UninitFsm does not cancel the same transfer again.
        ok = mFacade.StreamServices_CancelTransfer(*transfer) == 0 && ok;
        *transfer = Handle();
    }
    return ok;
}

// Forgets handles without cancelling anything: a transfer still running at this point could no
// longer be stopped from here. The five properties are overwritten with a dash, so no name,
// session id or password of the old session stays in them.
void InSessionFsmForMeeting::ClearAllSessionElements() {
    mAutoAllowControl = false;
    for (Handle* h : {&mAutoAllowUser, &mMyDisplayTransfer, &mOwnShowingTransfer, &mShowRequestTransfer,
                      &mCancelRequestTransfer, &mRcRequestTransfer, &mRcCancelTransfer, &mRcSendTransfer,
                      &mRcReceiveTransfer, &mRcOfferTransfer, &mTargetUser, &mMonitoredTransfer,
                      &mPointerReceiveTransfer, &mPointerSendTransfer, &mVoiceReceiveTransfer, &mVoiceSendTransfer})
        *h = Handle();
    mPendingRequests.clear();
    for (const std::string* key :
         {&Tags::CustomData1Pn, &Tags::SessionIdPn, &Tags::SessionPasswordPn, &Tags::UserNamePn,
          &Tags::ShowingUserNamePn})
        mFacade.SetPropertyAsString(*key, "-");
    mUnconfirmedElements.clear();
    for (Handle& h : mSessionElements) h = Handle();
}

// ---- session elements ----

void InSessionFsmForMeeting::SetSessionElement(Handle handle, SessionElementType type) {
    if (type < 0 || type >= SessionElement_Count) return;
    mSessionElements[type] = handle;
    mUnconfirmedElements.insert(handle);
}

// Puts in none handles as placeholders for elements whose real handle is not known yet.
// SetAndConfirmEmptySessionElement later stores the real handle and takes out a placeholder. A
// count of zero or less adds nothing.
void InSessionFsmForMeeting::AddEmptySessionElements(int count) {
    for (int i = 0; i < count; ++i) mUnconfirmedElements.insert(Handle());
}

void InSessionFsmForMeeting::ConfirmSessionElement(Handle handle) {
    const auto it = mUnconfirmedElements.find(handle);
    // Erases by iterator and thus one entry for each confirmation, where erasing by value would
    // drop every equal handle at once. An unknown handle is ignored.
    if (it != mUnconfirmedElements.end()) mUnconfirmedElements.erase(it);
}

// Confirms the none handle and not the one given, since the placeholder is what was being awaited.
// A type out of range stores nothing but still uses up a placeholder.
void InSessionFsmForMeeting::SetAndConfirmEmptySessionElement(Handle handle, SessionElementType type) {
    if (type >= 0 && type < SessionElement_Count) mSessionElements[type] = handle;
    ConfirmSessionElement(Handle());
}

// Gives true once and then false until UninitFsm resets the flag, so the caller can start the
// session on true without starting it twice. An empty set counts as confirmed, also when no
// element was ever entered.
bool InSessionFsmForMeeting::AllSessionElementsConfirmed() {
    if (!mUnconfirmedElements.empty() || mElementsReported) return false;
    mElementsReported = true;
    return true;
}

Handle InSessionFsmForMeeting::GetSessionElement(SessionElementType type) const {
    return type >= 0 && type < SessionElement_Count ? mSessionElements[type] : Handle();
}

// ---- commands ----

hx::ErrorID InSessionFsmForMeeting::GuiEventStartShowMyScreen() { return InSessionStateMachine(Event_StartShowMyScreen); }

hx::ErrorID InSessionFsmForMeeting::GuiEventStopShowMyScreen() { return InSessionStateMachine(Event_StopShowMyScreen); }

hx::ErrorID InSessionFsmForMeeting::GuiEventStartShowOtherScreen(Handle user) {
    // Posts itself rather than leaving that to InSessionStateMachine, so the target user is
    // written on the loop thread directly before its event. Written earlier, it could change the
    // target of an event still waiting in the queue.
    if (postToLoop([this, user] { GuiEventStartShowOtherScreen(user); })) return hx::NoError;
    mTargetUser = user;
    return InSessionStateMachine(Event_RequestShowOtherScreen);
}

hx::ErrorID InSessionFsmForMeeting::GuiShowScreenQuestionYes(bool autoAllow, Handle user) {
    if (postToLoop([this, autoAllow, user] { GuiShowScreenQuestionYes(autoAllow, user); })) return hx::NoError;
    // Only remembers the wish. It is used up when the showing sub-machine next enters its idle
    // state: after a yes, the server confirms the start, State_Showing is entered, its entry
    // starts the sub-machine, and that calls startAutoGrant.
    mAutoAllowControl = autoAllow;
    mAutoAllowUser = user;
    return InSessionStateMachine(Event_QuestionYes);
}

hx::ErrorID InSessionFsmForMeeting::GuiShowScreenQuestionNo() { return InSessionStateMachine(Event_QuestionNo); }

hx::ErrorID InSessionFsmForMeeting::GuiEventAllowRemoteControl(Handle user) {
    // Used both for a first grant and for a change of controller; which one it becomes depends on
    // the state of the showing sub-machine. The target must be set before the event, because the
    // request for the new controller's transfer reads it.
    if (postToLoop([this, user] { GuiEventAllowRemoteControl(user); })) return hx::NoError;
    mTargetUser = user;
    return InSessionStateMachine(Event_AllowRemoteControl);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventDisallowRemoteControl() {
    return InSessionStateMachine(Event_DisallowRemoteControl);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventPauseShowing() { return InSessionStateMachine(Event_PauseShowing); }

hx::ErrorID InSessionFsmForMeeting::GuiEventResumeShowing() { return InSessionStateMachine(Event_ResumeShowing); }

// The local user's push: the address goes to the participants and then the event is raised.
// ZeltoEventStartUrlPush does the same for a push that came in from outside, without sending it
// on, so a received push is not echoed back into the session.
hx::ErrorID InSessionFsmForMeeting::GuiEventStartUrlPush(const std::string& url) {
    if (postToLoop([this, url] { GuiEventStartUrlPush(url); })) return hx::NoError;
    mUrl = url;
    DoPushUrl2All(url);
    return InSessionStateMachine(Event_UrlPushStarted);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventStopUrlPush() {
    if (postToLoop([this] { GuiEventStopUrlPush(); })) return hx::NoError;
    mUrl.clear();
    // The stop is told as an empty address, so the message consists of the prefix alone.
    DoPushUrl2All(std::string());
    return InSessionStateMachine(Event_UrlPushStopped);
}

hx::ErrorID InSessionFsmForMeeting::ZeltoEventStartUrlPush(const std::string& url) {
    if (postToLoop([this, url] { ZeltoEventStartUrlPush(url); })) return hx::NoError;
    mUrl = url;
    return InSessionStateMachine(Event_UrlPushStarted);
}

hx::ErrorID InSessionFsmForMeeting::ZeltoEventStopUrlPush() {
    if (postToLoop([this] { ZeltoEventStopUrlPush(); })) return hx::NoError;
    mUrl.clear();
    return InSessionStateMachine(Event_UrlPushStopped);
}

void InSessionFsmForMeeting::DoPushUrl2All(const std::string& url) {
    const std::string text = kUrlPushPrefix + url;
    std::vector<unsigned char> bytes(text.begin(), text.end());
    // The closing zero is part of the message. For the address "ab" the block holds 8 bytes of
    // prefix, 2 of address and the zero, 11 in all.
    bytes.push_back(0);
    zelto::MemoryBlock block;
    block.Adopt(std::move(bytes));  // the block's copies keep the bytes
    // The user list is taken from the core's own session accessor when there is one, and otherwise
    // from the accessor that this machine was built with.
    UserStateAccessorInterface* accessor = nullptr;
    if (ZeltoAccessInterface* access = mCore.GetZeltoAccessInterface())
        if (access->mSessionStateAccessor) accessor = access->mSessionStateAccessor->GetUserStateAccessor();
    if (!accessor) accessor = &users();
    for (const Handle& user : accessor->GetUsersInSession()) mFacade.SendCustomMessage(user, block);
}

// ---- the main machine ----

hx::ErrorID InSessionFsmForMeeting::InSessionStateMachine(InSessionEvents event) {
    // Event_Entry and the two sub-machines are reached from inside a run, so those calls stay on
    // the loop thread and do not pass through here again.
    if (postToLoop([this, event] { InSessionStateMachine(event); })) return hx::NoError;
    hx::ErrorID recorded = hx::NoError;
    {
        // The sub-machines lock mLock again while it is held here, so it must be a lock that the
        // same thread can take more than once.
        hx::threading::Lock lock(mLock);
        handleLocked(event, recorded);
    }
    // The error is collected under the lock and reported after it, because ErrorEvent and
    // HandleError call out of this class.
    if (recorded != hx::NoError) reportError(recorded);
    return recorded;
}

// Sets the state first, so the entry actions and whatever they call already see the new one. No
// entry branch calls transit again, so the nesting stays one level deep. An entry branch that sets
// recorded replaces the result the caller had stored there; one that does not leaves it standing.
void InSessionFsmForMeeting::transit(int state, hx::ErrorID& recorded) {
    mState = state;
    handleLocked(Event_Entry, recorded);
}

// The transition table, called with mLock held. Start and stop are handled before the state is
// looked at and thus work in every state. Then mState picks a block and the event a branch in it;
// an event without a branch is dropped, except that State_Showing and State_Seeing hand it to
// their sub-machine.
void InSessionFsmForMeeting::handleLocked(int event, hx::ErrorID& recorded) {
    const InSessionEvents e = static_cast<InSessionEvents>(event);
    if (event == Event_Start) {
        recorded = StartMyDisplay();
        StartSendingPointerMouse();
        StartReceivingVoip();
        StartSendingVoip();
        // Whoever joins while someone is already showing goes straight to State_Seeing. Without
        // this test the machine would sit in State_Idle until the next showing starts.
        if (showingUser().IsNone()) {
            transit(State_Idle, recorded);
        } else {
            InSessionShowingStateMachine(Event_Stop);
            recorded = InSessionSeeingStateMachine(Event_Start);
            transit(State_Seeing, recorded);
        }
        return;
    }
    if (event == Event_Stop) {
        // Ends voice and the outgoing pointer only and leaves mState as it is. The display,
        // showing and control transfers are cancelled by UninitFsm.
        StopSendingReceivingVoip();
        StopSendingPointerMouse();
        return;
    }
    switch (mState) {
    case State_Idle:
        switch (event) {
        case Event_Entry:
            InSessionShowingStateMachine(Event_Stop);
            InSessionSeeingStateMachine(Event_Stop);
            // The receiving display is kept ready in idle too. StartMyDisplay returns at once when
            // it is already running, so entering this state repeatedly does no harm.
            StartMyDisplay();
            mCore.OnMeStartedSeeing();
            break;
        case Event_RequestShowOtherScreen: A7_RequestStartSendingDesktop(); break;
        case Event_ShowRequested: transit(State_F0_AskToShow, recorded); break;
        case Event_StartShowMyScreen:
            recorded = A4_StartSendingMyDesktopWoRequest();
            // The state changes only if the start was accepted. On a failure the machine stays
            // idle, startShowingTail has asked for the display again, and the recorded error is
            // reported after the lock.
            if (recorded == hx::NoError) transit(State_WaitForShowingStart, recorded);
            break;
        case Event_OtherStartedShowing:
            InSessionShowingStateMachine(Event_Stop);
            recorded = InSessionSeeingStateMachine(Event_Start);
            transit(State_Seeing, recorded);
            break;
        default: break;
        }
        break;
    case State_Showing:
        switch (event) {
        case Event_Entry:
            // One participant cannot show and steer at the same time, so a control transfer still
            // being sent is cancelled before the showing sub-machine starts.
            InSessionSeeingStateMachine(Event_Stop);
            recorded = InSessionShowingStateMachine(Event_Start);
            mCore.OnMeStoppedSeeing();
            mCore.OnUserStartedShowing(localUser());
            break;
        case Event_StopShowMyScreen:
            recorded = A1_StopSendingMyDesktopWoRequest();
            mCore.OnUserStoppedShowing(localUser());
            transit(State_Idle, recorded);
            break;
        case Event_RequestShowOtherScreen: A7_RequestStartSendingDesktop(); break;
        case Event_StartShowMyScreen: break;
        case Event_StopShowingRequested:
            recorded = A5_StopSendingMyDesktopOnRequest();
            mCore.OnUserStoppedShowing(localUser());
            transit(State_Idle, recorded);
            break;
        case Event_PauseShowing:
            AE_PauseShowing();
            transit(State_Paused, recorded);
            break;
        // The remote control events, such as a grant, an accepted request or an ended transfer,
        // arrive here and go on to the showing sub-machine. State_Paused has no such branch, so
        // they are dropped there.
        default: recorded = InSessionShowingStateMachine(e); break;
        }
        break;
    case State_Paused:
        switch (event) {
        case Event_StopShowMyScreen:
            recorded = A1_StopSendingMyDesktopWoRequest();
            transit(State_Idle, recorded);
            break;
        case Event_RequestShowOtherScreen: A7_RequestStartSendingDesktop(); break;
        case Event_StopShowingRequested:
            recorded = A5_StopSendingMyDesktopOnRequest();
            transit(State_Idle, recorded);
            break;
        case Event_ResumeShowing:
            AE_ResumeShowing();
            transit(State_Showing, recorded);
            break;
        default: break;
        }
        break;
    case State_Seeing:
        switch (event) {
        case Event_Entry: {
            StartMyDisplay();
            mCore.OnMeStartedSeeing();
            // Someone can be showing without a known user record. The name property is then left
            // alone, but the core is still told of the showing user.
            const Handle shower = showingUser();
            if (const UserStateAccessorInterface::UserInfoPtr record = users().GetUserInfo(shower))
                mFacade.SetPropertyAsString(Tags::ShowingUserNamePn, record->mUserName);
            mCore.OnUserStartedShowing(shower);
            break;
        }
        case Event_RequestShowOtherScreen: A7_RequestStartSendingDesktop(); break;
        case Event_ShowRequested: transit(State_AskToShowWhileSeeing, recorded); break;
        case Event_StartShowMyScreen:
            // Two participants are not to show at once, so the present one is asked to stop first.
            // The local showing starts later, when Event_RequestGranted arrives in the wait state.
            A6_RequestStopSendingDesktop();
            transit(State_E3_WaitWithoutRequest, recorded);
            break;
        case Event_ShownDesktopWithdrawn:
            // The core must be told first: ShowingStopped empties the showing user, and
            // showingUser() would then give the none handle.
            mCore.OnUserStoppedShowing(showingUser());
            desktop().ShowingStopped();
            mCore.UpdateGui();
            transit(State_Idle, recorded);
            break;
        default: recorded = InSessionSeeingStateMachine(e); break;
        }
        break;
    case State_F0_AskToShow:
        switch (event) {
        case Event_Entry: mCore.DisplayShowScreenQuestion(); break;
        case Event_ShownDesktopWithdrawn: logIllegal(event, "State_F0_AskToShow"); break;
        case Event_OtherStartedShowing: transit(State_Seeing, recorded); break;
        case Event_QuestionYes:
            // Starts the transfer that came with the request, held in mShowRequestTransfer since
            // the facade reported it. If that fails, the machine stays in the asking state.
            recorded = A3i_StartSendingMyDesktopOnRequest();
            if (recorded == hx::NoError) transit(State_WaitForShowingStart, recorded);
            break;
        case Event_QuestionNo:
            A3j_DontStartSendingMyDesktopOnRequest();
            transit(State_Idle, recorded);
            break;
        default: break;
        }
        break;
    case State_AskToShowWhileSeeing:
        switch (event) {
        case Event_Entry: mCore.DisplayShowScreenQuestion(); break;
        case Event_ShownDesktopWithdrawn: transit(State_Idle, recorded); break;
        case Event_OtherStartedShowing: transit(State_Seeing, recorded); break;
        // A yes cannot start the showing yet, because another participant is still sending. The
        // entry of the wait state asks that one to stop, and the request's transfer stays in
        // mShowRequestTransfer until the answer comes.
        case Event_QuestionYes: transit(State_E3_WaitOnRequest, recorded); break;
        case Event_QuestionNo:
            A3j_DontStartSendingMyDesktopOnRequest();
            transit(State_Seeing, recorded);
            break;
        default: break;
        }
        break;
    case State_E3_WaitOnRequest:
    case State_E3_WaitWithoutRequest:
        switch (event) {
        case Event_Entry:
            // Only the wait that follows a request asks here. The other one is entered from
            // State_Seeing, which has already sent the request, and asking again would put a
            // second entry into the pending requests.
            if (mState == State_E3_WaitOnRequest) A6_RequestStopSendingDesktop();
            break;
        case Event_ShownDesktopWithdrawn:
            // The end of the other's desktop is expected here when it is the one we asked to stop:
            // the request put that transfer among the pending ones. It changes nothing, as the way
            // on is Event_RequestGranted. An end of a transfer not asked for is logged.
            if (mPendingRequests.count(mMonitoredTransfer) == 0)
                logIllegal(event, "State_E3_WaitForCancelRequestAnswer");
            break;
        case Event_OtherStartedShowing: transit(State_Seeing, recorded); break;
        case Event_RequestGranted:
            // Both waits end with the same event and differ in what they start: the transfer that
            // the other participant asked for, or a new one of our own.
            recorded = mState == State_E3_WaitOnRequest ? A3i_StartSendingMyDesktopOnRequest()
                                                        : A4_StartSendingMyDesktopWoRequest();
            if (recorded == hx::NoError) transit(State_WaitForShowingStart, recorded);
            break;
        default: break;
        }
        break;
    case State_WaitForShowingStart:
        switch (event) {
        // Reached once the facade has accepted the start; the machine then waits for event 24 on
        // mOwnShowingTransfer. Success leads to State_Showing, a failure to State_Seeing, whose
        // entry brings the display back.
        case Event_Entry: InSessionSeeingStateMachine(Event_Stop); break;
        case Event_MyShowingStarted: transit(State_Showing, recorded); break;
        case Event_MyShowingFailed: transit(State_Seeing, recorded); break;
        default: break;
        }
        break;
    default: break;  // not started: every event but start and stop is ignored
    }
}

// ---- actions of the main machine ----

hx::ErrorID InSessionFsmForMeeting::StartMyDisplay() {
    // A set handle means that the display is already running, which lets entry actions call this
    // freely.
    if (!mMyDisplayTransfer.IsNone()) return hx::NoError;
    int r = mFacade.StreamServices_StartTransferFromServicePoint(element(SessionElement_Desktop), mMyDisplayTransfer);
    if (r != 0) return static_cast<hx::ErrorID>(r);
    // The viewer mode is set between start and apply, so it is in place before the transfer's data
    // is put to use.
    r = mFacade.Services_SetServicePropertyAsString(mMyDisplayTransfer, "ViewerMode",
                                                    mUseInternalViewer ? "InternalViewer" : "SharedMemory");
    if (r != 0) return static_cast<hx::ErrorID>(r);
    r = mFacade.StreamServices_ApplyDataTransfer(mMyDisplayTransfer);
    desktop().SeeingStarted(mMyDisplayTransfer);
    return static_cast<hx::ErrorID>(r);
}

hx::ErrorID InSessionFsmForMeeting::StopMyDisplay() {
    // A display that never started is not in the way of showing.
    if (mMyDisplayTransfer.IsNone()) return hx::NoError;
    const int r = mFacade.StreamServices_CancelTransfer(mMyDisplayTransfer);
    // On a failed cancel the handle is kept and SeeingStopped is not sent, so the accessor still
    // shows the transfer as running and a later call can try again.
    if (r != 0) return static_cast<hx::ErrorID>(r);
    mMyDisplayTransfer = Handle();
    desktop().SeeingStopped();
    return hx::NoError;
}

// The common end of both ways to start showing. It takes the result of the steps before it and
// adds the incoming pointers if they succeeded. If anything failed, it cancels the showing
// transfer, starts the display again and returns the first error, not the result of this cleaning
// up.
hx::ErrorID InSessionFsmForMeeting::startShowingTail(hx::ErrorID failure) {
    if (failure == hx::NoError)
        failure = static_cast<hx::ErrorID>(mFacade.StreamServices_StartTransferFromServicePoint(
            element(SessionElement_Pointer), mPointerReceiveTransfer));
    if (failure == hx::NoError) {
        mCore.UpdateGui();
        return hx::NoError;
    }
    mFacade.StreamServices_CancelTransfer(mOwnShowingTransfer);
    mOwnShowingTransfer = Handle();
    StartMyDisplay();
    mCore.UpdateGui();
    return failure;
}

hx::ErrorID InSessionFsmForMeeting::A4_StartSendingMyDesktopWoRequest() {
    // The incoming display has to end before the outgoing one starts. If it cannot be stopped, no
    // transfer is started and the error goes through the tail.
    hx::ErrorID r = StopMyDisplay();
    if (r == hx::NoError)
        r = static_cast<hx::ErrorID>(
            mFacade.StreamServices_StartTransferToServicePoint(element(SessionElement_Desktop), mOwnShowingTransfer));
    return startShowingTail(r);
}

hx::ErrorID InSessionFsmForMeeting::A3i_StartSendingMyDesktopOnRequest() {
    hx::ErrorID r = StopMyDisplay();
    if (r == hx::NoError) {
        // The handle is taken over before the start, so that event 24, which is compared with
        // mOwnShowingTransfer, is recognised as the local showing.
        mOwnShowingTransfer = mShowRequestTransfer;
        r = static_cast<hx::ErrorID>(mFacade.StreamServices_StartTransfer(mShowRequestTransfer));
        if (r == hx::NoError) mShowRequestTransfer = Handle();
    }
    if (r != hx::NoError) mShowRequestTransfer = Handle();
    return startShowingTail(r);
}

hx::ErrorID InSessionFsmForMeeting::A3j_DontStartSendingMyDesktopOnRequest() {
    const int r = mFacade.StreamServices_NotStartTransfer(mShowRequestTransfer);
    // The request is forgotten only when the refusal went out; after a failure the handle remains.
    if (r == 0) mShowRequestTransfer = Handle();
    mCore.UpdateGui();
    return static_cast<hx::ErrorID>(r);
}

// The handles are cleared and ShowingStopped is sent before the showing transfer is cancelled.
// Late callbacks for it then match nothing: an error 24 is not taken for a failed start, and a 28
// in the desktop monitor no longer equals the accessor's showing transfer. The display starts
// again only if that cancel succeeded.
hx::ErrorID InSessionFsmForMeeting::A1_StopSendingMyDesktopWoRequest() {
    if (!mPointerReceiveTransfer.IsNone()) {
        const Handle pointer = mPointerReceiveTransfer;
        mPointerReceiveTransfer = Handle();
        mFacade.StreamServices_CancelTransfer(pointer);
    }
    const Handle showing = mOwnShowingTransfer;
    mOwnShowingTransfer = Handle();
    desktop().ShowingStopped();
    hx::ErrorID r = static_cast<hx::ErrorID>(mFacade.StreamServices_CancelTransfer(showing));
    if (r == hx::NoError) r = StartMyDisplay();
    mCore.UpdateGui();
    return r;
}

hx::ErrorID InSessionFsmForMeeting::A5_StopSendingMyDesktopOnRequest() {
    mCancelRequestTransfer = Handle();
    return A1_StopSendingMyDesktopWoRequest();
}

hx::ErrorID InSessionFsmForMeeting::A7_RequestStartSendingDesktop() {
    Handle transfer;
    const int r =
        mFacade.StreamServices_RequestTransferToServicePoint(element(SessionElement_Desktop), mTargetUser, transfer);
    // The answer comes later as event 22 or 23 with this transfer, and OnSingleHandleEvent
    // recognises it by this entry. mTargetUser must name the user to ask before this runs.
    if (r == 0) mPendingRequests.insert(transfer);
    mCore.UpdateGui();
    return static_cast<hx::ErrorID>(r);
}

// Asks the present shower to give up. The pending entry is the running showing transfer itself,
// which lets the wait states tell an expected end from a surprising one.
hx::ErrorID InSessionFsmForMeeting::A6_RequestStopSendingDesktop() {
    const Handle transfer = desktop().GetShowingTransfer();
    const int r = mFacade.StreamServices_RequestCancelTransfer(transfer, showingUser());
    if (r == 0) mPendingRequests.insert(transfer);
    mCore.UpdateGui();
    return static_cast<hx::ErrorID>(r);
}

// The transfers are disabled, not cancelled, so the same handles can be enabled again on resume. A
// remote control transfer is included if there is one, and is left alone when disabling the
// desktop fails.
hx::ErrorID InSessionFsmForMeeting::AE_PauseShowing() {
    const int r = mFacade.StreamServices_EnableTransfer(mOwnShowingTransfer, false);
    if (r != 0 || mRcReceiveTransfer.IsNone()) return static_cast<hx::ErrorID>(r);
    return static_cast<hx::ErrorID>(mFacade.StreamServices_EnableTransfer(mRcReceiveTransfer, false));
}

hx::ErrorID InSessionFsmForMeeting::AE_ResumeShowing() {
    const int r = mFacade.StreamServices_EnableTransfer(mOwnShowingTransfer, true);
    if (r != 0 || mRcReceiveTransfer.IsNone()) return static_cast<hx::ErrorID>(r);
    return static_cast<hx::ErrorID>(mFacade.StreamServices_EnableTransfer(mRcReceiveTransfer, true));
}

// Does nothing when the pointer is already being sent, so the start event and the seeing
// sub-machine can both call it.
hx::ErrorID InSessionFsmForMeeting::StartSendingPointerMouse() {
    if (!mPointerSendTransfer.IsNone()) return hx::NoError;
    return static_cast<hx::ErrorID>(
        mFacade.StreamServices_StartTransferToServicePoint(element(SessionElement_Pointer), mPointerSendTransfer));
}

hx::ErrorID InSessionFsmForMeeting::StopSendingPointerMouse() {
    const Handle pointer = mPointerSendTransfer;
    mPointerSendTransfer = Handle();
    if (pointer.IsNone()) return hx::NoError;
    return static_cast<hx::ErrorID>(mFacade.StreamServices_CancelTransfer(pointer));
}

hx::ErrorID InSessionFsmForMeeting::StartReceivingVoip() {
    mFacade.StreamServices_StartTransferFromServicePoint(element(SessionElement_Voice), mVoiceReceiveTransfer);
    // A received stream must also be applied, while the sending side in StartSendingVoip needs
    // only the start.
    return static_cast<hx::ErrorID>(mFacade.StreamServices_ApplyDataTransfer(mVoiceReceiveTransfer));
}

hx::ErrorID InSessionFsmForMeeting::StartSendingVoip() {
    return static_cast<hx::ErrorID>(
        mFacade.StreamServices_StartTransferToServicePoint(element(SessionElement_Voice), mVoiceSendTransfer));
}

hx::ErrorID InSessionFsmForMeeting::StopSendingReceivingVoip() {
    hx::ErrorID r = hx::NoError;
    if (!mVoiceSendTransfer.IsNone()) {
        r = static_cast<hx::ErrorID>(mFacade.StreamServices_CancelTransfer(mVoiceSendTransfer));
        mVoiceSendTransfer = Handle();
        // A failed cancel of the sending side ends the method with the receiving handle still set,
        // so UninitFsm can cancel that transfer.
        if (r != hx::NoError) return r;
    }
    if (!mVoiceReceiveTransfer.IsNone()) {
        r = static_cast<hx::ErrorID>(mFacade.StreamServices_CancelTransfer(mVoiceReceiveTransfer));
        mVoiceReceiveTransfer = Handle();
    }
    return r;
}

// ---- the showing sub-machine ----

void InSessionFsmForMeeting::showingEnter(int state) {
    // Carries out what belongs to entering a state of the showing side. Idle ends any control,
    // turns the participants' pointers back on and lets a remembered automatic grant run.
    // Requesting asks the target user for control input. Controlled turns the pointers off and
    // hides the controller's own. The remaining states have no entry action.
    mShowingState = state;
    switch (state) {
    case ShowingState_Idle:
        RC_A3_StopReceivingRc();
        RC_ResumeReceivingPointerMouse();
        mCore.UpdateGui();
        startAutoGrant();
        break;
    case ShowingState_Controlled:
        RC_PauseReceivingPointerMouse();
        mCore.UpdateGui();
        if (zelto::VirtualMouseManager* mice = mFacade.GetVirtualMouseManager())
            mice->HideUserPointerMouse(desktop().GetControllingUser());
        break;
    case ShowingState_Requesting:
        RC_A4_RequestRcTransferToRcSp();
        mCore.UpdateGui();
        break;
    default: break;
    }
}

hx::ErrorID InSessionFsmForMeeting::InSessionShowingStateMachine(InSessionEvents event) {
    hx::threading::Lock lock(mLock);
    // Start and stop both lead to idle, whose entry cancels a grant still running. This is how
    // leaving or entering State_Showing ends remote control.
    if (event == Event_Start || event == Event_Stop) {
        showingEnter(ShowingState_Idle);
        return hx::NoError;
    }
    if (!IsShowingState(mShowingState)) return hx::NoError;
    switch (mShowingState) {
    case ShowingState_Idle:
        if (event == Event_AllowRemoteControl) {
            // The receiving end is opened before showingEnter asks the target user to send.
            RC_A1_StartReceivingRc();
            showingEnter(ShowingState_Requesting);
        }
        break;
    case ShowingState_Controlled:
        if (event == Event_AllowRemoteControl) {
            // A grant while someone already steers is a change of controller. The present one is
            // asked to stop, and when his transfer ends or he answers, the step from Switching to
            // Requesting asks the new user in mTargetUser. The local receive transfer stays open
            // throughout, so it is not started a second time.
            RC_A2_RequestCancelRcSendTransfer();
            showingEnter(ShowingState_Switching);
        } else if (event == Event_RcRefusedOrEnded) {
            showingEnter(ShowingState_Idle);
        } else if (event == Event_DisallowRemoteControl) {
            RC_A5_WithdrawRc();
            showingEnter(ShowingState_Idle);
        }
        break;
    case ShowingState_Requesting:
        if (event == Event_RcRequestAccepted) {
            showingEnter(ShowingState_Controlled);
        } else if (event == Event_RcRefusedOrEnded) {
            showingEnter(ShowingState_Idle);
        } else if (event == Event_DisallowRemoteControl) {
            // Covers a grant taken back before the asked user has answered. RC_A5_WithdrawRc
            // closes the receiving end even though nobody steers yet.
            RC_A5_WithdrawRc();
            showingEnter(ShowingState_Idle);
        }
        break;
    case ShowingState_Switching:
        if (event == Event_RcRefusedOrEnded || event == Event_RcCancelGranted) {
            showingEnter(ShowingState_Requesting);
        } else if (event == Event_DisallowRemoteControl) {
            RC_A5_WithdrawRc();
            showingEnter(ShowingState_Idle);
        }
        break;
    case ShowingState_Cancelling:
        if (event == Event_RcRefusedOrEnded || event == Event_RcCancelGranted) showingEnter(ShowingState_Idle);
        break;
    default: break;
    }
    return hx::NoError;
}

// ---- the seeing sub-machine ----

void InSessionFsmForMeeting::seeingEnter(int state) {
    // Keeps the outgoing pointer and the outgoing control apart: the pointer is sent in idle and
    // stopped while the local user steers. When another participant steers, nothing is changed
    // here.
    mSeeingState = state;
    if (state == SeeingState_Idle) {
        StartSendingPointerMouse();
        mCore.UpdateGui();
    } else if (state == SeeingState_Controlling) {
        StopSendingPointerMouse();
        mCore.UpdateGui();
    }
}

hx::ErrorID InSessionFsmForMeeting::InSessionSeeingStateMachine(InSessionEvents event) {
    hx::threading::Lock lock(mLock);
    if (event == Event_Start) {
        seeingEnter(SeeingState_Idle);
        return hx::NoError;
    }
    // Cancels the outgoing control but leaves mSeeingState as it is; the next Event_Start sets it
    // back to idle.
    if (event == Event_Stop) {
        RC_A2_CancelRcSendTransfer();
        return hx::NoError;
    }
    if (!IsSeeingState(mSeeingState)) return hx::NoError;
    switch (mSeeingState) {
    case SeeingState_Idle:
        if (event == Event_RcOffered) {
            // An offer is taken without asking the user: the offered transfer is started at once
            // and the local user becomes the controller. In the other two states an offer is
            // ignored.
            RC_A1_StartRcSendTransfer();
            seeingEnter(SeeingState_Controlling);
        } else if (event == Event_OtherStartedControlling) {
            seeingEnter(SeeingState_OtherControlling);
        }
        break;
    case SeeingState_Controlling:
        // Two ways to lose control, with the same result: the showing side asks for it back, or
        // the steered user's receiving transfer ends.
        if (event == Event_StopControllingRequested || event == Event_SteeredTransferEnded) {
            RC_A2_CancelRcSendTransfer();
            seeingEnter(SeeingState_Idle);
        }
        break;
    case SeeingState_OtherControlling:
        if (event == Event_OtherStoppedControlling) seeingEnter(SeeingState_Idle);
        break;
    default: break;
    }
    return hx::NoError;
}

// ---- actions of the sub-machines ----

hx::ErrorID InSessionFsmForMeeting::RC_A1_StartReceivingRc() {
    // Fills mRcReceiveTransfer. Event 24 for this handle then reports the control as started and
    // applies the transfer.
    return static_cast<hx::ErrorID>(mFacade.StreamServices_StartTransferFromServicePoint(
        element(SessionElement_RemoteControl), mRcReceiveTransfer));
}

hx::ErrorID InSessionFsmForMeeting::RC_A4_RequestRcTransferToRcSp() {
    return static_cast<hx::ErrorID>(mFacade.StreamServices_RequestTransferToServicePoint(
        element(SessionElement_RemoteControl), mTargetUser, mRcRequestTransfer));
}

hx::ErrorID InSessionFsmForMeeting::RC_A2_RequestCancelRcSendTransfer() {
    // The transfer is remembered so that the answer, event 22 or 23 with this handle, can be told
    // from the answer to a request for control.
    mRcCancelTransfer = desktop().GetControllingTransfer();
    return static_cast<hx::ErrorID>(
        mFacade.StreamServices_RequestCancelTransfer(mRcCancelTransfer, desktop().GetControllingUser()));
}

hx::ErrorID InSessionFsmForMeeting::RC_A3_StopReceivingRc() {
    // The receive transfer is cancelled whether or not the server has
    // reported it started: a grant must not outlive the showing.
    const Handle controlled = desktop().GetControlledTransfer();
    const Handle receiving = mRcReceiveTransfer;
    // The member is cleared before the cancel, so a late event 24 for the old transfer is no
    // longer taken for a running control.
    mRcReceiveTransfer = Handle();
    // Idle is entered often without any control running. This return keeps such an entry from
    // announcing a stop that did not happen.
    if (controlled.IsNone() && receiving.IsNone()) return hx::NoError;
    if (!receiving.IsNone()) mFacade.StreamServices_CancelTransfer(receiving);
    // The two handles are normally the same transfer, once as reported and once as started here.
    // With 7 and 7 there is one cancel; with none and 7, a grant not yet confirmed, there is also
    // one.
    if (!controlled.IsNone() && controlled != receiving) mFacade.StreamServices_CancelTransfer(controlled);
    desktop().RemoteControllingStopped();
    mCore.OnUserStoppedRemoteControlled(users().GetLocalUserHandle());
    return hx::NoError;
}

hx::ErrorID InSessionFsmForMeeting::RC_A5_WithdrawRc() {
    // Ends here first: cancelling the receive transfer stops the injection
    // and lets go of what it holds before the server hears of it; then the
    // controller is asked to stop, and his transfer's end (28) is not taken
    // for the end of a later grant.
    const Handle controller = desktop().GetControllingUser();
    const Handle controlling = desktop().GetControllingTransfer();
    // The controller and his transfer are read above because this call sends
    // RemoteControllingStopped, which empties both in the accessor. Read afterwards, there would
    // be nobody left to ask.
    RC_A3_StopReceivingRc();
    if (controlling.IsNone()) return hx::NoError;
    mRcCancelTransfer = controlling;
    return static_cast<hx::ErrorID>(mFacade.StreamServices_RequestCancelTransfer(controlling, controller));
}

// Disabled and not cancelled, so RC_ResumeReceivingPointerMouse can switch the same transfer on
// again when control ends.
hx::ErrorID InSessionFsmForMeeting::RC_PauseReceivingPointerMouse() {
    if (mPointerReceiveTransfer.IsNone()) return hx::NoError;
    return static_cast<hx::ErrorID>(mFacade.StreamServices_EnableTransfer(mPointerReceiveTransfer, false));
}

hx::ErrorID InSessionFsmForMeeting::RC_ResumeReceivingPointerMouse() {
    if (mPointerReceiveTransfer.IsNone()) return hx::NoError;
    return static_cast<hx::ErrorID>(mFacade.StreamServices_EnableTransfer(mPointerReceiveTransfer, true));
}

hx::ErrorID InSessionFsmForMeeting::RC_A1_StartRcSendTransfer() {
    // Taken over before the start, so that event 24 for this handle is recognised as the local
    // user's control beginning.
    mRcSendTransfer = mRcOfferTransfer;
    return static_cast<hx::ErrorID>(mFacade.StreamServices_StartTransfer(mRcOfferTransfer));
}

hx::ErrorID InSessionFsmForMeeting::RC_A2_CancelRcSendTransfer() {
    // A cancel of no transfer would only be refused by the facade.
    if (mRcSendTransfer.IsNone()) return hx::NoError;
    const int r = mFacade.StreamServices_CancelTransfer(mRcSendTransfer);
    mRcSendTransfer = Handle();
    return static_cast<hx::ErrorID>(r);
}

// ---- the automatic grant ----

void InSessionFsmForMeeting::startAutoGrant() {
    // Grants control once after a yes with automatic permission. It picks the user, then packs the
    // call with the present generation and lets it sleep on the pool. From there it goes through
    // the gate to the loop thread, where runAutoGrant raises the same event as a grant by hand.
    if (!mAutoAllowControl) return;
    const auto hidden = [this](const Handle& user) {
        const UserStateAccessorInterface::UserInfoPtr record = users().GetUserInfo(user);
        // A user without a record counts as not hidden and can be chosen.
        return record && record->mUserName.find(kHiddenUserMarker) != std::string::npos;
    };
    Handle user = mAutoAllowUser;
    if (user.IsNone()) {
        // With no user named, the first other participant who is not hidden is taken. If all are
        // hidden, or nobody else is there, user stays none and no grant is made.
        for (const Handle& other : users().GetOtherUsersInSession()) {
            if (hidden(other)) continue;
            user = other;
            break;
        }
    } else if (hidden(user)) {
        // A named but hidden user gets nothing, and no other participant is chosen in his place.
        user = Handle();
    }
    if (!user.IsNone()) {
        typedef hx::delegate::SignalBase<true, Handle, std::uint32_t> GrantSignal;
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> grant = GrantSignal::PrepareCrossThreadCallback(
            GrantSignal::MakeMemento(&mGrantGate, &AutoGrantGate::Grant), user, mGrantGeneration.load(), 10000ul);
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
            hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new DelayedCall(grant, mAutoGrantDelayMs.load())),
            true);
    }
    // Used up even when nobody was eligible, so a later return to idle, such as after control was
    // withdrawn, does not grant it again.
    mAutoAllowControl = false;
    mAutoAllowUser = Handle();
}

// Runs when the delayed call is emitted on the pool, so it touches none of the machine's state and
// only posts on to the loop. The destructor disconnects this gate before it closes the loop posts.
void InSessionFsmForMeeting::AutoGrantGate::Grant(Handle user, std::uint32_t generation) {
    InSessionFsmForMeeting& machine = mMachine;
    machine.mLoopDispatch.Post([&machine, user, generation] { machine.runAutoGrant(user, generation); });
}

void InSessionFsmForMeeting::runAutoGrant(Handle user, std::uint32_t generation) {
    // Drops a grant from a session that has ended. Packed with generation 3, it finds 4 after
    // UninitFsm and does nothing.
    if (generation != mGrantGeneration.load()) return;
    mTargetUser = user;
    // If the showing ended during the delay, the event finds no branch for a grant and is dropped.
    InSessionStateMachine(Event_AllowRemoteControl);
}

// ---- facade handlers ----

void InSessionFsmForMeeting::OnDoubleHandleEvent(zelto::FlatInterfaceFacade* facade, Handle first, Handle second,
                                                 zelto::EventId id, hx::ErrorID error, void* context) {
    // The registration passed this object as the context, since the handler is static. The
    // arguments are copied into the posted call, so they are still valid when it runs.
    InSessionFsmForMeeting* self = static_cast<InSessionFsmForMeeting*>(context);
    if (!self) return;
    if (self->postToLoop([=] { OnDoubleHandleEvent(facade, first, second, id, error, context); })) return;
    if (error != hx::NoError) {
        if (id == 19 || id == 20) self->logError(error, true);
        return;
    }
    // Event 20 is handled only for its errors. In 19 the first handle is the service point and the
    // second the transfer, so the service point tells a request to show from an offer of control.
    if (id != 19) return;
    if (first == self->element(SessionElement_Desktop)) {
        // Must be stored before the event, because the answer to the question starts or refuses
        // exactly this transfer.
        self->mShowRequestTransfer = second;
        self->InSessionStateMachine(Event_ShowRequested);
    } else if (first == self->element(SessionElement_RemoteControl)) {
        self->mRcOfferTransfer = second;
        self->InSessionStateMachine(Event_RcOffered);
    }
}

// Takes events about one transfer and finds out what they mean by comparing the handle with those
// the machine holds. 21 asks for a transfer to stop, 22 and 23 bring a yes or no to a request, and
// 24 reports a start. A handle that matches none raises no event, which is why the actions clear
// their handles early.
void InSessionFsmForMeeting::OnSingleHandleEvent(zelto::FlatInterfaceFacade* facade, Handle h, zelto::EventId id,
                                                 hx::ErrorID error, void* context) {
    InSessionFsmForMeeting* self = static_cast<InSessionFsmForMeeting*>(context);
    if (!self) return;
    if (self->postToLoop([=] { OnSingleHandleEvent(facade, h, id, error, context); })) return;
    if (error != hx::NoError) {
        if (id == 21 || id == 22 || id == 23) {
            self->logError(error, false);
        } else if (id == 24 && h == self->mOwnShowingTransfer) {
            // The local showing failed to start after the facade had accepted it. The pointer
            // transfer opened with it is cancelled here, since the step back to State_Seeing does
            // not do that.
            if (!self->mPointerReceiveTransfer.IsNone()) {
                self->mFacade.StreamServices_CancelTransfer(self->mPointerReceiveTransfer);
                self->mPointerReceiveTransfer = Handle();
            }
            self->mOwnShowingTransfer = Handle();
            self->InSessionStateMachine(Event_MyShowingFailed);
        }
        return;
    }
    switch (id) {
    case 21:
        if (h == self->mOwnShowingTransfer) {
            self->mCancelRequestTransfer = h;
            self->InSessionStateMachine(Event_StopShowingRequested);
        } else if (h == self->mRcSendTransfer) {
            self->InSessionStateMachine(Event_StopControllingRequested);
        }
        break;
    case 22:
        if (self->mPendingRequests.count(h)) {
            self->InSessionStateMachine(Event_RequestGranted);
            // Looked up again after the event, so no iterator is held while the machine runs. One
            // entry is erased for each answer.
            const auto it = self->mPendingRequests.find(h);
            if (it != self->mPendingRequests.end()) self->mPendingRequests.erase(it);
        } else if (h == self->mRcRequestTransfer) {
            self->InSessionStateMachine(Event_RcRequestAccepted);
            // Cleared after the event, so a second answer for the same transfer finds nothing to
            // match.
            self->mRcRequestTransfer = Handle();
        } else if (h == self->mRcCancelTransfer) {
            self->InSessionStateMachine(Event_RcCancelGranted);
            self->mRcCancelTransfer = Handle();
        }
        break;
    case 23:
        if (self->mPendingRequests.count(h)) {
            self->InSessionStateMachine(Event_RequestRefused);
            const auto it = self->mPendingRequests.find(h);
            if (it != self->mPendingRequests.end()) self->mPendingRequests.erase(it);
        } else if (h == self->mRcRequestTransfer) {
            self->InSessionStateMachine(Event_RcRefusedOrEnded);
            self->mRcRequestTransfer = Handle();
        } else if (h == self->mRcCancelTransfer) {
            // A refused stop raises the same event as an ended control, so a change of controller
            // goes on to ask the new user in this case too.
            self->InSessionStateMachine(Event_RcRefusedOrEnded);
            self->mRcCancelTransfer = Handle();
        }
        break;
    case 24: {
        DesktopSharingAccessorInterface& desktop = self->desktop();
        UserStateAccessorInterface& users = self->users();
        if (h == self->mOwnShowingTransfer) {
            // The accessor is updated before the event, so it already names the local user as the
            // shower when the entry of State_Showing runs.
            desktop.ShowingStarted(users.GetLocalUserInfo(), h);
            self->InSessionStateMachine(Event_MyShowingStarted);
        } else if (h == self->mRcSendTransfer) {
            self->mCore.OnUserStartedRemoteControlling(users.GetLocalUserHandle());
            desktop.RemoteControllerStarted(users.GetLocalUserInfo(), h);
        } else if (h == self->mRcReceiveTransfer) {
            self->mCore.OnUserStartedRemoteControlled(users.GetLocalUserHandle());
            desktop.RemoteControlledStarted(users.GetLocalUserInfo(), h);
            // Control input starts to take effect with this call, after the core and the accessor
            // have been told who is being steered.
            self->mFacade.StreamServices_ApplyDataTransfer(h);
        } else if (h == self->mPointerReceiveTransfer) {
            // Incoming pointers have no event of their own in the machine; the transfer only needs
            // to be applied.
            self->mFacade.StreamServices_ApplyDataTransfer(h);
        }
        self->mCore.UpdateGui();
        break;
    }
    default: break;
    }
}

// Watches the desktop service point for showings by any participant, the local one included. 26 is
// handled as the start of a showing and 28 as its end.
void InSessionFsmForMeeting::DesktopTransferMonitor(zelto::FlatInterfaceFacade* facade, Handle servicePoint,
                                                    Handle transfer, Handle user, zelto::EventId id,
                                                    hx::ErrorID error, void* context) {
    InSessionFsmForMeeting* self = static_cast<InSessionFsmForMeeting*>(context);
    if (!self) return;
    if (self->postToLoop(
            [=] { DesktopTransferMonitor(facade, servicePoint, transfer, user, id, error, context); }))
        return;
    if (error != hx::NoError) {
        if (id == 26 || id == 28) self->logError(error, true);
        return;
    }
    if (id == 26) {
        self->desktop().ShowingStarted(self->users().GetUserInfo(user), transfer);
        // The local showing is recorded above like any other but raises no event here, since event
        // 24 already moves the machine on. Without the test the local user would be treated as
        // seeing a desktop of his own.
        if (transfer != self->mOwnShowingTransfer) {
            self->mMonitoredTransfer = transfer;
            self->mTargetUser = user;
            self->InSessionStateMachine(Event_OtherStartedShowing);
        }
        self->mCore.UpdateGui();
    } else if (id == 28) {
        // Counts only for the transfer recorded as shown. When a new showing has already replaced
        // the old one, the late end of the old transfer must not end the new one.
        if (transfer == self->desktop().GetShowingTransfer()) {
            // The wait states compare this transfer with their pending requests, so it has to be
            // set before the event.
            self->mMonitoredTransfer = transfer;
            self->InSessionStateMachine(Event_ShownDesktopWithdrawn);
        }
    }
}

// Watches the remote control service point and keeps the core and accessor informed on every side.
// 26 and 28 are handled as the controller's transfer starting and ending, 27 and 29 as that of the
// steered user. What follows depends on who is showing, worked out anew for each event.
void InSessionFsmForMeeting::RemoteControlTransferMonitor(zelto::FlatInterfaceFacade* facade, Handle servicePoint,
                                                          Handle transfer, Handle user, zelto::EventId id,
                                                          hx::ErrorID error, void* context) {
    InSessionFsmForMeeting* self = static_cast<InSessionFsmForMeeting*>(context);
    if (!self) return;
    if (self->postToLoop(
            [=] { RemoteControlTransferMonitor(facade, servicePoint, transfer, user, id, error, context); }))
        return;
    if (error != hx::NoError) {
        if (id >= 26 && id <= 29) self->logError(error, true);
        return;
    }
    DesktopSharingAccessorInterface& desktop = self->desktop();
    UserStateAccessorInterface& users = self->users();
    const Handle shower = desktop.GetShowingUser();
    const bool localShows = !shower.IsNone() && users.GetLocalUserHandle() == shower;
    // With nobody showing, both flags are false. Starts are still recorded then, but an end raises
    // no event in the machine.
    const bool otherShows = !localShows && !shower.IsNone();
    switch (id) {
    case 26:
        // Takes effect only in the idle state of the seeing side. If the local user is the one
        // steering, that sub-machine is already in Controlling and ignores it.
        if (otherShows) self->InSessionStateMachine(Event_OtherStartedControlling);
        self->mCore.OnUserStartedRemoteControlling(user);
        desktop.RemoteControllerStarted(users.GetUserInfo(user), transfer);
        self->mCore.UpdateGui();
        break;
    case 27:
        self->mCore.OnUserStartedRemoteControlled(user);
        desktop.RemoteControlledStarted(users.GetUserInfo(user), transfer);
        self->mCore.UpdateGui();
        break;
    case 28:
        // Example: control over transfer 7 is withdrawn, which stores 7 here, and a new user is
        // asked at once. When the 28 for 7 arrives in Requesting, it would otherwise end the new
        // request. During a change of controller the same end is the awaited signal, so Switching
        // is excluded.
        if (localShows && transfer == self->mRcCancelTransfer && self->mShowingState != ShowingState_Switching &&
            self->mShowingState != ShowingState_Cancelling) {
            // The end of a control already withdrawn here.
            self->mRcCancelTransfer = Handle();
        } else if (localShows) {
            self->InSessionStateMachine(Event_RcRefusedOrEnded);
        } else if (otherShows) {
            // A participant who only watches follows the change here: the core is told, the seeing
            // side leaves OtherControlling for idle, and the accessor's records are emptied.
            self->mCore.OnUserStoppedRemoteControlling(user);
            self->InSessionStateMachine(Event_OtherStoppedControlling);
            desktop.RemoteControllingStopped();
            self->mCore.UpdateGui();
        }
        break;
    case 29:
        // Every participant's user list shows the steered user's control off.
        self->mCore.OnUserStoppedRemoteControlled(user);
        if (localShows) {
            desktop.RemoteControllingStopped();
            self->mCore.UpdateGui();
        } else if (otherShows) {
            // If the local user was the controller, this makes the seeing side cancel his sending
            // transfer and return to the pointer. In its other states the event is ignored.
            self->InSessionStateMachine(Event_SteeredTransferEnded);
        }
        break;
    default: break;
    }
}
