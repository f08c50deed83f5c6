// The in-session machine and its remote-control sub-machines, driven by the
// scripted facade's events and the user's commands on the message loop's
// thread: registrations, showing, seeing, the show-screen question, error
// reports, session elements, URL pushes, remote control both ways, the
// automatic grant, and the one-thread rule for callers on other threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FsmFixtures.h"
#include "InSessionFsmForMeeting.h"
#include "LogCapture.h"
#include "threading/ThreadObj.h"

namespace {

using hx_test::LogCapture;
using zelto::Handle;
typedef InSessionFsmForMeeting Fsm;
typedef std::vector<std::string> Lines;

// Handles compare by value: a test may build the same pair again, as the seeing tests do with
// Anna's transfer, and the machine still matches it to the transfer it knows.
const Handle kInSessionAnna(0x07000002, 2);
const Handle kInSessionBen(0x07000003, 3);
const Handle kInSessionDesktopSp(0x04000010, 0x01000010);
const Handle kInSessionRcSp(0x04000011, 0x03000011);
const Handle kInSessionPointerSp(0x04000012, 0x04000012);
const Handle kInSessionVoiceSp(0x04000013, 0x08000013);

// The fixture builds the machine but leaves InitFsm and Start to the tests, because the
// registration tests need to watch them run one at a time. Calls into the facade and into the core
// are recorded separately, so a test can compare the order within either list but not the order
// between the two.
class InSessionFsmTest : public fsm_test::FsmTest {
protected:
    // The base SetUp must run first, since it provides the facade and the core that the machine is
    // given by reference. Anna is added here, so a test has one partner in the session unless it
    // adds or removes users.
    void SetUp() override {
        FsmTest::SetUp();
        AddUser(kInSessionAnna, "Anna", "anna");
        mFsm.reset(new Fsm(mFacade, *mCore, session(), true));
        // The service points must be known before Start, which registers handlers on two of them
        // and starts transfers on three. Set this way, the four elements count as unconfirmed
        // until they are confirmed or cleared.
        mFsm->SetSessionElement(kInSessionDesktopSp, Fsm::SessionElement_Desktop);
        mFsm->SetSessionElement(kInSessionRcSp, Fsm::SessionElement_RemoteControl);
        mFsm->SetSessionElement(kInSessionPointerSp, Fsm::SessionElement_Pointer);
        mFsm->SetSessionElement(kInSessionVoiceSp, Fsm::SessionElement_Voice);
        // Labels replace raw handles when recorded calls are turned into text. They are looked up
        // at that moment and not when the call is made, so a transfer can be labelled after the
        // call that created it and still show its label.
        Label(kInSessionDesktopSp, "desktopSp");
        Label(kInSessionRcSp, "rcSp");
        Label(kInSessionPointerSp, "pointerSp");
        Label(kInSessionVoiceSp, "voiceSp");
    }
    void TearDown() override {
        // The machine goes before the base fixture is torn down because it holds references to the
        // facade and the core. A test that has already destroyed it is fine here, as resetting an
        // empty pointer does nothing.
        mFsm.reset();
        FsmTest::TearDown();
    }

    // Labels the transfer that the last call named call made for sp.
    Handle LabelOut(const std::string& call, Handle sp, const std::string& label) {
        const std::vector<hx_test::ScriptedFacade::Call> calls = mFacade.Calls();
        // The search runs backwards so that the newest matching call wins. After a second showing,
        // for example, "show" moves to the new transfer. It relies on the call having the service
        // point as its first argument and the transfer handle as its last, so it fits the start
        // and request calls but not a cancel.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->name != call || std::any_cast<Handle>(it->args[0]) != sp) continue;
            const Handle h = std::any_cast<Handle>(it->args.back());
            Label(h, label);
            return h;
        }
        // This failure does not stop the test: the caller goes on with an empty handle, and later
        // mismatches may follow from this one.
        ADD_FAILURE() << "no call " << call << " for " << Name(sp);
        return Handle();
    }

    // Init and start; my display, the pointer and voice transfers labelled.
    void StartFsm() {
        // An ASSERT inside a helper leaves just the helper, not the calling test. If Start fails,
        // the labels below are missing and the test body still runs on.
        ASSERT_TRUE(mFsm->InitFsm());
        ASSERT_EQ(mFsm->Start(), hx::NoError);
        // These four transfers are started both in idle and when Start finds someone already
        // showing, so the helper serves both cases. A missing one is reported by LabelOut.
        mMy = LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionDesktopSp, "my");
        LabelOut("StreamServices_StartTransferToServicePoint", kInSessionPointerSp, "ptrOut");
        LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionVoiceSp, "voiceIn");
        LabelOut("StreamServices_StartTransferToServicePoint", kInSessionVoiceSp, "voiceOut");
    }
    // From idle: shows the local desktop and lets the server start it (102).
    void ShowFromIdle() {
        // The machine must be in idle. The command takes it to State_WaitForShowingStart, where it
        // stays until the facade reports event 24 for exactly the transfer it started; the helper
        // then plays that report itself.
        ASSERT_EQ(mFsm->GuiEventStartShowMyScreen(), hx::NoError);
        mShow = LabelOut("StreamServices_StartTransferToServicePoint", kInSessionDesktopSp, "show");
        mPtrIn = LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionPointerSp, "ptrIn");
        ASSERT_EQ(mFsm->GetState(), Fsm::State_WaitForShowingStart);
        Single(24, mShow);
        ASSERT_EQ(mFsm->GetState(), Fsm::State_Showing);
    }
    // Anna starts showing (desktop service point event 26): 101 -> 104.
    void AnnaShows(Handle transfer = Handle(0x05000100, 0x100)) {
        // Whatever transfer is passed gets the same label, so a test that has to tell two of
        // Anna's shows apart must label the second one again after this call.
        Label(transfer, "annaShow");
        Sp(kInSessionDesktopSp, 26, transfer, kInSessionAnna);
    }

    void Single(zelto::EventId id, Handle h, hx::ErrorID error = hx::NoError) {
        // Raise returns false when no handler is registered for the event, which makes this an
        // implicit check that InitFsm has run. The error argument lets a test deliver the same
        // event as a failure.
        EXPECT_TRUE(mFacade.Raise<zelto::SingleHandleEventHandler>(id, error, h)) << "no handler for " << id;
    }
    void Double(zelto::EventId id, Handle a, Handle b, hx::ErrorID error = hx::NoError) {
        EXPECT_TRUE(mFacade.Raise<zelto::DoubleHandleEventHandler>(id, error, a, b)) << "no handler for " << id;
    }
    void Sp(Handle sp, zelto::EventId id, Handle transfer, Handle user, hx::ErrorID error = hx::NoError) {
        // The service point is passed twice: first to find the handler registered for it, then as
        // the first of the three handles that this handler receives.
        EXPECT_TRUE(mFacade.Raise<zelto::TripleHandleEventHandler>(sp, id, error, sp, transfer, user))
            << "no handler for " << id << " on " << Name(sp);
    }
    // The core's calls since the last Clear, then clears them.
    Lines CoreCalls() {
        const Lines calls = mCore->Calls();
        mCore->Clear();
        return calls;
    }

    // Held by pointer so that a test can destroy the machine early and see what happens to work
    // still pending.
    std::unique_ptr<Fsm> mFsm;
    // These keep the handles from the last StartFsm or ShowFromIdle. They are not emptied when the
    // machine gives a transfer up, so a set handle does not mean a running transfer.
    Handle mMy, mShow, mPtrIn;
};

// ---- registration and lifecycle ----

