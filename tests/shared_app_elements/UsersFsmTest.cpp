// The users machines: one peer machine per participant, his record asked
// for and announced, his departure told once, the hook and event filters,
// registration, and the release of every machine in handle order.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AllUsersFsmForStandard.h"
#include "FsmFixtures.h"

namespace {

using zelto::Handle;
typedef std::vector<std::string> Lines;
typedef SinglePeerUserFsmForStandard Peer;

// The handles ascend in the same order as the names, so handle order below reads as anna, ben,
// carl.
const Handle kUsersAnna(0x07000002, 2);
const Handle kUsersBen(0x07000003, 3);
const Handle kUsersCarl(0x07000004, 4);

class UsersFsmTest : public fsm_test::FsmTest {
protected:
    // The base goes first, because the machine is built on its facade, core and accessor. Clearing
    // the core lets each test start with no core calls; the facade's record is kept, and the
    // registration test reads it from the start.
    void SetUp() override {
        FsmTest::SetUp();
        Label(kUsersAnna, "anna");
        Label(kUsersBen, "ben");
        Label(kUsersCarl, "carl");
        mUsers.reset(new AllUsersFsmForStandard(mFacade, *mCore, users()));
        ASSERT_TRUE(mUsers->InitFsm());
        mCore->Clear();
    }
    // The machine goes before the base is torn down, since it was built on the facade and core
    // that belong to the fixture.
    void TearDown() override {
        mUsers.reset();
        FsmTest::TearDown();
    }

    // The helpers raise events through the facade, and the expectation fails if no handler is
    // registered for the id. Lists come under 30, records under 31, arrivals under 32 and
    // departures under 33.
    void List(const zelto::HandleList& handles, hx::ErrorID error = hx::NoError) {
        EXPECT_TRUE(mFacade.Raise<zelto::HandleListEventHandler>(30, error, Handle(), handles));
    }
    void Record(Handle user, const std::string& name, hx::ErrorID error = hx::NoError) {
        zelto::UserInformation info;
        info.mUserHandle = user;
        info.mUserName = name;
        EXPECT_TRUE(mFacade.Raise<zelto::UserInformationEventHandler>(31, error, user, info));
    }
    void Came(Handle user, hx::ErrorID error = hx::NoError) {
        EXPECT_TRUE(mFacade.Raise<zelto::SingleHandleEventHandler>(32, error, user));
    }
    void Went(Handle user, hx::ErrorID error = hx::NoError) {
        EXPECT_TRUE(mFacade.Raise<zelto::SingleHandleEventHandler>(33, error, user));
    }
    // The replacement text tells a user without a record from one whose record still has an empty
    // name.
    std::string KnownName(Handle user) {
        const UserStateAccessorInterface::UserInfoPtr record = users().GetUserInfo(user);
        return record ? record->mUserName : "(unknown)";
    }

