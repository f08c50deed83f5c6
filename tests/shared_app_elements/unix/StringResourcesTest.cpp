// The string resources and the error table: every error description against
// a data file written from the error table, the lookups' edge cases, the
// loading rules over tables the test gives, the identifiers of the string
// list, and the instance made once by eight threads.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Threads.h"
#include "unix/StringResources.h"

#ifndef HX_STRING_TABLE_DATA
#error "HX_STRING_TABLE_DATA names the folder of the expected tables"
#endif

namespace {

// One row of the expected table, with members in the order of the columns in the data file.
struct ExpectedErrorText {
    std::int32_t id;
    std::string caption, message, details;
};

// Blank lines and lines starting with "#" are skipped. A file that cannot be opened is reported
// but does not stop the test; the list is then empty, and the callers' checks on the number of
// rows fail.
std::vector<std::string> StringTableLines(const std::string& name) {
    std::ifstream in(std::string(HX_STRING_TABLE_DATA) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// Reads rows of four columns separated by tabs: the id and the three texts. A row with another
// number of columns is reported and left out, so the fields used below are sure to exist.
std::vector<ExpectedErrorText> ExpectedErrorTexts() {
    std::vector<ExpectedErrorText> rows;
    for (const std::string& line : StringTableLines("error_descriptions.txt")) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Each pass takes the text up to the next tab. What follows the last tab is added after
        // the loop even when it is empty, so "7<tab>A<tab>B<tab>" still gives four fields, the
        // last one "".
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        EXPECT_EQ(fields.size(), 4u) << line;
        if (fields.size() != 4) continue;
        // Base 0 lets the file write ids in decimal or with 0x, so "0x20064" and "131172" are the
        // same id. Text that is no number makes stol throw.
        rows.push_back({static_cast<std::int32_t>(std::stol(fields[0], nullptr, 0)), fields[1], fields[2], fields[3]});
    }
    return rows;
}

TEST(StringResourcesTest, EveryErrorOfTheTableGivesItsThreeTexts) {
    // Started before the instance is fetched, so if this call is the one that creates it, lines
    // logged while loading are caught too.
    hx_test::LogCapture log(hx::LogError);
    StringResources* resources = StringResources::GetDynamicSingletonPtr();
    ASSERT_NE(resources, nullptr);
    const std::vector<ExpectedErrorText> expected = ExpectedErrorTexts();
    // Fixes the number of rows, as a shortened data file would otherwise pass with fewer checks.
    ASSERT_EQ(expected.size(), 42u);
    for (const ExpectedErrorText& row : expected) {
        // Preset to "x" so that an output the lookup fails to write shows up, above all where the
        // expected text is empty.
        std::string caption = "x", message = "x", details = "x";
        ASSERT_TRUE(resources->GetErrorMessage(static_cast<hx::ErrorID>(row.id), caption, message, details)) << row.id;
        EXPECT_EQ(caption, row.caption) << row.id;
        EXPECT_EQ(message, row.message) << row.id;
        EXPECT_EQ(details, row.details) << row.id;
    }
    EXPECT_TRUE(log.Pieces().empty()) << "loading or reading the table logged: " << log.Text();
}

const char kWrongKeyDetails[] = "Please enter the password again; the creator of the session can tell you the right one.";

// One lookup and what it must leave in the three outputs; where found is false, these are the
// values the caller had put there.
struct ErrorLookupCase {
    std::int32_t id;
    bool found;
    std::string caption, message, details;
};

TEST(StringResourcesTest, ErrorLookups) {
    const std::string keep = "kept";
    // Several ids may share one set of texts, as 45 and 46 do. Ids 0 and 0x200CA are found but
    // have empty texts, so a true result does not promise something to show. The details of
    // 0x20002 are one space, which must not be trimmed. For ids that are not in the table the
    // outputs keep the caller's text.
    const std::vector<ErrorLookupCase> cases = {
        {45, true, "Wrong session key.", "You entered a wrong session key.", kWrongKeyDetails},
        {46, true, "Wrong session key.", "You entered a wrong session key.", kWrongKeyDetails},
        {1, true, "Internal error", "An invalid Zelto-Handle was provided.", ""},
        {4, true, "Internal error", "An invalid Zelto-Handle was provided.", ""},
        {24, true, "Internal error", "An invalid Zelto-Handle was provided.", ""},
        {0x20064, true, "Version Conflict", "The versions used by host and guest module are not compatible.",
         "Please update the modules used to have the same version."},
        {0x200D4, true, "Version Conflict", "The versions used by host and guest module are not compatible.",
         "Please update the modules used to have the same version."},
        {0x200DB, true, "Overfilled session",
         "You are trying to connect to a session that has reached its highest number of users.", ""},
        {0, true, "", "", ""},
        {0x200CA, true, "", "", ""},
        {0x20002, true, "Transmission Error", "Some data has been transmitted with errors.", " "},
        {0x20003, false, keep, keep, keep},
        {0x20000, false, keep, keep, keep},
    };
    StringResources* resources = StringResources::GetDynamicSingletonPtr();
    for (const ErrorLookupCase& c : cases) {
        std::string caption = keep, message = keep, details = keep;
        EXPECT_EQ(resources->GetErrorMessage(static_cast<hx::ErrorID>(c.id), caption, message, details), c.found)
            << c.id;
        EXPECT_EQ(caption, c.caption) << c.id;
        EXPECT_EQ(message, c.message) << c.id;
        EXPECT_EQ(details, c.details) << c.id;
    }
    // Capturing starts only after the loop, so the line waited for comes from the lookup below,
    // which must log the error's name and not just its number.
    hx_test::LogCapture log(hx::LogError);
    std::string a, b, c;
    EXPECT_FALSE(resources->GetErrorMessage(hx::sl_WrongState, a, b, c));
    EXPECT_TRUE(log.WaitFor("Unknown error id sl_WrongState"));
}

// What the user reads for an error: the errors a user meets, each as a
// sentence; a system error of a connection names the server and the
// system's reason.
TEST(StringResourcesTest, ErrorSentencesSayWhatHappenedAndWhatToDo) {
    // Ids are plain integers so that named errors and system error numbers fit in one column. 111
    // and 110 are Linux's codes for a refused and a timed-out connection. With an empty server the
    // sentence leaves the name out and reads on without a gap. A code without a name is shown in
    // decimal: 0x7654321 becomes 124076833.
    const struct {
        std::int32_t id;
        const char* server;
        const char* sentence;
    } cases[] = {
        {hx::zelto_WrongSessionPassword, "",
         "You entered a wrong session key. Please enter the password again; the creator of the session can tell you "
         "the right one."},
        {hx::zelto_InvalidServerSpecified, "",
         "No session has the id you entered. Please check the session id with the person who created the session."},
        {hx::sl_WrongID, "",
         "No session with this id runs on the session server. Please check the session id with the person who "
         "created the session."},
        {hx::zelto_ConnectionClosed, "", "The connection was unexpectedly interrupted. Please connect to the session again."},
        {hx::sl_TimeOut, "",
         "The session could not be entered in time. Please check that this computer can reach the session server, "
         "then try again."},
        {111, "127.0.0.1:4711",
         "The session server 127.0.0.1:4711 could not be reached: connection refused. Please check that the session "
         "server runs and that this computer can reach it, then try again."},
        {110, "",
         "The session server could not be reached: connection timed out. Please check that the session server runs "
         "and that this computer can reach it, then try again."},
        {hx::sl_WrongNetworkSettings, "velmora.example:443",
         "The session server velmora.example:443 could not be reached: connection refused. Please check that the "
         "session server runs and that this computer can reach it, then try again."},
        {hx::sl_WrongState, "",
         "The last step failed with an unexpected error (sl_WrongState). Please try again; if it fails again, start "
         "velmora with --enableLog to see why."},
        {0x7654321, "",
         "The last step failed with an unexpected error (error 124076833). Please try again; if it fails again, "
         "start velmora with --enableLog to see why."},
        // A cancel of the user's own: nothing to tell.
        {hx::sl_UserCancelsConnection, "", ""},
        {hx::NoError, "", ""},
    };
    StringResources* resources = StringResources::GetDynamicSingletonPtr();
    for (const auto& c : cases)
        EXPECT_EQ(resources->ErrorSentence(static_cast<hx::ErrorID>(c.id), c.server), c.sentence) << c.id;
    // Every code, named or a system's number: a sentence, never a number
    // alone nor the printer's "unknown ErrorID".
    std::vector<std::int32_t> codes;
// HX_ERROR_IDS applies the macro it is given to each of its entries, so this one collects the
// values and ignores the names. A code added to that list is then tested without a change here.
#define HX_TEST_ERROR_CODE(name, value) codes.push_back(value);
    HX_ERROR_IDS(HX_TEST_ERROR_CODE)
#undef HX_TEST_ERROR_CODE
    for (std::int32_t code = 1; code < 140; ++code) codes.push_back(code);
    // Named codes and the numbers 1 to 139 may overlap; checking one twice does no harm.
    for (std::int32_t code : codes) {
        const std::string sentence = resources->ErrorSentence(static_cast<hx::ErrorID>(code), "");
        // An empty sentence means that there is nothing to tell the user, as after a cancel, so
        // the rules for sentences do not apply.
        if (sentence.empty()) continue;
        EXPECT_EQ(sentence.find("unknown ErrorID"), std::string::npos) << code;
        // A lower-case letter is the sign that the result holds words and not only a number.
        EXPECT_NE(sentence.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << code << ": " << sentence;
        EXPECT_EQ(sentence.back(), '.') << code << ": " << sentence;
    }
}

// A miss is not remembered: asking twice for IDS_NOT_THERE logs twice, and with the empty id that
// makes three lines. The caller gets the text "Unknown resource" each time, not an empty string.
TEST(StringResourcesTest, UnknownTextsLogOncePerCall) {
    StringResources* resources = StringResources::GetDynamicSingletonPtr();
    hx_test::LogCapture log(hx::LogError);
    EXPECT_EQ(resources->GetString(""), "Unknown resource");
    EXPECT_EQ(resources->GetString("IDS_NOT_THERE"), "Unknown resource");
    EXPECT_EQ(resources->GetString("IDS_NOT_THERE"), "Unknown resource");
    // Waits for all three lines first, so the exact count that follows is not taken too early.
    ASSERT_TRUE(log.WaitForCount("Did not found resource ", 3));
    EXPECT_EQ(log.Count("Did not found resource IDS_NOT_THERE"), 2);
    EXPECT_EQ(resources->GetString("IDS_ERROR_DATACONTENT_MESSAGE"), "Some data has been transmitted with errors.");
}

TEST(StringResourcesTest, LoadingRulesOverGivenTables) {
    // IDS_A has two English rows and the later one wins, giving "second". IDS_NEW exists only in
    // German and so stays unknown. The row of null pointers ends the table.
    const StringResources::TranslatedStringEntry strings[] = {
        {"en-GB", "IDS_A", "first"},
        {"de-DE", "IDS_A", "erste"},
        {"de-DE", "IDS_NEW", "neu"},
        {"en-GB", "IDS_A", "second"},
        {"en-GB", "IDS_LINES", "one\ntwo\n"},
        {"en-GB", "IDS_BLANK", " "},
        {nullptr, nullptr, nullptr}};
    // Error 7 mixes the cases: a known id gives its text, an unknown id gives the placeholder, and
    // a null id gives an empty text without a log line. The id -1 ends the table.
    const StringResources::ErrorDescEntry errors[] = {
        {7, "IDS_A", "IDS_MISSING", nullptr, 0}, {8, "IDS_LINES", "IDS_BLANK", "IDS_BLANK", 0x3}, {-1, nullptr, nullptr, nullptr, 0}};
    hx_test::LogCapture log(hx::LogError);
    StringResources resources(strings, errors);
    // One line for the missing text, while loading.
    ASSERT_TRUE(log.WaitFor("Did not found resource IDS_MISSING"));
    // Counted before IDS_NEW is asked for, because that lookup logs a line of its own.
    EXPECT_EQ(log.Count("Did not found resource"), 1);
    EXPECT_EQ(resources.GetString("IDS_A"), "second");
    EXPECT_EQ(resources.GetString("IDS_NEW"), "Unknown resource");
    EXPECT_EQ(resources.GetString("IDS_LINES"), "one\ntwo\n");
    std::string caption, message, details;
    ASSERT_TRUE(resources.GetErrorMessage(static_cast<hx::ErrorID>(7), caption, message, details));
    EXPECT_EQ(caption, "second");
    EXPECT_EQ(message, "Unknown resource");
    EXPECT_EQ(details, "");
    ASSERT_TRUE(resources.GetErrorMessage(static_cast<hx::ErrorID>(8), caption, message, details));
    EXPECT_EQ(caption, "one\ntwo\n");
    EXPECT_EQ(details, " ");

    // An error table that starts with its end loads nothing.
    const StringResources::ErrorDescEntry none[] = {{-1, nullptr, nullptr, nullptr, 0}, {7, "IDS_A", "IDS_A", "IDS_A", 0}};
    StringResources empty(strings, none);
    EXPECT_FALSE(empty.GetErrorMessage(static_cast<hx::ErrorID>(7), caption, message, details));
}

// Walks the built-in list up to the row without a language and compares its ids with the data
// file. The vectors are compared whole, so a missing, repeated or moved id fails as well.
TEST(StringResourcesTest, TheStringListHoldsEveryIdentifierOnceInEnglish) {
    const std::vector<std::string> expected = StringTableLines("string_ids.txt");
    // Checked first, so that a data file that is cut short is reported as such and not as a
    // difference in the list.
    ASSERT_EQ(expected.size(), 531u);
    std::vector<std::string> ids;
    for (const StringResources::TranslatedStringEntry* row = g_TranslatedStringList; row->mLanguage; ++row) {
        EXPECT_STREQ(row->mLanguage, "en-GB") << row->mId;
        ids.push_back(row->mId);
        const std::string text = row->mText;
        // The last entry lacks its first letter so that it matches with a capital or a small one.
        for (const char* banned : {"http", "www.", "@", "\xC2\xA9", "opyright"})
            EXPECT_EQ(text.find(banned), std::string::npos) << row->mId << ": " << text;
    }
    EXPECT_EQ(ids, expected);
}

TEST(StringResourcesTest, EightThreadsGetOneInstance) {
    // Sized before the threads start: each writes only its own element and the vector never grows,
    // so no lock is needed.
    std::vector<StringResources*> got(8, nullptr);
    hx_test::RunConcurrently(8, [&](int i) { got[static_cast<std::size_t>(i)] = StringResources::GetDynamicSingletonPtr(); });
    for (StringResources* p : got) EXPECT_EQ(p, got[0]);
    // Eight null pointers would also be equal to one another, so the comparison above needs this
    // check beside it.
    ASSERT_NE(got[0], nullptr);
    EXPECT_TRUE(StringResources::isDynamic.load());
    EXPECT_EQ(got[0]->GetString("IDS_ERROR_SESSION_TIMEOUT_CAPTION"), "Session timeout");
}

}  // namespace
