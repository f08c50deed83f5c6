/*
 * Collects log pieces through a signal handler that appends them under a mutex and wakes waiting
 * tests. The constructor notes what it had to start and which settings it replaced, and the
 * destructor uses those notes to put things back in reverse order. Searches and counts share
 * helpers that expect the mutex to be held already.
 */
#include "LogCapture.h"

#include <chrono>

#include "LogContainer.h"
#include "ManagerState.h"
#include "delegate/Signal.h"

namespace hx_test {

LogCapture::LogCapture(int level) : mStartedManager(false), mSetUpLogging(false), mOldMode(0), mOldLevel(0) {
    if (!hx::IsManagerInitialized()) {
        hx::detail::CountManagerStart(0, nullptr);
        mStartedManager = true;
    }
    if (!hx::FullLog::gInitialized.load()) {
        // The first entry sets logging up; at the start-up level it is dropped.
        hx::FullLog probe(hx::LogVerbose);
        mSetUpLogging = true;
    }
    hx::smart_ptr::Ptr<hx::LogContainer> container = hx::FullLog::GetLogContainer();
    if (container) {
        mOldMode = container->GetMode();
        mOldLevel = container->GetLevel();
    }
    // The handler is connected before the level and mode change, so no piece let through by the
    // new settings is missed.
    hx::FullLog::GetLogEvent().connect(this, &LogCapture::OnLog);
    if (container) {
        container->SetLevel(level);
        container->SetMode(hx::LogAllowHooks);
    }
}

LogCapture::~LogCapture() {
    // Disconnecting comes first, so that restoring the settings and ending the log add nothing to
    // this capture.
    disconnect_all();
    hx::smart_ptr::Ptr<hx::LogContainer> container = hx::FullLog::GetLogContainer();
    if (container) {
        container->SetMode(mOldMode);
        container->SetLevel(mOldLevel);
    }
    // Drops this reference before LogExit, so that the capture does not keep the container alive
    // past the end of logging.
    container.reset();
    if (mSetUpLogging) hx::FullLog::LogExit();
    if (mStartedManager) hx::detail::CountManagerRelease();
}

void LogCapture::OnLog(hx::LOGGING_LEVEL level, const std::string& text) {
    std::lock_guard<std::mutex> guard(mMutex);
    mPieces.push_back(Piece{level, text});
    mArrived.notify_all();
}

int LogCapture::findLocked(const std::string& text) const {
    for (std::size_t i = 0; i < mPieces.size(); ++i)
        if (mPieces[i].text.find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

int LogCapture::countLocked(const std::string& text) const {
    int n = 0;
    // The comparison adds 0 or 1, so a piece that contains text twice still counts once.
    for (const Piece& piece : mPieces) n += piece.text.find(text) != std::string::npos;
    return n;
}

bool LogCapture::WaitFor(const std::string& text, unsigned int timeoutMs) {
    std::unique_lock<std::mutex> guard(mMutex);
    // The predicate is checked before sleeping, so a piece that arrived earlier satisfies the wait
    // at once.
    return mArrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return findLocked(text) >= 0; });
}

bool LogCapture::WaitForCount(const std::string& text, int count, unsigned int timeoutMs) {
    std::unique_lock<std::mutex> guard(mMutex);
    return mArrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(text) >= count; });
}

int LogCapture::Count(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mMutex);
    return countLocked(text);
}

std::vector<LogCapture::Piece> LogCapture::Pieces() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mPieces;
}

int LogCapture::Find(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mMutex);
    return findLocked(text);
}

std::string LogCapture::Text() const {
    std::lock_guard<std::mutex> guard(mMutex);
    std::string all;
    for (const Piece& piece : mPieces) all += piece.text;
    return all;
}

}  // namespace hx_test
