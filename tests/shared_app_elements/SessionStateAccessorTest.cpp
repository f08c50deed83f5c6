// The session state accessor: a new object's state, the events of its
// setters as a subscribed peer sees them, the proxy record it holds, the
// requests it hands to the sink and the facade, password generation, the
// secrets it never lets out, and its texts under two threads.

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSharingAccessor.h"
#include "ScriptedFacade.h"
#include "SessionStateAccessor.h"
#include "StateObjectFixtures.h"
#include "Threads.h"
#include "UserStateAccessor.h"

namespace {

using hx::smart_ptr::Ptr;
using state_test::JoinedStateTest;
using state_test::StateObjectTest;

typedef SessionStateAccessorInterface SessionFace;

// The two secrets share no text, so a search for either one in written output or in a peer's notes
// tells which of them got out.
const char* const kSessionSecretPassword = "Xq7SessionSecret";
const char* const kSessionProxySecret = "Pz9ProxySecret";

// A peer's copy that notes the states, proxy records and generated
// passwords announced to it.
class SessionMirror : public state_test::ReportingMirror<SessionStateAccessor> {
public:
    // The state is noted as its number, so SessionState_NotConnected reads "OnSessionState 202" in
    // the expected lists.
    void OnSessionState(SessionState state) override {
        note("OnSessionState " + std::to_string(state));
    }
    void OnSessionId(const std::string& id) override { note("OnSessionId " + id); }
    void OnSessionPassword(const std::string& password) override { note("OnSessionPassword " + password); }
    // The four texts are joined by slashes, so an empty field still shows its place:
    // "proxy.example/alice//CORP" has no password. A null record is noted as "(none)" instead of
    // being dereferenced. mNeedDomain is not part of the note.
    void OnProxyLoginSettings(ProxyLoginSettingsPtr settings) override {
        note("OnProxyLoginSettings " + (settings ? settings->mProxyName + "/" + settings->mProxyLogin + "/" +
                                                       settings->mProxyPassword + "/" + settings->mProxyDomain
                                                 : std::string("(none)")));
    }
    void OnGeneratedPassword(const std::string& password) override { note("OnGeneratedPassword " + password); }
    // Returns a copy taken under the lock, so a test can walk through it while further callbacks
    // append to mNotes.
    std::vector<std::string> Notes() {
        std::lock_guard<std::mutex> g(mMirrorMutex);
        return mNotes;
    }
    // Waits until count notes have arrived; false after 30 s.
    bool WaitForNotes(std::size_t count) {
        std::unique_lock<std::mutex> g(mMirrorMutex);
        // The predicate is checked before the first wait, so notes that came earlier count too. It
        // accepts more than count notes; the tests catch a surplus by comparing the whole list
        // afterwards.
        return mArrived.wait_for(g, std::chrono::seconds(30), [&] { return mNotes.size() >= count; });
    }

private:
    // Every callback of this class stores its text here. The append and the wake-up happen under
    // the mutex that WaitForNotes holds while it checks the size, so no arrival is missed between
    // its check and its sleep.
    void note(const std::string& text) {
        std::lock_guard<std::mutex> g(mMirrorMutex);
        mNotes.push_back(text);
        mArrived.notify_all();
    }
    std::condition_variable mArrived;
    std::vector<std::string> mNotes;
};

// A request sink whose GetFacade answers with a scripted facade.
class SessionFacadeSink : public state_test::RecordingSink {
public:
    // The facade is a member, so the pointer is good only while the sink lives. The tests declare
    // the sink before the session, which makes the session's pointer go first at the end of the
    // test.
    zelto::FlatInterfaceFacade* GetFacade() override { return &mFacade; }
    hx_test::ScriptedFacade mFacade;
};

TEST_F(StateObjectTest, ANewSessionStateReadsUndefinedAndEmptyAndHoldsItsParts) {
    Ptr<SessionStateAccessor> session(new SessionStateAccessor);
    EXPECT_EQ(session->GetConnectionState(), SessionFace::SessionState_Undefined);
    for (const std::string& text : {session->GetAccessId(), session->GetSessionLink(), session->GetSessionPassword(),
                                    session->GetDetailLogLocation(), session->GetDetailLogAsXML(),
                                    session->GetRemoteSessionPcName()})
        EXPECT_EQ(text, "");
    EXPECT_FALSE(session->HaveAppServerConnection());
    // The cast checks two things at once: a null part and a part of another type both give
    // nullptr.
    EXPECT_NE(dynamic_cast<UserStateAccessor*>(session->GetUserStateAccessor()), nullptr);
    EXPECT_NE(dynamic_cast<DesktopSharingAccessor*>(session->GetDesktopSharingAccessor()), nullptr);
    const SessionFace::ProxyLoginSettingsPtr proxy = session->GetProxyLoginSettings();
    ASSERT_TRUE(proxy);
    // The joined text is empty only if all four fields are, so one comparison covers them.
    EXPECT_EQ(proxy->mProxyName + proxy->mProxyLogin + proxy->mProxyPassword + proxy->mProxyDomain, "");
    EXPECT_FALSE(proxy->mNeedDomain);
    EXPECT_TRUE(session->GetWorkerThread());
    EXPECT_EQ(session->mCoreInterface, nullptr);
    // An object with nothing set must still write well-formed text.
    EXPECT_TRUE(state_test::WellFormed(state_test::WrittenText(*session)));
}

TEST_F(JoinedStateTest, SettersAnnounceEveryValueExceptThePassword) {
    Ptr<SessionStateAccessor> session(new SessionStateAccessor);
    Ptr<SessionMirror> mirror = Join<SessionMirror>(*session, "state/session");
    session->SetConnectionState(SessionFace::SessionState_NotConnected);
    // Setting the same state again is deliberate: the setter does not filter out equal values, so
    // two identical notes are expected.
    session->SetConnectionState(SessionFace::SessionState_NotConnected);
    // The password is set between two announcing setters. Had it been announced, its note would
    // stand before "OnSessionId 123456" and break the list comparison, so its absence does not
    // depend on waiting long enough.
    session->SetSessionPassword(kSessionSecretPassword);
    session->SetAccessId("123456");
    ASSERT_TRUE(mirror->WaitForNotes(3));
    EXPECT_EQ(mirror->Notes(),
              (std::vector<std::string>{"OnSessionState 202", "OnSessionState 202", "OnSessionId 123456"}));
    EXPECT_EQ(session->GetSessionPassword(), kSessionSecretPassword);
    EXPECT_EQ(session->GetAccessId(), "123456");
    EXPECT_EQ(session->GetConnectionState(), SessionFace::SessionState_NotConnected);
}

TEST_F(JoinedStateTest, ProxySettingsUpdateTheHeldRecordInOrderAndAnnounceOnceWithoutThePassword) {
    Ptr<SessionStateAccessor> session(new SessionStateAccessor);
    Ptr<SessionMirror> mirror = Join<SessionMirror>(*session, "state/session");
    // The record is fetched, and its method calls watched, before the setter runs. That way the
    // test can tell an update of the existing record from a swap for a new one, and see the order
    // in which the fields are set.
    const SessionFace::ProxyLoginSettingsPtr held = session->GetProxyLoginSettings();
    state_test::InvokedMethods invoked(*held);
    zelto::ProxyLoginSettings given;
    given.mProxyName = "proxy.example";
    given.mProxyLogin = "alice";
    given.mProxyPassword = kSessionProxySecret;
    given.mProxyDomain = "CORP";
    given.mNeedDomain = true;
    session->SetProxyLoginSettings(given);

    EXPECT_EQ(session->GetProxyLoginSettings().get(), held.get()) << "the held record was replaced";
    EXPECT_EQ(invoked.Methods(), (std::vector<std::string>{"OnSetProxyName", "OnSetProxyLogin", "OnSetProxyPassword",
                                                           "OnSetProxyDomain", "OnSetNeedDomain"}));
    // The held record keeps the password, while the announced one has an empty field between login
    // and domain. The blanking must therefore happen on what is sent, not on the record itself.
    EXPECT_EQ(held->mProxyPassword, kSessionProxySecret);
    EXPECT_TRUE(held->mNeedDomain);
    ASSERT_TRUE(mirror->WaitForNotes(1));
    EXPECT_EQ(mirror->Notes(), std::vector<std::string>{"OnProxyLoginSettings proxy.example/alice//CORP"});
}

TEST_F(JoinedStateTest, UsedProxySettingsAreHeldThemselvesAndGoToTheFacade) {
    SessionFacadeSink sink;
    Ptr<SessionStateAccessor> session(new SessionStateAccessor(sink));
    Ptr<SessionMirror> mirror = Join<SessionMirror>(*session, "state/session");
    SessionFace::ProxyLoginSettingsPtr mine(new zelto::ProxyLoginSettings);
    mine->mProxyLogin = "bob";
    session->UseProxyLoginSettings(mine, true);
    DrainWorker();
    EXPECT_EQ(session->GetProxyLoginSettings().get(), mine.get());
    const std::vector<hx_test::ScriptedFacade::Call> calls = sink.mFacade.Calls();
    // A fatal check, because the lines below index calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "SessionManagement_SetProxyLoginData");
    // any_cast by value throws unless the stored type is exactly the one named, so these lines
    // check the argument types as well as the values. The second argument is the flag given to
    // UseProxyLoginSettings.
    EXPECT_EQ(std::any_cast<zelto::ProxyLoginSettings>(calls[0].args[0]).mProxyLogin, "bob");
    EXPECT_TRUE(std::any_cast<bool>(calls[0].args[1]));

    // The accessor now shares the caller's record, so a later SetProxyLoginSettings writes into
    // it. Fields left empty are taken over too: the note "later.example///" has no login, although
    // the record held "bob" before.
    zelto::ProxyLoginSettings later;
    later.mProxyName = "later.example";
    session->SetProxyLoginSettings(later);
    EXPECT_EQ(mine->mProxyName, "later.example") << "the later values did not reach the caller's record";
    ASSERT_TRUE(mirror->WaitForNotes(1));
    // Only the setter announced; the use did not.
    EXPECT_EQ(mirror->Notes(), std::vector<std::string>{"OnProxyLoginSettings later.example///"});
    EXPECT_TRUE(mirror->Errors().empty());
}

TEST_F(JoinedStateTest, SessionRequestsCallTheSinkInOrderAndReportEachFailureFromItsOwnPlace) {
    state_test::RecordingSink sink;
    Ptr<SessionStateAccessor> session(new SessionStateAccessor(sink));
    Ptr<SessionMirror> mirror = Join<SessionMirror>(*session, "state/session");
    // Connecting and creating each make two sink calls, a start mode and then a start, with 1002
    // for the first and 1001 for the second. The seven requests thus give nine entries. The empty
    // id is passed on as it is, which leaves the trailing space in "OnStartSession ".
    session->ConnectSession("");
    session->CreateSession();
    session->UseSessionPassword(kSessionSecretPassword);
    session->LeaveSession();
    session->CloseSession();
    session->StartRecording();
    session->PauseReccording();
    DrainWorker();
    EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"OnSetStartMode 1002", "OnStartSession ", "OnSetStartMode 1001",
                                                       "OnStartSession ", "OnUseSessionPassword", "OnLeaveSession",
                                                       "OnCloseSession", "OnStartRecording", "OnPauseRecording"}));
    EXPECT_TRUE(mirror->Errors().empty());

    // The failing answer is set only after the first batch has drained, so it affects just the
    // next request.
    sink.mAnswer = hx::zelto_SessionTimeOut;
    session->ConnectSession("777");
    DrainWorker();
    EXPECT_EQ(sink.Calls().back(), "OnStartSession 777") << "the second call was skipped after a failure";
    const std::vector<std::string> errors = mirror->Errors();
    // One ConnectSession gives two reports, since both of its sink calls fail and the first
    // failure does not stop the second.
    ASSERT_EQ(errors.size(), 2u);
    const std::string head =
        std::to_string(hx::zelto_SessionTimeOut) + " true false src/shared_app_elements/src/SessionStateAccessor: ";
    // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
    // report is left open here, and the comparison below needs it to differ between the two.
    for (const std::string& report : errors) EXPECT_EQ(report.rfind(head, 0), 0u) << report;
    EXPECT_NE(errors[0], errors[1]) << "two failures reported from one place";
    // Neither the requests that succeeded nor the one that failed moved the state; in these tests
    // only SetConnectionState changes it.
    EXPECT_EQ(session->GetConnectionState(), SessionFace::SessionState_Undefined);
}

