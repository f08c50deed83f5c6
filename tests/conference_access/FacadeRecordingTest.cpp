// The facade's session recording while desktop transfers start and end: the
// recording's operations (the caller's thread) and the transfers' starts and
// stops (which attach and detach the pointer source) reach the
// desktop-transfer provider's recorder one at a time. A ThreadSanitizer
// build (scripts/tsan) reports a data race on the recorder otherwise.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "TempDir.h"
#include "zelto/StandardInterface.h"

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> RecordingRaceFacade;

// The desktop-transfer point of this participant before a session.
const zelto::Handle kRecordingRaceDesktopPoint(0x04FFFFFFu, 0x01000008u);

TEST(FacadeRecordingTest, RecordingsStartAndStopWhileDesktopTransfersStartAndEnd) {
    RecordingRaceFacade facade(nullptr, nullptr, false);
    hx_test::TempDir dir;
    std::atomic<bool> done{false};
    std::atomic<int> transfers{0};
    // Desktop transfers (block connections to the desktop point) start and
    // end as fast as they can: each start attaches the pointer source to
    // the recorder, each end detaches it.
    std::thread transferring([&] {
        while (!done.load()) {
            zelto::Handle connection;
            if (facade.BlockServices_StartConnectionToServicePoint(kRecordingRaceDesktopPoint, connection) != 0)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            facade.BlockServices_CancelConnectionToServicePoint(connection);
            ++transfers;
        }
    });
    // Recordings follow one another, each started, paused, resumed and
    // closed, until forty were made.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int recorded = 0;
    for (int i = 0; recorded < 40 && std::chrono::steady_clock::now() < giveUp; ++i) {
        std::string movie;
        // Without a desktop transfer at that moment there is nothing to record.
        if (facade.SessionLogging_CreateLogAndRecording(dir.file("r" + std::to_string(i)), movie) != 0) {
            std::this_thread::yield();
            continue;
        }
        ++recorded;
        EXPECT_EQ(facade.SessionLogging_StartStopRecording(true), 0);
        EXPECT_EQ(facade.SessionLogging_StartStopRecording(false), 0);
        EXPECT_EQ(facade.SessionLogging_StartStopRecording(true), 0);
        EXPECT_EQ(facade.SessionLogging_CloseLogAndRecording(), 0);
        EXPECT_TRUE(hx_test::Exists(movie)) << movie;
    }
    done.store(true);
    transferring.join();
    EXPECT_EQ(recorded, 40);
    EXPECT_GT(transfers.load(), 0);
}

}  // namespace
