/*
 * Checks the text that the log's stream manipulators and timing functions produce, mostly by
 * streaming them into a string stream and comparing the whole result. The indentation level behind
 * hx::tab is kept per thread and outlives a test, so the tests bring it back to zero, by LogIdent
 * scopes or by balanced incTab calls. Log properties and named timing series are process-wide in
 * the same way and are cleared after use. LogCapture sets logging up where a test needs it, and
 * the summary test relies on logging being down until then.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>

#include "FullLog.h"
#include "LogCapture.h"
#include "LogContainer.h"
#include "LogIndent.h"
#include "LogReports.h"
#include "LogTiming.h"
#include "threading/Lockable.h"
#include "time/Clock.h"

using hx::FullLog;

namespace {

// Makes the thread's current indentation level visible as text, four spaces for a level; an empty
// result means level zero or below.
std::string Tabs() {
    std::ostringstream os;
    os << hx::tab;
    return os.str();
}

// The fill character is set on the stream first because dumpFormatedInt pads with whatever fill
// the stream carries.
std::string Formated(std::uint32_t value, char fill = ' ') {
    std::ostringstream os;
    os << std::setfill(fill);
    hx::dumpFormatedInt(os, value);
    return os.str();
}

// A recursive dump: each level indents its children by one more level.
void Dump(std::ostream& os, int depth) {
    // The tab is written before the LogIdent exists, so a node stands at its caller's level and
    // just its children move right.
    os << hx::tab << "node " << depth << "\n";
    hx::LogIdent deeper;
    if (depth == 2) return;  // left early, still restored
    Dump(os, depth + 1);
}

}  // namespace

TEST(LogIndent, TabWritesFourSpacesPerLevelOfTheCallingThreadOnly) {
    EXPECT_EQ(Tabs(), "");
    std::ostringstream os;
    os << hx::inct << hx::inct << hx::dect;
    EXPECT_EQ(os.str(), "");
    EXPECT_EQ(Tabs(), "    ");
    // Levels may be fractional: a step is written for each whole number from 0 that lies below the
    // level, so 1.5 gives two steps, or eight spaces.
    FullLog::incTab(0.5f);
    EXPECT_EQ(Tabs(), "        ");  // 1.5 is above 0 and 1
    std::string other = "unset";
    // The new thread starts at level zero although this one stands at 1.5. Joining at once makes
    // it legal to read the captured string.
    std::thread([&] { other = Tabs(); }).join();
    EXPECT_EQ(other, "");
    FullLog::incTab(-1.5f);
    EXPECT_EQ(Tabs(), "");
    FullLog::incTab(-1.0f);
    EXPECT_EQ(Tabs(), "");  // negative writes nothing
    // Brings the level from -1 back to 0; otherwise later tests on this thread would print one
    // step too few.
    FullLog::incTab(1.0f);
}

TEST(LogIndent, LogIdentIndentsEachNestingLevelAndRestoresIt) {
    std::ostringstream os;
    Dump(os, 0);
    EXPECT_EQ(os.str(), "node 0\n    node 1\n        node 2\n");
    EXPECT_EQ(Tabs(), "");
}

TEST(LogIndent, AddPrefixGoesAtTheStartAndAfterEachRunOfBreaksFollowedByText) {
    struct Case {
        const char* text;
        const char* prefix;
        const char* expected;
    };
    // The alert character counts as a break just as the newline does. In the fourth case the text
    // starts with such a run, so the prefix comes once at the very start and again after the run,
    // before the x.
    const Case cases[] = {
        {"a\n\nb\n", "> ", "> a\n\n> b\n"},  // one prefix per run, none after trailing breaks
        {"", "> ", ""},
        {"a\r\nb", "-", "-a\r\n-b"},  // carriage return is text
        {"\a\ax\ny", "-", "-\a\a-x\n-y"},
        {"abc", "", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(hx::addPrefix(c.text, c.prefix), c.expected) << c.text;
    hx::LogIdent once;
    EXPECT_EQ(hx::addCurrentTabs("a\nb"), "    a\n    b");
}

// The leading group is four wide and the two others three, which with two dots makes twelve, just
// enough for 4294.967.295. Inner groups are padded with the stream's fill and not with zeros:
// 1002003 gives "1.  2.  3", and becomes 0001.002.003 once the fill is '0'.
TEST(LogReports, DumpFormatedIntTakesTwelveCharactersInGroups) {
    struct Case {
        std::uint32_t value;
        const char* expected;
    };
    const Case cases[] = {
        {0, "           0"},          {5, "           5"},          {999, "         999"},
        {1234, "       1.234"},       {999999, "     999.999"},    {1234567, "   1.234.567"},
        {1002003, "   1.  2.  3"},    {1000005, "   1.      5"},    {4294967295u, "4294.967.295"},
    };
    for (const Case& c : cases) EXPECT_EQ(Formated(c.value), c.expected) << c.value;
    EXPECT_EQ(Formated(1002003, '0'), "0001.002.003");
    std::ostringstream os;
    os << std::hex << std::left;
    // Chaining a plain 255 behind the call proves that the stream is returned and its hex flag
    // restored: the second number comes out as ff.
    hx::dumpFormatedInt(os, 255) << 255;
    EXPECT_EQ(os.str(), "         255ff");  // decimal, right-aligned, stream left as it was
}

TEST(LogReports, LastErrorWritesTheErrnoOneLevelDeeperOnANewLine) {
    // Starts at level one so that "one level deeper" can be told from a fixed indent: the error
    // line gets eight spaces, and the level is back at four afterwards.
    hx::LogIdent current;
    std::ostringstream os;
    errno = ENOENT;
    os << "open failed" << hx::lastError;
    EXPECT_EQ(os.str(), "open failed\n        os error: 2, no description available.");
    EXPECT_EQ(Tabs(), "    ");
    std::ostringstream sock;
    // Set after the stream is constructed, directly before the manipulator reads it, so that no
    // call in between can change errno.
    errno = ECONNREFUSED;
    sock << hx::lastSockError;
    EXPECT_EQ(sock.str(), "\n        os error: " + std::to_string(ECONNREFUSED) + ", no description available.");
}

TEST(LogReports, SummaryBeforeAndAfterLoggingIsSetUp) {
    std::ostringstream before;
    before << hx::summarizeLogging;
    EXPECT_EQ(before.str(), "FullLog object is not initialzed!\n");

    hx_test::LogCapture log;
    std::ostringstream after;
    after << hx::summarizeLogging;
    const std::string rule(58, '=');
    const std::string text = after.str();
    const std::string head = "\n" + rule + "\n  log duration: ";
    // The duration varies from run to run, so the text is checked in two parts, up to the duration
    // and from " seconds" on.
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // The expected counts are read after the summary was written, so they agree only while nothing
    // is logged in between.
    const std::string tail = " seconds\n  exceptions  : " + std::to_string(FullLog::NumberExceptions()) +
                             "\n  errors      : " + std::to_string(FullLog::NumberErrors()) +
                             "\n  warnings    : " + std::to_string(FullLog::NumberWarnings()) +
                             "\n  profiles    : " + std::to_string(FullLog::NumberProfiles()) +
                             "\n  infos       : " + std::to_string(FullLog::NumberInfos()) + "\n" + rule + "\n\n";
    EXPECT_NE(text.find(tail), std::string::npos) << text;
}

TEST(LogReports, PropertiesPrefixEveryEntryWhenThereAreAny) {
    std::ostringstream none;
    none << hx::properties;
    EXPECT_EQ(none.str(), "");
    hx_test::LogCapture log;
    {
        // The inner block drops the lock before the properties are streamed and an entry is
        // logged.
        hx::threading::Lock guard(FullLog::g_lock);
        FullLog::g_properties["b"] = "2";
        FullLog::g_properties["a"] = "1";
    }
    std::ostringstream two;
    two << hx::properties;
    // The keys were inserted as b, then a, but come out sorted; the closing colon separates them
    // from the entry.
    EXPECT_EQ(two.str(), "\"a=1\",\"b=2\":");
    { FullLog(hx::LogError) << "with properties"; }
    // Must hold before Find is used as an index below, since the entry has to be among the
    // captured pieces.
    ASSERT_TRUE(log.WaitFor("with properties"));
    EXPECT_EQ(log.Pieces()[log.Find("with properties")].text.rfind("\"a=1\",\"b=2\":LogError:", 0), 0u);
    // Declared after the capture, the guard is destroyed first, so the lock is free again when the
    // capture is torn down. Properties left in place would prefix the entries of later tests.
    hx::threading::Lock guard(FullLog::g_lock);
    FullLog::g_properties.clear();
}

TEST(LogReports, MachineAndSessionLines) {
    std::ostringstream cpus;
    cpus << hx::numberProzessors << hx::currentModules;
    // The expected text covers the processors alone, so this also checks that currentModules
    // writes nothing.
    EXPECT_EQ(cpus.str(), "existing processors: " + std::to_string(sysconf(_SC_NPROCESSORS_CONF)) +
                              ", active processors: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    const std::time_t start = hx::time::GetProcessStartTime();
    std::tm local;
    localtime_r(&start, &local);
    char expected[80];
    std::strftime(expected, sizeof expected, "%y_%b_%d_%H_%M_%S", &local);
    std::ostringstream session;
    session << hx::sessionStartTime;
    EXPECT_EQ(session.str(), expected);
}

TEST(LogTiming, DumpShowsDeltasAndDistancesToTheFirstPoint) {
    const std::string name = "TimingUnderTest";
    std::ostringstream empty;
    hx::DumpTiming(empty, name);
    EXPECT_EQ(empty.str(), "no timing dump for \"TimingUnderTest\" available yet!\n");

    // 0xFFFFFF00 is 256 below 2^32, so adding 1500 leaves 1244 in the low half; a difference taken
    // from absolute 64-bit values still gives 1.500.
    hx::AddTimingPoint(name, "first", 0xFFFFFF00ull);  // the low 32 bits wrap between the points
    hx::AddTimingPoint(name, "second", 0xFFFFFF00ull + 1500);
    hx::AddTimingPoint(name, "third", 0xFFFFFF00ull + 1234567 + 1500);
    std::ostringstream os;
    hx::DumpTiming(os, name);
    // The first column is the distance to the previous point, the second the distance to the first
    // one. For "third" that is 1234567 and 1234567 + 1500 = 1236067, whose last group 067 is
    // padded to " 67".
    EXPECT_EQ(os.str(),
              "dump delta timing for \"TimingUnderTest\", delta + absolute values:\n"
              "               0 qs,            0qs at \"first\"\n"
              "           1.500 qs,        1.500qs at \"second\"\n"
              "       1.234.567 qs,    1.236. 67qs at \"third\"\n");
    EXPECT_EQ(Tabs(), "");

    hx::ResetTiming(name);
    std::ostringstream reset;
    hx::DumpTiming(reset, name);
    EXPECT_EQ(reset.str().rfind("no timing dump for ", 0), 0u);

    const std::uint64_t before = hx::time::time_qs();
    hx::AddTimingPoint(hx::START_UP, HX_TIMING_LABEL);
    std::ostringstream startUp;
    hx::DumpTiming(startUp, hx::START_UP);
    // The test macro turns this body into a class's TestBody method, which is the name the label
    // carries. The search stops before the line number, so moving the code does not break it.
    EXPECT_NE(startUp.str().find("qs at \"LogTiming_DumpShowsDeltasAndDistancesToTheFirstPoint_Test::TestBody (Line "),
              std::string::npos)
        << startUp.str();
    EXPECT_GT(hx::time::time_qs(), before);
}

TEST(LogTiming, LabelIsTheQualifiedFunctionNameAndLine) {
    // The label drops the return type in front and the parameter list behind, keeping the
    // namespace.
    EXPECT_EQ(hx::TimingLabel("void hx::InitializeManager(int, char**)", 131), "hx::InitializeManager (Line 131)");
    EXPECT_EQ(hx::TimingLabel("int main()", 7), "main (Line 7)");
    EXPECT_EQ(std::string(hx::gSpaceFiller).size(), 49u);
    EXPECT_STREQ(hx::SHUT_DOWN, "ShutDown");
}
