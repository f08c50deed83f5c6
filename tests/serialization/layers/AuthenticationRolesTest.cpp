// The advisor and server roles of the authentication layer over a scripted
// wire, with the test playing the session server (and the client whose
// password a role-5 connection checks).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/AuthenticationFraming.h"
#include "layers/AuthenticationLayer.h"
#include "layers/EncryptionHelper.h"
#include "ScriptedServer.h"
#include "ScriptedWire.h"
#include "../stack/StackFixtures.h"
#include "io/Path.h"
#include "command_line/CommandLineInterface.h"
#include "LogCapture.h"
#include "stack/StackProperties.h"

namespace {

using namespace stack_test;
using Bytes = std::vector<std::uint8_t>;

// Plays handshakes against the authentication layer from both ends: the test scripts the session
// server's messages, feeds them in through the wire, and opens what the layer writes back. RoleRun
// takes a layer through hello, "certif" and key message, and ServerSide then seals and opens the
// later messages. Upper records what the layer reports upward, so a test compares reports and
// written messages with values it works out itself. The cipher state is shared between the two
// ends: when a message makes the layer change key or IV, the test has to call Rekey or Restart on
// its side before it can open the next output.
typedef sl::AuthenticationLayer<WireBottom> RoleLayer;

// What the layer reports upward.
// The connect reports may come from the deadline timer's thread.
struct Upper {
    static void OnConnected(ErrorID e, void* self) {
        Upper* u = static_cast<Upper*>(self);
        std::lock_guard<std::mutex> g(u->mutex);
        u->connects.push_back(e);
    }
    // Returns a copy taken under the lock, so a test can compare the list while a deadline walk on
    // another thread may still add to it.
    std::vector<ErrorID> Connects() {
        std::lock_guard<std::mutex> g(mutex);
        return connects;
    }
    std::mutex mutex;
    static void OnClosed(ErrorID e, void* self) { static_cast<Upper*>(self)->closes.push_back(e); }
    static void OnListening(ErrorID e, const std::string& text, void* self) {
        static_cast<Upper*>(self)->listens.push_back({e, text});
    }
    static void OnAccepted(ErrorID e, sl::AcceptHandle h, void* self) {
        static_cast<Upper*>(self)->accepts.push_back({e, h});
    }
    // Keeps the texts in order of arrival, because the tests address them by index. For an advisor
    // the certificate file comes first, then the address, then the key text.
    static ErrorID OnSet(std::string& text, void* self) {
        static_cast<Upper*>(self)->properties.push_back(text);
        return hx::NoError;
    }
    std::vector<ErrorID> connects, closes;
    std::vector<std::pair<ErrorID, std::string>> listens;
    std::vector<std::pair<ErrorID, sl::AcceptHandle>> accepts;
    std::vector<std::string> properties;
};

// The handshake deadlines' clock, moved by the test, which also walks the
// deadlines itself; installed while it lives.
struct TestClock : sl::auth::HandshakeDeadlines::Clock {
    TestClock() { sl::auth::HandshakeDeadlines::UseClock(this); }
    ~TestClock() override { sl::auth::HandshakeDeadlines::UseClock(nullptr); }
    std::uint64_t NowMs() const override { return now.load(); }
    // Moves the clock on by ms and walks the deadlines.
    void Advance(std::uint64_t ms) {
        // The clock moves before the walk, so a deadline that falls exactly on the new time is
        // already due: with 3000 ms to go, Advance(2999) leaves it standing and a further
        // Advance(1) ends it.
        now += ms;
        sl::auth::HandshakeDeadlines::Walk();
    }
    // Atomic because the deadline timer's own thread may read the time while the test moves it.
    std::atomic<std::uint64_t> now{1000000};
};

// Upper-case hex, the form in which the layer writes keys into its option texts, so expected texts
// can be compared as plain strings.
std::string Hex(const Bytes& b) { return sl::auth::HexUpper(b.data(), b.size()); }
// The result has the length of a, and b must be at least as long. The tests use it on 16-byte keys
// to repeat how a password's derived key is folded into the session key.
Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
    return out;
}
// The bytes differ from call to call, so expected values have to be computed from them and cannot
// be fixed texts.
Bytes Random(std::size_t n) {
    Bytes b(n);
    sl::EncryptionHelper::generateRandomKey(b.data(), static_cast<int>(n));
    return b;
}

class AuthenticationRolesTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        // The advisor's certificate file goes to a folder of the test's own.
        hx::io::Path::mTempDirectory = "/nonexistent-hx-roles";
        ::unsetenv("XDG_RUNTIME_DIR");
        // Callbacks go in as pairs of function and context; a null pair stands for a report these
        // tests do not take.
        layer.ConnectCallBacks(nullptr, nullptr, nullptr, nullptr, &Upper::OnConnected, &upper, &Upper::OnListening,
                               &upper, &Upper::OnClosed, &upper, &Upper::OnAccepted, &upper, nullptr, nullptr,
                               &Upper::OnSet, &upper);
        // The id has to match a key of the map below, whose entry carries the public key of the
        // identity the test plays.
        settings.server_id = 1;
        sl::ServerListEntry server;
        server.mPublicKey = ServerIdentity::Get().publicKey;
        settings.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{1, server}});
    }
    // The transport is a base of the layer, so this is the same object seen from below. Each level
    // keeps its own mState: wire().mState can be CONNECTED while the layer above is still in its
    // handshake.
    WireBottom& wire() { return layer; }

    RoleLayer layer;
    Upper upper;
    sl::CONNECTION_SETTINGS settings;
};

// A layer of its own with its reports and its session server, started in
// role: Listen (backlog 1) for the advisor roles 0 and 1, Accept for the
// server roles 4 and 5; the hello checked, "certif" sent and the layer's
// key message opened.
struct RoleRun {
    // Takes the settings by value because it sets the role in them. Failures are gathered in ok,
    // since a fatal gtest assertion cannot be used in a constructor; a test must check ok before
    // it goes on. The layer keeps a pointer to up, so a RoleRun must stay where it was built.
    RoleRun(sl::CONNECTION_SETTINGS s, std::uint32_t role) {
        layer.ConnectCallBacks(nullptr, nullptr, nullptr, nullptr, &Upper::OnConnected, &up, &Upper::OnListening, &up,
                               &Upper::OnClosed, &up, nullptr, nullptr, nullptr, nullptr, &Upper::OnSet, &up);
        s.role = role;
        const bool advisor = role < 2;
        // An advisor is started with Listen although its transport connects out, so its layer
        // state is LISTENING here, where a server role is CONNECTING.
        ok = (advisor ? layer.Listen(s, 1) : layer.Accept(s, sl::AcceptHandle())) == hx::NoError;
        ok = ok && layer.mState == (advisor ? sl::LISTENING : sl::CONNECTING);
        wire().ReportConnected(hx::NoError);
        // The advisor's hello is 18 characters and a closing zero byte, 19 in all. The zero is
        // appended separately because one inside the literal would end the string.
        const std::string hello = advisor ? std::string("advisor_hello00005") + std::string(1, '\0') : "server_hello_";
        ok = ok && wire().mWritten == hello;
        wire().Feed(ServerSide::Certif());
        // The key message starts right after the hello, so the hello's length is the offset. The
        // && skips this step when an earlier check failed.
        ok = ok && srv.OpenRoleKey(wire().mWritten, hello.size());
    }
    WireBottom& wire() { return layer; }
    RoleLayer layer;
    Upper up;
    ServerSide srv;
    bool ok = false;
};

// ---- advisor ----

struct LoginCase {
    const char* name;
    std::uint32_t role;
    std::string systemInfo;
    std::string localVersion;
    std::string predefined;
    // Length of the login body after padding to a multiple of 8: 46 bytes become 48, and 46 + 7 =
    // 53 become 56.
    std::uint32_t padded;
    // The version goes out as exactly ten characters: a short one is filled up with '0' on the
    // right, a long one is cut, so "1.2.3.4.5.6.7" ends after "1.2.3.4.5.".
    std::string versionField;
    // The id as it is sent: an empty one becomes eight zeros, and "12345678" travels as
    // "11315171", not as its own digits.
    std::string idField;
};

