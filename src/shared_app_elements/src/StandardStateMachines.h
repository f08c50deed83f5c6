#pragma once
// The tray client's stacked state machines, as the mediator holds them: the
// in-session machine and the all-users machine under the session start-up
// machine, under the application start-up machine.

#include "AllUsersFsmForStandard.h"
#include "ApplicationStartupFsmForStandard.h"
#include "InSessionFsmForMeeting.h"
#include "SessionStartupFsmForStandard.h"
#include "TemplatedCoreInterface.h"

typedef TemplatedCoreInterface<ApplicationStartupFsmForStandard, SessionStartupFsmForStandard, InSessionFsmForMeeting,
                               AllUsersFsmForStandard>
    StandardStateMachines;