TEST_F(InSessionFsmTest, InitStartAndUninitRegisterAndRemoveEveryHandler) {
    // InitFsm registers the six general event handlers, and Start adds the six for the desktop and
    // remote-control service points. Both must run before the full list of twelve can be compared.
    ASSERT_TRUE(mFsm->InitFsm());
    ASSERT_EQ(mFsm->Start(), hx::NoError);
    // FacadeCalls selects by the beginning of the call's name, so "Register" alone would miss the
    // service point registrations. The two groups are joined one after the other, which checks the
    // order within each group but not between them.
    const auto registrations = [this](std::size_t from) {
        Lines all = FacadeCalls(from, "Register");
        for (const std::string& call : FacadeCalls(from, "ServicePointManagement_Register")) all.push_back(call);
        return all;
    };
    EXPECT_EQ(registrations(0),
              (Lines{"RegisterEventHandler(none, 24, fn, ctx, false)", "RegisterEventHandler(none, 22, fn, ctx, false)",
                     "RegisterEventHandler(none, 23, fn, ctx, false)", "RegisterEventHandler(none, 21, fn, ctx, false)",
                     "RegisterEventHandler(none, 19, fn, ctx, false)", "RegisterEventHandler(none, 20, fn, ctx, false)",
                     "ServicePointManagement_RegisterServicePointEventHandler(desktopSp, 28, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(desktopSp, 26, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 28, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 26, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 29, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 27, fn, ctx)"}));
    const std::size_t mark = Mark();
    EXPECT_TRUE(mFsm->UninitFsm());
    const Lines removed = registrations(mark);
    // Twelve registrations must be undone by twelve removals. A removal is the same register call
    // with no function and a null context, which is why the same lambda finds it.
    ASSERT_EQ(removed.size(), 12u);
    for (const std::string& call : removed) EXPECT_NE(call.find("nofn, null"), std::string::npos) << call;
    // Nothing is registered any more: every event is dropped.
    EXPECT_FALSE(mFacade.Raise<zelto::SingleHandleEventHandler>(24, hx::NoError, Handle(5, 5)));
    EXPECT_FALSE(mFacade.Raise<zelto::TripleHandleEventHandler>(kInSessionRcSp, 27, hx::NoError, kInSessionRcSp,
                                                                 Handle(5, 5), kInSessionAnna));
    // The next session registers afresh.
    EXPECT_TRUE(mFsm->InitFsm());
}

TEST_F(InSessionFsmTest, ARefusedRegistrationFailsInitAndEndsStartWithItsCode) {
    // Someone else holds events 22 and the remote-control service point's 26.
    zelto::SingleHandleEventHandler other = [](zelto::FlatInterfaceFacade*, Handle, zelto::EventId, hx::ErrorID,
                                                void*) {};
    zelto::TripleHandleEventHandler otherSp = [](zelto::FlatInterfaceFacade*, Handle, Handle, Handle, zelto::EventId,
                                                 hx::ErrorID, void*) {};
    // These foreign registrations are made before the mark, so they do not enter the counts below.
    mFacade.RegisterEventHandler(22, other, nullptr, false);
    mFacade.ServicePointManagement_RegisterServicePointEventHandler(kInSessionRcSp, 26, otherSp, nullptr);
    const std::size_t mark = Mark();
    EXPECT_FALSE(mFsm->InitFsm());
    // InitFsm tries all six events even though the second one, 22, is refused, and reports the
    // failure only through its result.
    EXPECT_EQ(FacadeCalls(mark, "Register").size(), 6u) << "a refusal stopped the other registrations";
    // Start does not check whether InitFsm succeeded. Unlike InitFsm, it gives up at the first
    // refusal and returns that refusal's code.
    EXPECT_EQ(mFsm->Start(), hx::zelto_EventHandlerCannotBeSetTwice);
    // Skipping the six calls from InitFsm leaves Start's own: desktop 28 and 26, then remote
    // control 28 and the refused 26. Events 29 and 27 are not tried and no transfer is started.
    const Lines after = FacadeCalls(mark + 6);
    EXPECT_EQ(after.size(), 4u) << "Start went on after the refusal";
    EXPECT_EQ(after.back(), "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 26, fn, ctx)");
    EXPECT_EQ(mFsm->GetState(), 0) << "the machine started";
}

TEST_F(InSessionFsmTest, UninitCancelsTheRunningTransfersInOrderAndReportsAFailedCancel) {
    // After these steps six transfers are running: the pointer and voice transfers from Start, the
    // showing and pointer transfers from showing, and the receive transfer from the grant. My own
    // display is not among them, because showing cancelled it.
    StartFsm();
    ShowFromIdle();
    ASSERT_EQ(mFsm->GuiEventAllowRemoteControl(kInSessionAnna), hx::NoError);
    LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionRcSp, "rcIn");
    // From here on every cancel reports a failure. UninitFsm must still try all six and then
    // return false; stopping at the first failure would leave the others running.
    mFacade.Answer("StreamServices_CancelTransfer", hx::zelto_InvalidHandle);
    const std::size_t mark = Mark();
    EXPECT_FALSE(mFsm->UninitFsm());
    EXPECT_EQ(FacadeCalls(mark, "StreamServices"),
              (Lines{"StreamServices_CancelTransfer(show)", "StreamServices_CancelTransfer(rcIn)",
                     "StreamServices_CancelTransfer(ptrIn)", "StreamServices_CancelTransfer(ptrOut)",
                     "StreamServices_CancelTransfer(voiceIn)", "StreamServices_CancelTransfer(voiceOut)"}));
    // The handles are forgotten: a second Uninit cancels nothing.
    mFacade.Answer("StreamServices_CancelTransfer", 0);
    const std::size_t again = Mark();
    EXPECT_TRUE(mFsm->UninitFsm());
    EXPECT_TRUE(FacadeCalls(again, "StreamServices").empty());
}

TEST_F(InSessionFsmTest, ClearAllSessionElementsResetsTheTagsAndElementsButNotTheStates) {
    StartFsm();
    const std::size_t mark = Mark();
    mFsm->ClearAllSessionElements();
    // The five tags are overwritten with a dash, and nothing else reaches the facade. In
    // particular no transfer is cancelled here.
    EXPECT_EQ(FacadeCalls(mark),
              (Lines{"SetPropertyAsString(\"special:template_data_tags:$(custom_data_1)\", \"-\")",
                     "SetPropertyAsString(\"special:template_data_tags:$(session_id)\", \"-\")",
                     "SetPropertyAsString(\"special:template_data_tags:$(session_password)\", \"-\")",
                     "SetPropertyAsString(\"special:template_data_tags:$(user_name)\", \"-\")",
                     "SetPropertyAsString(\"special:template_data_tags:$(showing_user_name)\", \"-\")"}));
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle);
    EXPECT_TRUE(mFsm->GetSessionElement(Fsm::SessionElement_Desktop).IsNone());
    // With the four unconfirmed elements from SetUp dropped, nothing is left to wait for, so the
    // question is answered with true.
    EXPECT_TRUE(mFsm->AllSessionElementsConfirmed()) << "the unconfirmed elements were kept";
    // The transfers are forgotten with them.
    const std::size_t after = Mark();
    // UninitFsm finds no transfers to cancel because clearing has already forgotten them. Code
    // that wants the running transfers ended must therefore call UninitFsm before
    // ClearAllSessionElements.
    mFsm->UninitFsm();
    EXPECT_TRUE(FacadeCalls(after, "StreamServices").empty());
}

// ---- start ----

