// The login handshake's client role in a whole stack (encryption layer over
// authentication layer over the network layer) against the scripted session
// server on 127.0.0.1: the messages on the wire, the keys handed up, password
// requests, refusals, certificate checks, time-out and breaks, and that no
// secret reaches a log.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/AuthenticationLayer.h"
#include "stack/BottomStack.h"
#include "Command.h"
#include "layers/EncryptionLayer.h"
#include "FullLog.h"
#include "LogCapture.h"
#include "network/NetworkLayer.h"
#include "SessionServerProcess.h"
#include "../stack/StackFixtures.h"
#include "TempDir.h"
#include "TestPki.h"
#include "command_line/CommandLineInterface.h"
#include "io/Path.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// Records the option texts handed up between the authentication layer and
// the encryption layer; a test can make it close the stack when it sees one.
template <class Lower>
class PropertyTap : public sl::TransportStackPolicy<Lower> {
public:
    // Keeps the upper layer's callbacks and hands down a copy in which the option callback alone
    // is replaced. The other callbacks therefore go straight to the upper layer, and option texts
    // make the detour through OnSet.
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = sl::LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        sl::LayerCallBacks down = mUpper;
        down.mSetProperties = {&PropertyTap::OnSet, this};
        down.HandTo(static_cast<Lower&>(*this));
    }
    // Returns a copy made under the lock, so a test can look at the texts while the stack may
    // still be adding to them.
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> g(mMutex);
        return mTexts;
    }
    // Not guarded by the mutex: set it before connecting, as OnSet reads it without a lock.
    std::function<void(const std::string&)> mOnText;

private:
    // Runs inside the lower layer's call, in the order record, hook, hand up. The upper layer has
    // thus not yet seen the text when the hook runs, and its result is what the lower layer gets
    // back.
    static ErrorID OnSet(std::string& text, void* self) {
        PropertyTap* t = static_cast<PropertyTap*>(self);
        {
            // The lock ends before the hook and the upper layer are called; either may close the
            // stack or ask for Texts(), which would deadlock if the mutex were still held.
            std::lock_guard<std::mutex> g(t->mMutex);
            t->mTexts.push_back(text);
        }
        if (t->mOnText) t->mOnText(text);
        return t->mUpper.mSetProperties(text);
    }
    sl::LayerCallBacks mUpper;
    std::mutex mMutex;
    std::vector<std::string> mTexts;
};

// From the top: encryption, tap, authentication, network. The tap sits directly above the
// authentication layer, so it sees the option texts before the encryption layer takes keys from
// them.
typedef sl::AuthenticationLayer<sl::NetworkLayer> Auth;
typedef PropertyTap<Auth> Tap;
typedef sl::EncryptionLayer<Tap> Encryption;
typedef sl::BottomStack<Encryption> AuthStack;

// Each layer derives from the one below it, so the whole chain is one object and the cast selects
// the part of it that belongs to a layer.
Auth& AuthOf(AuthStack& s) { return static_cast<Auth&>(s.GetLayerChain()); }
Tap& TapOf(AuthStack& s) { return static_cast<Tap&>(s.GetLayerChain()); }

// The password callbacks' calls.
struct PasswordAnswers {
    // Read by the callback without a lock, so it has to be set before the connect.
    std::string answer;
    std::atomic<int> sessionCalls{0};
    std::atomic<int> keyCalls{0};
    std::atomic<bool> locksFree{true};
    // The locks to probe; null entries are skipped, so a test that does not care about locks
    // leaves them unset.
    const sl::StackLock* locks[3] = {nullptr, nullptr, nullptr};

    // Counts the call, probes the locks and then answers. The probe thread is joined before the
    // answer is given, so its verdict is about the time of the callback itself.
    static bool Session(const std::string&, std::string& password, void* self) {
        PasswordAnswers* a = static_cast<PasswordAnswers*>(self);
        ++a->sessionCalls;
        // Another thread can take every stack lock while the user answers.
        // The stack's timer may hold one for a moment, so each is tried
        // until it is taken; a lock the caller holds stays held for the
        // whole callback, and its tries end only at the deadline.
        std::thread other([a] {
            // One deadline shared by the three locks. Once it has passed, each remaining lock
            // still gets its first try, so a free lock is not reported as held because an earlier
            // one used up the time.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (const sl::StackLock* lock : a->locks) {
                if (!lock) continue;
                bool taken = lock->tryacquire_write();
                while (!taken && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    taken = lock->tryacquire_write();
                }
                // Each lock is released before the next is tried, so the probe never holds two and
                // cannot upset the order check.
                if (taken) lock->release();
                else a->locksFree = false;
            }
        });
        other.join();
        password = a->answer;
        return true;
    }
    // Answers with a fixed wrong password and counts, so a test can tell from keyCalls whether
    // this callback was chosen in place of Session.
    static bool Key(const std::string&, std::string& password, void* self) {
        ++static_cast<PasswordAnswers*>(self)->keyCalls;
        password = "wrong";
        return true;
    }
};

