// The settings over "settings.xml": loading (size limit, damaged files,
// another root, secrets in a file others can read), typed reading and
// writing, escaping, the written file as xmllint reads it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "Command.h"
#include "LogCapture.h"
#include "unix/Settings.h"
#include "TempDir.h"
#include "unix/XMLSettingsBackend.h"

namespace {

using hx_test::LogCapture;

// What xmllint's --xpath gives for expression over file, without its line break.
std::string SettingsXPath(const std::string& file, const std::string& expression) {
    // The expression is quoted because brackets and parentheses mean something to the shell. The
    // file path goes in bare, so it must hold no spaces or other shell characters.
    std::string out = hx_test::CommandOutput("xmllint --xpath " + hx_test::ShellQuote(expression) + " " + file);
    // Only one line break is taken off, so a value that itself ends in one keeps it.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

const char kSettingsHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Gives each test its own folder, backend and typed view. Tests load and save through mBackend and
// mostly read through mSettings, which works on that same backend, so a load shows up in mSettings
// at once.
class SettingsTest : public ::testing::Test {
protected:
    // Writes text as a settings file of the folder with mode, returns its path.
    std::string SettingsFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
        // The mode is set by a separate chmod because the umask can take bits away when a file is
        // created. Using a name again rewrites that file, text and mode.
        const std::string path = mDir.file(name);
        hx_test::WriteFile(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Keeps only the permission bits and drops the file type. A failed stat gives 0, which cannot
    // equal the 0600 a test expects.
    static mode_t Mode(const std::string& path) {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }

    hx_test::TempDir mDir;
    // Declared before mSettings, which keeps a pointer to it; members are destroyed in reverse
    // order, so the pointer never outlives the backend.
    XMLSettingsBackend mBackend;
    Settings mSettings{&mBackend};
};

// All rows load into one backend, in order. A refused load must leave the earlier document and
// file name in place, which is why every row after limit.xml still expects "Big" and the path of
// limit.xml.
TEST_F(SettingsTest, LoadingTakesWellFormedFilesUpToOneMebibyte) {
    LogCapture log(hx::LogError);
    const std::string good = SettingsFile("good.xml", std::string(kSettingsHead) + "<settings><Username>Ann</Username></settings>");
    // Padding inside a comment brings the file to the size wanted.
    const std::string head = "<settings><Username>Big</Username><!--", tail = "--></settings>";
    // The head has 38 bytes and the tail 14, so 1048576 - 52 = 1048524 bytes of padding fill the
    // file to the limit exactly.
    const std::string exact =
        head + std::string(XMLSettingsBackend::kMaxFileSize - head.size() - tail.size(), 'x') + tail;
    // Pins the limit as a plain number, so a change of kMaxFileSize fails here and not only in the
    // log text below.
    ASSERT_EQ(exact.size(), 1048576u);
    const std::string limit = SettingsFile("limit.xml", exact);
    // One more "x" right after the head makes 1048577 bytes, the smallest size that must be
    // refused.
    const std::string over = SettingsFile("over.xml", head + "x" + exact.substr(head.size()));

    struct Case {
        std::string file;
        bool loads;
        std::string username;  // after the load
        std::string fileName;  // after the load
        std::string logLine;   // expected in the log, when not empty
    } cases[] = {
        {mDir.file("missing.xml"), false, "", "", ""},
        {good, true, "Ann", good, ""},
        {limit, true, "Big", limit, ""},
        {over, false, "Big", limit, "XML File size 1048577 to big"},
        {SettingsFile("broken.xml", "<settings><Username>Eve</settings>"), false, "Big", limit, "not well-formed"},
        {SettingsFile("empty.xml", ""), false, "Big", limit, "not well-formed"},
        // Well-formed, but the parser ends the document at the internal subset.
        {SettingsFile("subset.xml", "<!DOCTYPE settings [<!ELEMENT settings ANY>]><settings><Username>Dan</Username></settings>"),
         false, "Big", limit, "no root element"},
    };
    // The order of the rows is part of the test: "missing.xml" must come first, while the name and
    // the file name are still empty.
    for (const Case& c : cases) {
        EXPECT_EQ(mBackend.Load(c.file), c.loads) << c.file;
        EXPECT_EQ(mSettings.Get<std::string>("Username"), c.username) << c.file;
        EXPECT_EQ(mBackend.GetFileName(), c.fileName) << c.file;
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.WaitFor(c.logLine, 5000)) << c.file;
        } else if (c.loads) {
            // Only the reads of absent keys log; a load itself says nothing.
            EXPECT_EQ(log.Count("settings file"), 0) << c.file;
        }
    }
    // A missing file is silent.
    EXPECT_EQ(log.Count("missing.xml"), 0);
}

// Load asks only for well-formed XML, so a file with the root "config" is accepted. Lookups go by
// the root "settings": reads give the defaults, and Store fails instead of adding a second root or
// writing under the wrong one.
TEST_F(SettingsTest, AnotherRootLoadsButHoldsNoSettings) {
    LogCapture log(hx::LogError);
    ASSERT_TRUE(mBackend.Load(SettingsFile("other.xml", "<config><Username>Ann</Username></config>")));
    EXPECT_EQ(mSettings.Get<std::string>("Username"), "");
    EXPECT_FALSE(mSettings.Get<bool>("AutoShowWindows"));
    EXPECT_TRUE(log.WaitFor("Could not find Username and don't have a default value", 5000));
    EXPECT_FALSE(mBackend.Store("Username", "Bob"));
    EXPECT_FALSE(mBackend.IsSet("Username"));
}

// Get trims white space around the stored text, and a bool is true only when the trimmed text is
// "1". So " 1" is true, while "true", "yes" and "2" are false.
TEST_F(SettingsTest, ValuesReadBackAsTheirTypes) {
    struct Case {
        const char* stored;
        const char* text;  // Get<std::string>
        bool flag;         // Get<bool>
    } cases[] = {
        {"1", "1", true},          {" 1", "1", true},
        {"0", "0", false},         {"yes", "yes", false},
        {"true", "true", false},   {"2", "2", false},
        {"", "", false},           {"my key", "my key", false},
        {" Jane Doe ", "Jane Doe", false},
        {"a & b < c", "a & b < c", false},
        {"\t\n", "", false},
    };
    // Every row stores under the same key, so each pass also replaces the value before it.
    for (const Case& c : cases) {
        ASSERT_TRUE(mBackend.Store("Value", c.stored)) << c.stored;
        EXPECT_EQ(mSettings.Get<std::string>("Value"), c.text) << "[" << c.stored << "]";
        EXPECT_EQ(mSettings.Get<bool>("Value"), c.flag) << "[" << c.stored << "]";
    }
    mSettings.Set("Flag", true);
    mSettings.Set("Number", 42);
    // Set keeps the outer spaces in the document. Fetch below returns them, since the trimming
    // belongs to the typed Get and not to storage.
    mSettings.Set<std::string>("Text", " kept as given ");
    std::string raw;
    ASSERT_TRUE(mBackend.Fetch("Flag", raw));
    EXPECT_EQ(raw, "1");
    EXPECT_EQ(mSettings.Get<int>("Number"), 42);
    ASSERT_TRUE(mBackend.Fetch("Text", raw));
    EXPECT_EQ(raw, " kept as given ");
    mSettings.Set("Flag", false);
    EXPECT_FALSE(mSettings.Get<bool>("Flag"));
}

TEST_F(SettingsTest, MissingKeysFallBackToTheDefaultWithALogLine) {
    LogCapture log(hx::LogError);
    EXPECT_FALSE(mBackend.IsSet("EnableZoom"));
    EXPECT_FALSE(mSettings.Get<bool>("EnableZoom"));
    EXPECT_EQ(mSettings.Get<std::string>("StartupCommand"), "");
    EXPECT_TRUE(log.WaitFor("Could not find EnableZoom and don't have a default value", 5000));
    EXPECT_TRUE(log.WaitFor("Could not find StartupCommand and don't have a default value", 5000));
    // Fetch must not touch its output when it returns false, so a caller can put its own default
    // there beforehand.
    std::string untouched = "kept";
    EXPECT_FALSE(mBackend.Fetch("EnableZoom", untouched));
    EXPECT_EQ(untouched, "kept");
}

// Covers an empty key, path signs, a leading digit, a space and an index. Digits, dots and hyphens
// are accepted after the first character, as "my-key.2" shows.
TEST_F(SettingsTest, KeysThatAreNoPlainElementNamesAreRefused) {
    for (const char* key : {"", "a/b", "@attr", "1st", "a b", "a[1]", "..", "*", "my-key.2", "_x"}) {
        const bool valid = std::string(key) == "my-key.2" || std::string(key) == "_x";
        EXPECT_EQ(XMLSettingsBackend::IsValidKey(key), valid) << key;
        // No file has been loaded here, so this also shows that a new backend starts with a
        // document that can take values.
        EXPECT_EQ(mBackend.Store(key, "v"), valid) << key;
        EXPECT_EQ(mBackend.IsSet(key), valid) << key;
    }
    // Nothing but the two valid keys reached the document.
    const std::string file = mDir.file("keys.xml");
    // The refused keys are checked once more in the written file: of ten keys tried, two elements
    // may appear under the root.
    ASSERT_TRUE(mBackend.SaveAs(file));
    EXPECT_EQ(SettingsXPath(file, "count(/settings/*)"), "2");
}

// Username must stay the first child after its change, and SessionPassword, being new, must come
// third, behind AutoSelfShow. Positions are read from the saved file, so the order in memory and
// the order written are both covered.
TEST_F(SettingsTest, StoringReplacesInPlaceAndAppendsNewKeys) {
    ASSERT_TRUE(mBackend.Load(SettingsFile(
        "order.xml", "<settings><Username>Ann</Username><AutoSelfShow>0</AutoSelfShow></settings>")));
    mSettings.Set<std::string>("Username", "Bob");
    // Holds the two characters that must be escaped in XML text. xmllint undoes the escaping, so
    // the comparison below expects the plain value again.
    mSettings.Set<std::string>("SessionPassword", "a&b<c");
    const std::string file = mDir.file("order-out.xml");
    ASSERT_TRUE(mBackend.SaveAs(file));
    EXPECT_EQ(SettingsXPath(file, "name(/settings/*[1])"), "Username");
    EXPECT_EQ(SettingsXPath(file, "string(/settings/*[1])"), "Bob");
    EXPECT_EQ(SettingsXPath(file, "name(/settings/*[3])"), "SessionPassword");
    EXPECT_EQ(SettingsXPath(file, "string(/settings/SessionPassword)"), "a&b<c");
}

// Files whose names or instructions the parser once misread: each loads with
// its settings found, and what SaveAs writes loads again the same.
TEST_F(SettingsTest, NonAsciiNamesAndInstructionsKeepEverySetting) {
    // The first two rows put multi-byte UTF-8 into element and attribute names. The others put
    // ">", "/" and a lone "?" inside an instruction, which ends only at "?>", and the last also
    // has "?>" inside a comment, where it ends nothing.
    const std::string rows[] = {
        "<settings><\xC3\xA9>v</\xC3\xA9><Username>u</Username></settings>",
        "<settings><\xE6\x97\xA5\xE6\x9C\xAC a\xCC\x81='1'>x</\xE6\x97\xA5\xE6\x9C\xAC><Username>u</Username></settings>",
        "<?r >?><settings><Username>u</Username></settings>",
        "<?r a/b?><settings><Username>u</Username></settings>",
        "<?r x?y?><settings><Username>u</Username><!-- ?> --></settings>",
    };
    int n = 0;
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        // A new backend for each row, so a Username left by the row before cannot make a failed
        // load look right.
        XMLSettingsBackend backend;
        ASSERT_TRUE(backend.Load(SettingsFile("in" + std::to_string(n) + ".xml", text)));
        std::string value;
        EXPECT_TRUE(backend.Fetch("Username", value));
        EXPECT_EQ(value, "u");
        // The counter moves on only here, so the input and output of one row share a number:
        // in0.xml goes with out0.xml.
        const std::string saved = mDir.file("out" + std::to_string(n++) + ".xml");
        ASSERT_TRUE(backend.SaveAs(saved));
        // This check relies on CommandOutput throwing when the command fails; with --noout,
        // xmllint prints no document and only parses it.
        EXPECT_NO_THROW(hx_test::CommandOutput("xmllint --noout " + saved)) << hx_test::ReadFile(saved);
        EXPECT_EQ(SettingsXPath(saved, "string(/settings/Username)"), "u") << hx_test::ReadFile(saved);
        XMLSettingsBackend again;
        ASSERT_TRUE(again.Load(saved)) << hx_test::ReadFile(saved);
        // Emptied first, because the "u" fetched from the first backend would otherwise satisfy
        // the comparison.
        value.clear();
        EXPECT_TRUE(again.Fetch("Username", value));
        EXPECT_EQ(value, "u");
    }
}

