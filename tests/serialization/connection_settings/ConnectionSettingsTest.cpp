// The route and connection records: their log lines, their XML form (checked
// by xmllint and read back), their comparison and their copies. No password
// ever shows in a printed, logged or written record.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ByteLists.h"
#include "Command.h"
#include "connection_settings/ConnectionSettings.h"
#include "FullLog.h"
#include "LogCapture.h"
#include "reflection/XmlMessage.h"

namespace {

using sl::CONNECTION_SETTINGS;
using sl::NETWORK_SETTINGS;

// The two passwords share no word, so a failed search for Zebra or Quokka tells which of the two
// fields leaked.
const char kPassword[] = "Zebra#Secret-17";
const char kProxyPassword[] = "Quokka#Secret-42";

template <class T>
std::string Printed(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// Takes the interface, so the whole record and the route alone go through the same path. The
// result is the XML text as it would be stored.
std::string Written(const sl::ISerializable& record) {
    sl::XmlMessage message;
    record.Serialize(message);
    return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart);
}

// The target is passed by value: the caller's record stays as it is, and the returned copy has the
// text's values laid over what it held before. That shows which fields reading leaves alone.
template <class T>
T ReadBack(const std::string& text, T target) {
    sl::SerialScatterGather packet;
    packet.mMessagePart.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    sl::XmlMessage message(packet);
    target.Deserialize(message);
    return target;
}

// What xmllint makes of expression over text.
std::string XPath(const std::string& text, const std::string& expression) {
    // The trailing newline of xmllint is kept here, so the expected strings in this file end in
    // one.
    return hx_test::CommandOutput("printf %s " + hx_test::ShellQuote(text) + " | xmllint --xpath " +
                                  hx_test::ShellQuote(expression) + " -");
}

// The type attributes of the values below parent, in order, joined by "|".
std::string TypesBelow(const std::string& text, const std::string& parent, int count) {
    // For parent /Msg and a count of 2 this builds concat(/Msg/Val[1]/@type, '|',
    // /Msg/Val[2]/@type). A value without a type attribute adds an empty string, which shows as
    // two bars in a row. XPath's concat needs at least two arguments, so count must be 2 or more.
    std::string expression = "concat(";
    for (int i = 1; i <= count; ++i)
        expression += (i > 1 ? ", '|', " : "") + parent + "/Val[" + std::to_string(i) + "]/@type";
    return XPath(text, expression + ")");
}

// The tests here only store this function and compare what was stored with it. None of them calls
// it through a record.
bool KeyCallback(const std::string&, std::string& result, void*) {
    result = "key";
    return true;
}

TEST(ConnectionSettingsTest, PrintsEveryFieldButThePasswords) {
    // The text is compared to the letter, so labels, padding and order are all part of the check.
    // "(removed)" stands there even when no password was set, so a printed record does not tell
    // whether it has one.
    const std::string defaultRoute =
        "  target_address     : \n"
        "  target_port        : 0\n"
        "  tunnel_gw_address  : \n"
        "  access             : NETWORK_SETTINGS::ACCESS_UNKNOWN\n"
        "  proxy_login        : \n"
        "  proxy_passwd       : (removed)\n"
        "  proxy_domain       : \n"
        "  proxy_addr         : \n"
        "  proxy_port         : 0\n"
        "  verified           : 0\n"
        "  auth_type          : 0\n"
        "  auth shemes : \n"
        "  userSays         : 0\n";
    // The record's text ends with the route's text, so a change to the route's printing has to be
    // made once, in defaultRoute, for both expectations.
    const std::string defaultRecord =
        "  channel access type : CONNECTION_SETTINGS::INTERNET_CONNECTION\n"
        "  session id type     : 0\n"
        "  predef session id   : \n"
        "  local version       : \n"
        "  system info         : \n"
        "  role                : 0\n"
        "  application id      : 1\n"
        "  session id          : \n"
        "  server id           : 0\n"
        "  login               : \n"
        "  passwd              : (removed)\n"
        " " + std::string(50, '_') + "\n"
        "  network settings    : \n" + defaultRoute + "\n";

    // print is a function and not a finished string, so each record is built only when its case
    // runs. name is there for the failure message.
    struct Case {
        const char* name;
        std::function<std::string()> print;
        std::string expected;  // whole text, or a run of lines within it
    };
    const std::vector<Case> cases = {
        {"default route", [] { return Printed(NETWORK_SETTINGS()); }, defaultRoute},
        {"default record", [] { return Printed(CONNECTION_SETTINGS()); }, defaultRecord},
        {"access out of range",
         [] {
             NETWORK_SETTINGS s;
             // 9 lies outside the enumeration. The printer has to name the number instead of
             // failing or using it as an index.
             s.access = 9;
             return Printed(s);
         },
         "  access             : unknown NETWORK_SETTINGS::NETWORK_ACCESS_TYPE id (9)\n"},
        {"port of 2^31 as signed",
         [] {
             NETWORK_SETTINGS s;
             // Ports are unsigned in the record but printed as signed: 0x80000000 is 2147483648,
             // which as a signed 32-bit number is -2147483648.
             s.target_port = 0x80000000u;
             s.proxy_port = 0xFFFFFFFFu;
             return Printed(s);
         },
         "  target_port        : -2147483648\n"},
        {"schemes in order, then userSays",
         [] {
             NETWORK_SETTINGS s;
             // Each scheme gets a line of its own, indented below the label, in the order of the
             // vector. userSays follows after the last one.
             s.auth_schemes = {"basic", "ntlm"};
             s.verified = true;
             return Printed(s);
         },
         "  verified           : 1\n  auth_type          : 0\n  auth shemes : \n    basic\n    ntlm\n"
         "  userSays         : 0\n"},
        {"player channel",
         [] {
             CONNECTION_SETTINGS s;
             s.channel_access_type = CONNECTION_SETTINGS::LOCAL_PLAYER_CONNECTION;
             return Printed(s);
         },
         "  channel access type : CONNECTION_SETTINGS::LOCAL_PLAYER_CONNECTION\n"},
        {"channel out of range",
         [] {
             CONNECTION_SETTINGS s;
             s.channel_access_type = 9;
             s.server_id = -1;
             return Printed(s);
         },
         "  channel access type : unknown CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE id (9)\n"},
        {"every access name",
         [] {
             std::string all;
             // Walking the plain numbers 0 to 7 ties each value to its name: 0 is
             // DIRECT_CONNECTION, 6 is ACCESS_UNKNOWN, and 7 is the end mark
             // NUMBER_NETWORK_ACCESS_TYPES. A reordered enumeration would show here.
             for (std::uint32_t a = 0; a <= 7; ++a)
                 all += Printed(static_cast<NETWORK_SETTINGS::NETWORK_ACCESS_TYPE>(a)) + ",";
             return all;
         },
         "NETWORK_SETTINGS::DIRECT_CONNECTION,NETWORK_SETTINGS::DIRECT_PORT_443,NETWORK_SETTINGS::DIRECT_PORT_80,"
         "NETWORK_SETTINGS::PROXY_HTTP_GET,NETWORK_SETTINGS::PROXY_HTTP_POST,NETWORK_SETTINGS::PROXY_SSL,"
         "NETWORK_SETTINGS::ACCESS_UNKNOWN,NETWORK_SETTINGS::NUMBER_NETWORK_ACCESS_TYPES,"},
    };
    for (const Case& c : cases) {
        const std::string text = c.print();
        // Searching for a part lets a case state only the lines it is about.
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ":\n" << text;
    }
    // The defaults are compared once more as whole texts, since the search above would not notice
    // extra lines before or after them.
    EXPECT_EQ(Printed(CONNECTION_SETTINGS()), defaultRecord);
    EXPECT_EQ(Printed(NETWORK_SETTINGS()), defaultRoute);
}

TEST(ConnectionSettingsTest, NoPasswordIsPrintedLoggedOrWritten) {
    CONNECTION_SETTINGS s;
    s.login = "alice";
    s.passwd = kPassword;
    s.network_settings.proxy_login = "proxyuser";
    s.network_settings.proxy_passwd = kProxyPassword;

    hx_test::LogCapture log(hx::LogVerbose);
    // The closing words mark the end of the entry. Once the capture has them, the text of both
    // records before them is there too and can be searched.
    HX_LOG(hx::LogError) << "settings:\n" << s << "route:\n" << s.network_settings << "end of settings" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of settings"));

    // Covers every way out that this file knows: printing, logging and writing, for the record and
    // for the route alone, as the two have separate passwords.
    const std::vector<std::string> texts = {Printed(s), Printed(s.network_settings), log.Text(), Written(s),
                                            Written(s.network_settings)};
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find("Zebra"), std::string::npos) << text;
        EXPECT_EQ(text.find("Quokka"), std::string::npos) << text;
    }
    // The logins have to show. This proves that the searched texts really hold the records and are
    // not free of passwords just because they are empty.
    EXPECT_NE(texts[0].find("  login               : alice"), std::string::npos);
    EXPECT_NE(texts[0].find("  proxy_login        : proxyuser"), std::string::npos);
}