TEST_F(InSessionFsmTest, StartWithoutAShowerRunsMyDisplayInIdle) {
    StartFsm();
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);
    // The prefix "S" leaves out the RegisterEventHandler calls of InitFsm and keeps the rest in
    // their true order. Handlers are registered before the first transfer starts, and the viewer
    // mode is set on my display before that transfer is applied.
    EXPECT_EQ(FacadeCalls(0, "S"),
              (Lines{"ServicePointManagement_RegisterServicePointEventHandler(desktopSp, 28, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(desktopSp, 26, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 28, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 26, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 29, fn, ctx)",
                     "ServicePointManagement_RegisterServicePointEventHandler(rcSp, 27, fn, ctx)",
                     "StreamServices_StartTransferFromServicePoint(desktopSp, my)",
                     "Services_SetServicePropertyAsString(my, \"ViewerMode\", \"InternalViewer\")",
                     "StreamServices_ApplyDataTransfer(my)", "StreamServices_StartTransferToServicePoint(pointerSp, ptrOut)",
                     "StreamServices_StartTransferFromServicePoint(voiceSp, voiceIn)",
                     "StreamServices_ApplyDataTransfer(voiceIn)",
                     "StreamServices_StartTransferToServicePoint(voiceSp, voiceOut)"}));
    EXPECT_EQ(mDesktop->GetSeeingTransfer(), mMy);
    EXPECT_EQ(mCore->Count("OnMeStartedSeeing"), 1);
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle);
}

TEST_F(InSessionFsmTest, StartWhileSomeoneShowsSeesHimWithTheSeeingSubMachineStarted) {
    const UserStateAccessorInterface::UserInfoPtr anna = users().GetUserInfo(kInSessionAnna);
    // Start chooses its first state from the shown desktop, so Anna has to be entered there before
    // the machine starts. No event is raised for her.
    mDesktop->ShowingStarted(anna, Handle(0x05000100, 0x100));
    StartFsm();
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Seeing);
    EXPECT_EQ(mFsm->GetSeeingState(), Fsm::SeeingState_Idle);
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle);
    const Lines core = mCore->Calls();
    EXPECT_NE(std::find(core.begin(), core.end(), "OnUserStartedShowing anna"), core.end());
    // The tag takes the user's display name, "Anna", while the recorded core calls use the short
    // label "anna" given as the last argument of AddUser.
    EXPECT_EQ(FacadeCalls(0, "SetPropertyAsString"),
              Lines{"SetPropertyAsString(\"special:template_data_tags:$(showing_user_name)\", \"Anna\")"});
}

// ---- showing ----

TEST_F(InSessionFsmTest, ShowingFromIdleStartsBothTransfersAndTheServerStartReachesShowing) {
    StartFsm();
    mCore->Clear();
    std::size_t mark = Mark();
    ASSERT_EQ(mFsm->GuiEventStartShowMyScreen(), hx::NoError);
    mShow = LabelOut("StreamServices_StartTransferToServicePoint", kInSessionDesktopSp, "show");
    mPtrIn = LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionPointerSp, "ptrIn");
    // My display is cancelled before the showing transfer starts. The incoming pointer transfer is
    // started at once too, but it is enabled only when the server confirms the showing.
    EXPECT_EQ(FacadeCalls(mark), (Lines{"StreamServices_CancelTransfer(my)",
                                        "StreamServices_StartTransferToServicePoint(desktopSp, show)",
                                        "StreamServices_StartTransferFromServicePoint(pointerSp, ptrIn)"}));
    EXPECT_EQ(mFsm->GetState(), Fsm::State_WaitForShowingStart);
    EXPECT_TRUE(mDesktop->GetSeeingTransfer().IsNone());
    EXPECT_EQ(CoreCalls(), Lines{"DoUpdateGui"});

    mark = Mark();
    Single(24, mShow);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Showing);
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle);
    EXPECT_EQ(mDesktop->GetShowingUser(), kLocal);
    EXPECT_EQ(mDesktop->GetShowingTransfer(), mShow);
    EXPECT_EQ(CoreCalls(), (Lines{"DoUpdateGui", "OnMeStoppedSeeing", "OnUserStartedShowing local", "DoUpdateGui"}));
    EXPECT_EQ(FacadeCalls(mark), Lines{"StreamServices_EnableTransfer(ptrIn, true)"});
}

TEST_F(InSessionFsmTest, AFailedStartOfMyShowingTransferEndsInSeeingWithThePointerTransferCancelled) {
    StartFsm();
    ASSERT_EQ(mFsm->GuiEventStartShowMyScreen(), hx::NoError);
    mShow = LabelOut("StreamServices_StartTransferToServicePoint", kInSessionDesktopSp, "show");
    mPtrIn = LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionPointerSp, "ptrIn");
    const std::size_t mark = Mark();
    // The same event 24 that confirms a showing carries its failure when the error is set. The
    // showing transfer itself is not cancelled, since it never started; only the pointer transfer
    // that belongs to it is.
    Single(24, mShow, hx::zelto_SessionTimeOut);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Seeing);
    const Lines calls = FacadeCalls(mark);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "StreamServices_CancelTransfer(ptrIn)");
    // A restarted display has a new handle without a label, so only the beginning of the call is
    // compared: rfind with position 0 returns 0 exactly when the text starts with the prefix.
    EXPECT_EQ(calls[1].rfind("StreamServices_StartTransferFromServicePoint(desktopSp, ", 0), 0u)
        << "my display did not start again: " << calls[1];
    // The transfer is forgotten: a late start report of it changes nothing.
    Single(24, mShow);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Seeing);
}

TEST_F(InSessionFsmTest, ShowingWhileSeeingAsksTheShowerToStopFirst) {
    StartFsm();
    AnnaShows();
    ASSERT_EQ(mFsm->GetState(), Fsm::State_Seeing);
    std::size_t mark = Mark();
    ASSERT_EQ(mFsm->GuiEventStartShowMyScreen(), hx::NoError);
    // Only one user shows at a time, so the machine asks Anna to stop and waits. This waiting
    // state is for my own wish to show; the one entered after a partner's request is
    // State_E3_WaitOnRequest.
    EXPECT_EQ(mFsm->GetState(), Fsm::State_E3_WaitWithoutRequest);
    EXPECT_EQ(FacadeCalls(mark), Lines{"StreamServices_RequestCancelTransfer(annaShow, anna)"});
    // A refusal keeps waiting.
    Single(23, Handle(0x05000100, 0x100));
    EXPECT_EQ(mFsm->GetState(), Fsm::State_E3_WaitWithoutRequest);
    // She shows anew (back to 104); asked again, she grants: A4 runs.
    AnnaShows(Handle(0x05000101, 0x101));
    ASSERT_EQ(mFsm->GetState(), Fsm::State_Seeing);
    mark = Mark();
    ASSERT_EQ(mFsm->GuiEventStartShowMyScreen(), hx::NoError);
    // Event 22 grants the request and 23, used above, refuses it. Both name the transfer that was
    // to be cancelled, so the grant must carry Anna's second transfer, the one asked about last.
    Single(22, Handle(0x05000101, 0x101));
    EXPECT_EQ(mFsm->GetState(), Fsm::State_WaitForShowingStart);
    const Lines calls = FacadeCalls(mark, "StreamServices");
    // One call asks Anna to stop, and three follow the grant: cancelling my display, starting my
    // showing transfer and starting the incoming pointer. More than four would mean that the
    // action ran a second time.
    ASSERT_EQ(calls.size(), 1u + 3u) << "A4 did not run once";
    EXPECT_EQ(calls[1], "StreamServices_CancelTransfer(my)");
}

