/*
 * Drives the logging front end from entry to written piece and checks text, counters, filtering
 * and order. An entry collects text and hands it over when it is destroyed, flushed or used in
 * printf form; a writer thread then passes it to the log event, where LogCapture picks it up.
 * Since delivery is asynchronous, tests wait for a piece before they look, often a last "sentinel"
 * entry. Container, counters and start count belong to the whole process, so counts are compared
 * with a value read beforehand and tests that start the library themselves also release it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>

#include "FullLog.h"
#include "LogCapture.h"
#include "LogContainer.h"
#include "LogIndent.h"
#include "ManagerState.h"
#include "TempDir.h"
#include "Threads.h"
#include "delegate/Signal.h"

using hx::FullLog;
using hx::LogContainer;
using hx_test::LogCapture;

namespace {

// The caller's part of a line, written out independently of the helper.
std::string CallerPrefix(const char* file, int line) {
    std::ostringstream os;
    // std::hex comes after the line number, so that stays decimal while the process and thread ids
    // are hexadecimal. The thread id is the calling thread's, so this must run on the thread that
    // logs.
    os << file << ": " << line << ": P-T: $" << std::hex << getpid() << "-$"
       << static_cast<unsigned long>(pthread_self()) << " : ";
    return os.str();
}

std::string Stamp(std::time_t t) {
    char buffer[32];
    // ctime_r yields 24 characters and a newline; the newline is dropped for CR LF, giving the 26
    // characters IsStamp looks for.
    return std::string(ctime_r(&t, buffer), 24) + "\r\n";
}

bool IsStamp(const std::string& piece) { return piece.size() == 26 && piece.compare(24, 2, "\r\n") == 0; }

// Streaming it changes errno, as a failing call inside a caller's operator would.
struct ClobbersErrno {};
std::ostream& operator<<(std::ostream& os, ClobbersErrno) {
    // EBADF differs from the values the errno test sets beforehand, so a missing restore cannot go
    // unnoticed.
    errno = EBADF;
    return os << "clobbered";
}

// What LoggingSlot logs carries this mark, a text no source path holds (a
// plain word such as "slot" also matches the file paths the entries carry
// when a checkout's folder has that word in its name).
constexpr const char* kWriterThreadMark = "#entry-made-on-the-writer-thread#";

// Logs from inside its slot, which runs on the log's writer thread.
class LoggingSlot : public hx::delegate::comfort::CallBack {
public:
    LoggingSlot() { FullLog::GetLogEvent().connect(this, &LoggingSlot::OnLog); }
    // Disconnects before the object goes away, so the event cannot call a destroyed slot.
    ~LoggingSlot() { disconnect_all(); }
    void OnLog(hx::LOGGING_LEVEL, const std::string& text) {
        // Reacts to the trigger piece alone. The texts logged below lack that word, so even if
        // they were delivered they would not set off another round.
        if (text.find("trigger") == std::string::npos) return;
        HX_LOG(hx::LogError) << kWriterThreadMark << " logged" << std::endl;
        // Together with the macro above, this covers all three ways to hand text over:
        // destruction, flush and printf form.
        FullLog entry(hx::LogError);
        entry << kWriterThreadMark << " flushed";
        entry.flush();
        entry("%s printf", kWriterThreadMark);
    }
};

// Sends stdout into a file for its scope.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path) {
        // Text still buffered belongs to the old stdout, so it has to leave before descriptor 1
        // changes.
        std::fflush(stdout);
        mSaved = dup(1);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToFile() {
        // Pushes buffered output into the file while descriptor 1 still points there; after the
        // dup2 it would land on the real stdout.
        std::fflush(stdout);
        dup2(mSaved, 1);
        close(mSaved);
    }

private:
    int mSaved;
};

}  // namespace

TEST(FullLog, LineHasLevelNameCountBeforeTheEntryAndCallerPrefix) {
    LogCapture log(hx::LogVerbose);
    const int before = LogContainer::CounterOf(hx::LogWarning);
    // Kept on one source line so that __LINE__ matches the number the macro records.
    const int line = __LINE__; HX_LOG(hx::LogWarning) << "disk " << 42 << std::endl;
    ASSERT_TRUE(log.WaitFor("disk 42"));
    // The number shown is the count before this entry: with 4 warnings so far the line starts
    // "LogWarning:4: " and the counter then reads 5.
    const std::string expected =
        "LogWarning:" + std::to_string(before) + ": " + CallerPrefix(__FILE__, line) + "disk 42\n";
    EXPECT_EQ(log.Pieces()[log.Find("disk 42")].text, expected);
    EXPECT_EQ(LogContainer::CounterOf(hx::LogWarning), before + 1);
}

TEST(FullLog, ObjectEntriesNameTheObjectAfterTheThreadId) {
    LogCapture log(hx::LogVerbose);
    const int before = LogContainer::CounterOf(hx::LogError);
    const int object = 0;
    const int line = __LINE__; HX_LOG_THIS(hx::LogError, &object) << "lost " << 7 << std::endl;
    ASSERT_TRUE(log.WaitFor("lost 7"));
    std::string prefix = CallerPrefix(__FILE__, line);
    std::ostringstream self;
    self << ", this: $" << std::hex << reinterpret_cast<std::uintptr_t>(&object);
    // The prefix ends in " : ", three characters, so the object's address goes in right after the
    // thread id: "-$7f : " becomes "-$7f, this: $10 : ".
    prefix.insert(prefix.size() - 3, self.str());
    EXPECT_EQ(log.Pieces()[log.Find("lost 7")].text,
              "LogError:" + std::to_string(before) + ": " + prefix + "lost 7\n");
}

TEST(FullLog, EachLevelShowsItsNameAndCounter) {
    LogCapture log(hx::LogVerbose);
    struct Case {
        int level;
        const char* name;
    };
    const Case cases[] = {{hx::LogException, "LogException"}, {hx::LogError, "LogError"},
                          {hx::LogWarning, "LogWarning"},     {hx::LogProfile, "LogProfile"},
                          {hx::LogInfo, "LogInfo"},           {hx::LogVerbose, "LogVerbose"},
                          {3, "??"}};
    for (const Case& c : cases) {
        const int shown = LogContainer::CounterOf(c.level);
        const std::string marker = "level-" + std::to_string(c.level) + "\n";
        { FullLog(c.level) << marker; }
        ASSERT_TRUE(log.WaitFor(marker)) << c.name;
        EXPECT_EQ(log.Pieces()[log.Find(marker)].text, std::string(c.name) + ":" + std::to_string(shown) + ": " + marker);
    }
    EXPECT_EQ(LogContainer::CounterOf(3), -1);
    // Info and verbose entries share one count.
    const int infos = FullLog::NumberInfos();
    { FullLog(hx::LogVerbose) << "v"; }
    { FullLog(hx::LogInfo) << "i"; }
    EXPECT_EQ(FullLog::NumberInfos(), infos + 2);
}

TEST(FullLog, EntriesAboveTheLevelAreDroppedAndNotCounted) {
    LogCapture log(hx::LogWarning);
    const int profiles = FullLog::NumberProfiles();
    const int warnings = FullLog::NumberWarnings();
    HX_LOG(hx::LogProfile) << "filtered profile" << std::endl;
    FullLog(hx::LogVerbose)("%s", "filtered printf");
    HX_LOG(hx::LogWarning) << "passing warning" << std::endl;
    // The passing entry was made last on the same thread, so once it arrives the filtered ones
    // would have arrived too. Searching earlier would prove nothing.
    ASSERT_TRUE(log.WaitFor("passing warning"));
    EXPECT_EQ(log.Find("filtered"), -1);
    EXPECT_EQ(FullLog::NumberProfiles(), profiles);
    EXPECT_EQ(FullLog::NumberWarnings(), warnings + 1);
    EXPECT_EQ(LogContainer::countLogEvents[hx::LogWarning].load(), warnings + 1);
}

TEST(FullLog, ManipulatorsOfFilteredEntriesStillAct) {
    LogCapture log(hx::LogError);
    HX_LOG(hx::LogVerbose) << hx::inct << std::hex << "filtered" << std::endl;
    FullLog filtered(hx::LogVerbose);
    filtered.stream() << hx::inct << "dropped";
    // Each inct adds 1 to the indentation although its entry is filtered: one through the macro,
    // one through stream(). The value outlives the entry, hence the subtraction that follows.
    EXPECT_EQ(FullLog::GetTab(), 2.0f);
    FullLog::incTab(-2.0f);
}

TEST(FullLog, ErrnoIsAsBeforeTheEntry) {
    // Before the library starts (nothing written) and after (handed over).
    for (const bool started : {false, true}) {
        // Takes effect in the second pass, so the first covers the path where the library has not
        // started.
        if (started) hx::detail::CountManagerStart(0, nullptr);
        errno = ENOENT;
        HX_LOG(hx::LogError) << ClobbersErrno() << std::endl;
        // The temporary entry dies at the end of its statement, so errno has to be back by now
        // despite the EBADF set while streaming.
        EXPECT_EQ(errno, ENOENT) << started;
        errno = EINTR;
        FullLog(hx::LogError)("%s\n", "printf form");
        EXPECT_EQ(errno, EINTR) << started;
    }
    // Confirms that the second pass really reached a set-up log and did not repeat the first case.
    EXPECT_TRUE(FullLog::gInitialized.load());
    FullLog::LogExit();
    hx::detail::CountManagerRelease();
}

TEST(FullLog, NothingIsSetUpBeforeTheLibraryStartsThenTheFirstEntryDoesIt) {
    // Holds only if whatever ran earlier in the process has released the library, so a test that
    // forgets its release fails here.
    ASSERT_FALSE(hx::IsManagerInitialized());
    HX_LOG(hx::LogException) << "too early" << std::endl;
    EXPECT_FALSE(FullLog::gInitialized.load());
    EXPECT_EQ(FullLog::NumberExceptions(), 0);
    EXPECT_FALSE(FullLog::IsToDebug());
    EXPECT_FALSE(FullLog::GetLogContainer());

    hx::detail::CountManagerStart(0, nullptr);
    // Reading a counter does not set up the log; the entry on the next line does. That entry is
    // counted although no destination is on to write it.
    const int exceptions = LogContainer::CounterOf(hx::LogException);
    HX_LOG(hx::LogException) << "counted, not written" << std::endl;
    ASSERT_TRUE(FullLog::gInitialized.load());
    EXPECT_GE(hx::pLogStartTime.load(), 0);
    EXPECT_EQ(FullLog::NumberExceptions(), exceptions + 1);
    // Without the logging option: to-debug only, level LogError.
    EXPECT_TRUE(FullLog::IsToDebug());
    EXPECT_FALSE(FullLog::IsToConsole());
    EXPECT_FALSE(FullLog::IsToFile());
    EXPECT_FALSE(FullLog::IsToZipMemory());
    EXPECT_EQ(FullLog::GetLogContainer()->GetLevel(), hx::LogError);
    {
        // Nothing was queued for the writer: with hooks on, only the new piece arrives.
        LogCapture log(hx::LogVerbose);
        HX_LOG(hx::LogError) << "after hooks" << std::endl;
        ASSERT_TRUE(log.WaitFor("after hooks"));
        EXPECT_EQ(log.Find("counted, not written"), -1);
    }

    // LogExit ends logging; a later entry sets it up again with a new container.
    const hx::smart_ptr::Ptr<LogContainer> first = FullLog::GetLogContainer();
    // The pointer taken above keeps the old container alive past this call. That allows its state
    // to be read below, and it keeps the new container from getting the same address, which would
    // spoil the inequality check.
    FullLog::LogExit();
    EXPECT_FALSE(FullLog::gInitialized.load());
    EXPECT_FALSE(FullLog::GetLogContainer());
    EXPECT_EQ(FullLog::NumberExceptions(), 0);
    EXPECT_EQ(first->GetState(), hx::threading::ThreadObj::STATE_ENDED);
    HX_LOG(hx::LogError) << "again" << std::endl;
    EXPECT_TRUE(FullLog::gInitialized.load());
    EXPECT_NE(FullLog::GetLogContainer(), first);
    // The entry "again" set logging up anew, so it has to be ended a second time before the start
    // count is released.
    FullLog::LogExit();
    hx::detail::CountManagerRelease();
}

TEST(FullLog, PrintfFormWritesThePrefixAndTheTextAsTwoPiecesOnlyTheFirstCounted) {
    LogCapture log(hx::LogVerbose);
    const int errors = LogContainer::CounterOf(hx::LogError);
    {
        FullLog entry(hx::LogError);
        entry << "pre ";
        // The printf form first sends out what was streamed, with level and count in front, and
        // then its own text bare: "LogError:N: pre " followed by "5-x". One entry therefore counts
        // once, though listeners get two pieces.
        entry("%d-%s", 5, "x");
        EXPECT_EQ(LogContainer::CounterOf(hx::LogError), errors + 1);
    }
    HX_LOG(hx::LogError) << "sentinel" << std::endl;
    ASSERT_TRUE(log.WaitFor("sentinel"));
    const auto pieces = log.Pieces();
    const int at = log.Find("pre ");
    ASSERT_GE(at, 0);
    EXPECT_EQ(pieces[at].text, "LogError:" + std::to_string(errors) + ": pre ");
    ASSERT_LT(at + 1, static_cast<int>(pieces.size()));
    EXPECT_EQ(pieces[at + 1].text, "5-x");
    EXPECT_EQ(pieces[at + 1].level, hx::LogError);
}

TEST(FullLog, OverlongOutputIsCutButTheFormatIsUsedWhole) {
    LogCapture log(hx::LogVerbose);
    // A conversion right where a cut format would split it.
    const std::string format = std::string(32767, 'x') + "%d" + std::string(40000, 'y');
    // The %d sits at index 32767. The output would be 32767 + 1 + 40000 = 72768 characters, and
    // the expected piece keeps the first kMaxPiece of them, with the 7 converted properly.
    FullLog(hx::LogError)(format.c_str(), 7);
    HX_LOG(hx::LogError) << "long:" << std::string(70000, 'z') << std::endl;
    ASSERT_TRUE(log.WaitFor("long:zzz"));
    const auto pieces = log.Pieces();
    const int formatted = log.Find("xxx7yyy");
    ASSERT_GE(formatted, 0);
    EXPECT_EQ(pieces[formatted].text,
              std::string(32767, 'x') + "7" + std::string(LogContainer::kMaxPiece - 32768, 'y'));
    const std::string& streamed = pieces[log.Find("long:zzz")].text;
    // The limit covers level, count and caller prefix as well as the text. The newline from
    // std::endl falls past the cut, so the piece ends in 'z'.
    EXPECT_EQ(streamed.size(), LogContainer::kMaxPiece);
    EXPECT_EQ(streamed.back(), 'z');
}

TEST(FullLog, TimeStampOncePerSecondBeforeTheFirstPieceOfTheSecond) {
    LogCapture log(hx::LogVerbose);
    // Two pieces within one second: no stamp between them.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10) << "could not log two pieces within one second";
        // The attempt number keeps a retry from finding the pieces of an attempt that was given
        // up.
        const std::string a = "A" + std::to_string(attempt) + "\n", b = "B" + std::to_string(attempt) + "\n";
        const std::time_t t0 = ::time(nullptr);
        HX_LOG(hx::LogError) << a;
        HX_LOG(hx::LogError) << b;
        // The clock moved on during the two entries, so a stamp may rightly stand between them;
        // try again.
        if (::time(nullptr) != t0) continue;
        ASSERT_TRUE(log.WaitFor(b));
        const int ia = log.Find(a), ib = log.Find(b);
        ASSERT_EQ(ib, ia + 1);
        break;
    }
    // The first piece of a new second comes after the ctime line with CR LF.
    const std::time_t last = ::time(nullptr);
    while (::time(nullptr) == last) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::time_t before = ::time(nullptr);
    HX_LOG(hx::LogError) << "C\n";
    // The second may change while the entry is made, so the stamp may match the time read before
    // or after it.
    const std::time_t after = ::time(nullptr);
    ASSERT_TRUE(log.WaitFor("C\n"));
    const auto pieces = log.Pieces();
    const int ic = log.Find("C\n");
    // Makes sure there is a piece in front before ic - 1 is used as an index.
    ASSERT_GE(ic, 1);
    const std::string& stamp = pieces[ic - 1].text;
    EXPECT_TRUE(IsStamp(stamp)) << stamp;
    EXPECT_TRUE(stamp == Stamp(before) || stamp == Stamp(after)) << stamp;
}

TEST(FullLog, EntriesMadeOnTheWriterThreadAreDroppedWithoutDeadlock) {
    LogCapture log(hx::LogVerbose);
    LoggingSlot slot;
    const int errors = LogContainer::CounterOf(hx::LogError);
    HX_LOG(hx::LogError) << "trigger" << std::endl;
    HX_LOG(hx::LogError) << "sentinel" << std::endl;
    // The writer must get past the slot to deliver this piece, so a deadlock shows up as a failed
    // wait.
    ASSERT_TRUE(log.WaitFor("sentinel"));
    EXPECT_EQ(log.Find(kWriterThreadMark), -1);
    // Only trigger and sentinel count. A dropped entry must not raise the counter, which the text
    // search alone would not notice.
    EXPECT_EQ(LogContainer::CounterOf(hx::LogError), errors + 2);
}

TEST(FullLog, OverlappingEntriesOfOneThreadAreEachWritten) {
    LogCapture log(hx::LogVerbose);
    {
        FullLog outer(hx::LogError);
        outer << "outer\n";
        {
            FullLog inner(hx::LogError);
            inner << "inner\n";
        }
    }
    ASSERT_TRUE(log.WaitFor("outer"));
    // An entry is written when it is destroyed, not when text is streamed in. The inner one ends
    // first and so comes directly before the outer one, though "outer" was streamed earlier.
    EXPECT_EQ(log.Find("inner"), log.Find("outer") - 1);
}

TEST(FullLog, ManyThreadsLogEveryEntryOnceAndCountThem) {
    LogCapture log(hx::LogVerbose);
    const int errors = FullLog::NumberErrors();
    const int kThreads = 4, kEach = 500;
    hx_test::RunConcurrently(kThreads, [&](int t) {
        for (int i = 0; i < kEach; ++i) HX_LOG(hx::LogError) << "worker " << t << " entry " << i << std::endl;
    });
    HX_LOG(hx::LogError) << "all done" << std::endl;
    ASSERT_TRUE(log.WaitFor("all done"));
    // 4 threads with 500 entries each plus the closing one: 2001 more than before. A lost update
    // in the counter would make it fall short.
    EXPECT_EQ(FullLog::NumberErrors(), errors + kThreads * kEach + 1);
    int lines = 0;
    // Adds 1 for each piece that holds the worker text, so time stamps and the closing entry are
    // not counted.
    for (const auto& piece : log.Pieces()) lines += piece.text.find(" entry ") != std::string::npos;
    EXPECT_EQ(lines, kThreads * kEach);
}

TEST(FullLog, ConsoleDestinationWritesAtOnceOnTheCallingThread) {
    LogCapture log(hx::LogVerbose);
    hx_test::TempDir dir;
    const std::string path = dir.file("stdout.txt");
    {
        StdoutToFile redirect(path);
        // Switched on after stdout points at the file and off again before it is restored, so the
        // entry does not reach the real console. No wait is needed in between, because this
        // destination is written by the calling thread itself.
        FullLog::GetLogContainer()->SetMode(hx::Log2Console);
        EXPECT_TRUE(FullLog::IsToConsole());
        HX_LOG(hx::LogError) << "on the console" << std::endl;
        FullLog::GetLogContainer()->SetMode(hx::LogAllowHooks);
    }
    const std::string text = hx_test::ReadFile(path);
    EXPECT_NE(text.find(": on the console\n"), std::string::npos) << text;
    // First and last match at the same position mean the line was written once.
    EXPECT_EQ(text.find("LogError:"), text.rfind("LogError:"));
}

TEST(FullLog, EmptyLogDropsEverythingAndHasItsOwnEvent) {
    hx::EmptyLog log(hx::LogError);
    log << "dropped" << 5 << std::endl;
    log("%d", 1);
    log.stream() << "dropped too";
    // Separate event objects: a slot connected to one is not called for the other.
    EXPECT_NE(&hx::EmptyLog::GetLogEvent(), &FullLog::GetLogEvent());
    EXPECT_EQ(FullLog::WriteMemoryLog("x"), 0);
}
