// The connect-string converter: its defaults, each option's keys, repeated
// and unknown options, and connect strings that try to make the parser
// open files or run its built-in options.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "GlobalProperties.h"
#include "TempDir.h"
#include "configuration/PropertyStore.h"
#include "zelto/ConnectStringConverter.h"

namespace {

namespace GP = al::GlobalProperties;

std::string ConverterText(const hx::configuration::MapPropertyStore& store, const std::string& key) {
    // No test expects this text, so a key that the store leaves unanswered shows up as a mismatch
    // instead of passing for an empty value.
    std::string value = "<none>";
    store.GetPropertyAsString(key, value, true);
    return value;
}

std::int32_t ConverterInt(const hx::configuration::MapPropertyStore& store, const std::string& key) {
    // Same idea for numbers: the tests expect -1, -2, 0 and 1 among others, but never -99.
    std::int32_t value = -99;
    store.GetPropertyAsInt(key, value, true);
    return value;
}

}  // namespace

TEST(ConnectStringConverterTest, DefaultsAndASessionIdAlone) {
    hx::configuration::MapPropertyStore store;
    zelto::ConnectStringConverter converter;
    EXPECT_EQ(converter.GetSessionId(), "");
    EXPECT_EQ(converter.GetConnectString(), "");
    converter.InitToDefaults(store);
    // The four version parts and five date parts start at -1, which stays distinct from a real 0
    // such as midnight's hour. Streaming the key names the one that failed.
    for (const std::string* key :
         {&GP::version_data::NewestApplicationVersionOnServerAaPn,
          &GP::version_data::NewestApplicationVersionOnServerBbPn,
          &GP::version_data::NewestApplicationVersionOnServerCcPn,
          &GP::version_data::NewestApplicationVersionOnServerDdddPn, &GP::server_data::ServerDateDayPn,
          &GP::server_data::ServerDateMonthPn, &GP::server_data::ServerDateYearPn, &GP::server_data::ServerDateHourPn,
          &GP::server_data::ServerDateMinutePn})
        EXPECT_EQ(ConverterInt(store, *key), -1) << *key;
    for (const std::string* key :
         {&GP::server_data::SessionIdPn, &GP::server_data::ServerNamePn, &GP::server_data::UpdateUrlPn,
          &GP::marketing_settings::AdvisorEndSplashUrlPn, &GP::marketing_settings::ClientEndSplashUrlPn})
        EXPECT_EQ(ConverterText(store, *key), "") << *key;
    for (const std::string* key :
         {&GP::marketing_settings::AdvisorEndSplashTimePn, &GP::marketing_settings::AdvisorEndSplashPositionPn,
          &GP::marketing_settings::ClientEndSplashTimePn, &GP::marketing_settings::ClientEndSplashPositionPn})
        EXPECT_EQ(ConverterInt(store, *key), 0) << *key;
    // Width and height default to 1, unlike time and position, which default to 0.
    for (const std::string* key :
         {&GP::marketing_settings::AdvisorEndSplashWidthPn, &GP::marketing_settings::AdvisorEndSplashHeightPn,
          &GP::marketing_settings::ClientEndSplashWidthPn, &GP::marketing_settings::ClientEndSplashHeightPn})
        EXPECT_EQ(ConverterInt(store, *key), 1) << *key;

    // One option has to show in three places: the converter's own session id, the store's key and
    // the connect string, which is kept as it was given.
    EXPECT_TRUE(converter.Converse("--SessionId \"12345678\"", store));
    EXPECT_EQ(converter.GetSessionId(), "12345678");
    EXPECT_EQ(ConverterText(store, GP::server_data::SessionIdPn), "12345678");
    // Options that the string does not name leave their defaults in the store.
    EXPECT_EQ(ConverterText(store, GP::server_data::ServerNamePn), "");
    EXPECT_EQ(ConverterInt(store, GP::server_data::ServerDateDayPn), -1);
    EXPECT_EQ(converter.GetConnectString(), "--SessionId \"12345678\"");

    // Without a session id the converter takes the store's, after the
    // defaults the empty one.
    converter.InitToDefaults(store);
    // The reset has emptied the store's session id, so the 12345678 from the call before must not
    // survive in the converter either.
    EXPECT_TRUE(converter.Converse("--serverName \"s1\"", store));
    EXPECT_EQ(converter.GetSessionId(), "");
    EXPECT_EQ(ConverterText(store, GP::server_data::ServerNamePn), "s1");
    // Only the latest string is kept; the earlier one is replaced, not extended.
    EXPECT_EQ(converter.GetConnectString(), "--serverName \"s1\"");
}