TEST(ConnectionSettingsTest, XmlFormHoldsTheValuesInOrderWithoutPasswords) {
    CONNECTION_SETTINGS s;
    s.channel_access_type = 3;
    s.target_kind = CONNECTION_SETTINGS::TARGET_NATIVE_SERVER;
    // The ampersand, the angle brackets and the quotes in system_info have to be escaped in the
    // XML and come back unchanged.
    s.login = "alice & <bob>";
    s.passwd = kPassword;
    s.session_id_type = 7;
    s.predef_session_id = "12345678";
    s.local_version = "5.0.1";
    s.system_info = "Linux \"x\"";
    s.role = 2;
    s.application_id = 4;
    s.session_id = "87654321";
    s.server_id = -1;
    // n refers to the route inside s, so these values become part of the record written below.
    NETWORK_SETTINGS& n = s.network_settings;
    n.target_address = "s1.servers.invalid";
    n.target_port = 0x80000000u;
    n.tunnel_gw_address = "gw.servers.invalid";
    n.proxy_login = "proxyuser";
    n.proxy_passwd = kProxyPassword;
    n.proxy_domain = "DOM";
    n.proxy_addr = "proxy.invalid";
    n.proxy_port = 3128;
    n.proxy_info = "ProxyInfo: Via 1.1 x , ";
    n.access = NETWORK_SETTINGS::PROXY_SSL;
    n.auth_type = NETWORK_SETTINGS::AUTH_DIGEST;
    n.verified = true;

    const std::string text = Written(s);
    // Twelve values of the record itself and, as the thirteenth, the nested route. Reading goes by
    // position, so a field added in the middle shifts all those after it.
    EXPECT_EQ(XPath(text, "count(/Msg/Val)"), "13\n") << text;
    // The empty places, 1, 2, 5, 9 and 10, are the unsigned numbers: channel, target kind, session
    // id type, role and application id. They are written without a type attribute, while the
    // signed server id has xs:long.
    EXPECT_EQ(TypesBelow(text, "/Msg", 13),
              "||xs:string|xs:string||xs:string|xs:string|xs:string|||xs:string|xs:long|NETWORK_SETTINGS\n");
    EXPECT_EQ(XPath(text, "string(/Msg/Val[13]/@isComplex)"), "true\n");
    EXPECT_EQ(XPath(text, "count(/Msg/Val[13]/Val)"), "12\n");
    // Again the unsigned numbers have no type: the two ports at 2 and 8, the access at 10 and the
    // auth type at 11. verified comes last, as a boolean.
    EXPECT_EQ(TypesBelow(text, "/Msg/Val[13]", 12),
              "xs:string||xs:string|xs:string|xs:string|xs:string|xs:string||xs:string|||xs:boolean\n");
    EXPECT_EQ(XPath(text, "string(/Msg/Val[12]/@val)"), "-1\n");
    // 0x80000000 is written as a signed number. Reading has to turn it back into the same 32 bits,
    // which the check of r.target_port below confirms.
    EXPECT_EQ(XPath(text, "string(/Msg/Val[13]/Val[2]/@val)"), "-2147483648\n");
    EXPECT_EQ(XPath(text, "string(/Msg/Val[13]/Val[12]/@val)"), "true\n");
    EXPECT_EQ(XPath(text, "string(/Msg/Val[3]/@val)"), "alice & <bob>\n");
    // Both passwords are present as empty strings, so the count and order stay.
    EXPECT_EQ(XPath(text, "concat('[', /Msg/Val[4]/@val, '][', /Msg/Val[13]/Val[5]/@val, ']')"), "[][]\n");

    // The target keeps what is not written.
    CONNECTION_SETTINGS target;
    // Each field set from here on is one the XML does not hold. The values differ from the
    // defaults, so a read that reset them would be noticed.
    auto servers = std::make_shared<sl::ServerMap>();
    target.server_map = servers;
    target.aux_flag = true;
    target.passwordRequired = true;
    target.aux_bytes_1 = {1};
    target.aux_bytes_2 = {2};
    target.aux_bytes_3 = {3};
    target.pwdDevKey = {4, 4};
    target.pwdSalt = {5, 5};
    target.session_key_callback = {&KeyCallback, &target};
    target.encryption_key_callback = {&KeyCallback, servers.get()};
    target.network_settings.auth_schemes = {"ntlm", "basic"};
    target.network_settings.userSays = 1;
    const CONNECTION_SETTINGS read = ReadBack(text, target);

    EXPECT_EQ(read.channel_access_type, 3u);
    EXPECT_EQ(read.target_kind, 3u);
    EXPECT_EQ(read.login, "alice & <bob>");
    // The element was written empty, so the password set in s is not restored. Whoever loads a
    // record has to supply it anew.
    EXPECT_EQ(read.passwd, "");
    EXPECT_EQ(read.session_id_type, 7u);
    EXPECT_EQ(read.predef_session_id, "12345678");
    EXPECT_EQ(read.local_version, "5.0.1");
    EXPECT_EQ(read.system_info, "Linux \"x\"");
    EXPECT_EQ(read.role, 2u);
    EXPECT_EQ(read.application_id, 4u);
    EXPECT_EQ(read.session_id, "87654321");
    EXPECT_EQ(read.server_id, -1);
    const NETWORK_SETTINGS& r = read.network_settings;
    EXPECT_EQ(r.target_address, "s1.servers.invalid");
    EXPECT_EQ(r.target_port, 0x80000000u);
    EXPECT_EQ(r.tunnel_gw_address, "gw.servers.invalid");
    EXPECT_EQ(r.proxy_login, "proxyuser");
    EXPECT_EQ(r.proxy_passwd, "");
    EXPECT_EQ(r.proxy_domain, "DOM");
    EXPECT_EQ(r.proxy_addr, "proxy.invalid");
    EXPECT_EQ(r.proxy_port, 3128u);
    EXPECT_EQ(r.proxy_info, "ProxyInfo: Via 1.1 x , ");
    EXPECT_EQ(r.access, NETWORK_SETTINGS::PROXY_SSL);
    EXPECT_EQ(r.auth_type, NETWORK_SETTINGS::AUTH_DIGEST);
    EXPECT_TRUE(r.verified);

    // From here on the expected values are those of target, not of s. They were not in the text,
    // and Deserialize must neither clear nor replace them.
    EXPECT_EQ(read.server_map, target.server_map);
    EXPECT_TRUE(read.aux_flag);
    EXPECT_TRUE(read.passwordRequired);
    EXPECT_EQ(read.aux_bytes_1, std::vector<std::uint8_t>{1});
    EXPECT_EQ(read.aux_bytes_2, std::vector<std::uint8_t>{2});
    EXPECT_EQ(read.aux_bytes_3, std::vector<std::uint8_t>{3});
    EXPECT_EQ(read.pwdDevKey, (std::vector<std::uint8_t>{4, 4}));
    EXPECT_EQ(read.pwdSalt, (std::vector<std::uint8_t>{5, 5}));
    EXPECT_EQ(read.session_key_callback.mContext, &target);
    EXPECT_EQ(read.encryption_key_callback.mContext, servers.get());
    EXPECT_EQ(r.auth_schemes, (std::vector<std::string>{"ntlm", "basic"}));
    EXPECT_EQ(r.userSays, 1);

    // The route alone writes the same twelve values.
    const std::string route = Written(n);
    // Written alone, the route's values stand directly below Msg and not inside a thirteenth Val,
    // in the same order, so verified is again the twelfth.
    EXPECT_EQ(XPath(route, "count(/Msg/Val)"), "12\n");
    EXPECT_EQ(XPath(route, "string(/Msg/Val[12]/@val)"), "true\n");
    EXPECT_EQ(ReadBack(route, NETWORK_SETTINGS()).target_port, 0x80000000u);
    n.verified = false;
    EXPECT_EQ(XPath(Written(n), "string(/Msg/Val[12]/@val)"), "false\n");
}

