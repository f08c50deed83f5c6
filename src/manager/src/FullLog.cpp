#include "FullLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "LogContainer.h"
#include "LogReports.h"
#include "ManagerState.h"
#include "delegate/Signal.h"
#include "threading/Lockable.h"
#include "threading/ThreadInfo.h"

namespace hx {

using smart_ptr::Ptr;

std::atomic<bool> FullLog::gInitialized{false};
std::atomic<bool> FullLog::gSuppressAssert{false};
std::atomic<int> FullLog::g_nested{0};
threading::Lockable FullLog::g_lock;
std::map<std::string, std::string> FullLog::g_properties;
std::atomic<std::time_t> pLogStartTime{-1};

namespace {

// The container of the process. The slot itself is never destroyed, so a
// thread that logs while the process exits still finds it.
struct ContainerSlot {
    std::mutex mutex;
    Ptr<LogContainer> container;
};

ContainerSlot& containerSlot() {
    static ContainerSlot* slot = new ContainerSlot;
    return *slot;
}

// How deep the calling thread is inside handing an entry over. An entry made
// while its thread hands another one over is dropped, so logging never
// recurses; the writer thread raises its own depth for good.
thread_local int tInsideLog = 0;

class InsideLogGuard {
public:
    InsideLogGuard() : mFirst(++tInsideLog == 1) {}
    ~InsideLogGuard() { --tInsideLog; }
    InsideLogGuard(const InsideLogGuard&) = delete;
    InsideLogGuard& operator=(const InsideLogGuard&) = delete;
    // True when no other hand-over of this thread is in progress.
    bool first() const { return mFirst; }

private:
    bool mFirst;
};

}  // namespace

const char* LogLevelName(int level) {
    switch (level) {
        case LogException:
            return "LogException";
        case LogError:
            return "LogError";
        case LogWarning:
            return "LogWarning";
        case LogProfile:
            return "LogProfile";
        case LogInfo:
            return "LogInfo";
        case LogVerbose:
            return "LogVerbose";
        default:
            return "??";
    }
}

// ---- entries --------------------------------------------------------------

FullLog::FullLog(int level) : mLevel(level), mSavedErrno(errno) {
    if (!IsManagerInitialized()) return;
    if (!gInitialized.load(std::memory_order_acquire)) {
        // Entries started on other threads while one of them sets logging up
        // stay silent instead of setting it up twice.
        if (g_nested.fetch_add(1, std::memory_order_acq_rel) + 1 == 1 &&
            !gInitialized.load(std::memory_order_acquire))
            gInitialized.store(init(), std::memory_order_release);
        g_nested.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (gInitialized.load(std::memory_order_acquire)) {
        const Ptr<LogContainer> container = GetLogContainer();
        // A filtered entry collects nothing: its text would be dropped anyway.
        if (container && container->Accepts(level)) {
            mText.emplace();
            *mText << properties << LogLevelName(level) << ':' << LogContainer::CounterOf(level) << ": ";
        }
    }
    errno = mSavedErrno;
}

FullLog::~FullLog() {
    InsideLogGuard guard;
    if (guard.first()) handOver();
    errno = mSavedErrno;
}

FullLog& FullLog::prefix(const char* file, int line, const void* self) {
    if (mText) WriteLogLinePrefix(*mText, file, line, self);
    return *this;
}

FullLog& FullLog::prefix(const char* file, int line) {
    if (mText) WriteLogLinePrefix(*mText, file, line);
    return *this;
}

void FullLog::flush() {
    InsideLogGuard guard;
    if (guard.first())
        handOver();
    else
        resetText();
    errno = mSavedErrno;
}

FullLog& FullLog::operator()(const char* format, ...) {
    InsideLogGuard guard;
    if (guard.first() && gInitialized.load(std::memory_order_acquire)) {
        handOver();
        const Ptr<LogContainer> container = GetLogContainer();
        if (container && container->Accepts(mLevel)) {
            va_list args;
            va_start(args, format);
            container->ReallyPrint(mLevel, format, args);
            va_end(args);
        }
    }
    errno = mSavedErrno;
    return *this;
}

void FullLog::handOver() {
    if (!mText) return;
    if (gInitialized.load(std::memory_order_acquire)) {
        const Ptr<LogContainer> container = GetLogContainer();
        if (container) container->PrintText(mLevel, mText->str());
    }
    resetText();
}

void FullLog::resetText() {
    if (!mText) return;
    mText->str(std::string());
    mText->clear();
}

std::ostream& FullLog::discardStream() {
    // Per thread, so that the stream's state is never shared; it has no
    // buffer, so every write fails quietly.
    thread_local std::ostream discard(nullptr);
    return discard;
}

void FullLog::markWriterThread() { ++tInsideLog; }

// ---- queries --------------------------------------------------------------

namespace {
template <class Query>
bool askContainer(Query query) {
    if (!FullLog::gInitialized.load(std::memory_order_acquire)) return false;
    const Ptr<LogContainer> container = FullLog::GetLogContainer();
    return container && ((*container).*query)();
}

int counter(int level) {
    return FullLog::gInitialized.load(std::memory_order_acquire) ? LogContainer::CounterOf(level) : 0;
}
}  // namespace

bool FullLog::IsToFile() { return askContainer(&LogContainer::IsToFile); }
bool FullLog::IsToDebug() { return askContainer(&LogContainer::IsToDebug); }
bool FullLog::IsToConsole() { return askContainer(&LogContainer::IsToConsole); }
bool FullLog::IsToZipMemory() { return askContainer(&LogContainer::IsToZipMemory); }

int FullLog::NumberExceptions() { return counter(LogException); }
int FullLog::NumberErrors() { return counter(LogError); }
int FullLog::NumberWarnings() { return counter(LogWarning); }
int FullLog::NumberProfiles() { return counter(LogProfile); }
int FullLog::NumberInfos() { return counter(LogInfo); }

int FullLog::WriteMemoryLog(const std::string&) { return 0; }

LogEvent& FullLog::GetLogEvent() {
    static LogEvent* event = [] {
        LogEvent* created = new LogEvent;
        // The signal stays for threads that still log during exit; only its
        // slots go.
        std::atexit([] { GetLogEvent().disconnect_all(); });
        return created;
    }();
    return *event;
}

LogEvent& EmptyLog::GetLogEvent() {
    static LogEvent* event = [] {
        LogEvent* created = new LogEvent;
        std::atexit([] { EmptyLog::GetLogEvent().disconnect_all(); });
        return created;
    }();
    return *event;
}

// ---- set-up and end -------------------------------------------------------

bool FullLog::init() {
    pLogStartTime.store(::time(nullptr), std::memory_order_release);
    const Ptr<LogContainer> created(new LogContainer(Log2Debug, LogError, "", false));
    Ptr<LogContainer> previous;
    {
        std::lock_guard<std::mutex> guard(containerSlot().mutex);
        previous = std::move(containerSlot().container);
        containerSlot().container = created;
    }
    if (previous) previous->FinishThread(5000);
    applyLogOptions(*created);
    gInitialized.store(true, std::memory_order_release);
    return true;
}

void FullLog::LogExit() {
    if (!gInitialized.exchange(false, std::memory_order_acq_rel)) return;
    Ptr<LogContainer> container;
    {
        std::lock_guard<std::mutex> guard(containerSlot().mutex);
        container = std::move(containerSlot().container);
    }
    // The writer ends here even if another thread still holds the container
    // for a moment; the last reference deletes it.
    if (container) container->FinishThread(5000);
}

Ptr<LogContainer> FullLog::GetLogContainer() {
    std::lock_guard<std::mutex> guard(containerSlot().mutex);
    return containerSlot().container;
}

// ---- the caller's line prefix ---------------------------------------------

namespace {

std::ostream& WriteCallerPart(std::ostream& os, const char* file, int line) {
    return os << file << ": " << std::dec << line << ": P-T: $" << std::hex << threading::GetCurrentProcessID()
              << "-$" << threading::GetCurrentThreadId();
}

}  // namespace

std::ostream& WriteLogLinePrefix(std::ostream& os, const char* file, int line) {
    WriteCallerPart(os, file, line) << " : " << std::dec;
    return os;
}

std::ostream& WriteLogLinePrefix(std::ostream& os, const char* file, int line, const void* self) {
    WriteCallerPart(os, file, line) << ", this: $" << reinterpret_cast<std::uintptr_t>(self) << " : " << std::dec;
    return os;
}

}  // namespace hx
