// The desktop-sharing accessor: its notifications and getters, its events
// as a subscribed peer sees them, its requests with and without a request
// sink, and reading its user pointers back.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "DesktopSharingAccessor.h"
#include "LogCapture.h"
#include "StateObjectFixtures.h"

namespace {

using hx::smart_ptr::Ptr;
using state_test::JoinedStateTest;
using state_test::StateObjectTest;
using zelto::Handle;

Ptr<zelto::UserInformation> SharingUser(Handle handle, const std::string& name) {
    Ptr<zelto::UserInformation> user(new zelto::UserInformation);
    user->mUserHandle = handle;
    user->mUserName = name;
    return user;
}

const Handle kSharingA(1, 10);
const Handle kSharingB(1, 20);

// A peer's copy that notes the user each stop carries and every error
// reported to it.
class SharingMirror : public state_test::ReportingMirror<DesktopSharingAccessorInterface> {
public:
    void OnStoppedShowing(UserInfoPtr user) override {
        {
            std::lock_guard<std::mutex> g(mMirrorMutex);
            mStoppedUsers.push_back(user ? user->mUserName : "(none)");
        }
        DesktopSharingAccessorInterface::OnStoppedShowing(user);
    }
    std::vector<std::string> StoppedUsers() {
        std::lock_guard<std::mutex> g(mMirrorMutex);
        return mStoppedUsers;
    }

private:
    std::vector<std::string> mStoppedUsers;
};

// True when report is "2 true false <path>: <line>" for the accessor's file.
bool IsSharingReport(const std::string& report, hx::ErrorID error) {
    const std::string head = std::to_string(error) + " true false src/shared_app_elements/src/DesktopSharingAccessor: ";
    return report.size() > head.size() && report.compare(0, head.size(), head) == 0 &&
           report.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

TEST_F(StateObjectTest, DesktopSharingNotificationsChangeTheStateAtOnce) {
    Ptr<DesktopSharingAccessor> desktop(new DesktopSharingAccessor);
    // A fresh accessor answers none everywhere.
    for (Handle h : {desktop->GetSeeingTransfer(), desktop->GetShowingTransfer(), desktop->GetControllingTransfer(),
                     desktop->GetControlledTransfer(), desktop->GetShowingUser(), desktop->GetControllingUser(),
                     desktop->GetControlledUser()})
        EXPECT_TRUE(h.IsNone());
    EXPECT_FALSE(desktop->IsSomeOneShowing());
    EXPECT_FALSE(desktop->IsRemoteControlActive());

    desktop->ShowingStarted(SharingUser(kSharingA, "A"), Handle(5, 1));
    EXPECT_EQ(desktop->GetShowingUser(), kSharingA);
    EXPECT_EQ(desktop->GetShowingTransfer(), Handle(5, 1));
    EXPECT_TRUE(desktop->IsSomeOneShowing());
    desktop->ShowingStopped();
    EXPECT_TRUE(desktop->GetShowingUser().IsNone());
    EXPECT_TRUE(desktop->GetShowingTransfer().IsNone());
    EXPECT_FALSE(desktop->IsSomeOneShowing());

    desktop->RemoteControllerStarted(SharingUser(kSharingA, "A"), Handle(5, 2));
    desktop->RemoteControlledStarted(SharingUser(kSharingB, "B"), Handle(5, 3));
    EXPECT_TRUE(desktop->IsRemoteControlActive());
    EXPECT_EQ(desktop->GetControllingUser(), kSharingA);
    EXPECT_EQ(desktop->GetControlledUser(), kSharingB);
    EXPECT_EQ(desktop->GetControllingTransfer(), Handle(5, 2));
    EXPECT_EQ(desktop->GetControlledTransfer(), Handle(5, 3));
    desktop->RemoteControllingStopped();
    EXPECT_FALSE(desktop->IsRemoteControlActive());
    for (Handle h : {desktop->GetControllingUser(), desktop->GetControlledUser(), desktop->GetControllingTransfer(),
                     desktop->GetControlledTransfer()})
        EXPECT_TRUE(h.IsNone());

    // Seeing changes only its transfer.
    desktop->SeeingStarted(Handle(5, 4));
    EXPECT_EQ(desktop->GetSeeingTransfer(), Handle(5, 4));
    EXPECT_FALSE(desktop->IsSomeOneShowing());
    EXPECT_FALSE(desktop->IsRemoteControlActive());
    EXPECT_TRUE(desktop->GetShowingTransfer().IsNone());
    desktop->SeeingStopped();
    EXPECT_TRUE(desktop->GetSeeingTransfer().IsNone());
}

TEST_F(JoinedStateTest, DesktopSharingEventsReachTheSubscribedPeer) {
    Ptr<DesktopSharingAccessor> desktop(new DesktopSharingAccessor);
    Ptr<DesktopSharingAccessorInterface> mirror = Join<DesktopSharingAccessorInterface>(*desktop, "state/desktop");
    state_test::InvokedMethods local(*desktop);

    desktop->ShowingStarted(SharingUser(kSharingA, "Ann"), Handle(5, 1));
    desktop->ShowingStopped();
    desktop->SeeingStarted(Handle(5, 2));
    desktop->SeeingStopped();
    desktop->RemoteControllerStarted(SharingUser(kSharingA, "Ann"), Handle(5, 3));
    desktop->RemoteControlledStarted(SharingUser(kSharingB, "Bob"), Handle(5, 4));
    desktop->MeShowingRequested(SharingUser(kSharingB, "Bob"));
    desktop->RemoteControllingStopped();
    const std::vector<std::string> expected = {
        "OnSomeoneStartedShowing", "OnStoppedShowing", "OnMeStartedSeeing",
        "OnMeStoppedSeeing", "OnSomeoneStartedRemoteControlling", "OnSomeoneStartedBeingRemoteControlled",
        "OnShowScreenRequest", "OnStoppedRemoteControl"};
    EXPECT_EQ(MirrorMethods(), expected);
    EXPECT_EQ(local.Methods(), expected);  // each also ran on the object itself
    EXPECT_FALSE(mirror->mControllingUserInfo);
}

TEST_F(JoinedStateTest, StoppedShowingCarriesTheShowingUsersRecord) {
    Ptr<DesktopSharingAccessor> desktop(new DesktopSharingAccessor);
    Ptr<SharingMirror> mirror = Join<SharingMirror>(*desktop, "state/desktop");
    // The record lives on the host under the host's address: the peer files
    // its copy there when it first arrives whole, and finds it again when
    // the stop names it by reference.
    const Ptr<zelto::UserInformation> ann = SharingUser(kSharingA, "Ann");
    {
        sl::IExternizableAndRpcServerContext current(mHost, nullptr, true);
        ann->RegisterAs("host/users/ann");
    }
    desktop->ShowingStarted(ann, Handle(5, 1));
    ASSERT_TRUE(mirror->mShowingUserInfo);
    EXPECT_EQ(mirror->mShowingUserInfo->mUserName, "Ann");
    desktop->ShowingStopped();
    EXPECT_EQ(mirror->StoppedUsers(), std::vector<std::string>{"Ann"});
    EXPECT_FALSE(mirror->mShowingUserInfo);
    // The guest's calls that name the record reach the host on the delivery
    // thread, which holds the record while it runs them. The record is the
    // accessor's child (it went out inside the accessor's events), and a
    // child must not end on one thread while its parent ends on another:
    // both end here once those calls have run.
    mJoin->Settle();
}

TEST_F(JoinedStateTest, DesktopSharingRequestsGoToTheSinkOnTheWorker) {
    state_test::RecordingSink sink;
    Ptr<DesktopSharingAccessor> desktop(new DesktopSharingAccessor(sink));
    Ptr<SharingMirror> mirror = Join<SharingMirror>(*desktop, "state/desktop");
    desktop->StartShowMyScreenWoRequest();
    desktop->StartShowMyScreenOnRequest();
    desktop->RefuseShowMyScreenOnRequest();
    desktop->StopShowMyScreen();
    desktop->RequestShowSomeonesScreen(SharingUser(kSharingA, "Ann"));
    desktop->AllowRemoteControlMe(SharingUser(kSharingB, "Bob"));
    desktop->StopRemoteControlMe();
    DrainWorker();
    const std::vector<std::string> expected = {
        "OnStartShowMyScreenWoRequest", "OnStartShowMyScreenOnRequest", "OnRefuseShowMyScreenOnRequest",
        "OnStopShowMyScreen", "OnRequestShowSomeonesScreen 1,10", "OnAllowRemoteControlMe 1,20",
        "OnStopRemoteControlMe"};
    EXPECT_EQ(sink.Calls(), expected);
    EXPECT_TRUE(mirror->Errors().empty()) << "a request that succeeded reported an error";

    // A failing sink: one ErrorEvent per request, with its place.
    sink.mAnswer = hx::zelto_InvalidHandle;
    desktop->StopShowMyScreen();
    desktop->StopRemoteControlMe();
    DrainWorker();
    const std::vector<std::string> errors = mirror->Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(IsSharingReport(errors[0], hx::zelto_InvalidHandle)) << errors[0];
    EXPECT_NE(errors[0], errors[1]) << "two requests reported the same place";
}

TEST_F(JoinedStateTest, DesktopSharingRequestsWithoutASinkReportNotImplemented) {
    Ptr<DesktopSharingAccessor> desktop(new DesktopSharingAccessor);
    Ptr<SharingMirror> mirror = Join<SharingMirror>(*desktop, "state/desktop");
    desktop->ShowingStarted(SharingUser(kSharingA, "Ann"), Handle(5, 1));
    desktop->StartShowMyScreenWoRequest();
    desktop->AllowRemoteControlMe(SharingUser(kSharingB, "Bob"));
    DrainWorker();
    const std::vector<std::string> errors = mirror->Errors();
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& report : errors) EXPECT_TRUE(IsSharingReport(report, hx::zelto_NotImplemented)) << report;
    // Nothing else changed.
    EXPECT_EQ(desktop->GetShowingUser(), kSharingA);
    EXPECT_EQ(desktop->GetShowingTransfer(), Handle(5, 1));
    EXPECT_FALSE(desktop->IsRemoteControlActive());
}

TEST_F(StateObjectTest, AnUnknownUserClassReadsBackAsAUserRecord) {
    Ptr<DesktopSharingAccessor> desktop(new DesktopSharingAccessor);
    desktop->ShowingStarted(SharingUser(kSharingA, "Ann"), Handle(5, 1));
    const std::string text = state_test::WrittenText(*desktop);
    EXPECT_TRUE(state_test::WellFormed(text)) << text;
    EXPECT_NE(text.find("NULL"), std::string::npos) << "an empty user is not written as a null reference";

    hx_test::LogCapture log(hx::LogError);
    Ptr<DesktopSharingAccessor> fresh(new DesktopSharingAccessor);
    state_test::ReadInto(*desktop, *fresh);
    EXPECT_TRUE(log.WaitFor(
        "could not found factory for 'UserInformation', trying to create the default base type."));
    ASSERT_TRUE(fresh->mShowingUserInfo);
    EXPECT_EQ(fresh->mShowingUserInfo->mUserName, "Ann");
    EXPECT_NE(dynamic_cast<zelto::UserInformation*>(fresh->mShowingUserInfo.get()), nullptr);
    EXPECT_FALSE(fresh->mControllingUserInfo);
    EXPECT_FALSE(fresh->mControlledUserInfo);
}

}  // namespace