TEST_F(InSessionFsmTest, PauseResumeAndStopFromShowingAndPaused) {
    StartFsm();
    ShowFromIdle();
    // A partner's remote control steers the shown desktop: pause covers it too.
    ASSERT_EQ(mFsm->GuiEventAllowRemoteControl(kInSessionAnna), hx::NoError);
    const Handle rcIn = LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionRcSp, "rcIn");
    std::size_t mark = Mark();
    ASSERT_EQ(mFsm->GuiEventPauseShowing(), hx::NoError);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Paused);
    // The incoming pointer transfer is not disabled by a pause, yet resuming enables it, because
    // resuming runs the entry of the showing state, which enables it as after a first start.
    EXPECT_EQ(FacadeCalls(mark),
              (Lines{"StreamServices_EnableTransfer(show, false)", "StreamServices_EnableTransfer(rcIn, false)"}));
    mCore->Clear();
    mark = Mark();
    ASSERT_EQ(mFsm->GuiEventResumeShowing(), hx::NoError);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Showing);
    EXPECT_EQ(FacadeCalls(mark, "StreamServices_EnableTransfer"),
              (Lines{"StreamServices_EnableTransfer(show, true)", "StreamServices_EnableTransfer(rcIn, true)",
                     "StreamServices_EnableTransfer(ptrIn, true)"}));
    // The grant above had moved the sub-machine to Requesting. Entering the showing state again
    // puts it back to Idle, so a grant still unanswered at the pause does not survive the resume
    // in that state.
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle) << "the entry of 102 did not run again";
    const Lines resumed = CoreCalls();
    EXPECT_NE(std::find(resumed.begin(), resumed.end(), "OnUserStartedShowing local"), resumed.end());
    (void)rcIn;

    // Stop from paused: no OnUserStoppedShowing.
    ASSERT_EQ(mFsm->GuiEventPauseShowing(), hx::NoError);
    ASSERT_EQ(mFsm->GuiEventStopShowMyScreen(), hx::NoError);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);
    // This log covers both the second pause and the stop, since it was last cleared after the
    // resume. The missing notice is therefore missing from both steps.
    Lines stopped = CoreCalls();
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "OnUserStoppedShowing local"), 0);
    EXPECT_TRUE(mDesktop->GetShowingUser().IsNone());

    // Stop from showing: told.
    ShowFromIdle();
    mCore->Clear();
    mark = Mark();
    ASSERT_EQ(mFsm->GuiEventStopShowMyScreen(), hx::NoError);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);
    stopped = CoreCalls();
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "OnUserStoppedShowing local"), 1);
    // Order matters here: the incoming pointer ends first, then the showing transfer, and only
    // then does my display start again. Further calls may follow, so only the first three are
    // compared.
    const Lines calls = FacadeCalls(mark, "StreamServices");
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "StreamServices_CancelTransfer(ptrIn)");
    EXPECT_EQ(calls[1], "StreamServices_CancelTransfer(show)");
    EXPECT_EQ(calls[2].rfind("StreamServices_StartTransferFromServicePoint(desktopSp, ", 0), 0u);
}

TEST_F(InSessionFsmTest, AFailedCancelOfMyShowingTransferStillReachesIdleAndIsReported) {
    StartFsm();
    ShowFromIdle();
    mCore->Clear();
    // The failure must not hold the machine in the showing state. It still runs the whole idle
    // entry, starts my display, and hands the cancel's error code back to the caller.
    mFacade.Answer("StreamServices_CancelTransfer", hx::zelto_InvalidHandle);
    EXPECT_EQ(mFsm->GuiEventStopShowMyScreen(), hx::zelto_InvalidHandle);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);
    EXPECT_EQ(mDesktop->Errors(), Lines{"ErrorEvent 1 true false Conferencing state machine error"});
    const Lines core = CoreCalls();
    ASSERT_FALSE(core.empty());
    // The error report has to be the last core call. Finding OnMeStartedSeeing elsewhere in the
    // log then proves that it came earlier, so whoever handles the error already finds the machine
    // in its new state.
    EXPECT_EQ(core.back(), "HandleError 1 0x20000 0x8065 0");
    EXPECT_NE(std::find(core.begin(), core.end(), "OnMeStartedSeeing"), core.end())
        << "the report came before the idle entry";
}

// ---- partner requests ----

TEST_F(InSessionFsmTest, APartnersRequestOpensTheQuestionAndItsAnswersDecide) {
    // The capture is created before the machine starts so that no message is missed.
    LogCapture log(hx::LogError);
    StartFsm();
    const Handle offer(0x05000200, 0x200), second(0x05000201, 0x201);
    Label(offer, "offer");
    Label(second, "offer2");
    Double(19, kInSessionDesktopSp, offer);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_F0_AskToShow);
    EXPECT_EQ(mCore->Count("DoDisplayShowScreenQuestion"), 1);
    // A withdrawn shown desktop while asking is illegal here: logged, ignored.
    mFsm->InSessionStateMachine(Fsm::Event_ShownDesktopWithdrawn);
    ASSERT_TRUE(log.WaitFor("ignoring illegal message-state combination 105 in state State_F0_AskToShow"));
    // The log names the machine by its address. Streaming the pointer as const void* gives the
    // text to search for, so the message is tied to this machine and not just to any.
    std::ostringstream address;
    address << static_cast<const void*>(mFsm.get());
    EXPECT_NE(log.Text().find("state machine " + address.str() + "  - ignoring illegal"), std::string::npos);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_F0_AskToShow);

    std::size_t mark = Mark();
    ASSERT_EQ(mFsm->GuiShowScreenQuestionNo(), hx::NoError);
    // Saying no declines the offer on the server, and that is the only call: my display was not
    // stopped for the question, so nothing has to be started again.
    EXPECT_EQ(FacadeCalls(mark), Lines{"StreamServices_NotStartTransfer(offer)"});
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);

    Double(19, kInSessionDesktopSp, second);
    mark = Mark();
    // The first argument asks for the automatic grant of remote control and the second names the
    // user to receive it. Both are left off here.
    ASSERT_EQ(mFsm->GuiShowScreenQuestionYes(false, Handle()), hx::NoError);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_WaitForShowingStart);
    const Lines calls = FacadeCalls(mark);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "StreamServices_CancelTransfer(my)");
    // The partner's offered transfer is started itself. Showing from my own command creates a new
    // transfer with StartTransferToServicePoint instead.
    EXPECT_EQ(calls[1], "StreamServices_StartTransfer(offer2)");
    // The offered transfer is now my showing transfer.
    Single(24, second);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Showing);
    EXPECT_EQ(mDesktop->GetShowingTransfer(), second);
}

TEST_F(InSessionFsmTest, AQuestionWhileSeeingAsksTheShowerToStopAndHisStopEndsTheQuestion) {
    StartFsm();
    AnnaShows();
    const Handle offer(0x05000200, 0x200);
    Label(offer, "offer");
    Double(19, kInSessionDesktopSp, offer);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_AskToShowWhileSeeing);
    // Anna stops showing while the question is open.
    Sp(kInSessionDesktopSp, 28, Handle(0x05000100, 0x100), kInSessionAnna);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);
    EXPECT_EQ(mFsm->GuiShowScreenQuestionYes(false, Handle()), hx::NoError);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle) << "the late answer was taken";

    // Again, now answered yes while she still shows.
    AnnaShows(Handle(0x05000101, 0x101));
    Label(Handle(0x05000101, 0x101), "annaShow2");
    Double(19, kInSessionDesktopSp, offer);
    const std::size_t mark = Mark();
    ASSERT_EQ(mFsm->GuiShowScreenQuestionYes(false, Handle()), hx::NoError);
    // The offer has to be remembered while Anna is being asked, because once she grants, it is
    // this transfer that is started and not a new one.
    EXPECT_EQ(mFsm->GetState(), Fsm::State_E3_WaitOnRequest);
    EXPECT_EQ(FacadeCalls(mark), Lines{"StreamServices_RequestCancelTransfer(annaShow2, anna)"});
    Single(22, Handle(0x05000101, 0x101));
    EXPECT_EQ(mFsm->GetState(), Fsm::State_WaitForShowingStart);
    // The parenthesis in the prefix keeps StartTransferToServicePoint and
    // StartTransferFromServicePoint out of the result. The mark is moved by one to pass over the
    // request to Anna.
    EXPECT_EQ(FacadeCalls(mark + 1, "StreamServices_StartTransfer("), Lines{"StreamServices_StartTransfer(offer)"});
}