TEST(ConnectStringConverterTest, EachOptionWritesItsKeysInParameterOrder) {
    hx::configuration::MapPropertyStore store;
    zelto::ConnectStringConverter converter;
    converter.InitToDefaults(store);
    // One string carries every option, with SessionId given twice, a splash for side 3 and an
    // option the converter does not know. None of these makes the call fail.
    EXPECT_TRUE(converter.Converse(
        "--SessionId \"111\" --currentVersion 3 14 15 9265 --serverDate 24 12 2026 18 30 "
        "--serverName \"server one\" --updateUrl \"https://update.invalid/x?a=1\" --SessionId \"222\" "
        "--endSplashScreen 1 \"http://a.invalid/end\" 5000 2 640 480 "
        "--endSplashScreen 2 \"http://c.invalid/end\" \"-1\" 3 320 200 "
        "--endSplashScreen 3 \"http://nobody.invalid\" 7 7 7 7 --unknownOption 5",
        store));
    EXPECT_EQ(converter.GetSessionId(), "222") << "the later SessionId wins";
    EXPECT_EQ(ConverterText(store, GP::server_data::SessionIdPn), "222");
    // The values are positional: 3 14 15 9265 fill Aa, Bb, Cc and Dddd in that order.
    EXPECT_EQ(ConverterInt(store, GP::version_data::NewestApplicationVersionOnServerAaPn), 3);
    EXPECT_EQ(ConverterInt(store, GP::version_data::NewestApplicationVersionOnServerBbPn), 14);
    EXPECT_EQ(ConverterInt(store, GP::version_data::NewestApplicationVersionOnServerCcPn), 15);
    EXPECT_EQ(ConverterInt(store, GP::version_data::NewestApplicationVersionOnServerDdddPn), 9265);
    // The date runs day, month, year, hour, minute, so 24 12 2026 18 30 puts 24 in the day and 30
    // in the minute.
    EXPECT_EQ(ConverterInt(store, GP::server_data::ServerDateDayPn), 24);
    EXPECT_EQ(ConverterInt(store, GP::server_data::ServerDateMonthPn), 12);
    EXPECT_EQ(ConverterInt(store, GP::server_data::ServerDateYearPn), 2026);
    EXPECT_EQ(ConverterInt(store, GP::server_data::ServerDateHourPn), 18);
    EXPECT_EQ(ConverterInt(store, GP::server_data::ServerDateMinutePn), 30);
    // The quotes hold the two words together as one value and are not part of it.
    EXPECT_EQ(ConverterText(store, GP::server_data::ServerNamePn), "server one");
    EXPECT_EQ(ConverterText(store, GP::server_data::UpdateUrlPn), "https://update.invalid/x?a=1");
    // The first value of a splash picks the side, 1 for the advisor keys and 2 for the client
    // keys. After it come the URL, time, position, width and height, here 5000, 2, 640 and 480.
    EXPECT_EQ(ConverterText(store, GP::marketing_settings::AdvisorEndSplashUrlPn), "http://a.invalid/end");
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::AdvisorEndSplashTimePn), 5000);
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::AdvisorEndSplashPositionPn), 2);
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::AdvisorEndSplashWidthPn), 640);
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::AdvisorEndSplashHeightPn), 480);
    EXPECT_EQ(ConverterText(store, GP::marketing_settings::ClientEndSplashUrlPn), "http://c.invalid/end");
    // A quoted "-1" is still converted to a number. The bare form has a test of its own below.
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::ClientEndSplashTimePn), -1);
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::ClientEndSplashPositionPn), 3);
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::ClientEndSplashWidthPn), 320);
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::ClientEndSplashHeightPn), 200);

    // A later splash of one side overwrites the earlier; side 3 writes nothing.
    EXPECT_TRUE(converter.Converse("--endSplashScreen 3 \"http://x.invalid\" 1 1 1 1", store));
    // The store was not reset before this call, so both sides must still hold the URLs of the long
    // string. Treating side 3 as either of them would put x.invalid here.
    EXPECT_EQ(ConverterText(store, GP::marketing_settings::AdvisorEndSplashUrlPn), "http://a.invalid/end");
    EXPECT_EQ(ConverterText(store, GP::marketing_settings::ClientEndSplashUrlPn), "http://c.invalid/end");
    EXPECT_EQ(converter.GetSessionId(), "222") << "taken back from the store";
}

TEST(ConnectStringConverterTest, PeerTextOpensNoFileAndRunsNoBuiltInOption) {
    hx_test::TempDir dir;
    const std::string include = dir.file("options.txt");
    {
        // The file has to exist and hold a well-formed option, or the test would pass merely
        // because there was nothing to read.
        FILE* out = std::fopen(include.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("--SessionId \"fromfile\"\n", out);
        // Closing flushes the text to disk before the converter gets the path.
        std::fclose(out);
    }
    hx::configuration::MapPropertyStore store;
    zelto::ConnectStringConverter converter;
    converter.InitToDefaults(store);
    // The call succeeds, and the server name at the end still arrives, so the options before it
    // neither stop the parse nor swallow what follows.
    EXPECT_TRUE(converter.Converse("-I \"" + include + "\" --echo \"hi\" -H --serverName \"a  \\\"b\\\" c\"", store));
    // The defaults left the id empty and the string names none, so "fromfile" could come only from
    // the file.
    EXPECT_EQ(converter.GetSessionId(), "") << "the include file was not read";
    EXPECT_EQ(ConverterText(store, GP::server_data::SessionIdPn), "");
    // Only the letter and its two blanks are compared. How the escaped quotes come out is left
    // open here.
    EXPECT_EQ(ConverterText(store, GP::server_data::ServerNamePn).substr(0, 3), "a  ") << "blanks kept";
}

// The server may write negative values bare: "-1" is a value, not an option.
TEST(ConnectStringConverterTest, BareNegativeNumbersAreValues) {
    hx::configuration::MapPropertyStore store;
    zelto::ConnectStringConverter converter;
    converter.InitToDefaults(store);
    // Two negatives stand in a row, followed by positive values and another option, so the test
    // also shows that parsing goes on correctly after them.
    EXPECT_TRUE(converter.Converse("--endSplashScreen 2 \"http://c.invalid/end\" -1 -2 320 200 --serverName \"s\"", store));
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::ClientEndSplashTimePn), -1);
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::ClientEndSplashPositionPn), -2);
    // Still 320 and not shifted by a place: both negatives were counted as values of the splash.
    EXPECT_EQ(ConverterInt(store, GP::marketing_settings::ClientEndSplashWidthPn), 320);
    EXPECT_EQ(ConverterText(store, GP::server_data::ServerNamePn), "s");
}