// A password callback that holds the worker until the test opens it.
struct HeldAnswer {
    explicit HeldAnswer(std::string text) : answer(std::move(text)) {}
    std::string answer;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m and never set back: once opened, later calls go through without waiting.
    bool open = false;
    // Tests poll this to know that a worker is inside the callback before they close or destroy
    // the stack.
    std::atomic<int> entered{0};

    void Open() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    // The wait checks the flag first, so an Open() that came before the callback is not lost. The
    // object must outlive the callback, which may return long after the connection has ended.
    static bool Answer(const std::string&, std::string& password, void* self) {
        HeldAnswer* a = static_cast<HeldAnswer*>(self);
        ++a->entered;
        std::unique_lock<std::mutex> g(a->m);
        a->cv.wait(g, [a] { return a->open; });
        password = a->answer;
        return true;
    }
};

class AuthenticationLayerTest : public TrustingTestPki {
protected:
    void SetUp() override {
        sl::StackLock::EnableOrderCheck(true);
        // The counter is static and so shared by the tests of the process; the start value is kept
        // and the test is judged by the difference.
        mViolations = sl::StackLock::OrderViolations();
        Fresh();
    }
    void TearDown() override {
        mRecorder.reset();
        // The stack is dropped before the counts are compared, so locks taken out of order during
        // its destruction count too.
        mStack = Ptr<AuthStack>();
        EXPECT_EQ(sl::StackLock::OrderViolations(), mViolations) << "stack locks taken out of order";
    }
    // A new stack with a new recorder of its signals.
    void Fresh() {
        mRecorder.reset();
        mStack = Ptr<AuthStack>(new AuthStack);
        mRecorder.reset(new SignalRecorder);
        // Attached before any connect, so no report can be missed. The recorder is new as well,
        // and the indexes into Connects() start at 0 again for each new stack.
        mRecorder->Attach(*mStack);
    }

    // Direct connection to the scripted server's port. The server id 1 selects the entry of the
    // same number in the map, whose certificate name, "localhost", is the one the server's leaf
    // must carry.
    sl::CONNECTION_SETTINGS Settings(const SessionServer& server, const std::string& id = "12345678") {
        sl::CONNECTION_SETTINGS s;
        s.session_id = id;
        s.role = 2;
        s.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
        s.network_settings.target_address = "127.0.0.1";
        s.network_settings.target_port = server.Port();
        s.server_id = 1;
        sl::ServerListEntry entry;
        entry.mServerAddress = "127.0.0.1";
        entry.mCertName = "localhost";
        s.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{1, entry}});
        return s;
    }
    // Connects and waits for the connect report; returns its code.
    ErrorID Run(const sl::CONNECTION_SETTINGS& settings) {
        // An error returned at once is final: no connect report is waited for, since the refused
        // call never began an attempt.
        const ErrorID started = mStack->Connect(settings);
        if (started != hx::NoError) return started;
        if (!mRecorder->WaitConnects(1)) {
            ADD_FAILURE() << "no connect report";
            return hx::sl_GeneralException;
        }
        // Takes the first report the recorder holds, so a second connect on the same stack would
        // get the result of the first; call Fresh() between two runs.
        return mRecorder->Connects()[0];
    }
    // Writes bytes through the stack, which sends them as one data record;
    // returns the stack's error after the write.
    ErrorID WriteRecord(const std::string& bytes) {
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        mStack->WriteEvent(packet);
        // Sent before a close can cut it off.
        EXPECT_TRUE(Eventually([this] {
            // Both places have to be empty: bytes may have left the stack's queue and still be
            // scheduled in the layers below.
            return mStack->GetPendingBytes(9) == 0 && mStack->GetLayerChain().GetScheduledBytes() == 0;
        }));
        // Expects a count of exactly one, so the helper suits one write on a stack from Fresh().
        EXPECT_EQ(mStack->GetSentPackets(9).first, 1u) << "the stack counts the record it sent";
        return mStack->GetLastError();
    }

    Ptr<AuthStack> mStack;
    std::unique_ptr<SignalRecorder> mRecorder;
    long mViolations = 0;
};

// The two IVs differ, so a test can tell whether "authok" or "authgo" supplied the one in use.
const char kAuthokIv[] = "A1A2A3A4A5A6A7A8";
const char kGoIv[] = "B1B2B3B4B5B6B7B8";

