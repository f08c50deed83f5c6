#pragma once
// The process-wide log. A statement opens an entry of a level, streams text
// into it, and the entry is handed over when the statement ends:
//
//     HX_LOG(hx::LogError) << "cannot open " << name << std::endl;
//     hx::FullLog(hx::LogInfo)("%d bytes\n", n);   // printf form
//
// HX_LOG writes the caller's part of the line prefix (source path, line,
// process and thread id) after the entry's own prefix (level name and that
// level's running count). The one LogContainer (LogContainer.h) filters,
// counts and queues the pieces; its writer thread hands each to the
// subscribers of GetLogEvent().
//
// Nothing is written before the base library has started; the first entry
// after that sets logging up (init). An entry leaves errno as it found it.

#include <atomic>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "smart_ptr.h"

namespace hx {

namespace threading {
class Lockable;
}
namespace delegate {
template <class A1, class A2, class R, bool T>
class signal2;
}

// Levels of entries; an entry passes when its level is at most the
// configured one.
enum LOGGING_LEVEL : int {
    LogException = 0,
    LogError = 1,
    LogWarning = 2,
    LogProfile = 4,
    LogInfo = 8,
    LogVerbose = 16
};

// The level's name as the entry prefix shows it ("??" for other values).
const char* LogLevelName(int level);

class LogContainer;

// The log event: (level, text) of each piece the writer thread takes from
// its queue while hooks are allowed. A slot bound to a thread runs there.
typedef delegate::signal2<LOGGING_LEVEL, const std::string&, void, true> LogEvent;

// One log entry: its level, the errno value at its start and a text stream
// that collects what the caller writes until the entry is handed over.
class FullLog {
public:
    explicit FullLog(int level);
    virtual ~FullLog();
    FullLog(const FullLog&) = delete;
    FullLog& operator=(const FullLog&) = delete;

    // Writes the caller's part of the line prefix; returns the entry.
    FullLog& prefix(const char* file, int line);
    // The same, with ", this: $" and the object's address after the thread id.
    FullLog& prefix(const char* file, int line, const void* self);

    template <class T>
    FullLog& operator<<(const T& value) {
        if (mText) *mText << value;
        return *this;
    }
    // Manipulators always run: some (hx::inct) act beyond the stream.
    FullLog& operator<<(std::ostream& (*manip)(std::ostream&)) {
        manip(stream());
        return *this;
    }
    FullLog& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        manip(stream());
        return *this;
    }

    // Hands the text written so far over as one piece, then writes printf-
    // style into the log as a second piece (not counted, no line end added).
    FullLog& operator()(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The entry's text stream, for code that writes into an ostream (a
    // stream that drops everything when the entry is filtered out).
    std::ostream& stream() { return mText ? *mText : discardStream(); }
    int level() const { return mLevel; }

    // Hands the text written so far over and starts the text afresh.
    void flush();

    // ---- process-wide queries (false, 0 while logging is not set up) ----

    static bool IsToFile();
    static bool IsToDebug();
    static bool IsToConsole();
    static bool IsToZipMemory();
    static int NumberExceptions();
    static int NumberErrors();
    static int NumberWarnings();
    static int NumberProfiles();
    // Entries at LogInfo and LogVerbose together.
    static int NumberInfos();
    // Memory logs are not kept: does nothing and returns 0.
    static int WriteMemoryLog(const std::string& name);
    // The log event, created on first use; lives until the process ends
    // (its slots are disconnected at exit).
    static LogEvent& GetLogEvent();

    // ---- set-up and end ----

    // Creates the container (to-debug only, level LogError, no file) and
    // starts its writer thread, then applies the logging options; true.
    static bool init();
    // When set up: ends logging and destroys the container after its writer
    // thread has ended.
    static void LogExit();
    // The container, or an empty pointer while logging is not set up.
    static smart_ptr::Ptr<LogContainer> GetLogContainer();
    // The published log file name; "" while logging is not set up.
    static std::string getLogFileName();

    // ---- indentation (LogIndent.h) ----

    // Adds delta to the calling thread's indentation.
    static void incTab(float delta);
    // The calling thread's indentation (0 when never changed).
    static float GetTab();

    // True from the first successful init until LogExit.
    static std::atomic<bool> gInitialized;
    // Set by the option that sends asserts to the log.
    static std::atomic<bool> gSuppressAssert;
    // Entries being started at this moment while logging is not set up.
    static std::atomic<int> g_nested;
    // Guards the property list and the creation of the log event.
    static threading::Lockable g_lock;
    // Properties written at the start of every entry; nothing fills it.
    static std::map<std::string, std::string> g_properties;

private:
    friend class LogContainer;
    // Marks the calling thread as the writer: its entries are never written.
    static void markWriterThread();
    // The calling thread's stream for the text of filtered entries.
    static std::ostream& discardStream();
    // Reads the logging options into a newly made container.
    static void applyLogOptions(LogContainer& container);
    // Gives the text to the container (when set up) and clears it.
    void handOver();
    void resetText();

    int mLevel;
    int mSavedErrno;
    // Made only when what the caller writes can reach the log: logging is
    // set up and the level passed the filter when the entry started.
    std::optional<std::ostringstream> mText;
};

// The silent counterpart of an entry: the same streaming interface, but
// every insertion is dropped.
class EmptyLog {
public:
    explicit EmptyLog(int level = LogInfo) : mLevel(level), mText(nullptr) {}
    template <class T>
    EmptyLog& operator<<(const T&) {
        return *this;
    }
    EmptyLog& operator<<(std::ostream& (*)(std::ostream&)) { return *this; }
    EmptyLog& operator<<(std::ios_base& (*)(std::ios_base&)) { return *this; }
    EmptyLog& operator()(const char*, ...) { return *this; }
    EmptyLog& prefix(const char*, int) { return *this; }
    EmptyLog& prefix(const char*, int, const void*) { return *this; }
    // A stream without a buffer: writes fail silently.
    std::ostream& stream() { return mText; }
    int level() const { return mLevel; }
    void flush() {}
    // A signal of the log event's type that is never emitted.
    static LogEvent& GetLogEvent();

private:
    int mLevel;
    std::ostream mText;
};

// The wall-clock second at which logging was last set up; -1 before.
extern std::atomic<std::time_t> pLogStartTime;

// Writes source path, ": ", line, ": P-T: $", process id in hexadecimal,
// "-$", thread id in hexadecimal and " : " to os; the stream is left in
// decimal. Every log line's caller part comes from here.
std::ostream& WriteLogLinePrefix(std::ostream& os, const char* file, int line);
// The same, with ", this: $" and self's address in hexadecimal between the
// thread id and " : ": the prefix of entries that name the logging object.
std::ostream& WriteLogLinePrefix(std::ostream& os, const char* file, int line, const void* self);

}  // namespace hx

#define HX_LOG(level) ::hx::FullLog(level).prefix(__FILE__, __LINE__)
// An entry whose prefix names the object it is written for.
#define HX_LOG_THIS(level, self) ::hx::FullLog(level).prefix(__FILE__, __LINE__, (self))