TEST_F(JoinedStateTest, SessionLoggingEndsInTheFacadesAnswerEight) {
    SessionFacadeSink sink;
    Ptr<SessionStateAccessor> session(new SessionStateAccessor(sink));
    Ptr<SessionMirror> mirror = Join<SessionMirror>(*session, "state/session");
    session->LogXmlString("<x/>");
    session->LogCommentString("alice", "hello");
    DrainWorker();
    EXPECT_EQ(sink.mFacade.CallNames(),
              (std::vector<std::string>{"SessionLogging_LogXmlString", "SessionLogging_LogSessionComment"}));
    // LogCommentString takes two texts, and the accessor adds -1 as the third facade argument.
    EXPECT_EQ(std::any_cast<int>(sink.mFacade.Calls()[1].args[2]), -1);
    const std::vector<std::string> errors = mirror->Errors();
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& report : errors) EXPECT_EQ(report.rfind("8 true false ", 0), 0u) << report;
}

TEST_F(JoinedStateTest, WithoutASinkRequestsReportNotImplemented) {
    Ptr<SessionStateAccessor> session(new SessionStateAccessor);
    Ptr<SessionMirror> mirror = Join<SessionMirror>(*session, "state/session");
    session->CreateSession();
    session->LogXmlString("<x/>");
    session->UseProxyLoginSettings(SessionFace::ProxyLoginSettingsPtr(new zelto::ProxyLoginSettings), false);
    DrainWorker();
    const std::vector<std::string> errors = mirror->Errors();
    // Three requests give four reports: CreateSession fails once for the start mode and once for
    // the start, and the other two fail once each.
    ASSERT_EQ(errors.size(), 4u);
    for (const std::string& report : errors) EXPECT_EQ(report.rfind("2 true false ", 0), 0u) << report;
}

