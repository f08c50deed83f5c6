/*
 * Turns what a state machine does into lines of text that a test can compare. FsmTest::SetUp
 * builds the loop, the access interface with its accessors and then the core, and admits a local
 * user. Calls into the core pass through note, which stores the line and the calling thread;
 * facade calls stay in the scripted facade until FacadeCalls renders them. Both use the fixture's
 * one map of labels, so a handle reads the same in either list. TearDown ends the core first,
 * because it points into the other parts.
 */
#pragma once
// Shared pieces of the state-machine tests: a core interface that records
// every notification and user-interface action as a line of text (taking a
// second lock in each, where a test hands it one, as the user interface's
// lock would be taken), a desktop-sharing accessor that records its error
// reports, and a fixture that runs the test on the message loop's thread
// with an access interface whose session holds a local user and partners,
// and renders the scripted facade's calls as text with named handles.

#include <gtest/gtest.h>

#include <any>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreInterfaceStub.h"
#include "DesktopSharingAccessor.h"
#include "SessionStateAccessor.h"
#include "MessageLoop.h"
#include "ScriptedFacade.h"
#include "StateObjectFixtures.h"
#include "UserStateAccessorInterface.h"
#include "ZeltoAccessInterface.h"
#include "threading/ThreadObj.h"

namespace fsm_test {

using zelto::Handle;

// Records each call as "Name args"; mSecondLock, when set, is held while
// the line is noted; mOnCall runs after each note (outside the record lock).
class RecordingCore : public hx_test::CoreInterfaceStub {
public:
    // Turns a handle into the text used in recorded lines; it may be left empty, see name below.
    typedef std::function<std::string(const Handle&)> Namer;

    explicit RecordingCore(zelto::FlatInterfaceFacade& facade) : CoreInterfaceStub(facade) {}
    // Disconnects while the lock and the lists still exist. Members end after this body, so a
    // notification arriving later would touch destroyed ones.
    ~RecordingCore() override { disconnect_all(); }

    std::vector<std::string> Calls() const {
        // Gives a snapshot: calls noted afterwards do not show in the returned copy.
        std::lock_guard<std::mutex> g(mMutex);
        return mCalls;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mMutex);
        // Forgets the lines only; the thread ids gathered so far stay.
        mCalls.clear();
    }
    int Count(const std::string& call) const {
        int n = 0;
        // The whole line must match, arguments included: "OnUserLeft" alone does not count
        // "OnUserLeft Lea".
        for (const std::string& c : Calls()) n += c == call ? 1 : 0;
        return n;
    }
    // Ids of the threads that made noted calls since construction, each once, so a test can check
    // where notifications ran.
    std::set<unsigned long> Threads() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mThreads;
    }

    ZeltoAccessInterface* GetZeltoAccessInterface() override { return mAccess; }
    // Answers from the field and leaves no line, as does GetZeltoAccessInterface, so such queries
    // do not disturb the expected list.
    bool IsClosing() override { return mClosing; }
    void ClearSecuritySettings() override { note("ClearSecuritySettings"); }
    // Error and value are written in decimal, base and context in hex: error 2, base 16, context
    // 32 and value -1 give "HandleError 2 0x10 0x20 -1". Every error counts as handled.
    bool HandleError(hx::ErrorID e, hx::ErrorID base, hx::MessageID context, int value) override {
        char text[96];
        std::snprintf(text, sizeof text, "HandleError %d 0x%x 0x%x %d", static_cast<int>(e),
                      static_cast<unsigned>(base), static_cast<unsigned>(context), value);
        note(text);
        return true;
    }
    void OnMeStartedSeeing() override { note("OnMeStartedSeeing"); }
    void OnMeStoppedSeeing() override { note("OnMeStoppedSeeing"); }
    void OnUserStartedShowing(Handle u) override { note("OnUserStartedShowing " + name(u)); }
    void OnUserStoppedShowing(Handle u) override { note("OnUserStoppedShowing " + name(u)); }
    void OnUserStartedRemoteControlling(Handle u) override { note("OnUserStartedRemoteControlling " + name(u)); }
    void OnUserStoppedRemoteControlling(Handle u) override { note("OnUserStoppedRemoteControlling " + name(u)); }
    void OnUserStartedRemoteControlled(Handle u) override { note("OnUserStartedRemoteControlled " + name(u)); }
    void OnUserStoppedRemoteControlled(Handle u) override { note("OnUserStoppedRemoteControlled " + name(u)); }
    // User records are noted by user name, while the calls that take a handle use its label.
    void OnUserEntered(zelto::UserInformation& user) override { note("OnUserEntered " + user.mUserName); }
    void OnUserLeft(const zelto::UserInformation& user) override { note("OnUserLeft " + user.mUserName); }
    void OnOwnUserInformation(zelto::UserInformation user) override { note("OnOwnUserInformation " + user.mUserName); }
    void OnApplicationStartupFinished() override { note("OnApplicationStartupFinished"); }
    void OnEnteringSession() override { note("OnEnteringSession"); }
    void OnEnteredSession() override { note("OnEnteredSession"); }
    void OnLeavingSession() override { note("OnLeavingSession"); }
    void OnLeftSession() override { note("OnLeftSession"); }
    void DoUpdateGui() override { note("DoUpdateGui"); }
    void DoDisplayShowScreenQuestion() override { note("DoDisplayShowScreenQuestion"); }
    void DoDisplayUserAnnouncement(Handle u) override { note("DoDisplayUserAnnouncement " + name(u)); }
    void DoAskSessionPassword(bool remote) override { note(std::string("DoAskSessionPassword ") + (remote ? "1" : "0")); }
    // Only the login is noted; the other proxy settings do not appear in the line.
    void DoAskProxyLoginData(zelto::ProxyLoginSettings s) override { note("DoAskProxyLoginData " + s.mProxyLogin); }
    void DoSessionStartGuiAction() override { note("DoSessionStartGuiAction"); }
    void DoSessionEndGuiAction() override { note("DoSessionEndGuiAction"); }
    void DoDisplayStartSplash() override { note("DoDisplayStartSplash"); }
    void DoDisplayEndSplash() override { note("DoDisplayEndSplash"); }

    // Not owned. It stays null until the fixture sets it, and must not be used after the fixture
    // has ended the access interface.
    ZeltoAccessInterface* mAccess = nullptr;
    bool mClosing = false;
    // Belongs to the test. A std::mutex cannot be taken twice by one thread, so a thread that
    // holds it must not cause a noted call.
    std::mutex* mSecondLock = nullptr;
    Namer mNamer;
    // Called on the thread that made the call, with the line just noted.
    std::function<void(const std::string&)> mOnCall;