// A value the file could not give back is refused at Store, with a line that
// does not show it; every value taken reads back the same after a reload.
TEST_F(SettingsTest, ValuesTheFileCannotKeepAreRefused) {
    // Refused are bytes that are not valid UTF-8, characters XML does not allow, and a value of
    // spaces alone. The row with a zero byte gives its length, as the literal would otherwise end
    // at that byte. Among the values taken, "\r" is a special case: an XML parser turns a bare one
    // into a line feed, so it has to be written as a character reference to come back unchanged.
    const struct {
        std::string value;
        bool taken;
    } rows[] = {
        {"x\x19", false},
        {std::string("x\0y", 3), false},
        {"\x7F\xFF", false},
        {"a\xC3", false},
        {"\xED\xA0\x80", false},
        {"\xEF\xBF\xBE", false},
        {"   ", false},
        {"", true},
        {"tab\tline\nreturn\r", true},
        {"  padded  ", true},
        {"\t", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 &amp; <x>", true},
    };
    const std::string file = mDir.file("values.xml");
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.value));
        // Made anew for each row, so the text searched below belongs to this row only.
        LogCapture log(hx::LogError);
        const std::string key = "k" + std::to_string(n++);
        EXPECT_EQ(mBackend.Store(key, row.value), row.taken);
        EXPECT_EQ(mBackend.IsSet(key), row.taken);
        if (row.taken) continue;
        // A marker logged after the refusal. Once it has arrived, the lines before it are there
        // too, so not finding the value in the text means that it was not logged.
        HX_LOG(hx::LogError) << "end of case" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of case"));
        EXPECT_NE(log.Text().find("refusing to store the setting \"" + key + "\""), std::string::npos);
        // A single byte could turn up in the message by chance, so the search is made only for
        // longer values.
        if (row.value.size() > 1) {
            EXPECT_EQ(log.Text().find(row.value), std::string::npos);
        }
    }
    ASSERT_TRUE(mBackend.SaveAs(file));
    XMLSettingsBackend again;
    ASSERT_TRUE(again.Load(file)) << hx_test::ReadFile(file);
    // Starts again at k0 so keys and rows line up. Refused rows use up a number as well: k0 to k6
    // must be absent, and k7 to k11 must be there.
    n = 0;
    for (const auto& row : rows) {
        // Preset so that k7, stored as an empty string, is told apart from a Fetch that wrote
        // nothing.
        std::string value = "none";
        EXPECT_EQ(again.Fetch("k" + std::to_string(n++), value), row.taken);
        if (row.taken) {
            EXPECT_EQ(value, row.value) << ::testing::PrintToString(row.value);
        }
    }
}

