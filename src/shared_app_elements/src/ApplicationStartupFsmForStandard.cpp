/*
 * Drives application start as a small state machine whose steps mostly run inside one another.
 * ApplicationStartupStateMachine picks the transition for an event, and enter records the new
 * state and does its work, which may feed in the next event or enter the next state. The last step
 * hands control to the session start-up machine in the base class.
 */
#include "ApplicationStartupFsmForStandard.h"

#include "AllUsersFsmForStandard.h"
#include "ApplicationStateAccessorInterface.h"
#include "InSessionFsmForMeeting.h"
#include "LogTiming.h"
#include "SessionStartupFsmForStandard.h"
#include "ZeltoAccessInterface.h"
#include "ZeltoCoreInterface.h"

namespace {

// The operation's name in the timing labels; fixed, since compilers spell
// template signatures differently.
const char kTimingOperation[] = "ApplicationStartupFsmForStandard<sessionStartupType>::ApplicationStartupStateMachine";

}  // namespace

// The base is built from the dereferenced session state accessor, so access must already hold one.
// State 0 is none of the named states: until Event_Start arrives, a 107 is ignored.
template <class Base>
ApplicationStartupFsmForStandard<Base>::ApplicationStartupFsmForStandard(
    zelto::FlatInterfaceFacade& facade, ZeltoAccessInterface& access, ZeltoCoreInterface& core,
    const std::string& entranceScreenName, int createSessionDefault, int number, bool flag, bool fastConnect,
    bool useInternalViewer)
    : Base(facade, core, *access.mSessionStateAccessor, entranceScreenName, createSessionDefault, number, flag,
           fastConnect, useInternalViewer),
      mAccess(access),
      mAppCore(core),
      mAppStartupState(0) {}

template <class Base>
ApplicationStartupFsmForStandard<Base>::~ApplicationStartupFsmForStandard() {}

template <class Base>
void ApplicationStartupFsmForStandard<Base>::timing(int line, const char* step) {
    hx::AddTimingPoint(hx::START_UP, std::string(1, hx::gSpaceFiller[0]) + kTimingOperation + " (Line " +
                                         std::to_string(line) + ") - " + step);
}

template <class Base>
hx::ErrorID ApplicationStartupFsmForStandard<Base>::ApplicationStartupStateMachine(ApplicationStartupEvents event) {
    // Event_Start begins the sequence from whatever state is current, while 107 counts only in
    // state 101; other events fall through and still return NoError.
    if (event == Event_Start) {
        enter(State_StartSplash);
    } else if (event == Event_DisplayServed && mAppStartupState == State_StartSplash) {
        enter(State_CheckingUpdate);
    }
    return hx::NoError;
}

template <class Base>
void ApplicationStartupFsmForStandard<Base>::enter(int state) {
    // The state is set before the work: 107 arrives while DoDisplayStartSplash is still running
    // and would be ignored if 101 were not yet recorded.
    mAppStartupState = state;
    switch (state) {
    case State_StartSplash:
        // The mediator answers the splash at once with 107, nested here.
        timing(__LINE__, "open start splash - start");
        mAppCore.DoDisplayStartSplash();
        // With the nested answer and an up-to-date program, this entry is logged after those of
        // states 104 and 106, as the calls unwind.
        timing(__LINE__, "open start splash - end");
        break;
    case State_CheckingUpdate:
        timing(__LINE__, "checking update - start");
        // When the check says no, the machine rests in 104 and the session start-up is not begun.
        if (mAppCore.IsUpToDate()) enter(State_Running);
        break;
    case State_Running:
        timing(__LINE__, "finished startup sequence");
        mAccess.mApplicationStateAccessor->SetApplicationState(ApplicationStateAccessorInterface::ApplicationState_Running);
        timing(__LINE__, "update application state");
        mAppCore.OnApplicationStartupFinished();
        timing(__LINE__, "init session startup fsm - start");
        // The running state and the mediator's notice come first, so both are done when the
        // session machine starts.
        this->SessionStartupStateMachine(Base::Event_Start);
        timing(__LINE__, "init session startup fsm - end");
        break;
    default: break;
    }
}

// The member bodies live in this source file, so each Base in use needs its own instantiation here
// to link.
template class ApplicationStartupFsmForStandard<
    SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard>>;