private:
    std::string name(const Handle& h) const {
        // Without a namer both halves are written in decimal: Handle(0x07000001, 1) becomes
        // "117440513:1".
        if (mNamer) return mNamer(h);
        return std::to_string(h.first) + ":" + std::to_string(h.second);
    }
    void note(const std::string& call) {
        {
            // Declared outside the if so that the second lock, once taken, is held to the end of
            // this block.
            std::unique_lock<std::mutex> second;
            if (mSecondLock) second = std::unique_lock<std::mutex>(*mSecondLock);
            // Taken after the second lock: a call waiting for that one does not hold mMutex, so a
            // test holding the second lock can still read Calls.
            std::lock_guard<std::mutex> g(mMutex);
            mCalls.push_back(call);
            mThreads.insert(hx::threading::GetCurrentThreadId());
        }
        // Both locks are free here, so the callback may call Calls or Clear, or cause another
        // noted call, without blocking itself.
        if (mOnCall) mOnCall(call);
    }
    // Mutable because the const readers lock it too.
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
    std::set<unsigned long> mThreads;
};

// Notes every error report as "ErrorEvent <error> <first> <second> <text>".
class RecordingDesktop : public DesktopSharingAccessor {
public:
    // As in RecordingCore, disconnects before the error list and its lock end.
    ~RecordingDesktop() override { disconnect_all(); }
    void ErrorEvent(hx::ErrorID error, bool first, bool second, const std::string& location) override {
        {
            std::lock_guard<std::mutex> g(mErrorsMutex);
            // Error 2 with flags true and false gives "ErrorEvent 2 true false " followed by the
            // location.
            mErrors.push_back("ErrorEvent " + std::to_string(static_cast<int>(error)) + (first ? " true" : " false") +
                              (second ? " true " : " false ") + location);
        }
        // The report still goes its normal way after being noted. The lock is released by then, so
        // code reached from here may call Errors.
        DesktopSharingAccessor::ErrorEvent(error, first, second, location);
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> g(mErrorsMutex);
        return mErrors;
    }

private:
    std::mutex mErrorsMutex;
    std::vector<std::string> mErrors;
};