TEST_F(InSessionFsmTest, ARequestWhileShowingOrPausedIsNeitherStartedNorDeclined) {
    StartFsm();
    ShowFromIdle();
    // The second round continues from the first one's showing, so the showing is started once and
    // then paused.
    for (bool paused : {false, true}) {
        if (paused) {
            ASSERT_EQ(mFsm->GuiEventPauseShowing(), hx::NoError);
        }
        const int state = mFsm->GetState();
        const std::size_t mark = Mark();
        Double(19, kInSessionDesktopSp, Handle(0x05000300, paused ? 1 : 0));
        EXPECT_EQ(mFsm->GetState(), state);
        // The message is built only if the check fails, so the first element is not read from an
        // empty list.
        EXPECT_TRUE(FacadeCalls(mark, "StreamServices").empty()) << FacadeCalls(mark, "StreamServices")[0];
    }
    EXPECT_EQ(mCore->Count("DoDisplayShowScreenQuestion"), 0);
}

// ---- errors ----

TEST_F(InSessionFsmTest, AFailingShowKeepsTheStateAndIsReportedOnceAfterTheEntries) {
    StartFsm();
    mCore->Clear();
    // The failure comes after my display has been cancelled, so staying in idle is not enough: the
    // display must be started again, which is checked below.
    mFacade.Answer("StreamServices_StartTransferToServicePoint", hx::zelto_NotImplemented);
    EXPECT_EQ(mFsm->GuiEventStartShowMyScreen(), hx::zelto_NotImplemented);
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);
    EXPECT_EQ(mDesktop->Errors(), Lines{"ErrorEvent 2 true false Conferencing state machine error"});
    EXPECT_EQ(CoreCalls(), (Lines{"DoUpdateGui", "HandleError 2 0x20000 0x8065 0"}));
    // My display runs again.
    EXPECT_FALSE(mDesktop->GetSeeingTransfer().IsNone());

    // An unflagged action's failure is dropped.
    mFacade.Answer("StreamServices_RequestTransferToServicePoint", hx::zelto_NotImplemented);
    // The same kind of failure in asking another user to show gives the caller no error and no
    // report. The list of errors stays at the one entry from above.
    EXPECT_EQ(mFsm->GuiEventStartShowOtherScreen(kInSessionAnna), hx::NoError);
    EXPECT_EQ(mDesktop->Errors().size(), 1u);
}

TEST_F(InSessionFsmTest, ErrorsWithRequestAndServicePointEventsAreOnlyLogged) {
    LogCapture log(hx::LogError);
    StartFsm();
    mCore->Clear();
    const std::size_t mark = Mark();
    // Event 24 is left out on purpose. An error with it means that a transfer failed to start,
    // which the machine does act on.
    for (zelto::EventId id : {21u, 22u, 23u}) Single(id, Handle(0x05000009, 9), hx::zelto_SessionTimeOut);
    for (zelto::EventId id : {19u, 20u}) Double(id, kInSessionDesktopSp, Handle(5, 9), hx::zelto_SessionTimeOut);
    Sp(kInSessionDesktopSp, 26, Handle(5, 9), kInSessionAnna, hx::zelto_SessionTimeOut);
    Sp(kInSessionDesktopSp, 28, Handle(5, 9), kInSessionAnna, hx::zelto_SessionTimeOut);
    Sp(kInSessionRcSp, 27, Handle(5, 9), kInSessionAnna, hx::zelto_SessionTimeOut);
    ASSERT_TRUE(log.WaitForCount("got error zelto_SessionTimeOut in single handle event handler", 3));
    // Five is the sum of the two request events and the three service point events, which are
    // logged with the same words although they carry three handles.
    ASSERT_TRUE(log.WaitForCount("got error zelto_SessionTimeOut in double handle event handler", 5));
    EXPECT_EQ(mFsm->GetState(), Fsm::State_Idle);
    EXPECT_TRUE(FacadeCalls(mark).empty());
    EXPECT_TRUE(mCore->Calls().empty());
    EXPECT_TRUE(mDesktop->Errors().empty());
}

// ---- session elements ----

TEST_F(InSessionFsmTest, SessionElementsAreAMultisetConfirmedOncePerSession) {
    const Handle a(0x03000001, 1), b(0x04000002, 2);
    struct Step {
        const char* what;
        std::function<void(Fsm&)> act;
        bool confirmed;
    };
    const Step steps[] = {
        {"set a twice", [&](Fsm& f) { f.SetSessionElement(a, Fsm::SessionElement_SessionRoom); f.SetSessionElement(a, Fsm::SessionElement_SessionRoom); }, false},
        {"confirm a once", [&](Fsm& f) { f.ConfirmSessionElement(a); }, false},
        {"confirm an unknown", [&](Fsm& f) { f.ConfirmSessionElement(b); }, false},
        {"no empty elements", [&](Fsm& f) { f.AddEmptySessionElements(0); f.AddEmptySessionElements(-3); }, false},
        {"two placeholders", [&](Fsm& f) { f.AddEmptySessionElements(2); }, false},
        {"confirm a again", [&](Fsm& f) { f.ConfirmSessionElement(a); }, false},
        {"fill one placeholder", [&](Fsm& f) { f.SetAndConfirmEmptySessionElement(b, Fsm::SessionElement_File); }, false},
        {"fill the other", [&](Fsm& f) { f.SetAndConfirmEmptySessionElement(b, Fsm::SessionElement_Clipboard); }, true},
        {"asked again", [](Fsm&) {}, false},
        {"fill with none left", [&](Fsm& f) { f.SetAndConfirmEmptySessionElement(a, Fsm::SessionElement_Xml); }, false},
    };
    // A separate machine is used because the fixture's one already holds four unconfirmed elements
    // and would never reach an empty list in these steps.
    Fsm fsm(mFacade, *mCore, session(), true);
    for (const Step& step : steps) {
        step.act(fsm);
        EXPECT_EQ(fsm.AllSessionElementsConfirmed(), step.confirmed) << step.what;
    }
    EXPECT_EQ(fsm.GetSessionElement(Fsm::SessionElement_SessionRoom), a);
    EXPECT_EQ(fsm.GetSessionElement(Fsm::SessionElement_Clipboard), b);
    // With no placeholder left, the handle is still stored under its element. Filling therefore
    // has two effects, and only the confirming one depends on a placeholder.
    EXPECT_EQ(fsm.GetSessionElement(Fsm::SessionElement_Xml), a);
    // UninitFsm ends the session's single report, so completion can be reported once more, and
    // again just once.
    fsm.UninitFsm();
    EXPECT_TRUE(fsm.AllSessionElementsConfirmed()) << "not reported again after UninitFsm";
    EXPECT_FALSE(fsm.AllSessionElementsConfirmed());
}

// ---- URL push ----

