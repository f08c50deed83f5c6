#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Command.h"
#include "TempDir.h"
#include "io/File.h"

using hx_test::Exists;
using hx_test::Mode;

namespace {

// Runs the probe program in a folder with the given options: it starts the
// library, logs a verbose and an info entry and names its log file.
class LogOptionsTest : public ::testing::Test {
protected:
    struct Run {
        std::string console;  // standard output
        std::string logFile;  // the name it reported
    };

    Run Probe(const std::string& options) {
        const std::string err = mDir.file("probe.err");
        Run run;
        run.console = hx_test::CommandOutput("cd " + hx_test::ShellQuote(mWork) + " && " +
                                             hx_test::ShellQuote(HX_LOG_PROBE) + " " + options + " 2>" +
                                             hx_test::ShellQuote(err));
        const std::string report = hx_test::ReadFile(err);
        const std::string::size_type at = report.find("log file: ");
        if (at != std::string::npos) run.logFile = report.substr(at + 10, report.find('\n', at) - at - 10);
        return run;
    }

    hx_test::TempDir mDir;
    const std::string mWork = [this] {
        const std::string work = mDir.file("work");
        ::mkdir(work.c_str(), 0700);
        return work;
    }();
};

}  // namespace

TEST_F(LogOptionsTest, EnableLogMakesTheFolderAndAFreshFileHeadedByTheRedactedCommandLine) {
    const std::string log = mWork + "/x/app.log";
    const Run run = Probe("--enableLog 6 8 x/app.log admin s3cret dom");
    EXPECT_EQ(run.logFile, log);
    const std::string text = hx_test::ReadFile(log);
    const std::string head = std::string(HX_LOG_PROBE) + " --enableLog 6 8 x/app.log *** *** *** \n";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find("LogInfo:"), std::string::npos);
    EXPECT_NE(text.find("probe info entry"), std::string::npos);
    EXPECT_EQ(text.find("probe verbose entry"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(Mode(log), 0600u);
    EXPECT_FALSE(Exists(log + ".lock"));
    // The console gets the same entries.
    EXPECT_NE(run.console.find("probe info entry"), std::string::npos);
    EXPECT_EQ(run.console.find("probe verbose entry"), std::string::npos);

    // A second run truncates the file.
    Probe("--enableLog 2 8 x/app.log");
    EXPECT_EQ(hx_test::ReadFile(log).find(" *** "), std::string::npos);
}

TEST_F(LogOptionsTest, ALogHeldByAnotherProcessOrLeftLockedMovesToTheNextName) {
    ::mkdir((mWork + "/x").c_str(), 0700);
    {
        // This process holds x/app.log as a running logger would.
        hx::io::File held(mWork + "/x/app.log", "we");
        ASSERT_TRUE(held.IsOpen());
        const Run run = Probe("--enableLog 2 8 x/app.log");
        EXPECT_EQ(run.logFile, mWork + "/x/app~1.log");
        EXPECT_NE(hx_test::ReadFile(mWork + "/x/app~1.log").find("probe info entry"), std::string::npos);
    }
    // A lock file left behind by a process that ended.
    hx_test::WriteFile(mWork + "/applog.lock", "");
    const Run run = Probe("--enableLog 2 8 applog");
    EXPECT_EQ(run.logFile, mWork + "/applog~1");
    EXPECT_NE(hx_test::ReadFile(mWork + "/applog~1").find("probe info entry"), std::string::npos);
    EXPECT_FALSE(Exists(mWork + "/applog"));
}

TEST_F(LogOptionsTest, WithoutEnableLogNothingReachesAFileOrTheConsole) {
    const Run run = Probe("--suppressAssert --other 1");
    EXPECT_EQ(run.logFile, "");
    EXPECT_EQ(run.console, "");
    // Only what the test itself put there.
    EXPECT_FALSE(Exists(mWork + "/x"));
}