TEST(ConnectionSettingsTest, EqualityIgnoresWhatTheRecordOnlyCarries) {
    struct RouteCase {
        const char* name;
        std::function<void(NETWORK_SETTINGS&)> change;
        bool equal;
    };
    // equal says whether the two routes still compare equal after change was applied to one of
    // them. Only proxy_info and verified are ignored here. The order of the schemes counts, so the
    // same two names reversed make a different route.
    const std::vector<RouteCase> routes = {
        {"proxy_info", [](NETWORK_SETTINGS& s) { s.proxy_info = "ProxyInfo: x , "; }, true},
        {"verified", [](NETWORK_SETTINGS& s) { s.verified = true; }, true},
        {"schemes reordered", [](NETWORK_SETTINGS& s) { s.auth_schemes = {"digest", "basic"}; }, false},
        {"one more scheme", [](NETWORK_SETTINGS& s) { s.auth_schemes.push_back("ntlm"); }, false},
        {"userSays", [](NETWORK_SETTINGS& s) { s.userSays = 1; }, false},
        {"proxy password", [](NETWORK_SETTINGS& s) { s.proxy_passwd = "x"; }, false},
        {"access", [](NETWORK_SETTINGS& s) { s.access = 0; }, false},
        {"target port", [](NETWORK_SETTINGS& s) { s.target_port = 1; }, false},
    };
    for (const RouteCase& c : routes) {
        NETWORK_SETTINGS a;
        // Two schemes to begin with, so that swapping them is a real change and a third one only
        // makes the list longer.
        a.auth_schemes = {"basic", "digest"};
        NETWORK_SETTINGS b = a;
        c.change(b);
        EXPECT_EQ(a == b, c.equal) << c.name;
        // The inequality operator is checked on its own, since the two could otherwise come to
        // disagree when a field is added to one of them.
        EXPECT_EQ(a != b, !c.equal) << c.name;
    }

    struct RecordCase {
        const char* name;
        std::function<void(CONNECTION_SETTINGS&)> change;
        bool equal;
    };
    // The auxiliary fields are not treated alike: aux_bytes_1 and aux_bytes_2 are ignored, while
    // aux_bytes_3 and aux_flag count. The nested route is compared by its own rules, so its
    // verified flag is ignored here too.
    const std::vector<RecordCase> records = {
        {"target_kind", [](CONNECTION_SETTINGS& s) { s.target_kind = 4; }, true},
        {"server_map", [](CONNECTION_SETTINGS& s) { s.server_map = std::make_shared<sl::ServerMap>(); }, true},
        {"aux_bytes_1", [](CONNECTION_SETTINGS& s) { s.aux_bytes_1 = {9}; }, true},
        {"aux_bytes_2", [](CONNECTION_SETTINGS& s) { s.aux_bytes_2 = {9}; }, true},
        {"passwordRequired", [](CONNECTION_SETTINGS& s) { s.passwordRequired = true; }, true},
        {"callbacks",
         [](CONNECTION_SETTINGS& s) {
             s.session_key_callback = {&KeyCallback, nullptr};
             s.encryption_key_callback = {&KeyCallback, &s};
         },
         true},
        {"route verified", [](CONNECTION_SETTINGS& s) { s.network_settings.verified = true; }, true},
        {"pwdSalt byte", [](CONNECTION_SETTINGS& s) { s.pwdSalt[3] ^= 1; }, false},
        {"pwdDevKey byte", [](CONNECTION_SETTINGS& s) { s.pwdDevKey[0] ^= 0x80; }, false},
        {"aux_bytes_3 byte", [](CONNECTION_SETTINGS& s) { s.aux_bytes_3[1] = 0; }, false},
        {"aux_flag", [](CONNECTION_SETTINGS& s) { s.aux_flag = true; }, false},
        {"passwd", [](CONNECTION_SETTINGS& s) { s.passwd = "other"; }, false},
        {"server_id", [](CONNECTION_SETTINGS& s) { s.server_id = -1; }, false},
        {"route", [](CONNECTION_SETTINGS& s) { s.network_settings.proxy_port = 1; }, false},
    };
    for (const RecordCase& c : records) {
        CONNECTION_SETTINGS a;
        // The changes above index into these vectors, so pwdSalt needs at least 4 bytes, pwdDevKey
        // one and aux_bytes_3 two. They flip or replace a single byte, as from 4 to 5 in
        // pwdSalt[3], so a comparison of lengths alone would fail.
        a.pwdSalt = {1, 2, 3, 4, 5, 6, 7, 8};
        a.pwdDevKey = {7, 7, 7};
        a.aux_bytes_3 = {1, 2};
        a.passwd = "same";
        CONNECTION_SETTINGS b = a;
        c.change(b);
        EXPECT_EQ(a == b, c.equal) << c.name;
        EXPECT_EQ(a != b, !c.equal) << c.name;
    }
}