TEST_F(SettingsTest, SavingWritesTheDeclarationAndTabsForItsOwnerOnly) {
    // Save needs a name from an earlier Load or SaveAs; without one it returns false.
    EXPECT_FALSE(mBackend.Save()) << "no file name yet";
    mSettings.Set<std::string>("Username", "LinuxClient");
    mSettings.Set("AutoShowWindows", true);
    const std::string file = mDir.file("saved.xml");
    ASSERT_TRUE(mBackend.SaveAs(file));
    EXPECT_EQ(mBackend.GetFileName(), file);
    EXPECT_EQ(Mode(file), 0600u);
    const std::string written = hx_test::ReadFile(file);
    // sizeof counts the closing zero of the array, so one is taken off to compare just the visible
    // text.
    EXPECT_EQ(written.compare(0, sizeof kSettingsHead - 1, kSettingsHead), 0) << written;
    EXPECT_NE(written.find("\n\t<Username>LinuxClient</Username>"), std::string::npos) << written;
    EXPECT_NO_THROW(hx_test::CommandOutput("xmllint --noout " + file));
    EXPECT_EQ(SettingsXPath(file, "string(/settings/AutoShowWindows)"), "1");
    // Save writes to the same file; a failed SaveAs keeps the name.
    mSettings.Set<std::string>("Username", "Ann");
    ASSERT_TRUE(mBackend.Save());
    EXPECT_EQ(SettingsXPath(file, "string(/settings/Username)"), "Ann");
    // The folder does not exist, so the write fails. The backend must keep the old name, or the
    // next Save would go to a path that cannot be written.
    EXPECT_FALSE(mBackend.SaveAs(mDir.file("no/such/folder.xml")));
    EXPECT_EQ(mBackend.GetFileName(), file);
    // What was written loads again.
    XMLSettingsBackend again;
    ASSERT_TRUE(again.Load(file));
    EXPECT_EQ(Settings(&again).Get<std::string>("Username"), "Ann");
}