    std::unique_ptr<AllUsersFsmForStandard> mUsers;
};

TEST_F(UsersFsmTest, AListMakesOneMachinePerNewUserAndEachAsksForItsRecord) {
    // The local user already has a machine when the list arrives, so his entry in it causes no
    // second query.
    mUsers->AddNewUser(kLocal);
    std::size_t mark = Mark();
    List({kUsersAnna, kLocal, kUsersBen});
    EXPECT_EQ(FacadeCalls(mark), (Lines{"UserManagement_QueryUserInformation(anna)",
                                        "UserManagement_QueryUserInformation(ben)"}));
    EXPECT_EQ(mUsers->GetUserFsmHandles(), (std::vector<Handle>{kLocal, kUsersAnna, kUsersBen}));
    for (Handle user : {kLocal, kUsersAnna, kUsersBen}) EXPECT_EQ(mUsers->GetUserFsmState(user), Peer::State_WaitForInfo);
    // Lists with an error, or under another id, add nobody.
    mark = Mark();
    List({kUsersCarl}, hx::zelto_SessionTimeOut);
    // Called directly, past the facade, because the facade would not deliver a list under 31. An
    // unchanged mark means no query went out, and state 0 means there is no machine for the user.
    AllUsersFsmForStandard::OnUserList(&mFacade, Handle(), {kUsersCarl}, 31, hx::NoError, mUsers.get());
    EXPECT_EQ(Mark(), mark);
    EXPECT_EQ(mUsers->GetUserFsmState(kUsersCarl), 0);
}

TEST_F(UsersFsmTest, ARecordAnnouncesTheUserAfterRecordingAndAdmittingHim) {
    Came(kUsersAnna);
    mCore->Clear();
    // What the accessor knows when the core hears each call.
    std::vector<std::string> seen;
    // Runs inside each core call and so catches the accessor at that moment. OnUserEntered comes
    // while the name is still empty and the user is out; the later two calls find him recorded and
    // admitted.
    mCore->mOnCall = [&](const std::string& call) {
        seen.push_back(call + " [" + KnownName(kUsersAnna) + (users().IsUserInSession(kUsersAnna) ? ", in]" : ", out]"));
    };
    Record(kUsersAnna, "Anna");
    // The callback refers to the local vector, so it is taken off once the calls of interest are
    // over.
    mCore->mOnCall = nullptr;
    EXPECT_EQ(seen, (Lines{"OnUserEntered Anna [, out]", "DoDisplayUserAnnouncement anna [Anna, in]",
                           "DoUpdateGui [Anna, in]"}));
    EXPECT_EQ(mUsers->GetUserFsmState(kUsersAnna), Peer::State_InSession);

    // A record for an admitted user is only taken into his machine.
    mCore->Clear();
    Record(kUsersAnna, "Anna B.");
    // The accessor keeps "Anna" and the core hears nothing, so a later name does not reach either
    // of them.
    EXPECT_TRUE(mCore->Calls().empty());
    EXPECT_EQ(KnownName(kUsersAnna), "Anna");
    // Records with an error, for a user without a machine, or under another id, are dropped.
    Record(kUsersAnna, "X", hx::zelto_SessionTimeOut);
    Record(kUsersBen, "Ben");
    zelto::UserInformation other;
    other.mUserName = "Y";
    AllUsersFsmForStandard::OnUserInformation(&mFacade, kUsersAnna, other, 30, hx::NoError, mUsers.get());
    EXPECT_TRUE(mCore->Calls().empty());
    EXPECT_EQ(mUsers->GetUserFsmState(kUsersBen), 0);
}

TEST_F(UsersFsmTest, LeavingTellsTheCoreOnceOnlyForAnAdmittedUser) {
    struct Case {
        const char* what;
        bool recordFirst;
        hx::ErrorID comeError, goError;
        Lines core;
    };
    // The second row shows that an error on an arrival or departure does not stop it from taking
    // effect, unlike an error on a list or a record. In the third row the core was never told of
    // an entry, so it hears of no leaving and only updates its display.
    const Case cases[] = {
        {"admitted", true, hx::NoError, hx::NoError, {"OnUserLeft Anna", "DoUpdateGui"}},
        {"admitted, events with errors", true, hx::zelto_SessionTimeOut, hx::zelto_SessionTimeOut,
         {"OnUserLeft Anna", "DoUpdateGui"}},
        {"before his record", false, hx::NoError, hx::NoError, {"DoUpdateGui"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Came(kUsersAnna, c.comeError);
        ASSERT_EQ(mUsers->GetUserFsmState(kUsersAnna), Peer::State_WaitForInfo);
        if (c.recordFirst) Record(kUsersAnna, "Anna");
        mCore->Clear();
        Went(kUsersAnna, c.goError);
        EXPECT_EQ(mCore->Calls(), c.core);
        // State 0 means the machine is gone. The next row needs this too, as it uses the same user
        // again.
        EXPECT_EQ(mUsers->GetUserFsmState(kUsersAnna), 0);
        EXPECT_FALSE(users().GetUserInfo(kUsersAnna)) << "the accessor still knows him";
        // A second departure finds no machine.
        mCore->Clear();
        Went(kUsersAnna);
        EXPECT_TRUE(mCore->Calls().empty());
    }
}

TEST_F(UsersFsmTest, AHiddenNameIsRecordedListedAndAnnouncedAsChosen) {
    Came(kUsersAnna);
    mCore->Clear();
    // The marker in the name is not cut off or acted upon: the core and the accessor both get the
    // full text.
    Record(kUsersAnna, "Anna_$hidden_user");
    EXPECT_EQ(mCore->Calls(), (Lines{"OnUserEntered Anna_$hidden_user", "DoDisplayUserAnnouncement anna", "DoUpdateGui"}));
    EXPECT_EQ(KnownName(kUsersAnna), "Anna_$hidden_user");
    EXPECT_TRUE(users().IsUserInSession(kUsersAnna));
}

TEST_F(UsersFsmTest, RegistrationsAreMadeAndRemovedAndMachinesReleasedInHandleOrder) {
    // Counted from 0 to include the calls made in SetUp, where InitFsm registered the four
    // handlers in this order.
    EXPECT_EQ(FacadeCalls(0), (Lines{"UserManagement_RegisterUserInformationEventHandler(none, 31, ?, ctx)",
                                     "RegisterEventHandler(none, 32, fn, ctx, false)",
                                     "RegisterEventHandler(none, 33, fn, ctx, false)",
                                     "RegisterHandleListEventHandler(none, 30, ?, ctx)"}));
    // A second machine's registrations are refused; the first keeps serving.
    AllUsersFsmForStandard second(mFacade, *mCore, users());
    EXPECT_FALSE(second.InitFsm());

    // The users come as carl, anna, ben, so the departures expected below can't simply follow the
    // order of arrival.
    for (Handle user : {kUsersCarl, kUsersAnna, kUsersBen}) {
        Came(user);
        Record(user, Name(user));
    }
    mCore->Clear();
    const std::size_t before = Mark();
    EXPECT_TRUE(mUsers->UninitFsm());
    EXPECT_EQ(FacadeCalls(before).size(), 4u);
    // Each of the four registrations is taken back by a call that carries null. The last line of
    // the test confirms it: an arrival raised then finds no handler.
    for (const std::string& call : FacadeCalls(before)) EXPECT_NE(call.find("null"), std::string::npos) << call;
    const Lines core = mCore->Calls();
    Lines left;
    for (const std::string& call : core)
        if (call.rfind("OnUserLeft", 0) == 0) left.push_back(call);
    EXPECT_EQ(left, (Lines{"OnUserLeft anna", "OnUserLeft ben", "OnUserLeft carl"}));
    EXPECT_TRUE(mUsers->GetUserFsmHandles().empty());
    EXPECT_FALSE(mFacade.Raise<zelto::SingleHandleEventHandler>(32, hx::NoError, kUsersAnna));
}

TEST_F(UsersFsmTest, AtTheEndOfASessionTheAccessorIsEmptiedFirstSoNoDepartureIsTold) {
    for (Handle user : {kUsersAnna, kUsersBen}) {
        Came(user);
        Record(user, Name(user));
    }
    mCore->Clear();
    // Releasing the machines would otherwise report each admitted user as leaving, as in the test
    // above. With the accessor emptied first, neither departure is told.
    users().RemoveAllUsers();
    EXPECT_TRUE(mUsers->UninitFsm());
    EXPECT_EQ(mCore->Count("OnUserLeft anna") + mCore->Count("OnUserLeft ben"), 0);
    // Armed again for the next session.
    EXPECT_TRUE(mUsers->InitFsm());
    mUsers->Start();
    // Looks at the newest facade call only, which skips the registrations InitFsm has just made
    // again.
    EXPECT_EQ(FacadeCalls(Mark() - 1), Lines{"UserManagement_QueryAllUsers()"});
}

}  // namespace
