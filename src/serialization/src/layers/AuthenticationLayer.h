#pragma once
// sl::AuthenticationLayer<Lower>: the login and key-exchange handshake with
// the session server, run on the transport directly beneath the encryption
// layer before any data passes. In the client role it writes the hello,
// takes the server's certificate (checked: pinned key or chain, dates and
// name), sends a fresh session key under the certificate's RSA key, answers
// password requests with a PBKDF2 proof and hands the data key and IV up as
// option text ("netLayerCryptoKey", "netLayerIV"); then it reports the
// connection and steps out of the data path: reads and writes pass straight
// between the layer above and the transport.
//
// The handshake runs in the transport's callbacks, step by step, by the
// handshake state (mHandshake): a step that writes sets the state that
// stands for its message being written, a step that reads the state that
// will handle the bytes. Every length from the peer is checked before
// anything is read or sized from it (AuthenticationFraming.h). The whole
// handshake is bounded by the level's maximum time-out (sl_TimeOut, through
// the deadline timer all handshakes share). A
// password request is answered on a pool worker, so that neither the
// user's answer nor the key derivation holds a transport thread or a stack
// lock. The worker works on its own copies (callback, challenge, salt, key)
// taken when the request came; its answer is sent only while the attempt
// that asked is still waiting for it, else dropped. No key, IV or password
// reaches a log.
//
// The same layer takes the passive roles. A listening layer (Listen, roles
// 0 and 1) is the advisor: it logs in to the session server, hands up the
// session id with the listening report and the session's keys, and the same
// connection then carries the session. Role 3 listens on the transport
// without a handshake. An accepted child (Accept, roles 4 and 5) is the
// server side of one connection: it takes a key assignment and either waits
// for the session owner's key (role 4, or role 5 told to wait) or checks the
// connecting client's password against the session's policy (role 5: three
// tries, then "failed" and a close 3000 ms later by the deadline timer, so
// no transport thread waits). Proofs are compared in constant time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "layers/AuthenticationFraming.h"
#include "connection_settings/ConnectionSettings.h"
#include "layers/EncryptionHelper.h"
#include "layers/EncryptionLayer.h"
#include "FullLog.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportStackPolicy.h"
#include "threading/ThreadPool.h"

namespace sl {

template <class Lower>
class AuthenticationLayer : public TransportStackPolicy<Lower, false, false> {
    typedef TransportStackPolicy<Lower, false, false> Level;

public:
    // The handshake states of the client role (the numbers are shared with
    // the listening roles).
    enum Handshake {
        HS_IDLE = 0,
        HS_REPLY_HEAD = 2,        // reply head, 8 bytes
        HS_CERTIFICATE = 3,       // the certificate's n bytes
        HS_REFUSAL = 4,           // a refusal's n bytes
        HS_VERDICT_HEADER = 6,    // header block of "accept"/"failed"
        HS_VERDICT = 7,
        HS_AUTHOK_HEADER = 9,
        HS_AUTHOK = 10,
        HS_HELLO_WRITTEN = 12,
        HS_KEY_WRITTEN = 13,
        HS_EMPTY_WRITTEN = 14,
        HS_GO_HEADER = 15,
        HS_PASSWORD_WRITTEN = 16,
        HS_GO = 25,               // "authgo", "failed" or "pwdreq"
        HS_ANSWERING = 30,        // a password request is being answered
        // the advisor
        HS_ADVISOR_HELLO_WRITTEN = 1,
        HS_ADVISOR_KEY_WRITTEN = 5,
        HS_LOGIN_WRITTEN = 8,
        HS_SESSION_KEY_SENT = 11,
        // the server roles
        HS_PASSWORD = 17,         // the client's password message
        HS_SERVER_HELLO_WRITTEN = 18,
        HS_SERVER_KEY_WRITTEN = 19,
        HS_ASSIGN_HEADER = 20,
        HS_ASSIGN = 21,           // the key assignment
        HS_SESSION_KEY_HEADER = 22,
        HS_SESSION_KEY = 23,      // the advisor's session key message
        HS_PWDREQ_WRITTEN = 24,
        HS_PASSWORD_HEADER = 26,
        HS_AUTHGO_WRITTEN = 27,
        HS_FAILED_WRITTEN = 28
    };

    // Milliseconds between a written "failed" and the close that follows.
    static constexpr std::uint64_t kFailedCloseMs = 3000;

    AuthenticationLayer() {}
    AuthenticationLayer(const AuthenticationLayer&) = delete;
    AuthenticationLayer& operator=(const AuthenticationLayer&) = delete;
    ~AuthenticationLayer() {
        Detach();
        auth::Wipe(mSessionKey);
        mSettings.passwd.assign(mSettings.passwd.size(), '\0');
    }

    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
        mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
        rewire();
    }

