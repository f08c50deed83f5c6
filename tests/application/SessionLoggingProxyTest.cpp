// The session logging proxy: order, results, registration during a walk,
// and the names of the activities.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SessionLoggingBase.h"

using al::SessionLoggingBase;
using al::SessionLoggingProxy;

namespace {

// A log that records the calls it gets into a shared journal.
class JournalLog : public SessionLoggingBase {
public:
    // The journal is kept by reference and shared by the logs of a test, so it must outlive them;
    // sharing it is what makes their call order visible.
    JournalLog(std::vector<const JournalLog*>& journal, hx::ErrorID stopResult)
        : mJournal(journal), mStopResult(stopResult) {}

    void StartSessionLog(const char*, const zelto::UserInformation&) override { mJournal.push_back(this); }
    void AddSentFileTransfer(const char*, const char*, const hx::io::Path&, std::uint32_t, std::int32_t,
                             hx::ErrorID) override {}
    void AddRecFileTransfer(const char*, const char*, const hx::io::Path&, std::uint32_t, std::int32_t,
                            hx::ErrorID) override {}
    // The entry is written before the hook runs, so the journal holds this call whatever the hook
    // then does to the proxy.
    void AddUserActivity(const zelto::UserInformation&, std::int32_t, ACTIVITY) override {
        mJournal.push_back(this);
        if (onActivity) onActivity();
    }
    void AddXmlInput(const std::string&) override {}
    void AddRecordedMovie(const hx::io::Path&, const hx::io::Path&, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t, const std::string&) override {}
    void AddSessionDescription(const std::string&, const std::string&, std::int32_t) override {}
    hx::ErrorID StopSessionLog(std::uint32_t, std::uint32_t) override { return mStopResult; }

    // Empty unless a test sets it; it runs inside the proxy's walk over its logs, which lets a
    // test change the registrations at that moment.
    std::function<void()> onActivity;
    // Results are set after construction because the stop test must first sort its logs by address
    // to know which one gets which result.
    void SetStopResult(hx::ErrorID result) { mStopResult = result; }

private:
    std::vector<const JournalLog*>& mJournal;
    hx::ErrorID mStopResult;
};

TEST(SessionLoggingProxyTest, StopResultIsTheLastNonZeroOne) {
    struct Case {
        std::vector<int> results;  // in address order
        int expected;
    };
    // In {7, 0} the later zero does not erase the 7, in {7, 9} the later error replaces the
    // earlier one, and a proxy without logs answers 0.
    const Case cases[] = {{{7, 0}, 7}, {{7, 9}, 9}, {{0, 0}, 0}, {{}, 0}};
    for (const Case& c : cases) {
        std::vector<const JournalLog*> journal;
        std::vector<std::unique_ptr<JournalLog>> logs;
        for (std::size_t i = 0; i < c.results.size(); ++i) logs.emplace_back(new JournalLog(journal, hx::NoError));
        // Heap addresses come in no fixed order, and comparing unrelated pointers with < is
        // unspecified, so the sort compares them as integers.
        std::sort(logs.begin(), logs.end(), [](const auto& x, const auto& y) {
            return reinterpret_cast<std::uintptr_t>(x.get()) < reinterpret_cast<std::uintptr_t>(y.get());
        });
        // Declared after the logs, the proxy is destroyed before the objects whose raw pointers it
        // was given.
        SessionLoggingProxy proxy;
        for (std::size_t i = 0; i < logs.size(); ++i) {
            logs[i]->SetStopResult(static_cast<hx::ErrorID>(c.results[i]));
            proxy.AddSessionLogger(logs[i].get());
        }
        EXPECT_EQ(static_cast<int>(proxy.StopSessionLog(0, 0)), c.expected);
    }
}

TEST(SessionLoggingProxyTest, LogsAreCalledOnceInAddressOrder) {
    std::vector<const JournalLog*> journal;
    JournalLog a(journal, hx::NoError), b(journal, hx::NoError), c(journal, hx::NoError);
    SessionLoggingProxy proxy;
    // The order of registration differs from the order of declaration and a is added twice; the
    // count of 3 shows that a duplicate is dropped.
    for (JournalLog* log : {&c, &a, &b, &a}) proxy.AddSessionLogger(log);
    EXPECT_EQ(proxy.GetLoggerCount(), 3u);
    proxy.StartSessionLog("", zelto::UserInformation());
    // The language does not fix the addresses of a, b and c, so the expected order is computed by
    // sorting.
    std::vector<const JournalLog*> expected = {&a, &b, &c};
    std::sort(expected.begin(), expected.end(), [](const JournalLog* x, const JournalLog* y) {
        return reinterpret_cast<std::uintptr_t>(x) < reinterpret_cast<std::uintptr_t>(y);
    });
    EXPECT_EQ(journal, expected);

    JournalLog stranger(journal, hx::NoError);
    proxy.RemoveSessionLogger(&stranger);
    EXPECT_EQ(proxy.GetLoggerCount(), 3u) << "an unknown log changes nothing";
    proxy.RemoveSessionLogger(&b);
    EXPECT_EQ(proxy.GetLoggerCount(), 2u);
}

TEST(SessionLoggingProxyTest, ChangesDuringAWalkTakeEffectAfterIt) {
    std::vector<const JournalLog*> journal;
    JournalLog a(journal, hx::NoError), b(journal, hx::NoError), late(journal, hx::NoError);
    SessionLoggingProxy proxy;
    proxy.AddSessionLogger(&a);
    proxy.AddSessionLogger(&b);
    // Whichever comes first removes the other and adds a third log.
    auto change = [&](JournalLog* other) {
        // The parameter other is captured by copy because it is gone once change returns; the
        // proxy and the late log outlive the hooks and can be captured by reference.
        return [&, other] {
            proxy.RemoveSessionLogger(other);
            proxy.AddSessionLogger(&late);
        };
    };
    a.onActivity = change(&b);
    b.onActivity = change(&a);
    // If a comes first, it removes b and adds late, yet b is still called and removes a and adds
    // late again. The journal gets 2 entries, late not among them, and the count goes from 2 to 1,
    // as the second add of late is a duplicate.
    proxy.AddUserActivity(zelto::UserInformation(), 0, SessionLoggingBase::ENTERS_SESSION);
    EXPECT_EQ(journal.size(), 2u) << "both logs of the walk were called";
    EXPECT_EQ(proxy.GetLoggerCount(), 1u) << "after the walk: both removed, the late one added";
}

TEST(SessionLoggingProxyTest, ActivityNames) {
    EXPECT_EQ(SessionLoggingBase::ActivityString2Enum("ENTERS_SESSION"), 6);
    EXPECT_EQ(SessionLoggingBase::ActivityString2Enum("LEAVE_SUBSERVICE"), 12);
    // The match is exact: other case, an empty string, a trailing blank and a number written as
    // text all give 13, the answer for an unknown name.
    for (const char* other : {"enters_session", "", "ENTERS_SESSION ", "8"})
        EXPECT_EQ(SessionLoggingBase::ActivityString2Enum(other), 13) << other;
}

}  // namespace