// Builds the server's JSON script. The steps arrive already joined by commas; with none, the
// server takes the key message and then stays silent.
std::string Script(const std::string& steps, const std::string& head = "\"certif\"") {
    return "{\"head\": " + head + ", \"steps\": [" + steps + "]}";
}
const std::string kAccept = R"({"send": "accept", "name": "srv-7"}, {"expect": "empty"})";
// The options are placed inside a JSON string, so quotes in them must already be written as \" by
// the caller.
std::string Authok(const std::string& options = "") {
    return std::string(R"({"send": "authok", "iv": ")") + kAuthokIv + "\", \"options\": \"" + options + "\"}";
}
const std::string kAuthgo = std::string(R"({"send": "authgo", "iv": ")") + kGoIv + "\"}";

}  // namespace

// The server's options mix a harmless one with a key and a file path that the client makes itself.
// Those two must be gone before the text goes up, or a server could replace the client's own
// values.
TEST_F(AuthenticationLayerTest, AFullHandshakeHandsUpTheSessionKeyAndTheDataPathUsesIt) {
    SessionServer server(Script(kAccept + ", " + Authok(R"( --colour \"blue\" --pwdDevKey \"00112233445566778899AABBCCDDEEFF\" --certificateFile \"/etc/passwd\" )") +
                                ", " + kAuthgo + R"(, {"expect": "record"})"));
    ASSERT_NE(0u, server.Port());
    std::vector<std::string> signalled;
    struct Slot : hx::delegate::comfort::CallBack {
        std::vector<std::string>* out;
        std::mutex m;
        // The slot is a local and dies before the stack, which is a member of the fixture; without
        // the disconnect the signal would keep a pointer to a dead object.
        ~Slot() { disconnect_all(); }
        void On(std::string text, sl::ControlConnector*) {
            std::lock_guard<std::mutex> g(m);
            out->push_back(text);
        }
    } slot;
    slot.out = &signalled;
    mStack->mPropertiesSignal.connect(&slot, &Slot::On);

    ASSERT_EQ(hx::NoError, Run(Settings(server)));
    EXPECT_TRUE(mStack->IsConnected());
    EXPECT_EQ(sl::CONNECTED, AuthOf(*mStack).mState.load());
    ASSERT_EQ(hx::NoError, WriteRecord("first data record"));
    // Closing ends the connection, after which the server's results for the whole exchange are
    // read.
    mStack->Close(hx::sl_UserCancelsConnection);
    ASSERT_TRUE(mRecorder->WaitCloses(1));

    EXPECT_EQ("client_hello_00005", server.Get("hello")) << server.Dump();
    EXPECT_EQ("11315171", server.Get("session_pairs"));
    EXPECT_EQ("36", server.Get("key_block_length"));
    // The key block travels as one RSA block, whose size is that of the modulus: 256 bytes for a
    // 2048-bit key.
    EXPECT_EQ("256", server.Get("rsa_length"));
    EXPECT_EQ("16", server.Get("key_length_field"));
    EXPECT_EQ("8", server.Get("iv_length_field"));
    EXPECT_EQ("0", server.Get("empty_length"));
    // Without a password request the data key is the session key, the IV
    // the one of "authgo"; the record decrypted with them.
    EXPECT_EQ(server.Get("session_key"), server.Get("data_key"));
    EXPECT_EQ(kGoIv, server.Get("data_iv"));
    // The expected hex text comes from od and is put in upper case, so the comparison does not
    // lean on the project's own hex code.
    EXPECT_EQ(hx_test::CommandOutput("printf 'first data record' | od -An -tx1 | tr -d ' \\n' | tr a-f A-F"),
              server.Get("record"));
    EXPECT_EQ("--serverName \"srv-7\" ", AuthOf(*mStack).GetHandshakeText());

    // Handed up: the certificate file, the server's options without those
    // this stack makes, then key and IV in one text.
    const std::vector<std::string> texts = TapOf(*mStack).Texts();
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ(0u, texts[0].find(" --certificateFile \"")) << texts[0];
    EXPECT_EQ(" --colour \"blue\" ", texts[1]);
    EXPECT_EQ(" --netLayerCryptoKey \"" + server.Get("session_key") + "\"  --netLayerIV \"" + kGoIv + "\" ",
              texts[2]);
    // What leaves the stack carries no key.
    std::lock_guard<std::mutex> g(slot.m);
    // The third text is still signalled, but without its key options; a missing signal would not
    // meet the test.
    ASSERT_EQ(3u, signalled.size());
    EXPECT_EQ(texts[0], signalled[0]);
    EXPECT_EQ(std::string::npos, signalled[2].find("netLayer")) << signalled[2];
    EXPECT_EQ(std::string::npos, signalled[2].find(server.Get("session_key")));
}