    // Checks the session id (exactly eight decimal digits, else sl_WrongID
    // and the transport is not asked), keeps a copy of the settings and
    // connects the transport; the handshake starts with its connected report.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) {
        if (!auth::IsValidSessionId(settings.session_id)) return hx::sl_WrongID;
        return startBelow(settings, CONNECTING, true, [this] { return Lower::Connect(mSettings); });
    }
    // Keeps the settings and the backlog and listens: role 3 on the
    // transport (which starts nothing over the network layer), every other
    // role by connecting out to the session server as the advisor.
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog) {
        mBacklog = backlog;
        const bool advisor = settings.role != 3;
        return startBelow(settings, LISTENING, advisor, [this, advisor, backlog] {
            return advisor ? Lower::Connect(mSettings) : Lower::Listen(mSettings, backlog);
        });
    }
    // Starts the server side of an accepted connection; the settings' role
    // (4 or 5) picks the handshake when the transport reports it.
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) {
        return startBelow(settings, CONNECTING, true, [this, handle] { return Lower::Accept(mSettings, handle); });
    }

    // Closes the transport with reason unless the level is already closed or
    // closing; the closed report follows from below.
    hx::ErrorID Close(hx::ErrorID reason) {
        StackGuard state(Level::mStateLockPtr);
        if (Level::mState == CLOSED || Level::mState == CLOSING) return hx::NoError;
        Level::SetLevelState(CLOSING);
        Lower::Close(reason);
        return hx::NoError;
    }

    // Waits for password answers under way, at most the level's maximum
    // time-out, and lets go of them (a later answer is dropped and never
    // touches the layer); stops the deadline, then detaches the transport:
    // nothing reaches the layer afterwards.
    void Detach() {
        std::vector<std::shared_ptr<PasswordJob>> jobs;
        {
            std::lock_guard<std::mutex> g(mJobMutex);
            jobs.swap(mJobs);
        }
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(std::max<std::int32_t>(Level::mMaxTimeOut, 0));
        for (const std::shared_ptr<PasswordJob>& job : jobs) {
            std::unique_lock<std::mutex> g(job->mMutex);
            if (!job->mDone.wait_until(g, deadline, [&job] { return job->mFinished; }))
                HX_LOG(hx::LogWarning) << "a password answer still under way is left behind" << std::endl;
            job->mOwner = nullptr;
        }
        stopDeadline();
        Lower::Detach();
    }

    void Enumerate(ClassVersionList& own, ClassVersionList& peer) {
        own.push_back(
            ClassVersion(ClassVersion::TYPE_LAYER, "AuthenticationLayer", "$Revision: 1.43 $", "Revision: 1 $"));
        Level::mName = "AuthenticationLayer";
        Lower::Enumerate(own, peer);
    }

    int GetHandshakeState() const { return mHandshake; }
    int GetPasswordAttempts() const { return mPasswordAttempts; }
    std::string GetHandshakeText() const { return mHandshakeText; }

