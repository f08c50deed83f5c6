// The operating system's answers to route detection: the proxy from the
// environment (variables set in this process and cleared afterwards), the
// no_proxy exceptions, and the fixed answers of this platform. No log line
// carries a variable's value.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FullLog.h"
#include "LogCapture.h"
#include "connection_settings/OsSpecificDetectInternetSettings.h"

namespace {

using sl::OsSpecificDetectInternetSettings;

// Runs the proxy lookup over a table of environments and checks the result, the four output values
// and the log lines it writes. ProxyEnvironment takes the machine's own variables out of the way
// and sets those of a row, and Ask makes one lookup with outputs preset to recognisable values.
// The environment belongs to the whole process, so the cases run one after another. A marker line
// logged after each lookup shows when the lines of that case have arrived.
const char* const kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};

// Clears the proxy variables for a test and gives back what was set before.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (const char* name : kVariables) {
            // The value is copied into a string before unsetenv, as the pointer from getenv need
            // not stay valid afterwards. A variable that is set but empty is saved too and comes
            // back empty.
            if (const char* value = std::getenv(name)) mSaved[name] = value;
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment() {
        // Clearing comes first: a variable that a case set but that was absent before has no entry
        // in mSaved and would otherwise stay.
        Clear();
        for (const auto& [name, value] : mSaved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Starts from a cleared environment, so nothing of the previous case remains. mSaved is left
    // alone, so the destructor still gives back the state found at the start.
    void Set(const std::map<std::string, std::string>& values) {
        Clear();
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Clear() {
        for (const char* name : kVariables) ::unsetenv(name);
    }

private:
    std::map<std::string, std::string> mSaved;
};

// The presets are values no row expects from a successful lookup, so an output that was not
// written can be told from one set to an empty string.
struct Lookup {
    bool found = false;
    std::string host = "unchanged";
    int port = -7;
    std::string login = "unchanged";
    std::string password = "unchanged";
};

Lookup Ask(const std::string& target) {
    Lookup l;
    l.found = OsSpecificDetectInternetSettings::detectProxyFromOsSettings(target, l.host, l.port, l.login, l.password);
    return l;
}

TEST(OsSpecificDetectInternetSettingsTest, ProxyFromTheEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        // The host checked against no_proxy. An entry covers the domain itself and names below it,
        // with or without a leading dot and whatever the case: example.invalid covers
        // GW.Example.Invalid but not myexample.invalid, where the match would begin inside a
        // label.
        std::string target;
        bool found;
        std::string host;
        // A missing or empty port gives 80. Both 0 and 99999 are refused as malformed.
        int port;
        // Login and password are split at the raw colon and decoded afterwards: u%3Ax:p%40ss gives
        // "u:x" and "p@ss". Decoding first would put a second colon into the text and cut the
        // login short.
        std::string login;
        std::string password;
        // A log line naming the variable and the scheme, or none.
        std::string logged;
    };
    // Rows without a proxy expect these presets, so a failed lookup must leave the four outputs as
    // they were.
    const Lookup none;
    const std::vector<Case> cases = {
        {"nothing set", {}, "s1.servers.invalid", false, none.host, none.port, none.login, none.password, ""},
        {"empty values are not set", {{"https_proxy", ""}, {"HTTP_PROXY", "h:1"}}, "t", true, "h", 1, "", "", ""},
        {"https_proxy URL", {{"https_proxy", "http://127.0.0.1:3128/"}}, "t", true, "127.0.0.1", 3128, "", "", ""},
        {"host and port", {{"http_proxy", "127.0.0.1:8080"}}, "t", true, "127.0.0.1", 8080, "", "", ""},
        {"upper case alone", {{"HTTP_PROXY", "http://proxy.invalid:3128"}}, "t", true, "proxy.invalid", 3128, "",
         "", ""},
        {"no port", {{"http_proxy", "http://proxy.invalid"}}, "t", true, "proxy.invalid", 80, "", "", ""},
        {"no port, no scheme", {{"http_proxy", "proxy.invalid"}}, "t", true, "proxy.invalid", 80, "", "", ""},
        {"empty port", {{"http_proxy", "proxy.invalid:"}}, "t", true, "proxy.invalid", 80, "", "", ""},
        {"scheme in capitals", {{"http_proxy", "HTTP://Proxy.invalid:81/"}}, "t", true, "Proxy.invalid", 81, "", "",
         ""},
        {"lower case wins", {{"http_proxy", "lower.invalid:1"}, {"HTTP_PROXY", "upper.invalid:2"}}, "t", true,
         "lower.invalid", 1, "", "", ""},
        {"https wins over http", {{"HTTPS_PROXY", "secure.invalid:3"}, {"http_proxy", "plain.invalid:4"}}, "t",
         true, "secure.invalid", 3, "", "", ""},
        {"credentials decoded", {{"http_proxy", "http://u%3Ax:p%40ss@h:3128"}}, "t", true, "h", 3128, "u:x",
         "p@ss", ""},
        {"login without password", {{"http_proxy", "http://only@h:3128/"}}, "t", true, "h", 3128, "only", "", ""},
        {"socks is not used", {{"https_proxy", "socks5://h:1080"}}, "t", false, none.host, none.port, none.login,
         none.password, "https_proxy names the scheme socks5"},
        {"https proxy is not used", {{"HTTP_PROXY", "https://h:8443"}}, "t", false, none.host, none.port,
         none.login, none.password, "HTTP_PROXY names the scheme https"},
        {"first set counts even when unusable", {{"https_proxy", "ftp://h:21"}, {"http_proxy", "ok.invalid:1"}}, "t",
         false, none.host, none.port, none.login, none.password, "https_proxy names the scheme ftp"},
        {"bad port", {{"http_proxy", "h:99999"}}, "t", false, none.host, none.port, none.login, none.password,
         "http_proxy is not of the form"},
        {"port 0", {{"http_proxy", "h:0"}}, "t", false, none.host, none.port, none.login, none.password,
         "http_proxy is not of the form"},
        {"broken escape", {{"http_proxy", "http://u%4:p@h:1"}}, "t", false, none.host, none.port, none.login,
         none.password, "http_proxy is not of the form"},
        {"no host", {{"http_proxy", "http://:3128"}}, "t", false, none.host, none.port, none.login, none.password,
         "http_proxy is not of the form"},
        {"line break in host", {{"http_proxy", "h\r\nX:1"}}, "t", false, none.host, none.port, none.login,
         none.password, "http_proxy is not of the form"},
        {"no_proxy star", {{"http_proxy", "h:1"}, {"no_proxy", "*"}}, "any.invalid", false, none.host, none.port,
         none.login, none.password, ""},
        {"dot-led domain, name below", {{"http_proxy", "h:1"}, {"no_proxy", "a.invalid, .example.invalid"}},
         "gw.example.invalid", false, none.host, none.port, none.login, none.password, ""},
        {"dot-led domain, the domain", {{"http_proxy", "h:1"}, {"no_proxy", ".example.invalid"}}, "example.invalid",
         false, none.host, none.port, none.login, none.password, ""},
        {"bare domain, name below", {{"http_proxy", "h:1"}, {"no_proxy", "example.invalid"}}, "GW.Example.Invalid",
         false, none.host, none.port, none.login, none.password, ""},
        {"bare domain, the domain", {{"http_proxy", "h:1"}, {"no_proxy", "example.invalid"}}, "example.invalid",
         false, none.host, none.port, none.login, none.password, ""},
        {"bare domain is no suffix of a longer label", {{"http_proxy", "h:1"}, {"no_proxy", "example.invalid"}},
         "myexample.invalid", true, "h", 1, "", "", ""},
        {"address literal", {{"http_proxy", "h:1"}, {"NO_PROXY", "10.0.0.1,127.0.0.1"}}, "127.0.0.1", false,
         none.host, none.port, none.login, none.password, ""},
        {"another address keeps the proxy", {{"http_proxy", "h:1"}, {"no_proxy", "127.0.0.1"}}, "27.0.0.1", true,
         "h", 1, "", "", ""},
        {"target not listed", {{"http_proxy", "h:1"}, {"no_proxy", ".example.invalid,other.invalid"}},
         "s1.servers.invalid", true, "h", 1, "", "", ""},
        {"lower-case no_proxy wins", {{"http_proxy", "h:1"}, {"no_proxy", "x.invalid"}, {"NO_PROXY", "*"}},
         "s1.servers.invalid", true, "h", 1, "", "", ""},
    };

    ProxyEnvironment environment;
    // Captures at the verbose level, so the search for leaked values covers detailed lines too.
    hx_test::LogCapture log(hx::LogVerbose);
    for (const Case& c : cases) {
        environment.Set(c.environment);
        // Pieces from this index on were captured after the case began; the earlier ones belong to
        // previous rows.
        const int mark = static_cast<int>(log.Pieces().size());
        const Lookup got = Ask(c.target);
        HX_LOG(hx::LogError) << "case done " << c.name << std::endl;
        // The marker is logged after the lookup, so once it is captured the lookup's own lines can
        // be collected. Going on without it could miss some, hence the assert.
        ASSERT_TRUE(log.WaitFor(std::string("case done ") + c.name));
        EXPECT_EQ(got.found, c.found) << c.name;
        EXPECT_EQ(got.host, c.host) << c.name;
        EXPECT_EQ(got.port, c.port) << c.name;
        EXPECT_EQ(got.login, c.login) << c.name;
        EXPECT_EQ(got.password, c.password) << c.name;

        // The lines the lookup wrote.
        std::string lines;
        const std::vector<hx_test::LogCapture::Piece> pieces = log.Pieces();
        // Lines are picked by the source file name they carry. The marker comes from the test's
        // own file, whose name ends in Test.cpp, and so does not match.
        for (std::size_t i = static_cast<std::size_t>(mark); i < pieces.size(); ++i)
            if (pieces[i].text.find("OsSpecificDetectInternetSettings.cpp") != std::string::npos)
                lines += pieces[i].text;
        if (c.logged.empty()) {
            // A row that expects no message accepts no line at all from the lookup, not merely the
            // absence of a certain text.
            EXPECT_EQ(lines, "") << c.name;
        } else {
            EXPECT_NE(lines.find(c.logged), std::string::npos) << c.name << ": " << lines;
        }
        // A value of up to three characters, such as "h:1" or "*", could turn up in a line by
        // chance and is not searched for. Longer ones such as "h:99999" must not appear.
        for (const auto& [name, value] : c.environment)
            if (value.size() > 3) { EXPECT_EQ(lines.find(value), std::string::npos) << c.name << ": " << lines; }
    }
}

TEST(OsSpecificDetectInternetSettingsTest, FixedAnswersOfThisPlatform) {
    // Starts at zero, so the value checked below must have been written by the call.
    unsigned long flags = 0;
    EXPECT_TRUE(OsSpecificDetectInternetSettings::GetInternetConnectionState(flags));
    EXPECT_EQ(flags, 0x42u);

    std::string proxy = "p", port = "1", user = "u", domain = "d";
    EXPECT_FALSE(OsSpecificDetectInternetSettings::findProxyByPac("s1.servers.invalid", proxy, port));
    EXPECT_FALSE(OsSpecificDetectInternetSettings::GetCurrentUserAndDomain(user, domain));
    EXPECT_FALSE(OsSpecificDetectInternetSettings::DialUpInternet());
    // One comparison covers the four strings: had either call changed one of them, the joined text
    // would differ from "p1ud".
    EXPECT_EQ(proxy + port + user + domain, "p1ud");
}

}  // namespace