// The server asks twice, so the second proof also shows that both sides' cipher chains are still
// in step after the first exchange. The later data record then shows that both derived the same
// data key.
TEST_F(AuthenticationLayerTest, PasswordRequestsAreAnsweredWithAProofAndTheDataKeyTakesThePasswordKey) {
    const std::string pwdreq =
        R"({"send": "pwdreq", "challenge": "000102030405060708090A0B0C0D0E0F10111213", "salt": "5A5B5C5D5E5F6061", "password": "Secret1q"})";
    SessionServer server(Script(kAccept + ", " + Authok() + ", " + pwdreq + R"(, {"expect": "password"}, )" + pwdreq +
                                R"(, {"expect": "password"}, )" + kAuthgo + R"(, {"expect": "record"})"));
    PasswordAnswers answers;
    answers.answer = "secretiQ";  // normalises to the same text as "Secret1q"
    // The callback may take as long as the user does; holding one of these locks meanwhile would
    // block the rest of the stack, so the probe tries each from another thread.
    answers.locks[0] = &mStack->GetControlLock();
    answers.locks[1] = &mStack->GetWriteLock();
    answers.locks[2] = &mStack->GetStateLock();
    sl::CONNECTION_SETTINGS settings = Settings(server);
    settings.session_key_callback = {&PasswordAnswers::Session, &answers};
    settings.encryption_key_callback = {&PasswordAnswers::Key, &answers};

    std::string logged;
    {
        // Captures at the verbose level, so the search for secrets below covers the debug output
        // and not just the errors.
        hx_test::LogCapture log(hx::LogVerbose);
        ASSERT_EQ(hx::NoError, Run(settings)) << server.Dump();
        ASSERT_EQ(hx::NoError, WriteRecord("after the password"));
        mStack->Close(hx::sl_UserCancelsConnection);
        ASSERT_TRUE(mRecorder->WaitCloses(1));
        // Puts the server's results in place before the marker is logged and the captured text is
        // copied.
        server.Report();
        HX_LOG(hx::LogError) << "end of handshake" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of handshake"));
        logged = log.Text();
    }
    EXPECT_EQ(2, answers.sessionCalls.load());
    EXPECT_EQ(0, answers.keyCalls.load()) << "the session password is asked for, not an encryption key";
    EXPECT_TRUE(answers.locksFree.load()) << "the callback ran with a stack lock held";
    // Counts the requests of this attempt, one for each "pwdreq" in the script.
    EXPECT_EQ(2, AuthOf(*mStack).GetPasswordAttempts());
    // After "authok" the chains run from its IV: the proof decrypted.
    EXPECT_EQ((std::vector<std::string>{"1", "1"}), server.All("proof_ok")) << server.Dump();
    EXPECT_EQ((std::vector<std::string>{"24", "24"}), server.All("proof_length"));
    EXPECT_EQ((std::vector<std::string>{"26", "26"}), server.All("password_body"));
    // The proof of 24 bytes makes a body of 26, padded to 32, and with the 8-byte header 40 on the
    // wire.
    EXPECT_EQ((std::vector<std::string>{"40", "40"}), server.All("password_wire"));
    EXPECT_NE(server.Get("session_key"), server.Get("data_key"));
    EXPECT_NE("<none>", server.Get("record")) << "the data key is the session key XOR the password key";

    // No key, IV, password or derived key in any log line, in either case.
    std::vector<std::string> secrets = {server.Get("session_key"), server.Get("session_iv"), server.Get("data_key"),
                                        server.Get("password_key"), kAuthokIv, kGoIv, "secretiQ", "SECRETLO"};
    for (std::string secret : secrets) {
        // An empty text is found at position 0 of any string, so without this check an empty
        // server value would look like a leaked secret.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
        // The loop works on a copy, so the secret is searched for first as it stands and then in
        // lower case.
        for (char& c : secret) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
    }
}

