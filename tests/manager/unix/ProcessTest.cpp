/*
 * Tests starting programs and listing processes. Most launch tests run a small echo program that
 * writes the arguments it received to a path given in its environment; the test reads them back,
 * split at NUL bytes, and compares them word by word. For a waited child that path is a plain
 * file, for one not waited for a FIFO. The listing tests use the test process itself as the known
 * entry, and an impossible process id for the failures.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "threading/unix/ExecuteProcess.h"
#include "threading/unix/Process.h"
#include "threading/unix/ProcessList.h"

using hx::threading::ExecuteProcess;
using hx::threading::ProcessInfo;
using hx_test::TempDir;
using hx_test::WriteFile;

namespace {

typedef std::vector<std::string> Words;

const std::string kEcho = HX_ARGV_ECHO;

// Each word ends with a NUL, so blanks inside a word survive and empty words are kept. Bytes after
// the last NUL are dropped.
Words SplitAtNul(const std::string& bytes) {
    Words words;
    std::string::size_type start = 0, end;
    while ((end = bytes.find('\0', start)) != std::string::npos) {
        words.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Leaves out everything but the command line, so the program to run is taken from its first word.
bool RunCommandLine(const std::string& line, bool wait) {
    return ExecuteProcess(nullptr, line.c_str(), nullptr, 0, 0, nullptr, wait, 0, nullptr);
}

// The echo program writes its argument vector to a file of this folder,
// named in its environment.
class ProcessTest : public ::testing::Test {
protected:
    // Has to be set before a launch, because the child gets the path through the environment it
    // inherits.
    void SetUp() override { setenv("HX_ARGV_ECHO_OUT", out().c_str(), 1); }
    void TearDown() override { unsetenv("HX_ARGV_ECHO_OUT"); }

    std::string out() const { return mDir.file("argv"); }
    // Meant for use after a waited launch; before the child has ended, the file may be absent or
    // incomplete.
    Words Echoed() const { return SplitAtNul(hx_test::ReadFile(out())); }

    // Reads what the echo program writes into a FIFO, waiting for it as an
    // event with a generous bound.
    Words EchoedThroughFifo() const {
        // Opened without blocking, because a blocking open would hang for good if no writer ever
        // came.
        const int fd = open(out().c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return Words{"open failed"};
        std::string bytes;
        for (;;) {
            // Linux does not report a hang-up on a FIFO that has had no writer since it was
            // opened, so poll waits for the child to arrive. A read of 0 bytes then means that the
            // writer has closed its end.
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) {
                // The closing NUL makes this a word for SplitAtNul, so that the reason appears in
                // the failed comparison.
                bytes = std::string("timed out") + '\0';
                break;
            }
            char block[256];
            const ssize_t n = read(fd, block, sizeof block);
            if (n > 0)
                bytes.append(block, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                break;
        }
        close(fd);
        return SplitAtNul(bytes);
    }

    TempDir mDir;
};

}  // namespace

// A quote only switches grouping on or off and does not end a word: "x y"z becomes the single word
// x yz. A pair of quotes with nothing in or around it gives no word, so an empty argument cannot
// be passed this way. An open quote runs to the end of the line.
TEST(CommandLine, SplitsAtBlanksOutsideQuotes) {
    const struct {
        const char* line;
        Words words;
    } cases[] = {
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"  a   b ", {"a", "b"}},
        {"a\tb", {"a", "b"}},
        {"\"\"", {}},
        {"", {}},
        {"a \"\" b", {"a", "b"}},
        {"a\"\"b", {"ab"}},
        {"\"x y\"z", {"x yz"}},
        {"\"open to the end", {"open to the end"}},
        {"p $HOME;rm *", {"p", "$HOME;rm", "*"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.words, hx::threading::detail::SplitCommandLine(c.line)) << c.line;
}

// No shell is involved: quotes group words, and nothing else in the line
// means anything.
TEST_F(ProcessTest, CommandLineGivesTheProgramItsWords) {
    ASSERT_TRUE(RunCommandLine(kEcho + " \"a b\" c", true));
    EXPECT_EQ((Words{kEcho, "a b", "c"}), Echoed());
    // Single quotes do not group, so the text '$(touch x)' arrives as two words with its quote
    // marks still in place.
    ASSERT_TRUE(RunCommandLine(kEcho + " '$(touch x)' `y` ; > z", true));
    EXPECT_EQ((Words{kEcho, "'$(touch", "x)'", "`y`", ";", ">", "z"}), Echoed());
    // A line without a word names no program and is refused, as is a null line.
    EXPECT_FALSE(RunCommandLine("   ", true));
    EXPECT_FALSE(ExecuteProcess(nullptr, nullptr, nullptr, 0, 0, nullptr, true, 0, nullptr));
}

TEST_F(ProcessTest, ListFormPassesTheWholeArgumentVector) {
    // The list is the complete argument vector, including word 0, which need not match the
    // program: here the child sees "first" as its own name.
    ASSERT_TRUE(ExecuteProcess(kEcho, true, std::list<std::string>{"first", "x y"}));
    EXPECT_EQ((Words{"first", "x y"}), Echoed());
    // With an empty list the program path is filled in as word 0.
    ASSERT_TRUE(ExecuteProcess(kEcho, true, std::list<std::string>{}));
    EXPECT_EQ((Words{kEcho}), Echoed());
}

// A waited child's status is told as it is; one not waited for only has
// to start.
TEST_F(ProcessTest, ExitStatusIsReportedTruthfully) {
    EXPECT_TRUE(RunCommandLine("true", true));
    EXPECT_FALSE(RunCommandLine("false", true));
    EXPECT_FALSE(RunCommandLine("sh -c \"exit 3\"", true));
    // A child killed by a signal has no exit code, and that counts as failure too. The $$ reaches
    // sh unexpanded, so sh kills itself.
    EXPECT_FALSE(RunCommandLine("sh -c \"kill -9 $$\"", true));
    EXPECT_FALSE(RunCommandLine("/no/such/program", true));
    // Without waiting, a program that does not exist goes unnoticed and the call still returns
    // true.
    EXPECT_TRUE(RunCommandLine("/no/such/program", false));
    EXPECT_TRUE(ExecuteProcess("sh", true, std::list<std::string>{"sh", "-c", "exit 0"}));
    EXPECT_FALSE(ExecuteProcess("sh", true, std::list<std::string>{"sh", "-c", "exit 1"}));
}

TEST_F(ProcessTest, ChildrenNotWaitedForLeaveNoZombie) {
    // Must exist before the launch, so that the child finds a FIFO at this path. Nobody waits for
    // the child, so a plain file might be read before it was written.
    ASSERT_EQ(0, mkfifo(out().c_str(), 0600));
    ASSERT_TRUE(RunCommandLine(kEcho + " \"not waited\"", false));
    EXPECT_EQ((Words{kEcho, "not waited"}), EchoedThroughFifo());
    ASSERT_TRUE(ExecuteProcess("/no/such/program", false, std::list<std::string>{"x"}));
    // Nothing is left for this process to reap.
    errno = 0;
    // ECHILD means there are no children at all, neither running nor zombie; a child still running
    // would give 0 instead.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST(ProcessList, ContainsTheCallerWithItsCommand) {
    std::string cmdline;
    ASSERT_TRUE(hx::threading::ReadFileContent("/proc/self/cmdline", cmdline));
    std::set<ProcessInfo> all;
    ASSERT_TRUE(hx::threading::GetProcessList(all, -1));
    ProcessInfo self;
    // Setting the id alone is enough for the lookup, since the set compares entries by process id.
    self.mProcessID = getpid();
    const auto it = all.find(self);
    ASSERT_NE(all.end(), it);
    // The file separates arguments with NULs, so c_str() cuts the text down to the first one, the
    // command itself.
    EXPECT_EQ(cmdline.c_str(), std::string(it->mFileName));
    ProcessInfo parent;
    parent.mProcessID = getppid();
    EXPECT_EQ(1u, all.count(parent));
    // Strictly rising ids show both the order and that no process is listed twice.
    for (auto a = all.begin(), b = std::next(all.begin()); b != all.end(); ++a, ++b) EXPECT_LT(a->mProcessID, b->mProcessID);

    std::set<ProcessInfo> one;
    ASSERT_TRUE(hx::threading::GetProcessList(one, getpid()));
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(getpid(), one.begin()->mProcessID);
    EXPECT_EQ(0, one.begin()->mTopLevelWindows);

    // Above the kernel's largest process id: no such process.
    EXPECT_FALSE(hx::threading::GetProcessList(one, 0x7FFFFFFF));
    // The set held one entry from the call before, so a failed listing clears it; GetProcess below
    // leaves its output untouched when it fails.
    EXPECT_TRUE(one.empty());
    ProcessInfo untouched;
    untouched.mProcessID = 42;
    EXPECT_FALSE(hx::threading::GetProcess(0x7FFFFFFF, untouched));
    EXPECT_EQ(42, untouched.mProcessID);
    std::string command = "x";
    EXPECT_EQ(hx::hx_CouldNotReadFile, hx::threading::GetProcessCommand(0x7FFFFFFF, command));
    std::list<hx::threading::ModuleInfo> modules;
    EXPECT_FALSE(hx::threading::GetModuleList(modules, getpid()));
}

TEST(ProcessList, HelpersAndTextForm) {
    TempDir dir;
    WriteFile(dir.file("f"), "a\nb\n\nc\n");
    std::string content;
    ASSERT_TRUE(hx::threading::ReadFileContent(dir.file("f"), content));
    // Only the final newline goes; the empty line in the middle stays.
    EXPECT_EQ("a\nb\n\nc", content);
    content = "kept";
    EXPECT_FALSE(hx::threading::ReadFileContent(dir.file("none"), content));
    EXPECT_EQ("kept", content);

    const struct {
        const char* text;
        bool number;
    } cases[] = {{"", false}, {"0042", true}, {"12a", false}, {"-1", false}, {"7", true}, {nullptr, false}};
    // Digits only, leading zeros allowed; a sign, an empty text and a null pointer are all
    // refused.
    for (const auto& c : cases) EXPECT_EQ(c.number, hx::threading::IsNumber(c.text)) << (c.text ? c.text : "null");

    ProcessInfo info;
    info.mProcessID = 12;
    info.SetFileName(std::string(300, 'x'));
    // Longer names are cut to 259 characters instead of being rejected.
    EXPECT_EQ(259u, std::string(info.mFileName).size());
    info.SetFileName("prog");
    std::ostringstream os;
    os << info;
    EXPECT_EQ("process: 12, appName: , title: \"\", file name: \"prog\", has 0 top level windows.", os.str());
}

TEST_F(ProcessTest, AceProcessRunsConfiguredOptions) {
    hx::threading::ProcessOptions options;
    ASSERT_EQ(0, options.Configure(kEcho.c_str(), "x y", 3, 0, 5, nullptr));
    EXPECT_EQ(kEcho, options.mProgram);
    // The arguments stay one string in the options and are split when the program starts, so the
    // child receives x and y as separate words.
    EXPECT_EQ("x y", options.mArguments);
    EXPECT_EQ(3, options.mValue);
    EXPECT_EQ(5u, options.mFlags);
    hx::threading::Process process;
    const std::int64_t pid = process.ExecuteProcess(options);
    ASSERT_GT(pid, 0);
    // Preset to -1, so the 0 below has to come from wait.
    ACE_exitcode status = -1;
    // ExecuteProcess returns with the id while the child may still run; this wait must come before
    // Echoed reads the file.
    EXPECT_EQ(static_cast<pid_t>(pid), process.wait(&status));
    EXPECT_EQ(0, status);
    EXPECT_EQ((Words{kEcho, "x", "y"}), Echoed());
    EXPECT_EQ(hx::hx_NotSupportedFeature, process.ExecuteAsService(options));
}