// Notes every error report of the session accessor, as RecordingDesktop.
class RecordingSession : public SessionStateAccessor {
public:
    ~RecordingSession() override { disconnect_all(); }
    void ErrorEvent(hx::ErrorID error, bool first, bool second, const std::string& location) override {
        {
            std::lock_guard<std::mutex> g(mErrorsMutex);
            mErrors.push_back("ErrorEvent " + std::to_string(static_cast<int>(error)) + (first ? " true" : " false") +
                              (second ? " true " : " false ") + location);
        }
        // Passed on to the real accessor outside the lock, so recording does not swallow the
        // report.
        SessionStateAccessor::ErrorEvent(error, first, second, location);
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> g(mErrorsMutex);
        return mErrors;
    }

private:
    std::mutex mErrorsMutex;
    std::vector<std::string> mErrors;
};

// The test runs on the message loop's thread; the access interface's
// session accessor records its errors, and its user accessor knows the
// local user and those AddUser adds.
class FsmTest : public state_test::StateObjectTest {
protected:
    void SetUp() override {
        StateObjectTest::SetUp();
        // Created on the test's own thread before anything else of this fixture, and deleted by
        // hand in TearDown.
        mLoop = new hx::MessageLoop;
        // A failure here skips the test body, but TearDown still runs; it copes with the parts
        // that were not made yet.
        ASSERT_EQ(hx::MessageLoop::GetDynamicSingletonPtr(), mLoop) << "another message loop is the singleton";
        mAccess.reset(new ZeltoAccessInterface);
        mParts.reset(new state_test::AccessAccessors(*mAccess));
        mSession = new RecordingSession;
        // The recorder is put in both places: mParts holds it, and the access interface must name
        // the same object, since session() reads it from there.
        mParts->session = mSession;
        mAccess->mSessionStateAccessor = mSession;
        mDesktop = new RecordingDesktop;
        // Works only after the session accessor is set above, because session() follows that
        // pointer.
        session().mDesktopSharingAccessor = mDesktop;
        mCore.reset(new RecordingCore(mFacade));
        mCore->mAccess = mAccess.get();
        // Labels are looked up when a call is noted. A label given later does not change lines
        // already recorded.
        mCore->mNamer = [this](const Handle& h) { return Name(h); };
        // The local user is added first, so that the handle set below names a known user.
        AddUser(kLocal, "Lea", "local");
        users().SetLocalUserHandle(kLocal);
    }
    void TearDown() override {
        // First to go: it holds a plain pointer to the access interface and a namer that uses this
        // fixture.
        mCore.reset();
        mParts.reset();
        // Clears the singleton pointer before its object is freed, and only if it is this
        // fixture's object. The cast is needed because the stored pointer is to the base part,
        // whose address can differ.
        if (ZeltoAccessInterface::pSingletonPtr.load() ==
            static_cast<hx::ISingleton<ZeltoAccessInterface>*>(mAccess.get()))
            ZeltoAccessInterface::pSingletonPtr.store(nullptr);
        mAccess.reset();
        // Runs what is still queued for the loop, then ends it.
        hx::threading::SleepEx(1);
        // Ended after the parts that were built on it and before the base fixture cleans up.
        delete mLoop;
        StateObjectTest::TearDown();
    }

    SessionStateAccessorInterface& session() { return *mAccess->mSessionStateAccessor; }
    // Reached through the session accessor, so it needs a finished SetUp.
    UserStateAccessorInterface& users() { return *session().GetUserStateAccessor(); }

    // Makes user known, with name, admitted to the session; label names it
    // in rendered calls.
    void AddUser(Handle user, const std::string& userName, const std::string& label) {
        zelto::UserInformation info;
        info.mUserHandle = user;
        info.mUserName = userName;
        // The user is made known first, then gets the record, and only then enters the session.
        users().AddNewUser(user);
        users().SetUserInfo(user, info);
        users().MoveUserToSession(user);
        // Stored last: a line noted during the three calls above would show this handle in hex.
        mNames[user] = label;
    }

    // Names handle h in rendered calls.
    void Label(Handle h, const std::string& label) { mNames[h] = label; }
    std::string Name(const Handle& h) const {
        // Tested before the map, so an empty handle reads "none" even if it was given a label.
        if (h.IsNone()) return "none";
        const auto it = mNames.find(h);
        if (it != mNames.end()) return it->second;
        char text[32];
        // An unlabelled handle shows both halves as eight hex digits: Handle(0x07000001, 1) gives
        // "07000001.00000001".
        std::snprintf(text, sizeof text, "%08x.%08x", h.first, h.second);
        return text;
    }