// The answer of a closed attempt must not reach the next one: it would
// send a proof made for another challenge, with the earlier password.
TEST_F(AuthenticationLayerTest, ALateAnswerOfAnEarlierAttemptIsDroppedAndTheNewAttemptUsesItsOwnSettings) {
    const std::string pwdreq =
        R"({"send": "pwdreq", "challenge": "000102030405060708090A0B0C0D0E0F10111213", "salt": "5A5B5C5D5E5F6061", "password": "Secret1q"})";
    SessionServer first(Script(kAccept + ", " + Authok() + ", " + pwdreq));
    SessionServer second(Script(kAccept + ", " + Authok() + ", " + pwdreq + R"(, {"expect": "password"}, )" + kAuthgo));
    // Two separate answers: if the early one were used for the second server, its proof would not
    // match the password in the script.
    HeldAnswer early("wrong one"), late("Secret1q");
    sl::CONNECTION_SETTINGS a = Settings(first);
    a.session_key_callback.mFunction = &HeldAnswer::Answer;
    a.session_key_callback.mContext = &early;
    sl::CONNECTION_SETTINGS b = Settings(second);
    b.session_key_callback.mFunction = &HeldAnswer::Answer;
    b.session_key_callback.mContext = &late;

    ASSERT_EQ(hx::NoError, mStack->Connect(a));
    // The first worker must already be inside the callback; a close before that would leave no
    // late answer to test.
    ASSERT_TRUE(Eventually([&] { return early.entered == 1; })) << first.Dump();
    mStack->Close(hx::sl_UserCancelsConnection);
    // A close during the handshake is told as a connect report, which takes index 0; the second
    // attempt's report is therefore index 1.
    ASSERT_TRUE(mRecorder->WaitConnects(1));
    ASSERT_EQ(hx::NoError, mStack->Connect(b));
    // The early answer is released while the second attempt waits for its own password. This is
    // the moment when a mix-up could happen, as a request is open and an answer would be sent.
    ASSERT_TRUE(Eventually([&] { return late.entered == 1; })) << second.Dump();
    {
        hx_test::LogCapture log(hx::LogVerbose);
        early.Open();
        // Waiting for this line makes sure the early answer has been dealt with before the right
        // one is released.
        EXPECT_TRUE(log.WaitFor("password answer for an ended connection attempt was dropped")) << log.Text();
    }
    late.Open();
    ASSERT_TRUE(mRecorder->WaitConnects(2));
    EXPECT_EQ(hx::NoError, mRecorder->Connects()[1]) << second.Dump();
    mStack->Close(hx::sl_UserCancelsConnection);
    // Exactly one proof arrived, and it was the right one.
    EXPECT_EQ((std::vector<std::string>{"1"}), second.All("proof_ok")) << second.Dump();
    EXPECT_EQ(1, early.entered.load());
}

// A callback that never returns in time cannot hold the stack's destruction,
// and its answer, when it comes, touches nothing of the destroyed layer.
TEST_F(AuthenticationLayerTest, DestructionWaitsForAPasswordAnswerOnlyUpToTheMaximumTimeOut) {
    const std::string pwdreq =
        R"({"send": "pwdreq", "challenge": "000102030405060708090A0B0C0D0E0F10111213", "salt": "5A5B5C5D5E5F6061", "password": "Secret1q"})";
    SessionServer server(Script(kAccept + ", " + Authok() + ", " + pwdreq));
    HeldAnswer held("Secret1q");
    sl::CONNECTION_SETTINGS settings = Settings(server);
    settings.session_key_callback.mFunction = &HeldAnswer::Answer;
    settings.session_key_callback.mContext = &held;
    ASSERT_EQ(hx::NoError, mStack->Connect(settings));
    // The time limit is lowered after the callback has been entered, so that 300 ms do not cut off
    // the handshake before the password request.
    ASSERT_TRUE(Eventually([&] { return held.entered == 1; })) << server.Dump();
    mStack->SetMaxTimeOut(300);

    hx_test::LogCapture log(hx::LogVerbose);
    std::promise<void> destroyed;
    // Destruction runs on its own thread so that the test can measure it, and fail if it hangs,
    // instead of hanging itself.
    std::thread destroyer([&] {
        mRecorder.reset();
        mStack = Ptr<AuthStack>();
        destroyed.set_value();
    });
    // The limit is far above the 300 ms set on the stack: it tells a bounded wait from an endless
    // one and leaves room for a slow machine.
    const bool inTime = destroyed.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The callback is opened and the thread joined before the result is asserted. If destruction
    // really waited for the answer, this lets it end, and leaving the test with a joinable thread
    // would end the process.
    held.Open();
    destroyer.join();
    ASSERT_TRUE(inTime) << "destruction waited for the password callback";
    // Also keeps the held answer alive until the late callback has come back, since its worker
    // still uses that object.
    EXPECT_TRUE(log.WaitFor("password answer came after its connection was gone")) << log.Text();
}