// The same text is loaded twice, with mode 0644 and with 0600. In the first case only
// SessionPassword is left out and the other settings still load; in the second it is read
// normally.
TEST_F(SettingsTest, ASecretIsTakenOnlyFromAFileItsOwnerAloneMayRead) {
    const std::string text =
        "<settings><Username>Ann</Username><SessionPassword>s3cr3t-value</SessionPassword><AutoSelfShow>1</AutoSelfShow></settings>";
    {
        LogCapture log(hx::LogError);
        const std::string open = SettingsFile("open.xml", text, 0644);
        ASSERT_TRUE(mBackend.Load(open));
        EXPECT_FALSE(mBackend.IsSet("SessionPassword"));
        EXPECT_EQ(mSettings.Get<std::string>("Username"), "Ann");
        EXPECT_TRUE(mSettings.Get<bool>("AutoSelfShow"));
        ASSERT_TRUE(log.WaitFor("may be read by other users", 5000));
        // One line per load, naming the file and the setting but not the value, as the searches
        // below check.
        EXPECT_EQ(log.Count("may be read by other users"), 1);
        const std::string all = log.Text();
        EXPECT_NE(all.find(open), std::string::npos);
        EXPECT_NE(all.find("SessionPassword"), std::string::npos);
        EXPECT_EQ(all.find("s3cr3t-value"), std::string::npos);
    }
    ASSERT_TRUE(mBackend.Load(SettingsFile("private.xml", text, 0600)));
    EXPECT_EQ(mSettings.Get<std::string>("SessionPassword"), "s3cr3t-value");
}

}  // namespace

