#include <gtest/gtest.h>

#include <ace/High_Res_Timer.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "Command.h"
#include "time/Clock.h"

using namespace std::chrono_literals;

namespace {

// Sets TZ for the life of the object and restores the old value.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        mHadOld = old != nullptr;
        if (mHadOld) mOld = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (mHadOld) {
            setenv("TZ", mOld.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool mHadOld;
    std::string mOld;
};

// The offset in seconds that date(1) prints with +%z for the moment t in zone.
int DateOffset(const char* zone, time_t t) {
    const std::string text =
        hx_test::CommandOutput("TZ=" + std::string(zone) + " date -d @" + std::to_string(t) + " +%z");
    // +HHMM or -HHMM
    const int sign = text[0] == '-' ? -1 : 1;
    const int hhmm = std::atoi(text.c_str() + 1);
    return sign * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
}

}  // namespace

TEST(Clock, HighResolutionReadingsAreWellFormedAndNeverGoBack) {
    EXPECT_GT(ACE_High_Res_Timer::global_scale_factor(), 0u);
    std::uint64_t previous = hx::time::time_qs();
    for (int i = 0; i < 10000; ++i) {
        const hx::time::HighResTime now = hx::time::gettimeofday_hr();
        ASSERT_LT(now.usec, 1000000u);
        const std::uint64_t qs = hx::time::time_qs();
        ASSERT_GE(qs, previous);
        previous = qs;
    }
}

TEST(Clock, MicrosecondsAndMillisecondsAgreeWithEachOther) {
    const std::uint64_t qs1 = hx::time::time_qs();
    const std::uint64_t ms = hx::time::time_ms();
    const std::uint64_t qs2 = hx::time::time_qs();
    EXPECT_LE(qs1 / 1000, ms);
    EXPECT_LE(ms, qs2 / 1000);
}

TEST(Clock, RunsAtTheRateOfTheMonotonicClock) {
    // Each of our readings is bracketed by two readings of the monotonic
    // clock, so a thread preempted between them widens the outer interval
    // only: ours lies between the inner and the outer interval whatever the
    // scheduler does, and the slack covers only a difference of rate.
    using std::chrono::steady_clock;
    const auto us = [](steady_clock::duration d) {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    const auto before0 = steady_clock::now();
    const std::uint64_t qs0 = hx::time::time_qs();
    const auto after0 = steady_clock::now();
    std::this_thread::sleep_for(50ms);
    const auto before1 = steady_clock::now();
    const std::uint64_t qs1 = hx::time::time_qs();
    const auto after1 = steady_clock::now();
    const std::int64_t ours = static_cast<std::int64_t>(qs1 - qs0);
    const std::int64_t inner = us(before1 - after0);
    const std::int64_t outer = us(after1 - before0);
    EXPECT_GE(ours, 50000);
    EXPECT_LE(ours, outer + 1) << "the clock runs fast";
    EXPECT_GE(ours, inner - 2000) << "the clock runs slow";
}

TEST(Clock, TickCountIsTheUptimeInWholeSeconds) {
    // Whole seconds of uptime in milliseconds, read before and after ours:
    // however long the scheduler holds the thread between them, ours lies
    // between the two, give or take a second of rounding.
    const auto uptimeMs = [] {
        double uptime = 0;
        std::ifstream("/proc/uptime") >> uptime;
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(uptime) * 1000u);
    };
    const std::uint32_t before = uptimeMs();
    const std::uint32_t ticks = hx::time::GetTickCountComp();
    const std::uint32_t after = uptimeMs();
    ASSERT_GT(before, 0u);
    EXPECT_EQ(ticks % 1000u, 0u);
    EXPECT_LE(static_cast<std::uint32_t>(ticks - (before - 1000u)), after - before + 2000u);
}

TEST(Clock, ProcessStartTimeIsTakenBeforeTheTestRuns) {
    const time_t start = hx::time::GetProcessStartTime();
    const time_t now = ::time(nullptr);
    EXPECT_LE(start, now);
    EXPECT_GT(start, now - 600);
    EXPECT_EQ(hx::time::GetProcessStartTime(), start);
}

TEST(Clock, TimezoneOffsetMatchesDateInSeveralZones) {
    // Mid-January and mid-July 2024, away from any daylight-saving switch.
    const time_t january = 1705320000;
    const time_t july = 1721044800;
    const struct {
        const char* zone;
        int january;
        int july;
    } cases[] = {
        {"UTC", 0, 0},
        {"Europe/Berlin", 3600, 7200},
        {"America/New_York", -18000, -14400},
        {"Asia/Kolkata", 19800, 19800},
        {"Australia/Adelaide", 37800, 34200},
        {"America/St_Johns", -12600, -9000},
        {"Asia/Kathmandu", 20700, 20700},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(hx::time::detail::ComputeTimezoneOffset(january), c.january) << c.zone;
        EXPECT_EQ(hx::time::detail::ComputeTimezoneOffset(july), c.july) << c.zone;
        EXPECT_EQ(hx::time::detail::ComputeTimezoneOffset(january), DateOffset(c.zone, january)) << c.zone;
        EXPECT_EQ(hx::time::detail::ComputeTimezoneOffset(july), DateOffset(c.zone, july)) << c.zone;
    }
}

TEST(Clock, TimezoneOffsetIsComputedOnceAndCached) {
    int first;
    {
        ScopedTimeZone zone("Asia/Kolkata");
        first = hx::time::gettimezoneoffset();
    }
    ScopedTimeZone other("America/New_York");
    EXPECT_EQ(hx::time::gettimezoneoffset(), first);
}
