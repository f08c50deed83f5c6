// The user state accessor: its operations as one case table, its events as
// a subscribed peer sees them, its written form, and eight threads changing
// and listing users at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "StateObjectFixtures.h"
#include "Threads.h"
#include "UserStateAccessor.h"

namespace {

using hx::smart_ptr::Ptr;
using state_test::JoinedStateTest;
using state_test::StateObjectTest;
using zelto::Handle;

typedef UserStateAccessorInterface::HandleList Handles;

// The handles ascend A, B, C: the first word decides and the second breaks ties, so (1, 2) comes
// before (2, 0). Expected lists below are written in this order.
const Handle kUserA(1, 1);
const Handle kUserB(1, 2);
const Handle kUserC(2, 0);

// Text and numeric fields get values that differ from one another (4, 5, 6, 7, "x1", "x2"), so a
// field stored in its neighbour's place fails the comparison instead of matching by chance.
zelto::UserInformation UserRecord(const std::string& name, Handle handle) {
    zelto::UserInformation info;
    info.mUserHandle = handle;
    info.mUserName = name;
    info.mUserExtraText1 = "x1";
    info.mUserNumber = 4;
    info.mUserSessionIndex = 5;
    info.mPrimaryUserColor = 0xFF0000;
    info.mSecondaryUserColor = 0x00FF00;
    info.mUserExtraValue1 = 6;
    info.mUserExtraValue2 = 7;
    info.mUserExtraHandle = Handle(8, 9);
    info.mUserExtraText2 = "x2";
    info.mCustomXmlData = "<c/>";
    return info;
}

// One row of the table: act brings an accessor into a state, check looks at the result. The name
// goes into the failure trace, since all rows share one test body.
struct UserCase {
    std::string name;
    std::function<void(UserStateAccessor&)> act;
    std::function<void(UserStateAccessor&)> check;
};

// The accessors here get no worker thread, and check reads the result straight after act without
// waiting for a queue.
TEST_F(StateObjectTest, UserAccessorOperations) {
    const std::vector<UserCase> cases = {
        {"AddNewUser twice keeps the first record",
         [](UserStateAccessor& u) {
             u.AddNewUser(kUserA);
             // The name is written through the returned pointer into the stored record. It serves
             // as a marker: if the second AddNewUser replaced the record, "first" would be gone.
             u.GetUserInfo(kUserA)->mUserName = "first";
             u.AddNewUser(kUserA);
         },
         [](UserStateAccessor& u) {
             EXPECT_EQ(u.GetAllUsers(), Handles{kUserA});
             EXPECT_EQ(u.GetUserInfo(kUserA)->mUserName, "first");
             // Being known is not the same as being in the session: AddNewUser alone admits
             // nobody.
             EXPECT_TRUE(u.GetUsersInSession().empty());
         }},
        {"SetUserInfo for an unknown handle makes a known user with every field",
         [](UserStateAccessor& u) { u.SetUserInfo(kUserA, UserRecord("Ann", kUserA)); },
         [](UserStateAccessor& u) {
             const Ptr<zelto::UserInformation> info = u.GetUserInfo(kUserA);
             // Inside a lambda ASSERT leaves only the lambda. That is enough to keep the lines
             // below from using a null record, and the remaining cases still run.
             ASSERT_TRUE(info);
             const zelto::UserInformation expected = UserRecord("Ann", kUserA);
             EXPECT_EQ(info->mUserHandle, kUserA);
             EXPECT_EQ(info->mUserName, expected.mUserName);
             EXPECT_EQ(info->mUserExtraText1, expected.mUserExtraText1);
             EXPECT_EQ(info->mUserNumber, expected.mUserNumber);
             EXPECT_EQ(info->mUserSessionIndex, expected.mUserSessionIndex);
             EXPECT_EQ(info->mPrimaryUserColor, expected.mPrimaryUserColor);
             EXPECT_EQ(info->mSecondaryUserColor, expected.mSecondaryUserColor);
             EXPECT_EQ(info->mUserExtraValue1, expected.mUserExtraValue1);
             EXPECT_EQ(info->mUserExtraValue2, expected.mUserExtraValue2);
             EXPECT_EQ(info->mUserExtraHandle, expected.mUserExtraHandle);
             EXPECT_EQ(info->mUserExtraText2, expected.mUserExtraText2);
             EXPECT_EQ(info->mCustomXmlData, expected.mCustomXmlData);
             EXPECT_TRUE(u.mUsersInAuthentication.empty());
             EXPECT_FALSE(u.IsUserInSession(kUserA));
         }},
        {"SetUserInfo with another record's handle keeps the stored handle",
         [](UserStateAccessor& u) {
             u.AddNewUser(kUserA);
             // The key says kUserA and the record says kUserB. The name is taken over, but the
             // stored handle must go on matching the key under which the user is found.
             u.SetUserInfo(kUserA, UserRecord("Bob", kUserB));
         },
         [](UserStateAccessor& u) {
             EXPECT_EQ(u.GetAllUsers(), Handles{kUserA});
             EXPECT_EQ(u.GetUserInfo(kUserA)->mUserName, "Bob");
             EXPECT_EQ(u.GetUserInfo(kUserA)->mUserHandle, kUserA);
         }},
        {"authentication then session admits and counts one new user",
         [](UserStateAccessor& u) {
             u.AddNewUser(kUserA);
             u.MoveUserToAuthentication(kUserA);
             // Checked here and not in check, because the waiting state is gone again once the
             // next call has moved the user into the session.
             EXPECT_EQ(u.mUsersInAuthentication.size(), 1u);
             u.MoveUserToSession(kUserA);
         },
         [](UserStateAccessor& u) {
             EXPECT_TRUE(u.IsUserInSession(kUserA));
             EXPECT_TRUE(u.mUsersInAuthentication.empty());
             // Reading the counter also clears it, so the same call gives 1 and then 0. The order
             // of these two lines matters.
             EXPECT_EQ(u.GetAndResetNumberOfNewUsersInSession(), 1);
             EXPECT_EQ(u.GetAndResetNumberOfNewUsersInSession(), 0);
         }},
        {"MoveUserToSession of an unknown handle changes nothing",
         [](UserStateAccessor& u) {
             // kUserA was never added. After both moves he must be neither waiting nor admitted,
             // and the counter of new users must stay at 0.
             u.MoveUserToAuthentication(kUserA);
             u.MoveUserToSession(kUserA);
         },
         [](UserStateAccessor& u) {
             EXPECT_TRUE(u.GetUsersInSession().empty());
             EXPECT_TRUE(u.mUsersInAuthentication.empty());
             EXPECT_EQ(u.GetAndResetNumberOfNewUsersInSession(), 0);
         }},
        {"RemoveUser of an unknown handle counts one removal",
         [](UserStateAccessor& u) {
             u.AddNewUser(kUserB);
             // The removal counter goes up by the call, not by a user found: kUserB is still
             // listed, yet the count is 1.
             u.RemoveUser(kUserA);
         },
         [](UserStateAccessor& u) {
             EXPECT_EQ(u.GetAllUsers(), Handles{kUserB});
             EXPECT_EQ(u.GetAndResetNumberOfRemovedUsers(), 1);
             EXPECT_EQ(u.GetAndResetNumberOfRemovedUsers(), 0);
         }},
        {"RemoveUser of a waiting user forgets him",
         [](UserStateAccessor& u) {
             u.AddNewUser(kUserA);
             u.MoveUserToAuthentication(kUserA);
             // He never reached the session, so removal has to clear both the list of known users
             // and the waiting list.
             u.RemoveUser(kUserA);
         },
         [](UserStateAccessor& u) {
             EXPECT_TRUE(u.GetAllUsers().empty());
             EXPECT_TRUE(u.mUsersInAuthentication.empty());
         }},
        {"GetOtherUsersInSession drops only the first local handle",
         [](UserStateAccessor& u) {
             // Added as C, A, B on purpose: the expected lists are in handle order, so a list kept
             // in order of arrival would fail.
             for (Handle h : {kUserC, kUserA, kUserB}) {
                 u.AddNewUser(h);
                 u.MoveUserToSession(h);
             }
             u.SetLocalUserHandle(kUserB);
         },
         [](UserStateAccessor& u) {
             EXPECT_EQ(u.GetOtherUsersInSession(), (Handles{kUserA, kUserC}));
             EXPECT_EQ(u.GetLocalUserInfo()->mUserHandle, kUserB);
             // This changes the accessor in the middle of the check. With (9, 9) as local user
             // there is no entry to drop from the session list and no record to return, so three
             // handles come back and the local info is null.
             u.SetLocalUserHandle(Handle(9, 9));  // not in the session: all stay
             EXPECT_EQ(u.GetOtherUsersInSession(), (Handles{kUserA, kUserB, kUserC}));
             EXPECT_FALSE(u.GetLocalUserInfo());
         }},
        {"GetNoUsersInSession counts known users, admitted or not",
         [](UserStateAccessor& u) {
             u.AddNewUser(kUserA);
             u.AddNewUser(kUserB);
             u.MoveUserToSession(kUserB);
         },
         [](UserStateAccessor& u) {
             // Two users are known and one is admitted. The count is 2 although the session list
             // holds only kUserB, so callers can't use it as the length of that list.
             EXPECT_EQ(u.GetNoUsersInSession(), 2);
             EXPECT_EQ(u.GetUsersInSession(), Handles{kUserB});
         }},
        {"second words compare unsigned in every list",
         [](UserStateAccessor& u) {
             // 0x80000000 is the smallest value with the top bit set. Read as a signed 32-bit
             // number it would be negative and sort before 1; compared unsigned it comes after.
             // The larger handle is added first, so order of arrival can't produce the expected
             // result either.
             for (Handle h : {Handle(1, 0x80000000u), Handle(1, 1)}) {
                 u.AddNewUser(h);
                 u.MoveUserToAuthentication(h);
             }
             u.MoveUserToSession(Handle(1, 0x80000000u));
             u.MoveUserToSession(Handle(1, 1));
         },
         [](UserStateAccessor& u) {
             const Handles ordered = {Handle(1, 1), Handle(1, 0x80000000u)};
             EXPECT_EQ(u.GetAllUsers(), ordered);
             EXPECT_EQ(u.GetUsersInSession(), ordered);
             EXPECT_EQ(u.GetOtherUsersInSession(), ordered);
         }},
        {"a fresh accessor knows nobody",
         [](UserStateAccessor&) {},
         [](UserStateAccessor& u) {
             EXPECT_TRUE(u.GetLocalUserHandle().IsNone());
             EXPECT_FALSE(u.GetLocalUserInfo());
             EXPECT_FALSE(u.GetUserInfo(kUserA));
             EXPECT_EQ(u.GetNoUsersInSession(), 0);
             EXPECT_FALSE(u.GetWorkerThread());
         }},
    };
    for (const UserCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new accessor for each case, so users, the local handle and the two counters never
        // carry over from the row before.
        Ptr<UserStateAccessor> users(new UserStateAccessor);
        c.act(*users);
        c.check(*users);
    }
}

// Two counts are kept apart here: MirrorCalls tells what reached the subscribed peer, and local
// tells which events ran on the accessor itself. Both add up over the whole test, so later
// expectations include the earlier steps.
TEST_F(JoinedStateTest, UserAccessorEventsReachTheSubscribedPeer) {
    Ptr<UserStateAccessor> users(new UserStateAccessor);
    Ptr<UserStateAccessorInterface> mirror = Join<UserStateAccessorInterface>(*users, "state/users");
    state_test::InvokedMethods local(*users);

    users->AddNewUser(kUserA);
    users->MoveUserToSession(kUserA);
    EXPECT_EQ(MirrorCalls("OnNewUserInSession"), 1);
    // The event does more than arrive: the peer's own session set now holds the user.
    EXPECT_EQ(mirror->mUsersInSession.size(), 1u);
    users->MoveUserToSession(Handle(7, 7));  // unknown: nothing goes out
    EXPECT_EQ(MirrorCalls("OnNewUserInSession"), 1);

    // Leaving: once to the peer, once here, named by the invoked signal.
    users->RemoveUser(kUserA);
    EXPECT_EQ(MirrorCalls("OnUserLeftSession"), 1);
    EXPECT_EQ(local.Count("OnUserLeftSession"), 1);
    EXPECT_FALSE(users->IsUserInSession(kUserA));

    // Everyone at once: the peer hears of the two admitted users only.
    users->SetLocalUserHandle(kUserB);
    for (Handle h : {kUserA, kUserB, kUserC}) users->AddNewUser(h);
    users->MoveUserToSession(kUserA);
    users->MoveUserToSession(kUserC);
    // Clears the removal of kUserA counted above. The next line then leaves a count of exactly 1
    // for RemoveAllUsers to overwrite.
    users->GetAndResetNumberOfRemovedUsers();
    users->RemoveUser(Handle(9, 9));  // an earlier count is replaced
    users->RemoveAllUsers();
    // One departure from before plus kUserA and kUserC makes 3. kUserB was added but never
    // admitted, so no event goes out for him.
    EXPECT_EQ(MirrorCalls("OnUserLeftSession"), 3);
    EXPECT_EQ(local.Count("OnUserLeftSession"), 1) << "RemoveAllUsers ran the event on the object itself";
    // All three known users count, admitted or not. Adding to the earlier count would have given
    // 4.
    EXPECT_EQ(users->GetAndResetNumberOfRemovedUsers(), 3);
    EXPECT_TRUE(users->GetAllUsers().empty());
    EXPECT_TRUE(users->GetUsersInSession().empty());
    EXPECT_TRUE(users->mUsersInAuthentication.empty());
    // Emptying the lists leaves the local user's handle in place, even though no record belongs to
    // it any more.
    EXPECT_EQ(users->GetLocalUserHandle(), kUserB);
    // kUserA was admitted twice and kUserC once, which makes 3. The unknown (7, 7) added nothing,
    // and RemoveAllUsers does not clear this counter.
    EXPECT_EQ(users->GetAndResetNumberOfNewUsersInSession(), 3);
}

TEST_F(StateObjectTest, UserAccessorWithoutSubscribersAddressesNothing) {
    Ptr<UserStateAccessor> users(new UserStateAccessor);
    // The capture has to exist before the first call, or errors logged by the early events would
    // be missed.
    hx_test::LogCapture log(hx::LogError);
    users->AddNewUser(kUserA);
    users->MoveUserToSession(kUserA);
    users->RemoveAllUsers();
    EXPECT_TRUE(users->GetAllUsers().empty());
    EXPECT_EQ(log.Count("could not identify"), 0);
    EXPECT_EQ(users->GetNumberSubscribers(), 0);
}

TEST_F(StateObjectTest, UserAccessorWritesTheSessionAsOneArrayInHandleOrder) {
    Ptr<UserStateAccessor> users(new UserStateAccessor);
    // Joined in reverse handle order, each named after the place he must take in the written text.
    // The middle handle has the top bit set, so the unsigned order is tested in the written form
    // too.
    const std::vector<std::pair<Handle, std::string>> joined = {
        {Handle(2, 0), "third"}, {Handle(1, 0x80000000u), "second"}, {Handle(1, 1), "first"}};
    for (const auto& user : joined) {
        users->SetUserInfo(user.first, UserRecord(user.second, user.first));
        users->MoveUserToSession(user.first);
    }
    const std::string text = state_test::WrittenText(*users);
    EXPECT_TRUE(state_test::WellFormed(text)) << text;
    const std::size_t array = text.find("type=\"sl:array[UserInformation]\"");
    ASSERT_NE(array, std::string::npos) << text;
    // The match begins at "type=", and "sl:array" begins 6 characters later. Starting 20
    // characters on skips that occurrence, so only another array can be found.
    EXPECT_EQ(text.find("sl:array", array + 20), std::string::npos) << "more than one array";
    const std::size_t first = text.find("\"first\""), second = text.find("\"second\""), third = text.find("\"third\"");
    // Only the third name needs this check. npos is the largest value, so a missing "first" or
    // "second" already fails a comparison below, while a missing "third" would let the last one
    // pass.
    ASSERT_NE(third, std::string::npos) << text;
    EXPECT_LT(array, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);

    // Read back: the records come back with their reflected fields (the
    // handle is not one of them).
    Ptr<UserStateAccessor> single(new UserStateAccessor);
    single->SetUserInfo(kUserA, UserRecord("Ann", kUserA));
    single->MoveUserToSession(kUserA);
    Ptr<UserStateAccessor> fresh(new UserStateAccessor);
    state_test::ReadInto(*single, *fresh);
    // Must stop the test on failure, because begin() of an empty set may not be dereferenced
    // below.
    ASSERT_EQ(fresh->mUsersInSession.size(), 1u);
    const Ptr<zelto::UserInformation> read = *fresh->mUsersInSession.begin();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mUserName, "Ann");
    EXPECT_EQ(read->mUserNumber, 4u);
    EXPECT_EQ(read->mCustomXmlData, "<c/>");
}

