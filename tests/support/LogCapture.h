#pragma once
// Captures what the log writes, for tests. While it lives the process-wide
// log runs with hooks only (nothing on the console) at the level given, and
// every piece the log's writer thread emits is collected here:
//
//     hx_test::LogCapture log(hx::LogWarning);
//     HX_LOG(hx::LogError) << "disk full" << std::endl;
//     ASSERT_TRUE(log.WaitFor("disk full"));
//
// It counts a start of the base library and sets logging up if need be, and
// undoes both (and the mode and level it changed) when it ends. One capture
// at a time: logging is a process-wide singleton.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "FullLog.h"
#include "delegate/SignalObserver.h"

namespace hx_test {

class LogCapture : public hx::delegate::comfort::CallBack {
public:
    struct Piece {
        int level;
        std::string text;
    };

    explicit LogCapture(int level = hx::LogVerbose);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Waits until a piece containing text has arrived; false after timeoutMs.
    bool WaitFor(const std::string& text, unsigned int timeoutMs = 30000);
    // Waits until at least count pieces containing text have arrived; false
    // after timeoutMs. Pieces come from the writer thread one by one, so a
    // test that counts lines waits for all it expects before counting.
    bool WaitForCount(const std::string& text, int count, unsigned int timeoutMs = 30000);
    // The number of pieces so far containing text.
    int Count(const std::string& text) const;
    // The pieces so far, in the order written.
    std::vector<Piece> Pieces() const;
    // The index of the first piece containing text, or -1.
    int Find(const std::string& text) const;
    // The texts of all pieces joined.
    std::string Text() const;

private:
    void OnLog(hx::LOGGING_LEVEL level, const std::string& text);
    int findLocked(const std::string& text) const;
    int countLocked(const std::string& text) const;

    mutable std::mutex mMutex;
    std::condition_variable mArrived;
    std::vector<Piece> mPieces;
    bool mStartedManager;
    bool mSetUpLogging;
    int mOldMode;
    int mOldLevel;
};

}  // namespace hx_test