namespace {

// What a load could not use is kept in words for the user (the file, the
// reason, the mend), and whether a password the file names was lost; a
// good load clears both.
TEST_F(SettingsTest, ALoadKeepsWhatItCouldNotUseForTheUser) {
    LogCapture log(hx::LogError);
    const struct {
        std::string file;
        std::string problem;  // a part of it; empty: none
        bool lostSecret;
    } cases[] = {
        {SettingsFile("line2.xml", "<settings><Username>Eve</Username>\n<SessionPassword>x</Session>\n</settings>"),
         "is not valid XML", true},
        {SettingsFile("line2.xml", "<settings><Username>Eve</Username>\n<SessionPassword>x</Session>\n</settings>"),
         "Please correct line 2 of the file", true},
        {SettingsFile("nosecret.xml", "<settings><Username>Eve</settings>"), "is not valid XML", false},
        {SettingsFile("open.xml", "<settings><SessionPassword>x</SessionPassword></settings>", 0644),
         "can be read by other users, so its SessionPassword is not used. Please make the file readable by you "
         "alone (chmod 600 " + mDir.file("open.xml") + ")",
         true},
        {SettingsFile("openplain.xml", "<settings><Username>Eve</Username></settings>", 0644), "", false},
        {SettingsFile("good.xml", "<settings><SessionPassword>x</SessionPassword></settings>"), "", false},
        {mDir.file("missing.xml"), "", false},
    };
    for (const auto& c : cases) {
        // The result is not checked, because the rows mix loads that fail with loads that work.
        // The openplain.xml row comes right after open.xml, so a problem or flag kept from the
        // load before would show up there.
        mBackend.Load(c.file);
        const std::string problem = mBackend.GetLoadProblem();
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "") << c.file;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.file << ": " << problem;
            // Position 0 means that the message must open with the file's path, so the user learns
            // first which file to mend.
            EXPECT_EQ(problem.find("The settings file " + c.file), 0u) << problem;
        }
        EXPECT_EQ(mBackend.LostSecret(), c.lostSecret) << c.file;
    }
}

}  // namespace