// Walks role 0 through the whole exchange: "accept" brings the login, "authok" brings the address
// report and then the session key message. The two cases differ in the fields whose length or
// filling depends on the settings.
TEST_F(AuthenticationRolesTest, TheAdvisorLogsInHandsUpTheSessionIdAndSendsItsSessionKey) {
    const LoginCase cases[] = {
        {"empty info", 0, "", "1.2.3", "", 48, "1.2.300000", "00000000"},
        {"seven bytes of info", 0, "linux64", "1.2.3.4.5.6.7", "12345678", 56, "1.2.3.4.5.", "11315171"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        sl::CONNECTION_SETTINGS s = settings;
        s.system_info = c.systemInfo;
        s.local_version = c.localVersion;
        s.predef_session_id = c.predefined;
        s.session_id_type = 2;
        // Two different bytes, so that the login's last byte shows which one is sent: 0x34, the
        // low one.
        s.application_id = 0x1234;
        s.advisorAccount = "account-field!";
        s.advisorLoginText = "LOGIN77";
        RoleRun run(s, c.role);
        ASSERT_TRUE(run.ok);
        RoleLayer& advisor = run.layer;
        Upper& up = run.up;
        ServerSide& srv = run.srv;
        WireBottom& w = run.wire();
        EXPECT_EQ(w.mState, sl::CONNECTED) << "the advisor connected out";
        ASSERT_EQ(up.properties.size(), 1u);
        EXPECT_NE(up.properties[0].find("--certificateFile"), std::string::npos);
        // The key message begins at offset 19, just behind the advisor's hello.
        ASSERT_TRUE(srv.OpenRoleKey(w.mWritten, 19));
        // The name is preceded by its 16-bit length. It comes back below as the serverName option
        // at the head of the reported address.
        w.Feed(srv.Message("accept" + U16(3) + "srv"));
        Bytes login;
        std::uint32_t padded = 0;
        ASSERT_TRUE(srv.Next(w.mWritten, login, &padded));
        EXPECT_EQ(padded, c.padded);
        // The fixed part adds up as account 14, id type 1, id 8, role flag 1, text length 2, text
        // 7, info length 2, version 10 and application byte 1, which makes 46. The system info
        // sits before the version, so the version's offset moves with it.
        ASSERT_EQ(login.size(), 46 + c.systemInfo.size());
        const std::string text = Str(login);
        EXPECT_EQ(text.substr(0, 14), "account-field!");
        EXPECT_EQ(login[14], 2);
        EXPECT_EQ(text.substr(15, 8), c.idField);
        // This byte tells the two advisor roles apart: 1 for role 0, 0 for role 1.
        EXPECT_EQ(login[23], 1);
        EXPECT_EQ(text.substr(24, 2), U16(7));
        EXPECT_EQ(text.substr(26, 7), "LOGIN77");
        EXPECT_EQ(text.substr(33, 2), U16(c.systemInfo.size()));
        EXPECT_EQ(text.substr(35, c.systemInfo.size()), c.systemInfo);
        EXPECT_EQ(text.substr(35 + c.systemInfo.size(), 10), c.versionField);
        EXPECT_EQ(login.back(), 0x34);

        const Bytes iv = Random(8);
        // The body is the encoded session id, the options with their length (the text with its
        // blanks and quotes is 17 characters) and the new IV with its length.
        w.Feed(srv.Message("authok" + sl::auth::EncodeSessionIdPairs("20481357") + U16(17) + " --colour \"blue\" " +
                           U16(8) + Str(iv)));
        // "authok" itself is still sealed under the old cipher state; what the advisor writes
        // afterwards starts from the IV it carried. Restarting earlier or later than this would
        // leave the test unable to open the key message.
        ASSERT_TRUE(srv.Restart(iv));
        ASSERT_EQ(up.listens.size(), 1u);
        EXPECT_EQ(up.listens[0].first, hx::NoError);
        const std::string& address = up.listens[0].second;
        EXPECT_EQ(address.find("--serverName \"srv\" "), 0u) << address;
        EXPECT_NE(address.find("--SessionId \"20481357\""), std::string::npos) << address;
        EXPECT_NE(address.find("--colour \"blue\""), std::string::npos) << address;
        ASSERT_EQ(up.properties.size(), 3u);
        EXPECT_EQ(up.properties[1], address);
        Bytes key;
        ASSERT_TRUE(srv.Next(w.mWritten, key, &padded));
        EXPECT_EQ(padded, 32u);
        // The message is a password flag (1), a length and the 16-byte derived key (2 + 16), then
        // a length and the 8-byte salt (2 + 8): 29 bytes, padded to 32. Hence the key at offset 3
        // and the salt at offset 21.
        ASSERT_EQ(key.size(), 29u);
        EXPECT_EQ(key[0], 0) << "no password";
        EXPECT_EQ(Bytes(key.begin() + 3, key.begin() + 19), Bytes(16, 0));
        const Bytes salt(key.begin() + 21, key.end());
        // Without a password the derived key is all zeros and the session key goes up unchanged.
        // The salt in the message is also what is reported as the IV.
        EXPECT_EQ(up.properties[2], sl::auth::OptionText({{"netLayerCryptoKey", Hex(srv.Key())}, {"netLayerIV", Hex(salt)}}));
        EXPECT_EQ(advisor.mState, sl::CONNECTED);
        EXPECT_EQ(up.connects, std::vector<ErrorID>{hx::NoError});
    }
}

// Words the server puts before its first option would otherwise read as
// further values of the advisor's own SessionId.
TEST_F(AuthenticationRolesTest, TheAdvisorReportsExactlyTheSessionIdItSetWhateverTheServerAppends) {
    // The texts try different ways of getting a value under SessionId: bare words in front, an
    // option of that very name, quoted words, and the name inside a quoted value. The empty text
    // is the plain case.
    const std::string texts[] = {"w1 w2 --colour blue", " stray ", "--SessionId 999 --x y",
                                 "\"quoted words\" --a b\\ --c \" --SessionId 1 \"", ""};
    // One capture serves the whole loop, so its pieces pile up from case to case.
    hx_test::LogCapture log;
    int cases = 0;
    int dropped = 0;
    for (const std::string& options : texts) {
        SCOPED_TRACE(options);
        RoleRun run(settings, 0);
        ASSERT_TRUE(run.ok);
        Bytes login;
        ASSERT_TRUE(run.srv.OpenRoleKey(run.wire().mWritten, 19));
        run.wire().Feed(run.srv.Message("accept" + U16(3) + "srv"));
        ASSERT_TRUE(run.srv.Next(run.wire().mWritten, login));
        const Bytes iv = Random(8);
        run.wire().Feed(run.srv.Message("authok" + sl::auth::EncodeSessionIdPairs("20481357") +
                                        U16(options.size()) + options + U16(8) + Str(iv)));
        ASSERT_EQ(run.up.listens.size(), 1u);
        const hx::commandLineInterface::CommandList commands = sl::ReadOptions(run.up.listens[0].second);
        // Collects the values of every SessionId command found, so a second option of that name
        // would show up here as well as an extra value on the first.
        std::vector<std::string> ids;
        for (const auto& command : commands) {
            EXPECT_FALSE(command.first.empty()) << run.up.listens[0].second;
            if (command.first == "SessionId") ids.insert(ids.end(), command.second.begin(), command.second.end());
        }
        EXPECT_EQ(ids, std::vector<std::string>{"20481357"}) << run.up.listens[0].second;
        // True when the first non-blank characters are not "--": " stray " counts, "--SessionId
        // 999" does not, and the empty text has no such character at all.
        const bool leadingWords = options.find_first_not_of(' ') != std::string::npos &&
                                  options.compare(options.find_first_not_of(' '), 2, "--") != 0;
        // The numbered marker is logged after the case's own lines; once it has arrived, the count
        // below no longer races with the log.
        HX_LOG(hx::LogError) << "end of case " << ++cases << std::endl;
        ASSERT_TRUE(log.WaitFor("end of case " + std::to_string(cases)));
        int seen = 0;
        for (const auto& piece : log.Pieces()) seen += piece.text.find("before the first option dropped") != std::string::npos;
        // seen counts the notices of all cases so far, so the total of the previous round is taken
        // off to get this case's share.
        EXPECT_EQ(seen - dropped, leadingWords ? 1 : 0);
        dropped = seen;
    }
}

// Both roles get the same settings with a password and a preset key. Role 0 answers "authok" with
// the password's derived key; role 1 moves to the preset key and IV and ends with "authgo".
TEST_F(AuthenticationRolesTest, AnAdvisorPasswordIsFoldedIntoTheKeyAndRoleOneEndsUnderThePresetKey) {
    for (std::uint32_t role : {0u, 1u}) {
        SCOPED_TRACE(role);
        sl::CONNECTION_SETTINGS s = settings;
        s.passwd = "Secret";
        s.presetCryptoKey = Random(16);
        s.presetIV = Random(8);
        RoleRun run(s, role);
        ASSERT_TRUE(run.ok);
        Upper& up = run.up;
        ServerSide& srv = run.srv;
        WireBottom& w = run.wire();
        w.Feed(srv.Message("accept" + U16(3) + "srv"));
        Bytes login;
        ASSERT_TRUE(srv.Next(w.mWritten, login));
        EXPECT_EQ(login[23], role == 0 ? 1 : 0);
        const Bytes iv = Random(8);
        w.Feed(srv.Message("authok" + std::string("12345678") + U16(0) + U16(8) + Str(iv)));
        ASSERT_TRUE(srv.Restart(iv));
        if (role == 0) {
            Bytes key;
            ASSERT_TRUE(srv.Next(w.mWritten, key));
            ASSERT_EQ(key.size(), 29u);
            EXPECT_EQ(key[0], 1);
            // The same 29-byte layout as without a password, now with the flag at 1 and a derived
            // key that is not zero.
            const Bytes d(key.begin() + 3, key.begin() + 19), salt(key.begin() + 21, key.end());
            std::vector<unsigned char> expected;
            const std::string p = sl::EncryptionHelper::normalizePassword("Secret");
            // The derivation is repeated with the salt taken from the message, since the layer
            // picks that salt itself. The password has to be normalized first, and a return value
            // of 1 means success.
            ASSERT_EQ(sl::EncryptionHelper::derive_pkcs5_key(expected, p.data(), salt.data(), 16,
                                                              static_cast<int>(p.size()), 8),
                      1);
            EXPECT_EQ(d, Bytes(expected.begin(), expected.end()));
            EXPECT_EQ(up.properties.back(),
                      sl::auth::OptionText({{"netLayerCryptoKey", Hex(Xor(srv.Key(), d))}, {"netLayerIV", Hex(salt)}}));
        } else {
            // The key text goes up twice; the last one, with "authgo", stays.
            ASSERT_TRUE(srv.Rekey(s.presetCryptoKey, s.presetIV));
            Bytes go;
            ASSERT_TRUE(srv.Next(w.mWritten, go));
            // "authgo" (6), a length (2) and an 8-byte IV make 16 bytes, so the IV starts at
            // offset 8. The layer reports that IV with the key.
            ASSERT_EQ(go.size(), 16u);
            EXPECT_EQ(Str(go).substr(0, 6), "authgo");
            ASSERT_EQ(up.properties.size(), 4u);
            EXPECT_NE(up.properties[2].find("--netLayerCryptoKey"), std::string::npos);
            EXPECT_EQ(up.properties[3], sl::auth::OptionText({{"netLayerCryptoKey", Hex(s.presetCryptoKey)},
                                                              {"netLayerIV", Hex(Bytes(go.begin() + 8, go.end()))}}));
        }
        EXPECT_EQ(up.connects, std::vector<ErrorID>{hx::NoError});
    }
}

// Role 3 does no handshake on its listening connection: nothing is written, and accepted handles
// pass through unchanged. Failed accepts arrive from the wire with an empty handle, and the layer
// has to give each report a distinct one.
TEST_F(AuthenticationRolesTest, RoleThreeListensOnTheTransportAndFailedAcceptsCarryNewHandles) {
    settings.role = 3;
    ASSERT_EQ(layer.Listen(settings, 5), hx::NoError);
    EXPECT_EQ(wire().mState, sl::LISTENING);
    EXPECT_TRUE(wire().mWritten.empty());
    wire().ReportListening(hx::NoError);
    EXPECT_EQ(layer.mState, sl::ACCEPTING);
    wire().ReportAccepted(sl::AcceptHandle(77));
    ASSERT_EQ(upper.accepts.size(), 1u);
    EXPECT_EQ(upper.accepts[0].second, sl::AcceptHandle(77));
    wire().mUpper.mAccepted(hx::sl_ConnectionClosed, sl::AcceptHandle());
    // A failed accept leaves the layer CLOSED, so the wire is closed too and Listen is called
    // again before the second failure can be played.
    wire().SetLevelState(sl::CLOSED);
    ASSERT_EQ(layer.Listen(settings, 5), hx::NoError);
    wire().ReportListening(hx::NoError);
    wire().mUpper.mAccepted(hx::sl_ConnectionClosed, sl::AcceptHandle());
    ASSERT_EQ(upper.accepts.size(), 3u);
    EXPECT_EQ(upper.accepts[1].first, hx::sl_ConnectionClosed);
    EXPECT_EQ(upper.accepts[2].first, hx::sl_ConnectionClosed);
    EXPECT_NE(upper.accepts[1].second, upper.accepts[2].second);
    EXPECT_EQ(layer.mState, sl::CLOSED);
}

// ---- server roles ----

TEST_F(AuthenticationRolesTest, RoleFiveWithoutPasswordGoesStraightToAuthgo) {
    // The flag byte after the IV may be missing or zero; either way role 5 does not wait for an
    // owner's key.
    for (const std::string& tail : {std::string(), std::string(1, '\0')}) {
        SCOPED_TRACE(tail.size());
        sl::CONNECTION_SETTINGS s = settings;
        RoleRun run(s, 5);
        ASSERT_TRUE(run.ok);
        Upper& up = run.up;
        ServerSide& srv = run.srv;
        WireBottom& w = run.wire();
        const Bytes key = Random(16), iv = Random(8);
        w.Feed(srv.Message(U16(16) + Str(key) + U16(8) + Str(iv) + tail));
        // The layer answers under the key it has just been assigned, so the test's side has to
        // switch before opening "authgo".
        ASSERT_TRUE(srv.Rekey(key, iv));
        Bytes go;
        ASSERT_TRUE(srv.Next(w.mWritten, go));
        EXPECT_EQ(Str(go).substr(0, 6), "authgo");
        ASSERT_EQ(up.properties.size(), 1u);
        EXPECT_EQ(up.properties[0], sl::auth::OptionText({{"netLayerCryptoKey", Hex(key)},
                                                          {"netLayerIV", Hex(Bytes(go.begin() + 8, go.end()))}}));
        EXPECT_EQ(up.connects, std::vector<ErrorID>{hx::NoError});
    }
}

// A flag byte of 1 makes role 5 wait as role 4 does. The handshake then ends on the owner's key
// message, with no "authgo" from the layer, and the options go up in one text.
TEST_F(AuthenticationRolesTest, RoleFourAndAWaitingRoleFiveTakeTheOwnersKeyAndHandUpFiveOptions) {
    for (std::uint32_t role : {4u, 5u}) {
        SCOPED_TRACE(role);
        sl::CONNECTION_SETTINGS s = settings;
        s.passwordRequired = true;  // waiting wins over the policy
        RoleRun run(s, role);
        ASSERT_TRUE(run.ok);
        RoleLayer& child = run.layer;
        Upper& up = run.up;
        ServerSide& srv = run.srv;
        WireBottom& w = run.wire();
        const Bytes key = Random(16), iv = Random(8);
        w.Feed(srv.Message(U16(16) + Str(key) + U16(8) + Str(iv) + std::string(1, '\1')));
        ASSERT_TRUE(srv.Rekey(key, iv));
        EXPECT_EQ(child.GetHandshakeState(), RoleLayer::HS_SESSION_KEY_HEADER);
        const Bytes d = Random(16), salt = Random(8);
        // This is the message an advisor of role 0 sends: flag, derived key and salt, the latter
        // two with their lengths.
        w.Feed(srv.Message(std::string(1, '\1') + U16(16) + Str(d) + U16(8) + Str(salt)));
        ASSERT_EQ(up.properties.size(), 1u);
        // The reported key is the assigned key XORed with the derived key, and the one salt serves
        // both as IV and as password salt.
        EXPECT_EQ(up.properties[0], sl::auth::OptionText({{"pwdDevKey", Hex(d)},
                                                          {"netLayerCryptoKey", Hex(Xor(key, d))},
                                                          {"netLayerIV", Hex(salt)},
                                                          {"pwdSalt", Hex(salt)},
                                                          {"passwordRequired", "1"}}));
        EXPECT_EQ(up.connects, std::vector<ErrorID>{hx::NoError});
        EXPECT_EQ(child.mState, sl::CONNECTED);
    }
}

TEST_F(AuthenticationRolesTest, RoleFiveChecksThePasswordThreeTimesThenClosesByTimer) {
    const std::string password = "open sesame";
    const Bytes salt = Random(8);
    std::vector<unsigned char> d;
    const std::string p = sl::EncryptionHelper::normalizePassword(password);
    ASSERT_EQ(sl::EncryptionHelper::derive_pkcs5_key(d, p.data(), salt.data(), 16, static_cast<int>(p.size()), 8), 1);
    settings.passwordRequired = true;
    // The layer gets the derived key and the salt but not the password; it checks a client's proof
    // against these.
    settings.pwdDevKey.assign(d.begin(), d.end());
    settings.pwdSalt = salt;

    struct Answer {
        const char* name;
        std::vector<std::string> tries;  // "right", "wrong", "short", "empty"
        bool accepted;
    };
    const Answer answers[] = {
        {"wrong, wrong, right", {"wrong", "short", "right"}, true},
        {"three wrong", {"empty", "wrong", "wrong"}, false},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        // Declared before the run, so that the deadlines set during the handshake use this clock
        // and the clock outlives the layer.
        TestClock clock;
        sl::CONNECTION_SETTINGS s = settings;
        RoleRun run(s, 5);
        ASSERT_TRUE(run.ok);
        RoleLayer& child = run.layer;
        Upper& up = run.up;
        ServerSide& srv = run.srv;
        WireBottom& w = run.wire();
        const Bytes key = Random(16), iv = Random(8);
        w.Feed(srv.Message(U16(16) + Str(key) + U16(8) + Str(iv)));
        ASSERT_TRUE(srv.Rekey(key, iv));
        for (std::size_t i = 0; i < a.tries.size(); ++i) {
            Bytes request;
            ASSERT_TRUE(srv.Next(w.mWritten, request));
            // "pwdreq" (6), a length and a 20-byte challenge (2 + 20), a length and the 8-byte
            // salt (2 + 8) make 38 bytes. The challenge therefore lies at 8 to 27 and the salt
            // from 30 on.
            ASSERT_EQ(request.size(), 38u);
            EXPECT_EQ(Str(request).substr(0, 6), "pwdreq");
            EXPECT_EQ(Bytes(request.begin() + 30, request.end()), salt);
            const Bytes challenge(request.begin() + 8, request.begin() + 28);
            Bytes proof, dataKey;
            const std::string given = a.tries[i] == "right" ? password : "guess";
            // Computes the client's side: the proof to send, and the data key the layer must
            // arrive at by itself and report once the proof is accepted.
            ASSERT_TRUE(sl::auth::PasswordAnswer(given, challenge, salt, key.data(), proof, dataKey));
            // A proof of the wrong length uses up a try like a wrong one and is not refused as bad
            // content: after "short" the next request still arrives.
            if (a.tries[i] == "short") proof.resize(23);
            if (a.tries[i] == "empty") proof.clear();
            w.Feed(srv.Message(sl::auth::PasswordBody(proof)));
            if (a.tries[i] == "right") {
                Bytes go;
                ASSERT_TRUE(srv.Next(w.mWritten, go));
                EXPECT_EQ(Str(go).substr(0, 6), "authgo");
                EXPECT_NE(up.properties.back().find("--netLayerCryptoKey \"" + Hex(dataKey) + "\""), std::string::npos);
                EXPECT_EQ(up.connects, std::vector<ErrorID>{hx::NoError});
            }
        }
        if (a.accepted) {
            clock.Advance(60000);
            EXPECT_EQ(w.mCloses, 0) << "no close once the client is in";
            continue;
        }
        Bytes failed;
        ASSERT_TRUE(srv.Next(w.mWritten, failed));
        EXPECT_EQ(Str(failed), "failed");
        EXPECT_EQ(child.GetPasswordAttempts(), 3);
        // The write completion returned at once; the deadline timer closes
        // 3000 ms after "failed" was written.
        EXPECT_TRUE(up.Connects().empty());
        clock.Advance(2999);
        EXPECT_EQ(w.mCloses, 0);
        EXPECT_TRUE(up.Connects().empty());
        clock.Advance(1);
        EXPECT_EQ(w.mCloses, 1);
        EXPECT_EQ(w.mCloseReason, hx::sl_ClientWrongPassword);
        EXPECT_EQ(up.Connects(), std::vector<ErrorID>{hx::sl_ClientWrongPassword});

        // A new connection starts counting again.
        ASSERT_EQ(child.Accept(s, sl::AcceptHandle()), hx::NoError);
        w.ReportConnected(hx::NoError);
        EXPECT_EQ(child.GetPasswordAttempts(), 0);
    }
}

// Shows that waiting for the owner's key is bounded: with no further message the layer closes
// itself and reports a time-out.
TEST_F(AuthenticationRolesTest, AServerRoleWaitingForTheOwnersKeyTimesOutAtTheLevelsMaximum) {
    // The deadline is set on the process clock and keeps what it has left
    // when the test's clock takes over.
    RoleRun run(settings, 4);
    ASSERT_TRUE(run.ok);
    const Bytes key = Random(16), iv = Random(8);
    // No flag byte follows the IV, yet role 4 waits for the owner's key; role 5 would go on to
    // "authgo" with this body.
    run.wire().Feed(run.srv.Message(U16(16) + Str(key) + U16(8) + Str(iv)));
    EXPECT_EQ(run.layer.GetHandshakeState(), RoleLayer::HS_SESSION_KEY_HEADER);
    TestClock clock;
    // The two steps bracket the deadline: still open 170000 ms after the clocks changed, closed at
    // 180001 ms. The first step leaves a margin for the real time already used up.
    clock.Advance(170000);
    EXPECT_EQ(run.wire().mCloses, 0);
    clock.Advance(10001);
    EXPECT_EQ(run.wire().mCloseReason, hx::sl_TimeOut);
    EXPECT_EQ(run.up.Connects(), std::vector<ErrorID>{hx::sl_TimeOut});
}

// Each body has a length that is wrong for its field or runs past the end, such as an IV length of
// 9 with 8 bytes left. The connection must close with a content error before any key text goes up.
TEST_F(AuthenticationRolesTest, FieldsThatDoNotFitTheirBodyAreRefusedBeforeUse) {
    const Bytes key = Random(16), iv = Random(8);
    struct Case {
        const char* name;
        std::string assignment;  // the key assignment's body
        // Empty when the assignment itself must be refused. Otherwise the assignment is valid and
        // ends in the waiting flag, so the fault lies in the owner's message.
        std::string next;        // the body after it, if any
    };
    const Case cases[] = {
        {"15-byte key", U16(15) + Str(key).substr(0, 15) + U16(8) + Str(iv), ""},
        {"17-byte key", U16(17) + Str(key) + "k" + U16(8) + Str(iv), ""},
        {"7-byte iv", U16(16) + Str(key) + U16(7) + Str(iv).substr(0, 7), ""},
        {"iv length past the body", U16(16) + Str(key) + U16(9) + Str(iv), ""},
        {"key length past the body", U16(400) + Str(key), ""},
        {"empty", "", ""},
        {"owner key of 15 bytes", U16(16) + Str(key) + U16(8) + Str(iv) + "\x01",
         std::string(1, '\1') + U16(15) + Str(key).substr(0, 15) + U16(8) + Str(iv)},
        {"owner salt past the body", U16(16) + Str(key) + U16(8) + Str(iv) + "\x01",
         std::string(1, '\1') + U16(16) + Str(key) + U16(8) + Str(iv).substr(0, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sl::CONNECTION_SETTINGS s = settings;
        RoleRun run(s, 4);
        ASSERT_TRUE(run.ok);
        Upper& up = run.up;
        ServerSide& srv = run.srv;
        WireBottom& w = run.wire();
        w.Feed(srv.Message(c.assignment));
        if (!c.next.empty()) {
            // A valid assignment has already moved the layer to the new key, so the second body
            // must be sealed under it to be read at all.
            ASSERT_TRUE(srv.Rekey(key, iv));
            w.Feed(srv.Message(c.next));
        }
        EXPECT_EQ(w.mCloseReason, hx::sl_DataContentError);
        EXPECT_EQ(up.connects, std::vector<ErrorID>{hx::sl_DataContentError});
        EXPECT_TRUE(up.properties.empty());
    }
}

// A client's answer to a password request is written on a pool worker. When
// the server's next request is already waiting, the read that follows the
// write takes it on that same worker, which then files a second job while
// the first one still runs there: the second request is answered too.
TEST_F(AuthenticationRolesTest, AClientsNextPasswordRequestWaitingBehindItsAnswerIsAnsweredToo) {
    struct Asked {
        std::atomic<int> count{0};
        std::function<void()> first;
        static bool Answer(const std::string&, std::string& password, void* self) {
            Asked* a = static_cast<Asked*>(self);
            password = "Secret1q";
            // fetch_add returns the old count, so this is true for the first request alone.
            // Feeding the second from inside the callback puts it on the wire before the first
            // answer has been written.
            if (a->count.fetch_add(1) == 0) a->first();
            return true;
        }
    } asked;
    sl::CONNECTION_SETTINGS s = settings;
    s.session_id = "12345678";
    s.session_key_callback.mFunction = &Asked::Answer;
    s.session_key_callback.mContext = &asked;
    ASSERT_EQ(layer.Connect(s), hx::NoError);
    WireBottom& w = wire();
    w.ReportConnected(hx::NoError);
    w.Feed(ServerSide::Certif());
    // The client's key message opened with the certificate's key keys both
    // chains of the server's side.
    const std::string opening = w.mWritten;
    ASSERT_GE(opening.size(), 20u);
    // The block's length stands in bytes 18 and 19, low byte first. The casts keep bytes of 0x80
    // and above from being extended as negative numbers.
    const std::size_t n = static_cast<unsigned char>(opening[18]) | (static_cast<unsigned char>(opening[19]) << 8);
    const std::vector<unsigned char> block = ServerIdentity::Get().Open(opening.substr(20, n));
    ASSERT_EQ(block.size(), 36u);
    ServerSide srv;
    // The opened block holds the 16-byte key at offset 10 and the 8-byte IV from offset 28 to its
    // end.
    ASSERT_TRUE(srv.Rekey(Bytes(block.begin() + 10, block.begin() + 26), Bytes(block.begin() + 28, block.end())));
    w.Feed(srv.Message("accept" + U16(3) + "srv"));
    const Bytes iv{1, 2, 3, 4, 5, 6, 7, 8};
    // For a client "authok" carries the IV first and the options after it, with no session id; the
    // advisor's form has the id first and the IV last.
    w.Feed(srv.Message("authok" + U16(8) + Str(iv) + U16(0)));
    ASSERT_TRUE(srv.Restart(iv));
    ASSERT_EQ(layer.GetHandshakeState(), RoleLayer::HS_GO_HEADER);

    const std::string request = "pwdreq" + U16(20) + std::string(20, 'c') + U16(8) + std::string(8, 's');
    // The second request is sealed when the callback runs, not beforehand, so the server's
    // messages are made in the order in which the client reads them.
    asked.first = [&] { w.Feed(srv.Message(request)); };
    w.Feed(srv.Message(request));
    EXPECT_TRUE(Eventually([&] { return asked.count.load() == 2; })) << "the waiting request was not answered";
    // After each answer the client goes back to waiting for the next header, which may be "authgo"
    // or another "pwdreq". No "authgo" is sent here, so the layer stays CONNECTING.
    EXPECT_TRUE(Eventually([&] { return layer.GetHandshakeState() == RoleLayer::HS_GO_HEADER; }));
    EXPECT_EQ(layer.mState, sl::CONNECTING);
}

}  // namespace

namespace {

// Counts expiries over all rounds. It is atomic because here the real timer runs the callback on
// its own thread.
std::atomic<int> gExpired{0};
void CountExpiry(void*) { ++gExpired; }

}  // namespace

// The deadlines' walk sleeps while no deadline is set (its timer defers its
// calls by a minute); a deadline set then wakes it, so that it still ends in
// time: each of three, set one after the other's expiry, expires within the
// bound (a walk left asleep would take the minute).
TEST(HandshakeDeadlinesTest, ADeadlineSetWhileTheWalkSleepsStillExpires) {
    int key = 0;
    for (int round = 1; round <= 3; ++round) {
        // The address of key identifies the deadline and is used again in each round. With 0 ms it
        // is due at once, so the time measured is how long the walk takes to wake.
        sl::auth::HandshakeDeadlines::Set(&key, &CountExpiry, nullptr, 0);
        // The count adds up, so round 2 waits for exactly 2. The 30000 ms limit is half the walk's
        // sleep, which tells a woken walk from one that slept through.
        ASSERT_TRUE(Eventually([&] { return gExpired.load() == round; }, 30000)) << round;
    }
}