TEST_F(AuthenticationLayerTest, RefusalsAndBrokenMessagesCloseWithTheirCodes) {
    const std::string body = R"({"send": "body", "hex": ")";
    // A null line means that no reason code may be logged. The length 65544 is 64 KiB plus 8, the
    // first multiple of 8 above the limit, so the header must be refused although its check value
    // is good.
    const struct {
        const char* name;
        std::string script;
        ErrorID error;
        const char* line;  // a log line that must appear, or null
    } cases[] = {
        {"unknown session", Script("", R"("refuse", "tag": "nocert", "code": "00007")"), hx::sl_WrongID,
         "Failure reason code : 7, server does not know this sessionID!!"},
        {"unknown code", Script("", R"("refuse", "code": "42")"), hx::sl_ConnectionRefused, "Unknown reason code : 42"},
        {"code 0", Script("", R"("refuse", "code": "00000")"), hx::sl_ConnectionRefused, nullptr},
        {"not DER", Script("", R"("bad_der")"), hx::sl_ServerCertificateCorrupted, nullptr},
        {"busy", Script(R"({"send": "failed", "code": "00008"})"), hx::sl_SessionBusy, "Failure reason code : 8"},
        {"odd verdict", Script(body + R"(6E6F7065212100000000"})"), hx::sl_ArchaicProtocollType, "total error...!"},
        {"odd tag in 25", Script(kAccept + ", " + Authok() + ", " + body + R"(6E6F7065212100000000"})"),
         hx::sl_ArchaicProtocollType, "total error...!"},
        {"refused after the empty record", Script(kAccept + ", " + body + R"(6E6F706521210000303030303900"})"),
         hx::sl_TooManyHoldingConnections, "Failure reason code : 9"},
        {"failed after a password", Script(kAccept + ", " + Authok() +
                                           R"(, {"send": "pwdreq", "challenge": "0102", "salt": "0102030405060708", "password": "x"}, {"expect": "password"}, {"send": "failed"})"),
         hx::sl_WrongPassword, nullptr},
        {"bad header check", Script(R"({"send": "header", "L": 16, "bad_crc": true})"), hx::sl_DataContentError,
         nullptr},
        {"header above 64 KiB", Script(R"({"send": "header", "L": 65544})"), hx::sl_DataContentError, nullptr},
        {"name past the body", Script(body + R"(616363657074C8007878"})"), hx::sl_DataContentError, nullptr},
        {"short authok IV", Script(kAccept + ", " + body + R"(617574686F6B0400A1A2A3A40000"})"),
         hx::sl_DataContentError, nullptr},
    };
    // Each case gets a new stack, recorder and server, so no state or report of an earlier refusal
    // can satisfy a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SessionServer server(c.script);
        PasswordAnswers answers;
        answers.answer = "y";
        sl::CONNECTION_SETTINGS settings = Settings(server);
        // The encryption key callback is the one set here; the session password callback stays
        // empty.
        settings.encryption_key_callback = {&PasswordAnswers::Key, &answers};
        hx_test::LogCapture log(hx::LogError);
        EXPECT_EQ(c.error, Run(settings)) << server.Dump();
        // A failed attempt must put the handshake back to its start state, so that nothing of it
        // is left for a next connect.
        EXPECT_EQ(0, AuthOf(*mStack).GetHandshakeState());
        EXPECT_TRUE(mStack->IsClosed());
        // The server's output is reported first, then the marker is logged, so the log is complete
        // when it is searched.
        server.Report();
        HX_LOG(hx::LogError) << "end of case" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of case"));
        if (c.line) EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
        else EXPECT_EQ(std::string::npos, log.Text().find("reason code")) << log.Text();
        // No key went up.
        for (const std::string& text : TapOf(*mStack).Texts())
            EXPECT_EQ(std::string::npos, text.find("netLayer")) << text;
    }
}

// The key may go out only to a server whose certificate was accepted. Without a pin, chain, dates
// and name decide; with one, the public key alone does, so "good" fails against the pin of "self",
// and "self" passes against its own.
TEST_F(AuthenticationLayerTest, OnlyTheTestCasLeafForTheServersNameOrThePinnedKeyGetsTheSessionKey) {
    const struct {
        const char* leaf;
        const char* pinnedFrom;  // the server entry's pinned key, or null
        ErrorID error;
    } cases[] = {
        {"good", nullptr, hx::sl_ConnectionClosed},
        {"self", nullptr, hx::sl_InvalidServerCertificate},
        {"expired", nullptr, hx::sl_InvalidServerCertificate},
        {"foreign", nullptr, hx::sl_InvalidServerCertificate},
        {"othername", nullptr, hx::sl_InvalidServerCertificate},
        {"good", "self", hx::sl_InvalidServerCertificate},
        {"self", "self", hx::sl_ConnectionClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + (c.pinnedFrom ? " pinned" : ""));
        Fresh();
        // An accepted certificate gets the key message, then the server hangs up.
        SessionServer server(Script(R"({"do": "hang_up"})"), c.leaf);
        sl::CONNECTION_SETTINGS settings = Settings(server);
        if (c.pinnedFrom) {
            // The pin is set on a copy of the map, which then replaces the shared one in the
            // settings.
            sl::ServerMap servers = *settings.server_map;
            servers[1].mPublicKey = publicKeyDer(c.pinnedFrom);
            settings.server_map = std::make_shared<sl::ServerMap>(servers);
        }
        EXPECT_EQ(c.error, Run(settings));
        // Acceptance shows as a closed connection, because the script hangs up right after the key
        // message instead of going on.
        const bool accepted = c.error != hx::sl_InvalidServerCertificate;
        EXPECT_EQ(accepted ? "256" : "<none>", server.Get("rsa_length")) << server.Dump();
        // An accepted certificate sends up one text, its file name; a refused one sends up
        // nothing.
        EXPECT_EQ(accepted ? 1u : 0u, TapOf(*mStack).Texts().size());
        // The command-line verifier agrees on the chain, dates and name.
        if (!c.pinnedFrom) {
            const std::string pem = dir->file(std::string(c.leaf) + ".check.pem");
            hx_test::CommandOutput("openssl x509 -inform DER -in " + hx_test::ShellQuote(dir->file(std::string(c.leaf) + ".der")) +
                                   " -out " + hx_test::ShellQuote(pem));
            // Error output is taken along, so that a disagreement prints the tool's own reason.
            const std::string verdict = hx_test::RunCommand("openssl verify -CAfile " +
                                                            hx_test::ShellQuote(dir->file("testca.pem")) +
                                                            " -verify_hostname localhost " + hx_test::ShellQuote(pem) + " 2>&1");
            EXPECT_EQ(accepted, verdict.find(": OK") != std::string::npos) << verdict;
        }
    }
}