TEST_F(StateObjectTest, UserAccessorUnderEightThreadsListsInOrderWithoutDuplicates) {
    Ptr<UserStateAccessor> users(new UserStateAccessor);
    std::atomic<int> badLists{0};
    // Strictly ascending neighbours prove both order and uniqueness, since an equal pair fails as
    // well. Lists of no or one entry skip the loop.
    const auto checkList = [&](const Handles& list) {
        for (std::size_t i = 1; i < list.size(); ++i) {
            if (!(list[i - 1] < list[i])) badLists.fetch_add(1);
        }
    };
    hx_test::RunConcurrently(8, [&](int t) {
        for (int round = 0; round < 200; ++round) {
            // 7 first words and 4 second words give 28 handles. Threads t and t + 4 work on the
            // same ones, so they really collide.
            const Handle h(static_cast<std::uint32_t>(round % 7), static_cast<std::uint32_t>(t % 4));
            // Adding t shifts the operations between threads: in the same round, thread 0 adds
            // while thread 1 sets a record and thread 2 admits.
            switch ((round + t) % 5) {
                case 0:
                    users->AddNewUser(h);
                    break;
                case 1:
                    users->SetUserInfo(h, UserRecord("u", h));
                    users->MoveUserToAuthentication(h);
                    break;
                case 2:
                    users->MoveUserToSession(h);
                    break;
                case 3:
                    users->RemoveUser(h);
                    break;
                default:
                    // Reached only when round + t leaves 4 on division by 5. With rounds 4, 54,
                    // 104 and 154 that holds for threads 0 and 5, so everyone is removed eight
                    // times in the run, seldom enough for the lists to fill up in between.
                    if (round % 50 == 4) users->RemoveAllUsers();
                    break;
            }
            checkList(users->GetUsersInSession());
            checkList(users->GetAllUsers());
            checkList(users->GetOtherUsersInSession());
            // The results of these two calls are not used, as another thread may change the user
            // at any moment. They are made so that single lookups overlap with the changes.
            users->IsUserInSession(h);
            users->GetUserInfo(h);
        }
    });
    EXPECT_EQ(badLists.load(), 0);
    // Every admitted user is known.
    const Handles all = users->GetAllUsers();
    for (const Handle& h : users->GetUsersInSession())
        EXPECT_NE(std::find(all.begin(), all.end(), h), all.end());
}

}  // namespace