TEST_F(InSessionFsmTest, AUrlPushSendsOneZeroTerminatedBlockToEveryUserInTheSession) {
    AddUser(kInSessionBen, "Ben", "ben");
    ASSERT_EQ(mFsm->GuiEventStartUrlPush("http://a"), hx::NoError);
    EXPECT_EQ(FacadeCalls(0), (Lines{"SendCustomMessage(local, [17] UrlPush:http://a\\0)",
                                     "SendCustomMessage(anna, [17] UrlPush:http://a\\0)",
                                     "SendCustomMessage(ben, [17] UrlPush:http://a\\0)"}));
    const std::size_t mark = Mark();
    ASSERT_EQ(mFsm->GuiEventStopUrlPush(), hx::NoError);
    EXPECT_EQ(FacadeCalls(mark, "SendCustomMessage"),
              (Lines{"SendCustomMessage(local, [9] UrlPush:\\0)", "SendCustomMessage(anna, [9] UrlPush:\\0)",
                     "SendCustomMessage(ben, [9] UrlPush:\\0)"}));
    // A push from another participant sends nothing.
    const std::size_t quiet = Mark();
    // The push was already sent to everyone by the participant who made it. Sending it again from
    // here would make each receiver pass it on in turn.
    ASSERT_EQ(mFsm->ZeltoEventStartUrlPush("http://b"), hx::NoError);
    ASSERT_EQ(mFsm->ZeltoEventStopUrlPush(), hx::NoError);
    EXPECT_EQ(Mark(), quiet);
}

// ---- remote control, showing side ----

TEST_F(InSessionFsmTest, GrantingControlRequestsTheTransferAndTheAcceptPausesThePointers) {
    StartFsm();
    ShowFromIdle();
    mCore->Clear();
    std::size_t mark = Mark();
    ASSERT_EQ(mFsm->GuiEventAllowRemoteControl(kInSessionAnna), hx::NoError);
    const Handle rcIn = LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionRcSp, "rcIn");
    // Two transfers belong to a grant: rcIn receives the steering here, and rcAsk is the request
    // to Anna. Her answer names rcAsk, while the transfer she then steers with has a handle of its
    // own.
    const Handle request = LabelOut("StreamServices_RequestTransferToServicePoint", kInSessionRcSp, "rcAsk");
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Requesting);
    EXPECT_EQ(FacadeCalls(mark), (Lines{"StreamServices_StartTransferFromServicePoint(rcSp, rcIn)",
                                        "StreamServices_RequestTransferToServicePoint(rcSp, anna, rcAsk)"}));
    // The server reports the receive transfer, then Anna's controlling one.
    Single(24, rcIn);
    const Handle annaRc(0x05000400, 0x400);
    Label(annaRc, "annaRc");
    Sp(kInSessionRcSp, 26, annaRc, kInSessionAnna);
    EXPECT_EQ(mDesktop->GetControllingUser(), kInSessionAnna);
    EXPECT_EQ(mDesktop->GetControlledTransfer(), rcIn);
    mark = Mark();
    // The accept moves the sub-machine to Controlled, not the start of Anna's transfer, which has
    // already been recorded on the desktop by then.
    Single(22, request);
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Controlled);
    EXPECT_EQ(FacadeCalls(mark), (Lines{"StreamServices_EnableTransfer(ptrIn, false)", "GetVirtualMouseManager()"}));
    // This list spans everything since the clear: the grant, the two start reports and the accept.
    EXPECT_EQ(CoreCalls(), (Lines{"DoUpdateGui", "OnUserStartedRemoteControlled local", "DoUpdateGui",
                                  "OnUserStartedRemoteControlling anna", "DoUpdateGui", "DoUpdateGui"}));

    // The end of Anna's steering returns to 111: receive cancelled, pointers back.
    mark = Mark();
    // When the controller stops, the receive transfer would have no sender left, so it is
    // cancelled as well, and the pointer disabled by the accept is enabled again.
    Sp(kInSessionRcSp, 28, annaRc, kInSessionAnna);
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle);
    EXPECT_EQ(FacadeCalls(mark),
              (Lines{"StreamServices_CancelTransfer(rcIn)", "StreamServices_EnableTransfer(ptrIn, true)"}));
    EXPECT_FALSE(mDesktop->IsRemoteControlActive());
}

TEST_F(InSessionFsmTest, HandingControlOverAsksTheControllerToStopThenTheNewUser) {
    AddUser(kInSessionBen, "Ben", "ben");
    StartFsm();
    ShowFromIdle();
    ASSERT_EQ(mFsm->GuiEventAllowRemoteControl(kInSessionAnna), hx::NoError);
    const Handle request = LabelOut("StreamServices_RequestTransferToServicePoint", kInSessionRcSp, "rcAsk");
    const Handle annaRc(0x05000400, 0x400);
    Label(annaRc, "annaRc");
    Sp(kInSessionRcSp, 26, annaRc, kInSessionAnna);
    Single(22, request);
    ASSERT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Controlled);

    // No event 26 is raised for Ben, so the desktop still names Anna and her transfer as the
    // controller when the second round begins. That is why both rounds ask her to stop, and why
    // her transfer carries both answers.
    for (zelto::EventId answer : {22u, 23u}) {
        std::size_t mark = Mark();
        ASSERT_EQ(mFsm->GuiEventAllowRemoteControl(kInSessionBen), hx::NoError);
        EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Switching);
        EXPECT_EQ(FacadeCalls(mark), Lines{"StreamServices_RequestCancelTransfer(annaRc, anna)"});
        mark = Mark();
        Single(answer, annaRc);  // granted (117) or refused (116): Ben is asked either way
        EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Requesting) << answer;
        const Handle benAsk = LabelOut("StreamServices_RequestTransferToServicePoint", kInSessionRcSp, "benAsk");
        // The receive transfer stays in use across the handover. Only a new request goes out, this
        // time to Ben.
        EXPECT_EQ(FacadeCalls(mark), Lines{"StreamServices_RequestTransferToServicePoint(rcSp, ben, benAsk)"});
        Single(22, benAsk);
        ASSERT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Controlled);
    }
}

TEST_F(InSessionFsmTest, WithdrawingWhileRequestingStopsReceivingAtOnce) {
    StartFsm();
    ShowFromIdle();
    ASSERT_EQ(mFsm->GuiEventAllowRemoteControl(kInSessionAnna), hx::NoError);
    // The start of the receive transfer has not been reported yet, but it must be cancelled all
    // the same, since the machine started it.
    LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionRcSp, "rcIn");
    const std::size_t mark = Mark();
    ASSERT_EQ(mFsm->GuiEventDisallowRemoteControl(), hx::NoError);
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle);
    // No controller yet: nobody to ask; the receive transfer ends here.
    EXPECT_EQ(FacadeCalls(mark, "StreamServices_CancelTransfer"), Lines{"StreamServices_CancelTransfer(rcIn)"});
    EXPECT_TRUE(FacadeCalls(mark, "StreamServices_RequestCancelTransfer").empty());
}

