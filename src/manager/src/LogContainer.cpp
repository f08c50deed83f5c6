#include "LogContainer.h"

#include <cstdio>
#include <cstring>

namespace hx {

using threading::Lock;

std::atomic<std::int32_t> LogContainer::countLogEvents[LogContainer::kCounters];

LogContainer::LogContainer(ToDevice destinations, int level, const char* fileName, bool append)
    : mToFile(false),
      mToDebug(false),
      mToConsole(false),
      mToZipMemory(false),
      mAllowHooks(false),
      mLevel(level),
      mMode(0),
      mFileName(fileName ? fileName : ""),
      mAppend(append),
      mLastStamp(0) {
    publishFileName(mFileName);
    SetMode(destinations);
    // Last: the writer may run from here on.
    Start();
}

LogContainer::~LogContainer() {
    FinishThread(5000);
    closeLogFile();
}

void LogContainer::SetMode(int destinations) {
    Lock guard(*this);
    mAllowHooks.store((destinations & LogAllowHooks) != 0, std::memory_order_release);
    mMode.store(destinations, std::memory_order_release);
    mToDebug.store((destinations & Log2Debug) != 0, std::memory_order_release);
    applyFileDestination((destinations & Log2File) != 0);
    mToConsole.store((destinations & Log2Console) != 0, std::memory_order_release);
    mToZipMemory.store((destinations & LogCompress) != 0, std::memory_order_release);
}

int LogContainer::WriteMemoryLog(const std::string&) { return 0; }

int LogContainer::CounterOf(int level) {
    switch (level) {
        case LogException:
        case LogError:
        case LogWarning:
        case LogProfile:
            return countLogEvents[level].load(std::memory_order_acquire);
        case LogInfo:
        case LogVerbose:
            return countLogEvents[LogInfo].load(std::memory_order_acquire) +
                   countLogEvents[LogVerbose].load(std::memory_order_acquire);
        default:
            return -1;
    }
}

void LogContainer::countPiece(int level) {
    const int slot = level < 0 ? 0 : (level >= kCounters ? kCounters - 1 : level);
    countLogEvents[slot].fetch_add(1, std::memory_order_acq_rel);
}

void LogContainer::Print(int level, const char* format, ...) {
    if (!Accepts(level)) return;
    // A writer woken by this piece runs once the lock is left.
    threading::DeferredReleases wakeAfterUnlock;
    Lock guard(*this);
    countPiece(level);
    va_list args;
    va_start(args, format);
    ReallyPrint(level, format, args);
    va_end(args);
}

void LogContainer::PrintText(int level, const std::string& text) {
    if (!Accepts(level)) return;
    threading::DeferredReleases wakeAfterUnlock;
    Lock guard(*this);
    countPiece(level);
    // As a "%s" argument would be: up to the first NUL, at most kMaxPiece.
    std::size_t length = text.find('\0');
    if (length == std::string::npos) length = text.size();
    emitPiece(level, text.data(), length < kMaxPiece ? length : kMaxPiece);
}

void LogContainer::ReallyPrint(int level, const char* format, va_list args) {
    threading::DeferredReleases wakeAfterUnlock;
    Lock guard(*this);
    // The whole format is always used (a cut format could split a
    // conversion); only the output is cut.
    char small[1024];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    const std::size_t length = static_cast<std::size_t>(needed) < kMaxPiece ? static_cast<std::size_t>(needed) : kMaxPiece;
    if (length < sizeof small) {
        va_end(again);
        emitPiece(level, small, length);
        return;
    }
    std::string large(length + 1, '\0');
    std::vsnprintf(&large[0], large.size(), format, again);
    va_end(again);
    emitPiece(level, large.data(), length);
}

bool LogContainer::queueing() const {
    return (IsToFile() && isFileOpen()) || IsToZipMemory() || IsAllowHooks();
}

void LogContainer::emitPiece(int level, const char* text, std::size_t length) {
    const bool console = IsToConsole();
    const bool queue = queueing();
    // The writer empties the queue before it waits: a piece that finds the
    // queue empty wakes it, later ones find it awake.
    const bool wasEmpty = mQueue.empty();
    const std::time_t now = ::time(nullptr);
    if (now != mLastStamp) {
        mLastStamp = now;
        char when[32];
        std::string stamp(ctime_r(&now, when) ? when : "", 0, 24);
        stamp += "\r\n";
        if (console) {
            std::fwrite(stamp.data(), 1, stamp.size(), stdout);
            std::fflush(stdout);
        }
        if (queue) mQueue.emplace_back(level, std::move(stamp));
    }
    if (console) {
        std::fwrite(text, 1, length, stdout);
        std::fflush(stdout);
    }
    if (queue) mQueue.emplace_back(level, std::string(text, length));
    if (queue && wasEmpty) mQueued->Signal();
}

int LogContainer::OnBeginThread() {
    FullLog::markWriterThread();
    const threading::EventList queued{mQueued};
    while (!IsFinishRequested() && !mFinishEvent.IsSignaled()) {
        std::pair<int, std::string> piece;
        bool taken = false;
        bool emptied = false;
        {
            Lock guard(*this);
            if (!mQueue.empty()) {
                piece = std::move(mQueue.front());
                mQueue.pop_front();
                taken = true;
                emptied = mQueue.empty();
            }
        }
        if (!taken) {
            // An idle writer sleeps until a piece is queued (or it is asked
            // to finish); it also runs callbacks queued to its thread.
            WaitEx(queued, threading::INFINITE_WAIT);
            continue;
        }
        writeToFile(piece.second, emptied);
        if (IsAllowHooks()) FullLog::GetLogEvent()(static_cast<LOGGING_LEVEL>(piece.first), piece.second);
    }
    // Asked to finish: what was queued until now still goes into the file,
    // so the last entries before an exit are not lost. The log event is
    // not emitted any more (its subscribers may be going).
    std::deque<std::pair<int, std::string>> rest;
    {
        Lock guard(*this);
        rest.swap(mQueue);
    }
    while (!rest.empty()) {
        writeToFile(rest.front().second, rest.size() == 1);
        rest.pop_front();
    }
    return 0;
}

}  // namespace hx
