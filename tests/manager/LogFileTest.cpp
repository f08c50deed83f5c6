#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogCommandLine.h"
#include "LogContainer.h"
#include "ManagerState.h"
#include "TempDir.h"

using hx_test::Exists;
using hx_test::Mode;
using hx::LogContainer;

namespace {

// A log container of its own (not the process's) writing into a folder,
// with the library counted as started under a command line that holds a
// password. Its pieces reach the capture once they are in the file.
class LogFileTest : public ::testing::Test {
protected:
    // A container with the file destination on and hooks, so that the
    // capture sees what the writer has written.
    std::unique_ptr<LogContainer> Open(const std::string& name, bool append = false) {
        std::unique_ptr<LogContainer> container(new LogContainer(hx::Log2Debug, hx::LogInfo, "", false));
        container->SetFile(name, "", "", "", append);
        container->SetMode(hx::Log2File | hx::LogAllowHooks);
        return container;
    }
    // Writes text as the last piece and waits until the writer has put it
    // into the file (it flushes when its queue runs dry).
    void Write(LogContainer& container, const std::string& text) {
        container.PrintText(hx::LogInfo, text);
        ASSERT_TRUE(mCapture.WaitFor(text));
    }

    char mProgram[5] = "prog";
    char mOption[11] = "--password";
    char mSecret[8] = "hunter2";
    char mPort[7] = "--port";
    char* mArgv[5] = {mProgram, mOption, mSecret, mPort, nullptr};
    // Counted before the capture counts a start of its own.
    struct Started {
        explicit Started(char** argv) { hx::detail::CountManagerStart(4, argv); }
        ~Started() { hx::detail::CountManagerRelease(); }
    } mStarted{mArgv};
    hx_test::LogCapture mCapture{hx::LogError};
    hx_test::TempDir mDir;
};

}  // namespace