private:
    static AuthenticationLayer* self(void* context) { return static_cast<AuthenticationLayer*>(context); }

    // Keeps a copy of the settings, moves the level to state and starts the
    // transport with call (a handshake under way is bounded by the
    // deadline); the level goes back to CLOSED when the transport refuses.
    template <class Call>
    hx::ErrorID startBelow(const CONNECTION_SETTINGS& settings, State state, bool handshake, Call&& call) {
        {
            StackGuard guard(Level::mStateLockPtr);
            ++mAttempt;
            mSettings = settings;
            mHandshake = HS_IDLE;
            Level::SetLevelState(state);
        }
        if (handshake) restartDeadline();
        const hx::ErrorID result = call();
        if (result != hx::NoError) {
            stopDeadline();
            Level::SetLevelState(CLOSED);
        }
        return result;
    }

    // Registers with the lower layer: the own data handlers until the
    // handshake is done, the upper ones after; always the own connected,
    // listening, closed and accepted handlers; the upper property pairs.
    void rewire() {
        LayerCallBacks down = mUpper;
        if (Level::mState != CONNECTED) {
            down.mWriteFinished = {&AuthenticationLayer::OnWriteFinish, this};
            down.mReadFinished = {&AuthenticationLayer::OnReadFinish, this};
        }
        down.mConnected = {&AuthenticationLayer::OnConnect, this};
        down.mListening = {&AuthenticationLayer::OnListen, this};
        down.mClosed = {&AuthenticationLayer::OnClose, this};
        down.mAccepted = {&AuthenticationLayer::OnAccept, this};
        down.HandTo(static_cast<Lower&>(*this));
    }

    // ---- events from below ----

    static void OnConnect(hx::ErrorID error, void* context) {
        AuthenticationLayer* l = self(context);
        if (error != hx::NoError) {
            l->mPasswordAttempts = 0;
            l->endedBelow(error);
            return;
        }
        l->mPasswordAttempts = 0;
        l->mRole = l->Level::mState == LISTENING ? ROLE_ADVISOR
                   : (l->mSettings.role == 4 || l->mSettings.role == 5) ? ROLE_SERVER
                                                                        : ROLE_CLIENT;
        const std::string hello = l->mRole == ROLE_ADVISOR  ? auth::AdvisorHello()
                                  : l->mRole == ROLE_SERVER ? auth::ServerHello()
                                                            : auth::ClientHello();
        hx::mem::MemoryAtomList message;
        message.push_back(hello.data(), static_cast<std::uint32_t>(hello.size()));
        l->write(message, l->mRole == ROLE_ADVISOR  ? HS_ADVISOR_HELLO_WRITTEN
                          : l->mRole == ROLE_SERVER ? HS_SERVER_HELLO_WRITTEN
                                                    : HS_HELLO_WRITTEN);
    }
    static void OnClose(hx::ErrorID error, void* context) { self(context)->endedBelow(error); }
    // The transport listens (role 3): backlog 1 makes the listening
    // connection the connection, any other accepts.
    static void OnListen(hx::ErrorID error, const std::string& address, void* context) {
        AuthenticationLayer* l = self(context);
        if (error != hx::NoError) return l->endedBelow(error);
        l->Level::SetLevelState(l->mBacklog == 1 ? CONNECTING : ACCEPTING);
        l->mUpper.mListening(hx::NoError, address);
    }
    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* context) {
        AuthenticationLayer* l = self(context);
        if (error != hx::NoError) return l->endedBelow(error);
        if (l->Level::mState != ACCEPTING) l->Level::SetLevelState(ACCEPTING);
        l->mUpper.mAccepted(hx::NoError, handle);
    }

    static void OnWriteFinish(hx::ErrorID error, SerialScatterGatherPtr&, void* context) {
        AuthenticationLayer* l = self(context);
        // A failed write shows up as a close from below.
        if (error != hx::NoError) return;
        switch (l->mHandshake.load()) {
            case HS_HELLO_WRITTEN:
            case HS_ADVISOR_HELLO_WRITTEN:
            case HS_SERVER_HELLO_WRITTEN: l->read(HS_REPLY_HEAD, 8); break;
            case HS_KEY_WRITTEN:
            case HS_ADVISOR_KEY_WRITTEN: l->read(HS_VERDICT_HEADER, encryption::kHeaderBlock); break;
            case HS_EMPTY_WRITTEN:
            case HS_LOGIN_WRITTEN: l->read(HS_AUTHOK_HEADER, encryption::kHeaderBlock); break;
            case HS_PASSWORD_WRITTEN: l->read(HS_GO_HEADER, encryption::kHeaderBlock); break;
            case HS_SERVER_KEY_WRITTEN: l->read(HS_ASSIGN_HEADER, encryption::kHeaderBlock); break;
            case HS_PWDREQ_WRITTEN: l->read(HS_PASSWORD_HEADER, encryption::kHeaderBlock); break;
            case HS_SESSION_KEY_SENT:
            case HS_AUTHGO_WRITTEN: l->finish(); break;
            case HS_FAILED_WRITTEN:
                auth::HandshakeDeadlines::Set(l, &AuthenticationLayer::OnDeadline, l->Level::mStateLockPtr,
                                              kFailedCloseMs);
                break;
            default: break;
        }
    }

    static void OnReadFinish(hx::ErrorID error, SerialScatterGatherPtr& packet, void* context) {
        if (error != hx::NoError || !packet) return;
        self(context)->received(*packet);
    }

    // A failure reported from below: the handshake starts afresh on the next
    // connection; the layer above learns of a connect under way as a failed
    // connect (never with 0), of anything else as a close.
    void endedBelow(hx::ErrorID error) {
        stopDeadline();
        State reportAs;
        {
            StackGuard state(Level::mStateLockPtr);
            mHandshake = HS_IDLE;
            reportAs = Level::mState == CLOSING ? Level::mPreviousState.load() : Level::mState.load();
            Level::SetLevelState(CLOSED);
            rewire();
        }
        switch (reportAs) {
            case CONNECTING: mUpper.mConnected(ConnectFailureReason(error)); break;
            case LISTENING: mUpper.mListening(error, std::string()); break;
            case ACCEPTING: mUpper.mAccepted(error, AcceptHandle()); break;
            default: mUpper.mClosed(error); break;
        }
    }

    // ---- reading and writing steps ----

    // Asks for n bytes to be handled in state next; bytes that are there
    // already are handled at once, after the lifecycle lock is released.
    void read(int next, std::uint32_t n) {
        mHandshake = next;
        SerialScatterGatherPtr packet(new SerialScatterGather);
        bool done = false;
        hx::ErrorID result;
        {
            StackGuard control(Level::mControlLockPtr);
            result = Lower::Read(n, *packet, &done);
        }
        if (result == hx::NoError && done) received(*packet);
    }

    // Writes one message in state written; a refused write closes the layer.
    void write(hx::mem::MemoryAtomList& message, int written) {
        SerialScatterGatherPtr packet(new SerialScatterGather);
        packet->push_back(message);
        hx::ErrorID result;
        {
            StackGuard send(Level::mWriteLockPtr);
            const int previous = mHandshake.exchange(written);
            result = Lower::Write(packet);
            if (result != hx::NoError) mHandshake = previous;
        }
        if (result != hx::NoError) fail(result);
    }

    void fail(hx::ErrorID error) { Close(error); }

    void received(hx::mem::MemoryAtomList& bytes) {
        switch (mHandshake.load()) {
            case HS_REPLY_HEAD: {
                std::uint8_t head[8];
                if (bytes.size() < sizeof head) return fail(hx::sl_DataContentError);
                bytes.pop_front(head, sizeof head);
                std::string tag;
                std::uint16_t n = 0;
                auth::ParseReplyHead(head, tag, n);
                return read(tag == "certif" ? HS_CERTIFICATE : HS_REFUSAL, n);
            }
            case HS_CERTIFICATE: return certificate(bytes);
            case HS_REFUSAL: {
                std::vector<std::uint8_t> body(bytes.size());
                if (!body.empty()) bytes.pop_front(body.data(), static_cast<std::uint32_t>(body.size()));
                return fail(auth::getErrorByReason(auth::ParseReasonCode(body, 0)));
            }
            case HS_VERDICT_HEADER: return header(bytes, HS_VERDICT);
            case HS_AUTHOK_HEADER: return header(bytes, HS_AUTHOK);
            case HS_GO_HEADER: return header(bytes, HS_GO);
            case HS_ASSIGN_HEADER: return header(bytes, HS_ASSIGN);
            case HS_SESSION_KEY_HEADER: return header(bytes, HS_SESSION_KEY);
            case HS_PASSWORD_HEADER: return header(bytes, HS_PASSWORD);
            case HS_VERDICT:
            case HS_AUTHOK:
            case HS_GO:
            case HS_ASSIGN:
            case HS_SESSION_KEY:
            case HS_PASSWORD: {
                hx::mem::MemoryAtomList plain;
                if (mBodyLength != 0 &&
                    encryption::DecodePayload(mHelper, bytes, mBodyLength, plain) != hx::NoError)
                    return fail(hx::sl_DataContentError);
                std::vector<std::uint8_t> body(plain.size());
                if (!body.empty()) plain.copy(body.data());
                return message(body);
            }
            default: return;
        }
    }

    void header(hx::mem::MemoryAtomList& bytes, int next) {
        if (encryption::DecodeHeader(mHelper, bytes, mBodyLength, auth::kMaxBody, true) != hx::NoError)
            return fail(hx::sl_DataContentError);
        if (mBodyLength == 0) {
            // No body follows: the message is empty.
            mHandshake = next;
            std::vector<std::uint8_t> none;
            return message(none);
        }
        read(next, mBodyLength);
    }

    // ---- the client's steps ----

    void certificate(hx::mem::MemoryAtomList& bytes) {
        std::vector<char> der(bytes.size());
        if (!der.empty()) bytes.pop_front(der.data(), static_cast<std::uint32_t>(der.size()));
        if (!mHelper.readX509Certificate(der.data(), static_cast<int>(der.size())) || !mHelper.setPublicKeyFromX509())
            return fail(hx::sl_ServerCertificateCorrupted);
        if (!auth::CheckServerCertificate(mHelper, mSettings)) return fail(hx::sl_InvalidServerCertificate);
        if (mRole != ROLE_SERVER) {
            // An unwritable file does not stop the handshake: the name goes up empty.
            const std::string file = mHelper.writeX509ToFile() ? mHelper.getX509PEMFileName() : std::string();
            std::string text = auth::OptionText({{"certificateFile", file}});
            mUpper.mSetProperties(text);
        }
        hx::mem::MemoryAtomList key;
        if (mRole != ROLE_CLIENT) {
            const hx::ErrorID made = auth::RoleKeyMessage(mHelper, key);
            if (made != hx::NoError) return fail(made);
            return write(key, mRole == ROLE_ADVISOR ? HS_ADVISOR_KEY_WRITTEN : HS_SERVER_KEY_WRITTEN);
        }
        const hx::ErrorID made = auth::ClientKeyMessage(mHelper, mSettings.session_id, key);
        if (made != hx::NoError) return fail(made);
        write(key, HS_KEY_WRITTEN);
    }

    void message(const std::vector<std::uint8_t>& body) {
        const std::string tag = auth::BodyTag(body);
        switch (mHandshake.load()) {
            case HS_VERDICT:
                if (tag == "accept") {
                    std::string name;
                    if (!auth::ParseAccept(body, name)) return fail(hx::sl_DataContentError);
                    if (mRole == ROLE_ADVISOR) {
                        // The name goes up inside quotes: it cannot add options.
                        name.erase(std::remove_if(name.begin(), name.end(),
                                                  [](char c) { return c == '"' || c == '\\' || c == '\0'; }),
                                   name.end());
                        mHandshakeText = "--serverName \"" + name + "\" ";
                        return sendEncrypted(auth::AdvisorLoginBody(mSettings), HS_LOGIN_WRITTEN);
                    }
                    mHandshakeText = "--serverName \"" + name + "\" ";
                    hx::mem::MemoryAtomList empty;
                    if (!auth::EncodeMessage(mHelper, std::vector<std::uint8_t>(), empty))
                        return fail(hx::sl_DataContentError);
                    return write(empty, HS_EMPTY_WRITTEN);
                }
                if (tag == "failed") return fail(auth::getErrorByReason(auth::ParseReasonCode(body, 8)));
                return unexpected();
            case HS_AUTHOK:
                if (tag == "authok") return mRole == ROLE_ADVISOR ? advisorAuthok(body) : authok(body);
                return fail(auth::getErrorByReason(auth::ParseReasonCode(body, 8)));
            case HS_ASSIGN: return keyAssignment(body);
            case HS_SESSION_KEY: return sessionKey(body);
            case HS_PASSWORD: return passwordCheck(body);
            case HS_GO:
                if (tag == "authgo") return authgo(body);
                if (tag == "failed") return fail(hx::sl_WrongPassword);
                if (tag == "pwdreq") return passwordRequest(body);
                return unexpected();
            default: return;
        }
    }

    void unexpected() {
        HX_LOG(hx::LogError) << "total error...!" << std::endl;
        fail(hx::sl_ArchaicProtocollType);
    }

    void authok(const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> iv;
        std::string options;
        if (!auth::ParseAuthok(body, iv, options)) return fail(hx::sl_DataContentError);
        if (mSettings.usePresetKey) {
            if (!encryption::KeyHelper(mHelper, mSettings.presetCryptoKey, mSettings.presetIV))
                return fail(hx::sl_DataContentError);
            mSessionKey = mSettings.presetCryptoKey;
        } else {
            if (!mHelper.initCipherEncrypt_cbc(iv.data()) || !mHelper.initCipherDecrypt_cbc(iv.data()))
                return fail(hx::sl_DataContentError);
            mSessionKey.assign(mHelper.getCryptoKey(), mHelper.getCryptoKey() + EncryptionHelper::kKeyLength);
        }
        // The server's own options go up; those this stack makes itself
        // cannot be planted by the server.
        std::string text = auth::StripOwnOptions(options);
        mUpper.mSetProperties(text);
        read(HS_GO_HEADER, encryption::kHeaderBlock);
    }

    void authgo(const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> iv;
        if (!auth::ParseAuthgo(body, iv) || mSessionKey.size() != EncryptionHelper::kKeyLength)
            return fail(hx::sl_DataContentError);
        std::string text = auth::OptionText({{"netLayerCryptoKey", auth::HexUpper(mSessionKey.data(), mSessionKey.size())},
                                             {"netLayerIV", auth::HexUpper(iv.data(), iv.size())}});
        mUpper.mSetProperties(text);
        auth::Wipe(text);
        auth::Wipe(iv);
        finish();
    }

    // The end of the handshake: unless a close is under way, the data
    // completions go straight to the layer above and the connection is
    // reported.
    void finish() {
        bool report = false;
        {
            StackGuard send(Level::mWriteLockPtr);
            StackGuard state(Level::mStateLockPtr);
            if (Level::mState == CONNECTING) {
                Level::SetLevelState(CONNECTED);
                mHandshake = HS_IDLE;
                rewire();
                report = true;
            }
        }
        stopDeadline();
        if (report) mUpper.mConnected(hx::NoError);
    }

    // ---- the advisor's steps ----

    // Encodes body as one encrypted message and writes it in state written.
    void sendEncrypted(const std::vector<std::uint8_t>& body, int written) {
        hx::mem::MemoryAtomList message;
        if (!auth::EncodeMessage(mHelper, body, message)) return fail(hx::sl_DataContentError);
        write(message, written);
    }

    // "authok": the session id and the server's other options go up with
    // the listening report (under the stack's three locks, in their order),
    // then the session key message goes out.
    void advisorAuthok(const std::vector<std::uint8_t>& body) {
        std::string id, options;
        std::vector<std::uint8_t> iv;
        if (!auth::ParseAdvisorAuthok(body, id, options, iv)) return fail(hx::sl_DataContentError);
        mHandshakeText += auth::OptionText({{"SessionId", id}}) + auth::StripOwnOptions(options);
        if (!mHelper.initCipherEncrypt_cbc(iv.data()) || !mHelper.initCipherDecrypt_cbc(iv.data()))
            return fail(hx::sl_DataContentError);
        StackGuard control(Level::mControlLockPtr);
        StackGuard send(Level::mWriteLockPtr);
        StackGuard state(Level::mStateLockPtr);
        // A close that began meanwhile wins.
        if (Level::mState != LISTENING) return;
        Level::SetLevelState(CONNECTING);
        std::string text = mHandshakeText;
        mUpper.mListening(hx::NoError, text);
        mUpper.mSetProperties(text);
        sendAdvisorSessionKey();
    }

    // The session key: the advisor's key, XOR the password key D (PBKDF2 of
    // the normalised password with the fresh salt S) when there is a
    // password; S is the session's IV. Role 1 ends with "authgo" under the
    // preset key instead, which overrides what went up first.
    void sendAdvisorSessionKey() {
        std::string password = EncryptionHelper::normalizePassword(mSettings.passwd);
        std::uint8_t salt[EncryptionHelper::kBlockLength];
        if (!EncryptionHelper::generateRandomKey(salt, sizeof salt)) return fail(hx::sl_InsufficientRessources);
        const unsigned char* key = mHelper.getCryptoKey();
        std::vector<std::uint8_t> d(EncryptionHelper::kKeyLength, 0), k(key, key + EncryptionHelper::kKeyLength);
        const bool flag = !password.empty();
        if (flag) {
            std::vector<unsigned char> derived;
            const bool ok = EncryptionHelper::derive_pkcs5_key(derived, password.data(), salt,
                                                               EncryptionHelper::kKeyLength,
                                                               static_cast<int>(password.size()), sizeof salt) == 1 &&
                            derived.size() == d.size();
            auth::Wipe(password);
            if (!ok) return fail(hx::sl_InsufficientRessources);
            d.assign(derived.begin(), derived.end());
            auth::Wipe(derived);
            EncryptionHelper::combineKeys(k, key, d.data(), EncryptionHelper::kKeyLength);
        }
        handUpKey(k, salt);
        auth::Wipe(k);
        if (mSettings.role == 1) {
            auth::Wipe(d);
            if (!encryption::KeyHelper(mHelper, mSettings.presetCryptoKey, mSettings.presetIV))
                return fail(hx::sl_DataContentError);
            mSessionKey = mSettings.presetCryptoKey;
            return sendAuthGo();
        }
        const std::vector<std::uint8_t> message = auth::AdvisorSessionKeyBody(flag, d.data(), salt);
        auth::Wipe(d);
        sendEncrypted(message, HS_SESSION_KEY_SENT);
    }

    // Hands up "netLayerCryptoKey" and "netLayerIV".
    void handUpKey(const std::vector<std::uint8_t>& key, const std::uint8_t* iv8) {
        std::string text = auth::OptionText({{"netLayerCryptoKey", auth::HexUpper(key.data(), key.size())},
                                             {"netLayerIV", auth::HexUpper(iv8, EncryptionHelper::kBlockLength)}});
        mUpper.mSetProperties(text);
        auth::Wipe(text);
    }

    // ---- the server roles' steps ----

    // "authgo" with a fresh IV, after handing up the session key with it.
    void sendAuthGo() {
        std::uint8_t iv[EncryptionHelper::kBlockLength];
        if (mSessionKey.size() != EncryptionHelper::kKeyLength ||
            !EncryptionHelper::generateRandomKey(iv, sizeof iv))
            return fail(hx::sl_InsufficientRessources);
        handUpKey(mSessionKey, iv);
        sendEncrypted(auth::AuthgoBody(iv), HS_AUTHGO_WRITTEN);
    }

    // The key assignment: role 5 goes on to the password step unless told
    // to wait; role 4 (and a waiting role 5) reads the owner's session key.
    void keyAssignment(const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> key, iv;
        bool wait = false;
        if (!auth::ParseKeyAssignment(body, key, iv, wait)) return fail(hx::sl_DataContentError);
        const bool keyed = encryption::KeyHelper(mHelper, key, iv);
        auth::Wipe(key);
        if (!keyed) return fail(hx::sl_DataContentError);
        if (mSettings.role == 5 && !wait) return sendSessionKey();
        read(HS_SESSION_KEY_HEADER, encryption::kHeaderBlock);
    }

    // With a password required: a fresh challenge in "pwdreq"; otherwise
    // the assigned key becomes the session key and "authgo" follows.
    void sendSessionKey() {
        if (!mSettings.passwordRequired) {
            mSessionKey.assign(mHelper.getCryptoKey(), mHelper.getCryptoKey() + EncryptionHelper::kKeyLength);
            return sendAuthGo();
        }
        // A policy without its key or salt cannot check anyone.
        if (mSettings.pwdDevKey.size() != EncryptionHelper::kKeyLength ||
            mSettings.pwdSalt.size() != EncryptionHelper::kBlockLength)
            return fail(hx::sl_ClientWrongPassword);
        mPwdChallenge.assign(20, 0);
        if (!EncryptionHelper::generateRandomKey(mPwdChallenge.data(), static_cast<int>(mPwdChallenge.size())))
            return fail(hx::sl_InsufficientRessources);
        sendEncrypted(auth::PwdreqBody(mPwdChallenge, mSettings.pwdSalt), HS_PWDREQ_WRITTEN);
    }

    // The client's proof against the challenge under the session's
    // password key: right gives "authgo" with the password key folded into
    // the session key; the third wrong answer gives "failed".
    void passwordCheck(const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> proof, expected;
        if (!auth::ParsePasswordMessage(body, proof)) return fail(hx::sl_DataContentError);
        const bool right = auth::ExpectedProof(mSettings.pwdDevKey, mSettings.pwdSalt, mPwdChallenge, expected) &&
                           auth::ProofMatches(proof, expected);
        auth::Wipe(mPwdChallenge);
        auth::Wipe(expected);
        if (right) {
            EncryptionHelper::combineKeys(mSessionKey, mSettings.pwdDevKey.data(), mHelper.getCryptoKey(),
                                          EncryptionHelper::kKeyLength);
            return sendAuthGo();
        }
        if (++mPasswordAttempts <= 2) return sendSessionKey();
        const std::vector<std::uint8_t> failed{'f', 'a', 'i', 'l', 'e', 'd'};
        sendEncrypted(failed, HS_FAILED_WRITTEN);
    }

    // The session owner's key: hands up the password data of the session
    // and the new key, then the connection is made.
    void sessionKey(const std::vector<std::uint8_t>& body) {
        bool flag = false;
        std::vector<std::uint8_t> d, salt, m;
        if (!auth::ParseAdvisorSessionKey(body, flag, d, salt)) return fail(hx::sl_DataContentError);
        const unsigned char* key = mHelper.getCryptoKey();
        if (flag)
            EncryptionHelper::combineKeys(m, key, d.data(), EncryptionHelper::kKeyLength);
        else
            m.assign(key, key + EncryptionHelper::kKeyLength);
        const std::string saltHex = auth::HexUpper(salt.data(), salt.size());
        std::string text = auth::OptionText({{"pwdDevKey", auth::HexUpper(d.data(), d.size())},
                                             {"netLayerCryptoKey", auth::HexUpper(m.data(), m.size())},
                                             {"netLayerIV", saltHex},
                                             {"pwdSalt", saltHex},
                                             {"passwordRequired", flag ? "1" : "0"}});
        mUpper.mSetProperties(text);
        auth::Wipe(text);
        auth::Wipe(d);
        auth::Wipe(m);
        finish();
    }

    // One password answer made on a pool worker: what it needs, copied when
    // the request came, and the layer it answers to (null once the layer
    // let go of it). mMutex is held while the answer is handed to the layer.
    struct PasswordJob {
        std::mutex mMutex;
        std::condition_variable mDone;
        AuthenticationLayer* mOwner = nullptr;
        bool mFinished = false;
        std::uint64_t mAttempt = 0;
        CONNECTION_SETTINGS::KeyCallbackPair mCallback;
        std::vector<std::uint8_t> mChallenge;
        std::vector<std::uint8_t> mSalt;
        std::vector<std::uint8_t> mKey;
    };

    // "pwdreq": the answer is made on a pool worker (the callback may wait
    // for the user, the derivation takes a while); the deadline waits too.
    void passwordRequest(const std::vector<std::uint8_t>& body) {
        std::shared_ptr<PasswordJob> job(new PasswordJob);
        if (!auth::ParsePwdreq(body, job->mChallenge, job->mSalt)) return fail(hx::sl_DataContentError);
        job->mOwner = this;
        job->mAttempt = mAttempt;
        job->mCallback = mSettings.session_key_callback ? mSettings.session_key_callback
                                                        : mSettings.encryption_key_callback;
        job->mKey.assign(mHelper.getCryptoKey(), mHelper.getCryptoKey() + EncryptionHelper::kKeyLength);
        ++mPasswordAttempts;
        mHandshake = HS_ANSWERING;
        {
            std::lock_guard<std::mutex> g(mJobMutex);
            // A job whose lock is held is still running, possibly on this
            // very thread: a request read right after an answer was written
            // arrives on the worker that wrote it. Such a job stays listed.
            mJobs.erase(std::remove_if(mJobs.begin(), mJobs.end(),
                                       [](const std::shared_ptr<PasswordJob>& j) {
                                           std::unique_lock<std::mutex> f(j->mMutex, std::try_to_lock);
                                           return f.owns_lock() && j->mFinished;
                                       }),
                        mJobs.end());
            mJobs.push_back(job);
        }
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&AuthenticationLayer::AnswerJob,
                                                                      new std::shared_ptr<PasswordJob>(job));
    }

    // Runs on the pool worker: asks the callback, derives the proof, and
    // hands them to the layer if it still holds on to the job.
    static void AnswerJob(void* context) {
        std::unique_ptr<std::shared_ptr<PasswordJob>> held(static_cast<std::shared_ptr<PasswordJob>*>(context));
        PasswordJob& job = **held;
        std::string password;
        // A cancelled request answers with whatever text the callback left.
        job.mCallback(auth::kPasswordRequest, password);
        std::vector<std::uint8_t> proof, dataKey;
        const bool ok = auth::PasswordAnswer(password, job.mChallenge, job.mSalt, job.mKey.data(), proof, dataKey);
        auth::Wipe(password);
        auth::Wipe(job.mChallenge);
        auth::Wipe(job.mSalt);
        auth::Wipe(job.mKey);
        {
            std::lock_guard<std::mutex> g(job.mMutex);
            if (job.mOwner)
                job.mOwner->answered(job.mAttempt, ok, proof, dataKey);
            else
                HX_LOG(hx::LogWarning) << "a password answer came after its connection was gone; dropped" << std::endl;
            job.mFinished = true;
        }
        job.mDone.notify_all();
        auth::Wipe(proof);
        auth::Wipe(dataKey);
    }

    // The answer of attempt goes out while that attempt still waits for it.
    // The write lock is held until it is written, so no new attempt starts
    // meanwhile; a failure closes only the attempt that asked.
    void answered(std::uint64_t attempt, bool ok, const std::vector<std::uint8_t>& proof,
                  std::vector<std::uint8_t>& dataKey) {
        hx::ErrorID failure = hx::NoError;
        {
            StackGuard send(Level::mWriteLockPtr);
            {
                StackGuard state(Level::mStateLockPtr);
                // A close while the user answered ends the step.
                if (attempt != mAttempt || mHandshake != HS_ANSWERING || Level::mState != CONNECTING) {
                    HX_LOG(hx::LogInfo) << "a password answer for an ended connection attempt was dropped"
                                        << std::endl;
                    return;
                }
                restartDeadline();
            }
            hx::mem::MemoryAtomList message;
            if (!ok) {
                failure = hx::sl_InsufficientRessources;
            } else {
                auth::Wipe(mSessionKey);
                mSessionKey.swap(dataKey);
                if (auth::EncodeMessage(mHelper, auth::PasswordBody(proof), message))
                    write(message, HS_PASSWORD_WRITTEN);
                else
                    failure = hx::sl_DataContentError;
            }
        }
        if (failure == hx::NoError) return;
        StackGuard state(Level::mStateLockPtr);
        if (attempt == mAttempt) fail(failure);
    }

    // ---- the handshake's deadline ----

    void restartDeadline() {
        const std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int32_t>(Level::mMaxTimeOut, 0));
        auth::HandshakeDeadlines::Set(this, &AuthenticationLayer::OnDeadline, Level::mStateLockPtr, ms);
    }
    void stopDeadline() { auth::HandshakeDeadlines::Remove(this); }
    // Runs on the timer thread with the state lock held.
    static void OnDeadline(void* context) {
        AuthenticationLayer* l = self(context);
        if (l->mHandshake == HS_FAILED_WRITTEN) {
            l->Close(hx::sl_ClientWrongPassword);
            return;
        }
        // The user's answer is not bounded; the server's next step is.
        if (l->mHandshake == HS_ANSWERING) return l->restartDeadline();
        if (l->Level::mState == CONNECTING || l->Level::mState == LISTENING) l->Close(hx::sl_TimeOut);
    }

    enum Role { ROLE_CLIENT, ROLE_ADVISOR, ROLE_SERVER };

    LayerCallBacks mUpper;
    CONNECTION_SETTINGS mSettings;
    // Chosen when the transport reports the connection.
    Role mRole = ROLE_CLIENT;
    int mBacklog = 0;
    // The challenge of the last "pwdreq".
    std::vector<std::uint8_t> mPwdChallenge;
    EncryptionHelper mHelper;
    std::atomic<int> mHandshake{HS_IDLE};
    std::atomic<int> mPasswordAttempts{0};
    std::uint32_t mBodyLength = 0;
    // The data key handed up with "authgo": the session key, XOR the
    // password key after a password request.
    std::vector<std::uint8_t> mSessionKey;
    std::string mHandshakeText;
    // Counts Connect, Listen and Accept calls; a password answer belongs to one.
    std::atomic<std::uint64_t> mAttempt{0};
    // Password answers not yet known to be finished.
    std::mutex mJobMutex;
    std::vector<std::shared_ptr<PasswordJob>> mJobs;
};

}  // namespace sl