TEST(ConnectionSettingsTest, CopiesShareTheServerMapAndHaveTheirOwnLock) {
    // A weak pointer watches the map without owning it, so it expires exactly when the last record
    // lets go.
    std::weak_ptr<const sl::ServerMap> watch;
    // Declared outside the block so that the copy is still there after source has been destroyed.
    std::unique_ptr<CONNECTION_SETTINGS> copy;
    {
        CONNECTION_SETTINGS source;
        sl::ServerListEntry entry;
        entry.mServerAddress = "127.0.0.1";
        source.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{7, entry}});
        watch = source.server_map;
        copy.reset(new CONNECTION_SETTINGS(source));
        EXPECT_EQ(copy->server_map, source.server_map);

        // The source's lock, held here, does not hold the copy's.
        source.acquire_write();
        // The attempt is made on a second thread while this one holds the source's lock.
        // tryacquire_write returns instead of waiting, so a lock shared by both records would fail
        // the check and not hang the test.
        std::atomic<bool> took{false};
        std::thread other([&] {
            if (copy->tryacquire_write()) {
                took = true;
                // Released on the thread that took it, before the join, so the copy is unlocked
                // when it is used again below.
                copy->release();
            }
        });
        other.join();
        // The source is released before it is copied a second time by the assignment below.
        source.release();
        EXPECT_TRUE(took) << "a copy has a lock of its own";

        CONNECTION_SETTINGS assigned;
        // Assignment is a separate path from the copy constructor and has to share the map in the
        // same way. This record ends with the block, so afterwards only copy holds the map.
        assigned = source;
        EXPECT_EQ(assigned.server_map, source.server_map);
    }
    ASSERT_FALSE(watch.expired()) << "the map outlives the source";
    // The entry belongs to the map, so the pointer is good only as long as copy keeps the map
    // alive. It is not used after the reset.
    const sl::ServerListEntry* entry = sl::FindServerEntry(copy->server_map, 7);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mServerAddress, "127.0.0.1");
    copy.reset();
    EXPECT_TRUE(watch.expired()) << "records hold the map only while they point at it";

    // A default record points at the built-in list.
    EXPECT_EQ(CONNECTION_SETTINGS().server_map, sl::BuildServerList());
    EXPECT_TRUE(CONNECTION_SETTINGS().InitializeFromCommandLine(0));
    EXPECT_TRUE(NETWORK_SETTINGS().InitializeFromCommandLine(0));
}

}  // namespace