TEST_F(InSessionFsmTest, EveryWithdrawalEndsControlHereFirstAndEveryGrantAsksAgain) {
    StartFsm();
    ShowFromIdle();
    // Several rounds show that nothing of one grant is left over to block or shorten the next:
    // each must start a new receive transfer and send a new request.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::size_t mark = Mark();
        ASSERT_EQ(mFsm->GuiEventAllowRemoteControl(kInSessionAnna), hx::NoError);
        const Handle rcIn = LabelOut("StreamServices_StartTransferFromServicePoint", kInSessionRcSp, "rcIn");
        const Handle request = LabelOut("StreamServices_RequestTransferToServicePoint", kInSessionRcSp, "rcAsk");
        EXPECT_EQ(FacadeCalls(mark), (Lines{"StreamServices_StartTransferFromServicePoint(rcSp, rcIn)",
                                            "StreamServices_RequestTransferToServicePoint(rcSp, anna, rcAsk)"}));
        Single(24, rcIn);
        // A new handle for each round keeps the late end of one transfer from being taken for the
        // end of the next.
        const Handle annaRc(0x05000400, 0x400 + round);
        Label(annaRc, "annaRc");
        Sp(kInSessionRcSp, 26, annaRc, kInSessionAnna);
        Single(22, request);
        ASSERT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Controlled);

        // The untick: the receive transfer is cancelled before Anna is asked
        // to stop, the user list hears of it at once, and the machine is
        // idle whether or not the server passes the request on.
        mCore->Clear();
        mark = Mark();
        ASSERT_EQ(mFsm->GuiEventDisallowRemoteControl(), hx::NoError);
        EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle);
        const Lines calls = FacadeCalls(mark, "StreamServices_");
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "StreamServices_CancelTransfer(rcIn)");
        EXPECT_EQ(calls[1], "StreamServices_RequestCancelTransfer(annaRc, anna)");
        const Lines core = CoreCalls();
        EXPECT_NE(std::find(core.begin(), core.end(), "OnUserStoppedRemoteControlled local"), core.end());
        EXPECT_FALSE(mDesktop->IsRemoteControlActive());
        // The end of Anna's withdrawn transfer changes nothing; the next
        // round's grant is asked for afresh.
        mark = Mark();
        // The end is reported in rounds 0 and 2 and missing in 1 and 3. So a following grant is
        // tried both after a reported end and without one.
        if (round % 2 == 0) Sp(kInSessionRcSp, 28, annaRc, kInSessionAnna);
        EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Idle);
        EXPECT_TRUE(FacadeCalls(mark, "StreamServices_").empty());
    }
}

TEST_F(InSessionFsmTest, TheEndOfTheSteeredTransferClearsTheControlColumnForEveryone) {
    AddUser(kInSessionBen, "Ben", "ben");
    StartFsm();
    AnnaShows();
    const Handle annaIn(0x05000600, 0x600);
    Label(annaIn, "annaIn");
    Sp(kInSessionRcSp, 27, annaIn, kInSessionAnna);
    mCore->Clear();
    Sp(kInSessionRcSp, 29, annaIn, kInSessionAnna);
    const Lines core = CoreCalls();
    EXPECT_NE(std::find(core.begin(), core.end(), "OnUserStoppedRemoteControlled anna"), core.end());
}

// ---- remote control, seeing side ----

TEST_F(InSessionFsmTest, SeeingSideTakesAnOfferUnlessAnotherUserSteers) {
    AddUser(kInSessionBen, "Ben", "ben");
    StartFsm();
    AnnaShows();
    ASSERT_EQ(mFsm->GetSeeingState(), Fsm::SeeingState_Idle);
    const Handle offer(0x05000500, 0x500), benRc(0x05000501, 0x501);
    Label(offer, "rcOffer");
    Label(benRc, "benRc");

    // Ben steers Anna's desktop: an offer is not taken until he stops.
    Sp(kInSessionRcSp, 26, benRc, kInSessionBen);
    EXPECT_EQ(mFsm->GetSeeingState(), Fsm::SeeingState_OtherControlling);
    std::size_t mark = Mark();
    Double(19, kInSessionRcSp, offer);
    EXPECT_TRUE(FacadeCalls(mark, "StreamServices").empty());
    Sp(kInSessionRcSp, 28, benRc, kInSessionBen);
    EXPECT_EQ(mFsm->GetSeeingState(), Fsm::SeeingState_Idle);

    // Now the offer is taken and my pointer no longer sent.
    mark = Mark();
    Double(19, kInSessionRcSp, offer);
    EXPECT_EQ(mFsm->GetSeeingState(), Fsm::SeeingState_Controlling);
    // The offer is started without asking the user. My outgoing pointer is cancelled, since my
    // mouse now steers Anna's desktop.
    EXPECT_EQ(FacadeCalls(mark), (Lines{"StreamServices_StartTransfer(rcOffer)", "StreamServices_CancelTransfer(ptrOut)"}));
    mCore->Clear();
    Single(24, offer);
    EXPECT_EQ(CoreCalls(), (Lines{"OnUserStartedRemoteControlling local", "DoUpdateGui"}));
    EXPECT_EQ(mDesktop->GetControllingTransfer(), offer);

    // Asked to stop (121), or the steered transfer ends (122): back to 116.
    for (int way = 0; way < 2; ++way) {
        mark = Mark();
        if (way == 0)
            Single(21, offer);
        else
            Sp(kInSessionRcSp, 29, Handle(0x05000502, 0x502), kInSessionAnna);
        EXPECT_EQ(mFsm->GetSeeingState(), Fsm::SeeingState_Idle) << way;
        const Lines calls = FacadeCalls(mark, "StreamServices");
        ASSERT_EQ(calls.size(), 2u) << way;
        EXPECT_EQ(calls[0], "StreamServices_CancelTransfer(rcOffer)");
        EXPECT_EQ(calls[1].rfind("StreamServices_StartTransferToServicePoint(pointerSp, ", 0), 0u);
        // The first way ends in SeeingState_Idle, so the offer is taken once more to give the
        // second way the same starting point.
        if (way == 0) {
            Double(19, kInSessionRcSp, offer);
            ASSERT_EQ(mFsm->GetSeeingState(), Fsm::SeeingState_Controlling);
        }
    }
}

TEST_F(InSessionFsmTest, RemoteControlEventsOutsideShowingAndSeeingAreDropped) {
    StartFsm();
    // Asking (105), idle (101), paused (103).
    const auto dropsAll = [this](const char* where) {
        const std::size_t mark = Mark();
        const int state = mFsm->GetState(), showing = mFsm->GetShowingState(), seeing = mFsm->GetSeeingState();
        // The loop covers the remote-control events by their numeric range, so an event placed
        // between these two in the enumeration is tested too. Its result must be no error, as
        // dropping an event is not a failure.
        for (int e = Fsm::Event_AllowRemoteControl; e <= Fsm::Event_OtherStoppedControlling; ++e)
            EXPECT_EQ(mFsm->InSessionStateMachine(static_cast<Fsm::InSessionEvents>(e)), hx::NoError);
        EXPECT_EQ(FacadeCalls(mark), Lines{}) << where;
        EXPECT_EQ(mFsm->GetState(), state) << where;
        EXPECT_EQ(mFsm->GetShowingState(), showing) << where;
        EXPECT_EQ(mFsm->GetSeeingState(), seeing) << where;
    };
    // The three states are reached in a row on one machine: the request opens the question, the
    // answer no returns to idle, and showing followed by a pause leads to the last.
    Double(19, kInSessionDesktopSp, Handle(0x05000600, 0x600));
    ASSERT_EQ(mFsm->GetState(), Fsm::State_F0_AskToShow);
    dropsAll("asking");
    ASSERT_EQ(mFsm->GuiShowScreenQuestionNo(), hx::NoError);
    ASSERT_EQ(mFsm->GetState(), Fsm::State_Idle);
    dropsAll("idle");
    ShowFromIdle();
    ASSERT_EQ(mFsm->GuiEventPauseShowing(), hx::NoError);
    dropsAll("paused");
}

// ---- the automatic grant ----

class InSessionAutoGrantTest : public InSessionFsmTest {
protected:
    // Says yes with the automatic grant to a partner's request and lets the
    // showing start (102).
    void YesWithAutoGrant(Handle named) {
        // The delay is in milliseconds and is set before showing begins, because reaching the
        // showing state is what starts the wait. An empty handle for the named user leaves the
        // choice to the machine.
        mFsm->SetAutoGrantDelay(20);
        const Handle offer(0x05000700, 0x700);
        Double(19, kInSessionDesktopSp, offer);
        ASSERT_EQ(mFsm->GuiShowScreenQuestionYes(true, named), hx::NoError);
        Single(24, offer);
        ASSERT_EQ(mFsm->GetState(), Fsm::State_Showing);
    }
    // Runs the loop until a grant asked someone to steer, or ms passed.
    bool WaitForGrant(unsigned ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // This sleep also runs the messages queued for the thread, and that is how the delayed
            // grant reaches the machine. A plain sleep would wait in vain.
            hx::threading::SleepEx(5);
            // The search starts at the first recorded call, so an earlier grant in the same test
            // would be found at once. Tests that have already seen one count the requests instead.
            if (!FacadeCalls(0, "StreamServices_RequestTransferToServicePoint").empty()) return true;
        }
        return false;
    }
};