TEST_F(JoinedStateTest, AGeneratedPasswordAnswersThePeerWithSixCharactersOfTheAlphabet) {
    Ptr<SessionStateAccessor> session(new SessionStateAccessor);
    session->SetSessionPassword(kSessionSecretPassword);
    Ptr<SessionMirror> mirror = Join<SessionMirror>(*session, "state/session");
    const int rounds = 8;
    // The calls come from the peer's side, and each must be answered with a note of its own, so
    // eight rounds need eight notes.
    for (int i = 0; i < rounds; ++i) mirror->RemoteInvoke(&SessionFace::GeneratePassword);
    ASSERT_TRUE(mirror->WaitForNotes(rounds)) << "the peer got " << mirror->Notes().size() << " answers";
    std::set<std::string> drawn;
    // The alphabet has 24 letters and 8 digits; I, Q, 0 and 1 are left out, while O is in it.
    const std::string alphabet = "ABCDEFGHJKLMNOPRSTUVWXYZ23456789";
    for (const std::string& note : mirror->Notes()) {
        ASSERT_EQ(note.rfind("OnGeneratedPassword ", 0), 0u) << note;
        // The prefix "OnGeneratedPassword " is 20 characters long, so the rest of the note is the
        // password alone.
        const std::string password = note.substr(20);
        EXPECT_EQ(password.size(), 6u) << password;
        EXPECT_EQ(password.find_first_not_of(alphabet), std::string::npos) << password;
        drawn.insert(password);
    }
    // Repeats are allowed and only eight equal draws fail. With 32 characters in six places there
    // are about a thousand million passwords, so chance hardly explains that.
    EXPECT_GT(drawn.size(), 1u) << "every call drew the same password";
    // Generating only answers the peer; the session's own password stays as it was set.
    EXPECT_EQ(session->GetSessionPassword(), kSessionSecretPassword);
}

