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
// lock. No key, IV or password reaches a log.
//
// The advisor and server roles (listening ends) are not built here: Listen
// and Accept answer sl_UnknownNetworkProperties.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AuthenticationFraming.h"
#include "ConnectionSettings.h"
#include "EncryptionHelper.h"
#include "EncryptionLayer.h"
#include "FullLog.h"
#include "SerialScatterGather.h"
#include "TransportStackPolicy.h"
#include "threading/ThreadPool.h"
#include "time/Clock.h"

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
        HS_ANSWERING = 30         // a password request is being answered
    };

    AuthenticationLayer() {}
    AuthenticationLayer(const AuthenticationLayer&) = delete;
    AuthenticationLayer& operator=(const AuthenticationLayer&) = delete;
    ~AuthenticationLayer() {
        Detach();
        auth::Wipe(mSessionKey);
        mSettings.password.assign(mSettings.password.size(), '\0');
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
        {
            StackGuard state(Level::mStateLockPtr);
            mSettings = settings;
            mHandshake = HS_IDLE;
            Level::SetLevelState(CONNECTING);
        }
        restartDeadline();
        const hx::ErrorID result = Lower::Connect(mSettings);
        if (result != hx::NoError) {
            stopDeadline();
            Level::SetLevelState(CLOSED);
        }
        return result;
    }
    hx::ErrorID Listen(const CONNECTION_SETTINGS&, int) { return hx::sl_UnknownNetworkProperties; }
    hx::ErrorID Accept(const CONNECTION_SETTINGS&, AcceptHandle) { return hx::sl_UnknownNetworkProperties; }

    // Closes the transport with reason unless the level is already closed or
    // closing; the closed report follows from below.
    hx::ErrorID Close(hx::ErrorID reason) {
        StackGuard state(Level::mStateLockPtr);
        if (Level::mState == CLOSED || Level::mState == CLOSING) return hx::NoError;
        Level::SetLevelState(CLOSING);
        Lower::Close(reason);
        return hx::NoError;
    }

    // Waits for a password answer under way, stops the deadline, then
    // detaches the transport: nothing reaches the layer afterwards.
    void Detach() {
        {
            std::unique_lock<std::mutex> g(mJobMutex);
            mJobDone.wait(g, [this] { return !mJobRunning; });
        }
        stopDeadline();
        Lower::Detach();
    }

    void Enumerate(ClassVersionList& own, ClassVersionList& peer) {
        Level::mName = "AuthenticationLayer";
        Lower::Enumerate(own, peer);
    }

    int GetHandshakeState() const { return mHandshake; }
    int GetPasswordAttempts() const { return mPasswordAttempts; }
    std::string GetHandshakeText() const { return mHandshakeText; }