    // The facade's calls from index from on, as "Name(arg, ...)" with
    // handles by their labels; with only, those whose text begins so.
    std::vector<std::string> FacadeCalls(std::size_t from = 0, const std::string& only = std::string()) const {
        std::vector<std::string> out;
        const std::vector<hx_test::ScriptedFacade::Call> calls = mFacade.Calls();
        // A from at or past the end gives an empty list.
        for (std::size_t i = from; i < calls.size(); ++i) {
            std::string text = calls[i].name + "(";
            for (std::size_t a = 0; a < calls[i].args.size(); ++a) text += (a ? ", " : "") + Arg(calls[i].args[a]);
            text += ")";
            // The text starts with the name and a bracket, so a filter that ends in "(" picks one
            // exact name; without it, longer names with the same beginning match too.
            if (!only.empty() && text.compare(0, only.size(), only) != 0) continue;
            out.push_back(text);
        }
        return out;
    }
    // The number of calls so far. Taken before an action and passed as from, it limits FacadeCalls
    // to what the action caused: with 4 calls made, rendering starts at the fifth.
    std::size_t Mark() const { return mFacade.Calls().size(); }
    // The handle argument index of the last call named call.
    Handle LastHandle(const std::string& call, std::size_t index) const {
        const std::vector<hx_test::ScriptedFacade::Call> calls = mFacade.Calls();
        // Goes from the newest call back. A call of that name with too few arguments is passed
        // over for an earlier one, and an argument that is not a Handle makes the cast throw.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == call && index < it->args.size()) return std::any_cast<Handle>(it->args[index]);
        // Marks the test as failed but lets it go on, since a function that returns a value cannot
        // use ASSERT; the caller gets a default handle.
        ADD_FAILURE() << "no call " << call;
        return Handle();
    }

    std::string Arg(const std::any& a) const {
        // The pointer form of any_cast gives null for another type instead of throwing, so the
        // types are tried in turn. The match is exact: an unsigned is not found as an int.
        if (const Handle* h = std::any_cast<Handle>(&a)) return Name(*h);
        if (const std::string* s = std::any_cast<std::string>(&a)) return "\"" + *s + "\"";
        if (const bool* b = std::any_cast<bool>(&a)) return *b ? "true" : "false";
        if (const int* i = std::any_cast<int>(&a)) return std::to_string(*i);
        if (const unsigned* u = std::any_cast<unsigned>(&a)) return std::to_string(*u);
        // Addresses change from run to run, so only whether a pointer was set is shown.
        if (const void* const* p = std::any_cast<void*>(&a)) return *p ? "ctx" : "null";
        if (const zelto::MemoryBlock* m = std::any_cast<zelto::MemoryBlock>(&a)) {
            std::string text;
            // Zero bytes are written as a backslash and 0, so they stay visible: the bytes A and
            // zero give "[2] A\0". The length counts bytes, not the characters printed.
            for (std::int32_t i = 0; i < m->mLength; ++i)
                text += m->mData[i] ? std::string(1, static_cast<char>(m->mData[i])) : std::string("\\0");
            return "[" + std::to_string(m->mLength) + "] " + text;
        }
        // Callbacks cannot be compared, so the text tells only whether one was given; the other
        // two handler types are treated alike.
        if (const zelto::SingleHandleEventHandler* f = std::any_cast<zelto::SingleHandleEventHandler>(&a))
            return *f ? "fn" : "nofn";
        if (const zelto::DoubleHandleEventHandler* f = std::any_cast<zelto::DoubleHandleEventHandler>(&a))
            return *f ? "fn" : "nofn";
        if (const zelto::TripleHandleEventHandler* f = std::any_cast<zelto::TripleHandleEventHandler>(&a))
            return *f ? "fn" : "nofn";
        // A type not listed above, a const char* for instance, ends here instead of failing the
        // test.
        return "?";
    }

    static constexpr std::uint32_t kLocalFirst = 0x07000001;
    const Handle kLocal = Handle(kLocalFirst, 1);

    hx::MessageLoop* mLoop = nullptr;
    // Declared before mCore, which refers to it, so it also ends later.
    hx_test::ScriptedFacade mFacade;
    std::unique_ptr<ZeltoAccessInterface> mAccess;
    std::unique_ptr<state_test::AccessAccessors> mParts;
    // This and mDesktop are plain pointers for reading the recorded errors; TearDown ends their
    // owners, so they are of use only during the test.
    RecordingSession* mSession = nullptr;  // held by mParts
    RecordingDesktop* mDesktop = nullptr;  // held by the session accessor
    std::unique_ptr<RecordingCore> mCore;
    // Filled by AddUser and Label, and read by Name for both the core's lines and the facade's.
    std::map<Handle, std::string> mNames;
};

}  // namespace fsm_test