TEST_F(JoinedStateTest, NeitherSecretLeavesTheObject) {
    Ptr<SessionStateAccessor> session(new SessionStateAccessor);
    session->SetSessionPassword(kSessionSecretPassword);
    zelto::ProxyLoginSettings given;
    given.mProxyLogin = "carol";
    given.mProxyPassword = kSessionProxySecret;
    session->SetProxyLoginSettings(given);

    const std::string written = state_test::WrittenText(*session);
    EXPECT_EQ(written.find(kSessionSecretPassword), std::string::npos) << written;
    EXPECT_EQ(written.find(kSessionProxySecret), std::string::npos) << written;

    // The peer's copy made at subscription (it carries the session id), and
    // the record it is sent.
    session->SetAccessId("424242");
    Ptr<SessionMirror> mirror = Join<SessionMirror>(*session, "state/session");
    // This must hold before the next check means anything: without a copy, the peer's password
    // would be empty anyway.
    EXPECT_EQ(mirror->GetAccessId(), "424242") << "the peer got no copy at subscription";
    EXPECT_EQ(mirror->GetSessionPassword(), "");
    const SessionFace::ProxyLoginSettingsPtr copied = mirror->GetProxyLoginSettings();
    // A missing record is accepted as well, since it cannot carry the password.
    if (copied) {
        EXPECT_EQ(copied->mProxyPassword, "");
    }
    // The record is set again because the first call came before the peer joined, and this one
    // makes an announcement to inspect.
    session->SetProxyLoginSettings(given);
    ASSERT_TRUE(mirror->WaitForNotes(1));
    for (const std::string& note : mirror->Notes()) {
        EXPECT_EQ(note.find(kSessionSecretPassword), std::string::npos) << note;
        EXPECT_EQ(note.find(kSessionProxySecret), std::string::npos) << note;
    }
    // The local object holds both.
    EXPECT_EQ(session->GetSessionPassword(), kSessionSecretPassword);
    // Shows that the secrets were withheld from the outputs and not simply lost by the setters.
    EXPECT_EQ(session->GetProxyLoginSettings()->mProxyPassword, kSessionProxySecret);
}