private:
    static AuthenticationLayer* self(void* context) { return static_cast<AuthenticationLayer*>(context); }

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
        const std::string hello = auth::ClientHello();
        hx::mem::MemoryAtomList message;
        message.push_back(hello.data(), static_cast<std::uint32_t>(hello.size()));
        l->write(message, HS_HELLO_WRITTEN);
    }
    static void OnClose(hx::ErrorID error, void* context) { self(context)->endedBelow(error); }
    static void OnListen(hx::ErrorID error, const std::string& address, void* context) {
        self(context)->mUpper.mListening(error, address);
    }
    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* context) {
        self(context)->mUpper.mAccepted(error, handle);
    }

    static void OnWriteFinish(hx::ErrorID error, SerialScatterGatherPtr&, void* context) {
        AuthenticationLayer* l = self(context);
        // A failed write shows up as a close from below.
        if (error != hx::NoError) return;
        switch (l->mHandshake.load()) {
            case HS_HELLO_WRITTEN: l->read(HS_REPLY_HEAD, 8); break;
            case HS_KEY_WRITTEN: l->read(HS_VERDICT_HEADER, encryption::kHeaderBlock); break;
            case HS_EMPTY_WRITTEN: l->read(HS_AUTHOK_HEADER, encryption::kHeaderBlock); break;
            case HS_PASSWORD_WRITTEN: l->read(HS_GO_HEADER, encryption::kHeaderBlock); break;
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
            case HS_VERDICT:
            case HS_AUTHOK:
            case HS_GO: {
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
        // An unwritable file does not stop the handshake: the name goes up empty.
        const std::string file = mHelper.writeX509ToFile() ? mHelper.getX509PEMFileName() : std::string();
        std::string text = auth::OptionText({{"certificateFile", file}});
        mUpper.mSetProperties(text);

        hx::mem::MemoryAtomList key;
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
                    mHandshakeText = "--serverName \"" + name + "\" ";
                    hx::mem::MemoryAtomList empty;
                    if (!auth::EncodeMessage(mHelper, std::vector<std::uint8_t>(), empty))
                        return fail(hx::sl_DataContentError);
                    return write(empty, HS_EMPTY_WRITTEN);
                }
                if (tag == "failed") return fail(auth::getErrorByReason(auth::ParseReasonCode(body, 8)));
                return unexpected();
            case HS_AUTHOK:
                if (tag == "authok") return authok(body);
                return fail(auth::getErrorByReason(auth::ParseReasonCode(body, 8)));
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

    // "pwdreq": the answer is made on a pool worker (the callback may wait
    // for the user, the derivation takes a while); the deadline waits too.
    void passwordRequest(const std::vector<std::uint8_t>& body) {
        if (!auth::ParsePwdreq(body, mChallenge, mSalt)) return fail(hx::sl_DataContentError);
        ++mPasswordAttempts;
        mHandshake = HS_ANSWERING;
        {
            std::lock_guard<std::mutex> g(mJobMutex);
            mJobRunning = true;
        }
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&AuthenticationLayer::AnswerJob,
                                                                      static_cast<void*>(this));
    }

    static void AnswerJob(void* context) {
        AuthenticationLayer* l = self(context);
        l->answer();
        std::lock_guard<std::mutex> g(l->mJobMutex);
        l->mJobRunning = false;
        l->mJobDone.notify_all();
    }

    void answer() {
        std::string password;
        const CONNECTION_SETTINGS::KeyCallback callback =
            mSettings.sessionPasswordCallback ? mSettings.sessionPasswordCallback : mSettings.encryptionKeyCallback;
        void* callbackContext =
            mSettings.sessionPasswordCallback ? mSettings.sessionPasswordContext : mSettings.encryptionKeyContext;
        // A cancelled request answers with whatever text the callback left.
        if (callback) callback(auth::kPasswordRequest, password, callbackContext);
        std::vector<std::uint8_t> proof, dataKey;
        const bool ok = auth::PasswordAnswer(password, mChallenge, mSalt, mHelper.getCryptoKey(), proof, dataKey);
        auth::Wipe(password);
        auth::Wipe(mChallenge);
        auth::Wipe(mSalt);
        if (Level::mState == CONNECTING) restartDeadline();
        // A close while the user answered ends the step.
        if (mHandshake != HS_ANSWERING || Level::mState != CONNECTING) return auth::Wipe(dataKey);
        if (!ok) return fail(hx::sl_InsufficientRessources);
        auth::Wipe(mSessionKey);
        mSessionKey.swap(dataKey);
        hx::mem::MemoryAtomList message;
        if (!auth::EncodeMessage(mHelper, auth::PasswordBody(proof), message)) return fail(hx::sl_DataContentError);
        write(message, HS_PASSWORD_WRITTEN);
    }

    // ---- the handshake's deadline ----

    void restartDeadline() {
        const std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int32_t>(Level::mMaxTimeOut, 0));
        auth::HandshakeDeadlines::Set(this, &AuthenticationLayer::OnDeadline, Level::mStateLockPtr,
                                      hx::time::time_ms() + ms);
    }
    void stopDeadline() { auth::HandshakeDeadlines::Remove(this); }
    // Runs on the timer thread with the state lock held.
    static void OnDeadline(void* context) {
        AuthenticationLayer* l = self(context);
        // The user's answer is not bounded; the server's next step is.
        if (l->mHandshake == HS_ANSWERING) return l->restartDeadline();
        if (l->Level::mState == CONNECTING) l->Close(hx::sl_TimeOut);
    }

    LayerCallBacks mUpper;
    CONNECTION_SETTINGS mSettings;
    EncryptionHelper mHelper;
    std::atomic<int> mHandshake{HS_IDLE};
    std::atomic<int> mPasswordAttempts{0};
    std::uint32_t mBodyLength = 0;
    // The data key handed up with "authgo": the session key, XOR the
    // password key after a password request.
    std::vector<std::uint8_t> mSessionKey;
    std::vector<std::uint8_t> mChallenge;
    std::vector<std::uint8_t> mSalt;
    std::string mHandshakeText;
    std::mutex mJobMutex;
    std::condition_variable mJobDone;
    bool mJobRunning = false;
};

}  // namespace sl
