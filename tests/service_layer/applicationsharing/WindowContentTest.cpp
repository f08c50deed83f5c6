// The content face's defaults and the lazy-delete cache, on a clock the
// tests set.

#include <gtest/gtest.h>

#include <memory>

#include "WindowTestDomain.h"
#include "graphic/Bitmap.h"
#include "mem/StatBitArray.h"

namespace {

using namespace service_layer;
using window_test::TestContent;

// Puts contents into the lazy-delete cache of WindowContentInterface, moves a hand-set clock and
// checks how many have been destroyed and how many each domain still holds. The cache and its
// clock are reached through static calls, so the fixture installs the clock before a test body
// runs and empties both domains afterwards. A sweep goes through a content that is not scheduled
// itself, while the static clear takes a domain and ignores the delay. The last test needs no
// cache and pins the answers of a content that overrides none of the hooks.
std::uint64_t g_cacheNow = 0;
std::uint64_t TestClock() { return g_cacheNow; }

class LazyDeleteTest : public ::testing::Test {
protected:
    LazyDeleteTest() {
        g_cacheNow = 1000000;
        WindowContentInterface::SetLazyDeleteClock(&TestClock);
    }
    // Entries left in the cache would outlive the test and still point at its domains and its
    // counter. Both domains are therefore cleared here, while those members are still alive.
    ~LazyDeleteTest() override {
        WindowContentInterface::ClearLazyDeleteCache(&domain);
        WindowContentInterface::ClearLazyDeleteCache(&other);
        WindowContentInterface::SetLazyDeleteClock(nullptr);
    }
    // A content whose destruction counts in destroyed.
    WindowContentPtr Make(sl::SerialDomain& d) { return WindowContentPtr(new TestContent(&d, 0, &destroyed)); }

    int destroyed = 0;
    serial_test::TestDomain domain;
    serial_test::TestDomain other;
};

TEST_F(LazyDeleteTest, AContentGoesWithTheFirstSweepAfterItsDelay) {
    const std::uint64_t t = g_cacheNow;
    WindowContentInterface::ScheduleForLazyDelete(Make(domain));
    WindowContentPtr sweeper = Make(domain);
    // The delay has to be exceeded, not just reached: at an age of exactly 5000 the content stays,
    // at 5001 it goes.
    g_cacheNow = t + 5000;
    sweeper->ClearLazyDeleteCache();
    EXPECT_EQ(destroyed, 0);
    g_cacheNow = t + 5001;
    sweeper->ClearLazyDeleteCache();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 0u);
}

TEST_F(LazyDeleteTest, ASweepStopsAtTheFirstEntryNotDueAndAScheduledContentSweepsNothing) {
    WindowContentInterface::ScheduleForLazyDelete(Make(domain));
    g_cacheNow += 10;
    WindowContentInterface::ScheduleForLazyDelete(Make(domain));
    WindowContentInterface::ScheduleForLazyDelete(Make(domain));
    WindowContentPtr cached = Make(domain);
    WindowContentInterface::ScheduleForLazyDelete(cached);
    // The clock is now 5005 past the first entry and 4995 past the other three, so one entry is
    // due. The sweep through cached must still release nothing, because cached is itself
    // scheduled.
    g_cacheNow += 4995;
    cached->ClearLazyDeleteCache();
    EXPECT_EQ(destroyed, 0);
    WindowContentPtr sweeper = Make(domain);
    sweeper->ClearLazyDeleteCache();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 3u);

    // An empty reference changes nothing.
    WindowContentInterface::ScheduleForLazyDelete(WindowContentPtr());
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 3u);
}

TEST_F(LazyDeleteTest, TheDomainClearReleasesOnlyThatDomainsEntriesAtOnce) {
    WindowContentInterface::ScheduleForLazyDelete(Make(domain));
    WindowContentInterface::ScheduleForLazyDelete(Make(domain));
    WindowContentInterface::ScheduleForLazyDelete(Make(other));
    WindowContentInterface::ClearLazyDeleteCache(&domain);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&other), 1u);
    WindowContentInterface::ClearLazyDeleteCache(&domain);  // nothing left: no effect
    EXPECT_EQ(destroyed, 2);
}

// A content that schedules another content when it is destroyed, as a node
// destroyed with its content does, re-enters the cache's lock.
class SchedulingContent : public TestContent {
public:
    SchedulingContent(sl::SerialDomain* d, WindowContentPtr next, int* destroyed)
        : TestContent(d, 0, destroyed), mNext(next) {}
    // mNext is still valid in this body, as members are destroyed after it. The cache then holds
    // the reference that keeps the next content alive.
    ~SchedulingContent() override { WindowContentInterface::ScheduleForLazyDelete(mNext); }
    WindowContentPtr mNext;
};

TEST_F(LazyDeleteTest, ADestructorThatSchedulesUnderTheLockDoesNotDeadlock) {
    WindowContentInterface::ScheduleForLazyDelete(
        WindowContentPtr(new SchedulingContent(&domain, Make(domain), &destroyed)));
    g_cacheNow += 5001;
    WindowContentPtr sweeper = Make(domain);
    sweeper->ClearLazyDeleteCache();
    // The sweep destroys the scheduling content, whose successor enters the cache at the current
    // time. With an age of 0 it is not due, so it stays as the one entry counted below.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 1u);

    WindowContentInterface::ScheduleForLazyDelete(
        WindowContentPtr(new SchedulingContent(&domain, Make(domain), &destroyed)));
    WindowContentInterface::ClearLazyDeleteCache(&domain);
    // Three more go: the successor left from the sweep, the second scheduling content, and the
    // successor that one adds while the clear is running. A clear thus has to take entries added
    // during its own run.
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 0u);
}

TEST(WindowContentDefaults, HooksAnswerNotSupported) {
    serial_test::TestDomain domain;
    TestContent content(&domain);
    TestContent second(&domain);
    EXPECT_EQ(content.HasPaintingAbilities(), hx::dl_ServiceNotSupported);
    EXPECT_EQ(content.HasServerAbilities(), hx::dl_ServiceNotSupported);
    EXPECT_EQ(content.RecordFrame(true), hx::dl_ServiceNotSupported);
    hx::Bitmap bitmap(4, 4, false);
    EXPECT_EQ(content.Paint(bitmap), hx::dl_ServiceNotSupported);
    EXPECT_FALSE(content.HasRecordingAbilities());
    EXPECT_EQ(content.GetRecordingName(), "dl_ServiceNotSupported");
    hx::StatBitArray bits;
    EXPECT_EQ(content.BroadcastDelta(bits, nullptr, bits), 0u);
    // Even a comparison with itself is false by default.
    EXPECT_FALSE(content.Compare(content));
    EXPECT_NE(content.GetTypeId(), second.GetTypeId());
    EXPECT_FALSE(content.IsLazyDeleteScheduled());
}

}  // namespace