TEST_F(StateObjectTest, SessionTextsReadWhileWrittenAreWholeValues) {
    Ptr<SessionStateAccessor> session(new SessionStateAccessor);
    // The two values differ in both length and letter, so a mixture, such as one's length with the
    // other's content, equals neither.
    const std::string first(64, 'a');
    const std::string second(96, 'b');
    // Both texts get a valid value before the threads start; otherwise an early read of an empty
    // text would count as torn.
    session->SetAccessId(first);
    session->SetSessionLink(first);
    std::atomic<int> torn{0};
    hx_test::RunConcurrently(2, [&](int thread) {
        for (int i = 0; i < 1000; ++i) {
            // Thread 0 writes and the other reads. Round 0 writes the second value, round 1 the
            // first, and so on, so the texts keep changing length under the reader.
            if (thread == 0) {
                const std::string& value = (i % 2) ? first : second;
                session->SetAccessId(value);
                session->SetSessionLink(value);
                session->SetConnectionState(SessionFace::SessionState_ConnectingToSession);
            } else {
                // Each text is judged by itself. The id and the link may come from different
                // rounds, because they are set by separate calls.
                for (const std::string& read : {session->GetAccessId(), session->GetSessionLink()})
                    if (read != first && read != second) ++torn;
                // The state is read only to run against the writer's SetConnectionState; its value
                // is not checked.
                static_cast<void>(session->GetConnectionState());
            }
        }
    });
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(StateObjectTest, TheSessionFactoriesMakeNoInterfaceAndAnAccessorWithoutASink) {
    // The interface's factory gives nullptr, while the concrete class's factory below gives an
    // object that has its user state part but no sink.
    EXPECT_EQ(SessionFace::CreateClass_("x", true), nullptr);
    Ptr<sl::IExternizable> made(SessionStateAccessor::CreateClass_("x", true));
    SessionStateAccessor* accessor = dynamic_cast<SessionStateAccessor*>(made.get());
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(accessor->mCoreInterface, nullptr);
    EXPECT_NE(accessor->GetUserStateAccessor(), nullptr);
}

}  // namespace