TEST_F(AuthenticationLayerTest, ASilentServerTimesOutAndABreakIsAFailedConnect) {
    {
        // The handshake's one deadline covers the connect, the certificate
        // and the key as well as the silence after it: it is long enough for
        // the key to go up on a loaded machine under a sanitizer, so that the
        // case shows the client waiting for the verdict, not for its own key.
        SessionServer server(Script(""));
        mStack->SetMaxTimeOut(3000);
        // Taken before the connect, so the measured time includes the whole deadline and cannot
        // come out shorter than it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(hx::sl_TimeOut, Run(Settings(server)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
        // The server got the key message, so the time ran out while the client waited for the
        // verdict.
        EXPECT_EQ("256", server.Get("rsa_length")) << server.Dump();
    }
    {
        // The 3000 ms limit belonged to the old stack; the new one has its own setting.
        Fresh();
        SessionServer server(Script(kAccept + R"(, {"do": "hang_up"})"));
        const ErrorID error = Run(Settings(server));
        // Which code a break gives is left open; it must be an error, and it must not look like a
        // time-out.
        EXPECT_NE(hx::NoError, error);
        EXPECT_NE(hx::sl_TimeOut, error);
        EXPECT_EQ(0, AuthOf(*mStack).GetHandshakeState());
        EXPECT_EQ(1u, mRecorder->Connects().size());
        EXPECT_TRUE(mRecorder->Closes().empty()) << "a break while connecting is not a close";
    }
}

TEST_F(AuthenticationLayerTest, ACloseBegunBeforeTheEndSuppressesTheConnectedReport) {
    SessionServer server(Script(kAccept + ", " + Authok() + ", " + kAuthgo));
    // The close starts while the keys go up, before the layer ends the handshake.
    TapOf(*mStack).mOnText = [this](const std::string& text) {
        // Called from inside the tap's hook, before the encryption layer has seen the key, so the
        // layer finds the close already begun when it comes to report success.
        if (text.find("netLayerCryptoKey") != std::string::npos) AuthOf(*mStack).Close(hx::sl_UserCancelsConnection);
    };
    // The one connect report carries the code of the close; a success report here would announce a
    // connection that is already going down.
    EXPECT_EQ(hx::sl_UserCancelsConnection, Run(Settings(server)));
    EXPECT_TRUE(mStack->IsClosed());
    EXPECT_EQ(1u, mRecorder->Connects().size());
}

TEST_F(AuthenticationLayerTest, SessionIdsOtherThanEightDigitsNeverReachTheTransport) {
    SessionServer server(Script(""));
    // One stack serves the three ids, as a refused id leaves it closed and ready for the next
    // connect.
    for (const char* id : {"1234567", "123456789", "1234a678"}) {
        EXPECT_EQ(hx::sl_WrongID, mStack->Connect(Settings(server, id))) << id;
        EXPECT_TRUE(mStack->IsClosed());
        sl::NetworkLayer& network = mStack->GetLayerChain();
        EXPECT_EQ(sl::CLOSED, network.mState.load());
        // The current state alone would not do: a transport that had opened and closed again would
        // also be closed now, but its previous state would differ.
        EXPECT_EQ(sl::CLOSED, network.mPreviousState.load()) << "the transport was never asked";
    }
    // The server gets its connection only from a valid id.
    EXPECT_EQ(hx::sl_TimeOut, (mStack->SetMaxTimeOut(200), Run(Settings(server))));
}

