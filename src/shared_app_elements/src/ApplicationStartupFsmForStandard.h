#pragma once
// ApplicationStartupFsmForStandard: runs the start of the application once
// the mediator's main loop begins: the start splash, the update check, the
// running application state, the mediator's start-up notice and the start
// of the session start-up machine, each step recorded in the process-wide
// timing log under "StartUpTiming". The outer layer of the stacked machine
// object: it derives from the session start-up machine (Base).

#include <string>

#include "ErrorID.h"

namespace zelto {
class FlatInterfaceFacade;
}
class ZeltoAccessInterface;
class ZeltoCoreInterface;

template <class Base>
class ApplicationStartupFsmForStandard : public Base {
public:
    enum ApplicationStartupEvents {
        Event_Start = 1,
        Event_Stop = 2,              // changes nothing
        Event_Entry = 4,             // a state was entered
        Event_DisplayServed = 107    // the splash request was served
    };
    enum ApplicationStartupStates {
        State_StartSplash = 101,
        State_CheckingUpdate = 104,
        State_Running = 106
    };

    // The session start-up layer over facade, core and the access
    // interface's session state accessor, with the remaining arguments.
    ApplicationStartupFsmForStandard(zelto::FlatInterfaceFacade& facade, ZeltoAccessInterface& access,
                                     ZeltoCoreInterface& core, const std::string& entranceScreenName,
                                     int createSessionDefault, int number, bool flag, bool fastConnect,
                                     bool useInternalViewer);
    ~ApplicationStartupFsmForStandard() override;

    // Feeds one event; 0.
    hx::ErrorID ApplicationStartupStateMachine(ApplicationStartupEvents event);

    int GetAppStartupState() const { return mAppStartupState; }

private:
    void enter(int state);
    // One entry of the timing log: the step, with the line it is made on.
    static void timing(int line, const char* step);

    ZeltoAccessInterface& mAccess;
    ZeltoCoreInterface& mAppCore;
    int mAppStartupState;
};