TEST_F(InSessionAutoGrantTest, TheOnlyPartnerIsGrantedControlAfterTheDelay) {
    StartFsm();
    YesWithAutoGrant(Handle());
    EXPECT_TRUE(FacadeCalls(0, "StreamServices_RequestTransferToServicePoint").empty()) << "granted without delay";
    // The long limit matters only when the grant fails to come, as the wait ends with the request.
    ASSERT_TRUE(WaitForGrant(30000)) << "the partner was never granted control";
    const Lines asks = FacadeCalls(0, "StreamServices_RequestTransferToServicePoint");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_NE(asks[0].find("(rcSp, anna, "), std::string::npos) << asks[0];
    EXPECT_EQ(mFsm->GetShowingState(), Fsm::ShowingState_Requesting);
    // The flag is spent: showing again grants nothing.
    ASSERT_EQ(mFsm->GuiEventStopShowMyScreen(), hx::NoError);
    ShowFromIdle();
    // Forty sleeps of five milliseconds make about 200, ten times the delay, which leaves a second
    // grant ample time to appear.
    for (int i = 0; i < 40; ++i) hx::threading::SleepEx(5);
    EXPECT_EQ(FacadeCalls(0, "StreamServices_RequestTransferToServicePoint").size(), 1u);
}

TEST_F(InSessionAutoGrantTest, NoPartnerOrOnlyAHiddenOneIsNeverGranted) {
    for (bool hiddenPartner : {false, true}) {
        SCOPED_TRACE(hiddenPartner ? "hidden partner" : "no partner");
        // This also removes Anna in the second round, where she is back from the end of the first.
        users().RemoveUser(kInSessionAnna);
        // The marker in the user name makes Ben hidden. He is in the session but does not count as
        // a partner for the grant.
        if (hiddenPartner) AddUser(kInSessionBen, "Ben_$hidden_user", "ben");
        StartFsm();
        YesWithAutoGrant(Handle());
        EXPECT_FALSE(WaitForGrant(300));
        // The flag was cleared: a later partner gets nothing either.
        AddUser(kInSessionAnna, "Anna", "anna");
        ASSERT_EQ(mFsm->GuiEventStopShowMyScreen(), hx::NoError);
        ShowFromIdle();
        EXPECT_FALSE(WaitForGrant(200));
        // The order prepares a fresh session: UninitFsm cancels the transfers while they are still
        // known, clearing then forgets the service points, and they must be set again before the
        // next StartFsm.
        mFsm->UninitFsm();
        mFsm->ClearAllSessionElements();
        mFsm->SetSessionElement(kInSessionDesktopSp, Fsm::SessionElement_Desktop);
        mFsm->SetSessionElement(kInSessionRcSp, Fsm::SessionElement_RemoteControl);
        mFsm->SetSessionElement(kInSessionPointerSp, Fsm::SessionElement_Pointer);
        mFsm->SetSessionElement(kInSessionVoiceSp, Fsm::SessionElement_Voice);
        if (hiddenPartner) users().RemoveUser(kInSessionBen);
        // Start reads the shown desktop to choose its first state, so the local user left there as
        // shower would keep the next round out of idle.
        mDesktop->ShowingStopped();  // the session start-up machine's idle entry does this
    }
}

TEST_F(InSessionAutoGrantTest, AGrantSleepingWhenTheMachineGoesNeverReachesIt) {
    StartFsm();
    YesWithAutoGrant(Handle());
    mFsm->SetAutoGrantDelay(50);
    // The mark is taken before the machine is destroyed, so the check below also shows that
    // destruction alone makes no facade calls. Cancelling and unregistering are the work of
    // UninitFsm.
    const std::size_t mark = Mark();
    mFsm.reset();
    // Longer than the grant sleeps; the loop runs whatever arrives.
    for (int i = 0; i < 40; ++i) hx::threading::SleepEx(5);
    EXPECT_EQ(Mark(), mark) << FacadeCalls(mark)[0];
}

TEST_F(InSessionAutoGrantTest, UninitRevokesASleepingGrant) {
    StartFsm();
    YesWithAutoGrant(Handle());
    // Here the machine lives on, so the pending grant still has something to reach and must be
    // withdrawn by UninitFsm itself.
    ASSERT_TRUE(mFsm->UninitFsm());
    EXPECT_FALSE(WaitForGrant(300));
}

// ---- one thread ----

TEST_F(InSessionFsmTest, CallsFromOtherThreadsRunOneAfterTheOtherOnTheLoopThread) {
    StartFsm();
    mCore->Clear();
    std::mutex uiLock;  // stands for the user interface's lock, held around commands
    mCore->mSecondLock = &uiLock;
    const int kEach = 10000;
    // The loop thread has to keep running messages while the other two work, because their calls
    // are carried out there. It therefore watches this counter and joins only afterwards.
    std::atomic<int> done{0};
    // Partners' requests from a facade thread open the question (its entry
    // notifies under the machine's lock); the user answers no, or pushes a URL.
    std::thread facadeThread([&] {
        for (int i = 0; i < kEach; ++i)
            Fsm::OnDoubleHandleEvent(&mFacade, kInSessionDesktopSp, Handle(0x05000900, i), 19, hx::NoError,
                                     mFsm.get());
        ++done;
    });
    std::thread uiThread([&] {
        for (int i = 0; i < kEach; ++i) {
            std::lock_guard<std::mutex> ui(uiLock);
            // Even numbers push a URL and odd ones answer no, which gives 5000 pushes. An answer
            // with no question open is ignored.
            if (i % 2 == 0)
                mFsm->GuiEventStartUrlPush(std::to_string(i));
            else
                mFsm->GuiShowScreenQuestionNo();
        }
        ++done;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (done.load() < 2 && std::chrono::steady_clock::now() < end) hx::threading::SleepEx(5);
    facadeThread.join();
    uiThread.join();
    hx::threading::SleepEx(5);  // runs what is still queued
    mCore->mSecondLock = nullptr;
    // The core records the threads it is called on. The set must hold this one alone, although not
    // one of the commands was made here.
    EXPECT_EQ(mCore->Threads(), std::set<unsigned long>{hx::threading::GetCurrentThreadId()});
    EXPECT_GE(mCore->Count("DoDisplayShowScreenQuestion"), 1);
    // Every push ran once, in the order made, to both users.
    const Lines pushes = FacadeCalls(0, "SendCustomMessage");
    // The 5000 pushes go to two users each, which happens to give kEach messages again.
    ASSERT_EQ(pushes.size(), static_cast<std::size_t>(kEach)) << "a command was lost or ran twice";
    // Push number i is also the index of its first message: push 2 is the second one made and
    // fills places 2 and 3. A swapped, lost or doubled push shifts the texts and fails here.
    for (int i = 0; i < kEach; i += 2) {
        const std::string text = std::to_string(i);
        // Nine is the eight characters of the prefix plus the closing zero, so push 10 has a
        // length of 11.
        const std::string block = "[" + std::to_string(9 + text.size()) + "] UrlPush:" + text + "\\0)";
        ASSERT_EQ(pushes[i], "SendCustomMessage(local, " + block) << i;
        ASSERT_EQ(pushes[i + 1], "SendCustomMessage(anna, " + block) << i;
    }
}

}  // namespace