namespace {
// A random generator that fails, or that repeats one byte, for the whole
// process while it lives (OpenSSL's legacy method hook).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class RandomOverride {
public:
    // The flag is set before the method is installed, so the first random call already sees the
    // wanted behaviour. Flag and hook are shared by the process, so use one object at a time and
    // keep its scope small.
    explicit RandomOverride(bool fail) {
        sFail = fail;
        mMethod.bytes = &Bytes;
        mMethod.status = &Status;
        // The method in force is saved before it is replaced and put back by the destructor, also
        // when a test leaves the scope early.
        mOld = RAND_get_rand_method();
        RAND_set_rand_method(&mMethod);
    }
    ~RandomOverride() { RAND_set_rand_method(mOld); }

private:
    // Follows OpenSSL's convention: 0 means no random bytes could be made, 1 means the buffer is
    // filled.
    static int Bytes(unsigned char* out, int n) {
        if (sFail) return 0;
        std::memset(out, 0x42, static_cast<std::size_t>(n));
        return 1;
    }
    // Reports a seeded generator, so the failure shows where bytes are asked for and not in an
    // earlier status check.
    static int Status() { return 1; }
    // Static because OpenSSL's hooks are plain functions that get no context pointer.
    static inline bool sFail = true;
    RAND_METHOD mMethod{};
    const RAND_METHOD* mOld = nullptr;
};
#pragma GCC diagnostic pop
}  // namespace

// The session key must come from the random generator. If it fails, the attempt has to end there,
// since going on would send a key that is not random.
TEST_F(AuthenticationLayerTest, AFailingRandomGeneratorFailsTheHandshakeBeforeTheKeyIsSent) {
    SessionServer server(Script(""));
    ErrorID error;
    {
        // Lives for the connect alone, so the checks below run with the normal generator again.
        RandomOverride failing(true);
        error = Run(Settings(server));
    }
    EXPECT_EQ(hx::sl_InsufficientRessources, error);
    EXPECT_EQ("<none>", server.Get("rsa_length")) << server.Dump();
    // The certificate file needs a random name too: it goes up empty.
    const std::vector<std::string> texts = TapOf(*mStack).Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(" --certificateFile \"\" ", texts[0]);
}

TEST_F(TestPki, ACertificateFileNeverFollowsALinkPlantedAtItsName) {
    hx_test::TempDir runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the pointer from getenv may no longer hold the old value once setenv has
    // run.
    const std::string saved = old ? old : "";
    // Points the certificate file at a directory the test owns, so the link can be planted at the
    // exact path.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string target = runtime.file("target");
    hx_test::WriteFile(target, "untouched");
    // With a generator that repeats 0x42 the name is known in advance.
    const std::string planted = runtime.file("42424242-4242-4242-8242-424242424242.cer");
    ASSERT_EQ(0, ::symlink(target.c_str(), planted.c_str()));
    sl::EncryptionHelper helper;
    ASSERT_TRUE(load(helper, "good"));
    int written;
    {
        // False selects the repeating mode, in which the generator succeeds but the name can be
        // foretold.
        RandomOverride repeating(false);
        written = helper.writeX509ToFile();
    }
    // The variable is restored before the checks, and removed if it was not set, so later tests
    // see the environment they would have had.
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    // The write must fail when the name is taken: no file name is kept, and the link's target
    // still has its old text.
    EXPECT_EQ(0, written);
    EXPECT_EQ("", helper.getX509PEMFileName());
    EXPECT_EQ("untouched", hx_test::ReadFile(target));
}

TEST_F(AuthenticationLayerTest, AnUnwritableCertificateFileGoesUpEmptyAndTheHandshakeGoesOn) {
    SessionServer server(Script(kAccept + ", " + Authok() + ", " + kAuthgo));
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedXdg = xdg ? xdg : "";
    const std::string savedTemp = hx::io::Path::mTempDirectory;
    // Both places have to be made unusable: with the variable gone the temporary directory is
    // used, and that is set to one that does not exist.
    unsetenv("XDG_RUNTIME_DIR");
    hx::io::Path::mTempDirectory = "/nonexistent-hx-test";
    const ErrorID error = Run(Settings(server));
    // Put back before anything is checked, so a failed check cannot leave the broken directory to
    // later tests.
    hx::io::Path::mTempDirectory = savedTemp;
    if (xdg) setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
    EXPECT_EQ(hx::NoError, error);
    const std::vector<std::string> texts = TapOf(*mStack).Texts();
    ASSERT_FALSE(texts.empty());
    // The option still goes up, with an empty value, so the layers above can tell that there is no
    // file, and the handshake does not depend on it.
    EXPECT_EQ(" --certificateFile \"\" ", texts[0]);
    mStack->Close(hx::sl_UserCancelsConnection);
    EXPECT_TRUE(mRecorder->WaitCloses(1));
}
