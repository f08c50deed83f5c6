#pragma once
// The one log container of the process: filters pieces of log text by level,
// counts them, stamps the output once a second with the wall-clock time,
// prints to the console at once and queues each piece for its writer thread,
// which writes the log file and emits the log event. The queue is a deque of
// (level, text) guarded by the container's own lock; a piece that finds it
// empty wakes the writer, which otherwise sleeps.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "FullLog.h"
#include "io/File.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"
#include "unix/UserToken.h"

namespace hx {

// Destinations of the log, a bit set.
enum ToDevice : int {
    Log2Debug = 1,     // recorded only
    Log2File = 2,      // the log file, written by the writer thread
    Log2Console = 4,   // standard output, at once on the calling thread
    LogCompress = 8,   // recorded; pieces pass the queue, nothing more
    LogAllowHooks = 16 // the writer emits the log event for every piece
};

// The container: destination flags and level (atomics, changeable at any
// time), the queue for the writer, and the log file. Its recursive lock
// serialises printing and the queue; the log file has a lock of its own, so
// the writer never waits for printing threads.
class LogContainer : public threading::ThreadObj, public threading::Lockable {
public:
    // Longest piece text; longer ones are cut to their first kMaxPiece characters.
    static constexpr std::size_t kMaxPiece = 65533;
    // Counter slots: levels 0 to 16 (higher levels count in 16).
    static constexpr int kCounters = 17;

    // Applies destinations and level, then starts the writer thread.
    LogContainer(ToDevice destinations, int level, const char* fileName, bool append);
    // Ends the writer thread (waits for it), which first writes what is still
    // queued into the log file.
    ~LogContainer() override;

    // Sets the destinations (ToDevice bits).
    void SetMode(int destinations);
    int GetMode() const { return mMode.load(std::memory_order_acquire); }
    void SetLevel(int level) { mLevel.store(level, std::memory_order_release); }
    int GetLevel() const { return mLevel.load(std::memory_order_acquire); }
    // True when an entry of level passes the filter.
    bool Accepts(int level) const { return level <= GetLevel(); }

    bool IsToFile() const { return mToFile.load(std::memory_order_acquire); }
    bool IsToDebug() const { return mToDebug.load(std::memory_order_acquire); }
    bool IsToConsole() const { return mToConsole.load(std::memory_order_acquire); }
    bool IsToZipMemory() const { return mToZipMemory.load(std::memory_order_acquire); }
    bool IsAllowHooks() const { return mAllowHooks.load(std::memory_order_acquire); }

    // Memory logs are not kept: does nothing and returns 0.
    int WriteMemoryLog(const std::string& name);

    // ---- the log file (LogFile.cpp) ----

    // Attempts at a free log file name: the name, then "~1" to "~99".
    static constexpr int kFileAttempts = 100;

    // Closes the log file and takes file (append or truncate) as the log;
    // opens it, as user when one is given, while the file destination is on.
    // The password only reaches the user token.
    void SetFile(const std::string& file, const std::string& user, const std::string& password,
                 const std::string& domain, bool append);
    // Opens fileName, or the first free of its "~n" names, with mode ("a+e"
    // or "we": with its lock file), only for the owner, and writes the
    // command line at its head; false when no name could be opened.
    bool OpenLogFile(const std::string& fileName, smart_ptr::Ptr<UserToken> token, const char* mode);
    // The published log file name.
    std::string getFileName() const;
    // The name of attempt (1 to 99): "~attempt" before the extension of
    // the file name, or at its end when it has none.
    static std::string AttemptFileName(const std::string& name, long attempt);

    // When level passes the filter: counts the piece and prints it.
    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The same for a text that is not a format (cut at its first NUL).
    void PrintText(int level, const std::string& text);
    // Formats and prints a piece without filtering or counting it; the
    // output is cut to kMaxPiece characters, the format never.
    void ReallyPrint(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

    // Entries counted per level since the program started.
    static std::atomic<std::int32_t> countLogEvents[kCounters];
    // The counter of level (LogInfo and LogVerbose: both together; -1 for a
    // level that is not one of LOGGING_LEVEL).
    static int CounterOf(int level);

protected:
    // The writer loop.
    int OnBeginThread() override;

private:
    // Prints one formatted piece: the time stamp when the second changed,
    // the console, the queue. Called under the container's lock.
    void emitPiece(int level, const char* text, std::size_t length);
    // True when pieces go through the queue.
    bool queueing() const;
    void countPiece(int level);

    // ---- the log file (LogFile.cpp) ----

    // Applies destination bit 2: opens or closes the log file.
    void applyFileDestination(bool toFile);
    // True while a log file is open for the writer.
    bool isFileOpen() const;
    // Writes a piece the writer took from the queue; flushes when the queue
    // became empty with it. Writer thread only.
    void writeToFile(const std::string& text, bool queueEmptied);
    void closeLogFile();
    // Publishes the log file's name process-wide (io::Path::mLogFileName).
    void publishFileName(const std::string& name) const;
    // Opens name for the log, created only for the owner; under mFileMutex.
    bool openPrivately(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode);

    std::atomic<bool> mToFile;
    std::atomic<bool> mToDebug;
    std::atomic<bool> mToConsole;
    std::atomic<bool> mToZipMemory;
    std::atomic<bool> mAllowHooks;
    std::atomic<int> mLevel;
    std::atomic<int> mMode;
    std::string mFileName;  // guarded by the lock
    bool mAppend;           // guarded by the lock
    std::time_t mLastStamp;                        // guarded by the lock
    std::deque<std::pair<int, std::string>> mQueue;  // guarded by the lock
    // Signalled when a piece goes into an empty queue; the writer waits on it.
    const smart_ptr::Ptr<threading::CountableEvent> mQueued{new threading::CountableEvent};

    io::File mLogFile;                     // guarded by mFileMutex
    mutable std::mutex mFileMutex;         // taken after the container's lock, never before
    std::atomic<bool> mFileOpen{false};    // mLogFile is open
    smart_ptr::Ptr<UserToken> mUserToken;  // guarded by the lock
};

// The log file name as given; a hook for platforms that change it.
std::string ModifyLogFileName(const std::string& name);

}  // namespace hx