TEST(LogFileName, AttemptsGoBeforeTheExtensionOfTheFileName) {
    const struct {
        const char* name;
        long attempt;
        const char* result;
    } cases[] = {
        {"x/log.txt", 1, "x/log~1.txt"}, {"x.d/log", 1, "x.d/log~1"},       {"applog", 2, "applog~2"},
        {"x/app.log", 99, "x/app~99.log"}, {"a\\b.c\\log", 1, "a\\b.c\\log~1"}, {"a.b.c", 3, "a.b~3.c"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogContainer::AttemptFileName(c.name, c.attempt), c.result) << c.name;
    EXPECT_EQ(hx::ModifyLogFileName("x/app.log"), "x/app.log");
}

TEST(LogCommandLine, SecretValuesAreRedacted) {
    using Words = std::vector<std::string>;
    const struct {
        Words words;
        const char* line;
    } cases[] = {
        {{"prog", "--enableLog", "6", "8", "x/app.log", "admin", "s3cret", "dom"},
         "prog --enableLog 6 8 x/app.log *** *** *** "},
        {{"prog", "--enableLog", "6", "8", "x/app.log"}, "prog --enableLog 6 8 x/app.log "},
        {{"prog", "--password", "hunter2", "--port", "80"}, "prog --password *** --port 80 "},
        {{"prog", "--sessionKey=abc", "--Token", "t", "u"}, "prog --sessionKey=*** --Token *** *** "},
        {{"prog", "-vP", "x", "--connect", "host=a;pwd=b,user=c"},
         "prog -vP x --connect host=a;pwd=***,user=c "},
        {{"prog", "I", "opts.txt"}, "prog I opts.txt "},
    };
    for (const auto& c : cases) EXPECT_EQ(hx::RedactCommandLine(c.words), c.line) << c.line;

    // One option's parameters on their own, by the same rule.
    EXPECT_EQ(hx::RedactOptionValues("enableLog", {"4", "1", "f.log", "user", "pw"}),
              (Words{"4", "1", "f.log", "***", "***"}));
    EXPECT_EQ(hx::RedactOptionValues("enableLog", {"4", "1"}), (Words{"4", "1"}));
    EXPECT_EQ(hx::RedactOptionValues("password", {"x"}), Words{"***"});
    EXPECT_EQ(hx::RedactOptionValues("connect", {"host=a;pwd=b"}), Words{"host=a;pwd=***"});
}

TEST_F(LogFileTest, AFileStartsWithTheRedactedCommandLineAndIsTheOwnersAlone) {
    const std::string name = mDir.file("app.log");
    auto container = Open(name);
    EXPECT_TRUE(container->IsToFile());
    EXPECT_EQ(container->getFileName(), name);
    container->PrintText(hx::LogVerbose, "filtered out\n");
    Write(*container, "an entry\n");
    const std::string text = hx_test::ReadFile(name);
    EXPECT_EQ(text.rfind("prog --password *** --port \n", 0), 0u) << text;
    EXPECT_NE(text.find("an entry\n"), std::string::npos);
    EXPECT_EQ(text.find("filtered out"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(Mode(name), 0600u);
    EXPECT_EQ(Mode(name + ".lock"), 0600u);
    container.reset();
    EXPECT_FALSE(Exists(name + ".lock"));
}

TEST_F(LogFileTest, ALogInUseOrWithAStaleLockMovesToTheNextName) {
    const std::string name = mDir.file("app.log");
    auto first = Open(name);
    auto second = Open(name);
    EXPECT_EQ(second->getFileName(), mDir.file("app~1.log"));
    Write(*second, "second\n");
    EXPECT_NE(hx_test::ReadFile(mDir.file("app~1.log")).find("second"), std::string::npos);
    EXPECT_TRUE(Exists(mDir.file("app~1.log.lock")));

    // A lock file left behind by a process that ended.
    hx_test::WriteFile(mDir.file("applog.lock"), "");
    auto stale = Open(mDir.file("applog"));
    EXPECT_EQ(stale->getFileName(), mDir.file("applog~1"));
    EXPECT_TRUE(Exists(mDir.file("applog~1")));
    EXPECT_FALSE(Exists(mDir.file("applog")));
}

TEST_F(LogFileTest, AppendingKeepsTheOldTextButNotItsOpenMode) {
    const std::string name = mDir.file("old.log");
    hx_test::WriteFile(name, "earlier run\n");
    ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
    auto container = Open(name, true);
    Write(*container, "this run\n");
    const std::string text = hx_test::ReadFile(name);
    // The writer stamps the time before the entry.
    EXPECT_EQ(text.rfind("earlier run\nprog --password *** --port \n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 9), "this run\n") << text;
    EXPECT_EQ(Mode(name), 0600u);
}

TEST_F(LogFileTest, TheFileDestinationOpensOnlyWhenItWasOff) {
    const std::string name = mDir.file("app.log");
    auto container = Open(name);
    Write(*container, "kept\n");
    // Still on: not opened again, so not truncated.
    container->SetMode(hx::Log2File | hx::LogAllowHooks);
    EXPECT_NE(hx_test::ReadFile(name).find("kept"), std::string::npos);
    // Off closes the file and its lock; on again truncates.
    container->SetMode(hx::LogAllowHooks);
    EXPECT_FALSE(container->IsToFile());
    EXPECT_FALSE(Exists(name + ".lock"));
    container->SetMode(hx::Log2File | hx::LogAllowHooks);
    EXPECT_EQ(hx_test::ReadFile(name), "prog --password *** --port \n");

    // Without a name the destination stays off and nothing is made.
    LogContainer nameless(static_cast<hx::ToDevice>(hx::Log2File), hx::LogInfo, "", false);
    EXPECT_FALSE(nameless.IsToFile());
    EXPECT_EQ(nameless.getFileName(), "");
}

TEST_F(LogFileTest, EntriesStillQueuedWhenTheLogEndsGoIntoTheFile) {
    const std::string name = mDir.file("app.log");
    auto container = Open(name);
    Write(*container, "first\n");
    // Ended at once: the writer has had no chance to take these yet.
    for (int i = 0; i < 50; ++i) container->PrintText(hx::LogInfo, "last words " + std::to_string(i) + "\n");
    container.reset();
    const std::string text = hx_test::ReadFile(name);
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(text.find("last words " + std::to_string(i) + "\n"), std::string::npos) << i << ":\n" << text;
}
