#pragma once
// sl::SSLTcpIpDirectLayer_w_Select: the TLS transport, the TCP engine of
// sl::TcpIpDirectLayer_ot with a TLS session between the socket and the
// stack. The relay tunnel makes one for its leg to the gateway's TLS port:
// either through Connect, or, behind a web proxy, by handing it a socket
// that already reaches the gateway (SetPeerSocket, then connect_ssl).
//
// The client verifies its peer: TLS 1.2 or later, the chain and dates
// against the trust source of the session server's certificate
// (sl::auth::ServerCAFile()), and the expected name (SetExpectedName; the
// target address when none is set), sent as the server name indication and
// checked against the certificate (a dotted address as an IP address). The
// server side answers with "server.crt" and "server.key" of the application
// folder; an encrypted key is opened with the pass phrase of the
// --serverKeyPassFile setting.
//
// Handshakes run on non-blocking sockets in short poll slices, without the
// stack's locks, bounded by the level's maximum time-out and ended by a
// Close; a failed one ends the connection with its reason
// (sl_InvalidServerCertificate, sl_TimeOut or sl_ConnectionRefused). After
// it the session is read under the read lock and written under the write
// lock, and one lock of its own keeps the two from using it at once. An
// established session reads its socket through a read-ahead of a record's
// size, one recv() for what the socket holds; the bytes it and the session
// hold count as ready as those in the socket do.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "network/TcpTransport.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace sl {

class ClassVersionList;
struct TlsReadAhead;

class SSLTcpIpDirectLayer_w_Select : public detail::TcpTransport {
public:
    // The pass phrase of an encrypted "server.key" when no
    // --serverKeyPassFile is given.
    static const char* const kDefaultKeyPassPhrase;

    SSLTcpIpDirectLayer_w_Select();
    ~SSLTcpIpDirectLayer_w_Select() override;

    // The name the gateway's certificate must carry; empty: the target
    // address of Connect. Set before Connect or connect_ssl.
    void SetExpectedName(const std::string& name);
    // Runs the client handshake on the socket given to SetPeerSocket, on the
    // calling thread, then reports connected (or the failure). For a
    // CLOSED transport whose socket was connected by someone else.
    void connect_ssl();
    // The two halves of connect_ssl: the hand-over (under the stack's
    // locks, which it takes; false when the transport is not CLOSED or has
    // no socket) and the handshake with its report (without them).
    bool BeginClientSession();
    void RunClientSession();

    // Connects to the route's target, then runs the client handshake.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) override;

    // Phase 7 becomes 6; 0.
    int LayerInit();
    int LayerExit() { return 0; }
    // Appends this class's version to own and names the layer.
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);

    // A client context: TLS 1.2 or later, peer verification against
    // ServerCAFile() (the system's paths when it names none). Null on
    // failure. The caller frees it.
    static SSL_CTX* setupClientCtx();
    // Points session at name: the server name indication and the name the
    // certificate must match (a dotted address: the IP address). False
    // when the library refuses it.
    static bool expectPeerName(SSL* session, const std::string& name);
    // A server context with "server.crt" and "server.key" of the
    // application folder; a file that fails is logged and the context is
    // returned all the same. The caller frees it.
    static SSL_CTX* setupServerCtx();
    // The pass-phrase callback of the server context: copies the phrase
    // into buffer (at most size bytes, the last one always NUL) and
    // returns its length there.
    static int pem_passwd_cb(char* buffer, int size, int rwflag, void* userData);
    // The pass phrase in use: the first line of the --serverKeyPassFile
    // file when one is given (refused, with a log line, unless it is owned
    // by the user and closed to group and others), else the default.
    static std::string KeyPassPhrase();

protected:
    void startSession(bool client) override;
    int sliceLimit() const override { return 1; }
    ssize_t sendSlices(int fd, const iovec* slices, int count) override;
    ssize_t receiveSlices(int fd, const iovec* slices, int count) override;
    std::uint32_t bufferedInside() const override;
    int acceptList() const override { return 2; }
    hx::ErrorID bindFailure() override;

private:
    // The handshake on the peer socket: ok, or the failure's reason
    // (NoError when a Close ended it).
    hx::ErrorID handshake(bool client, bool& ok);
    // Gives bio, the socket of a session whose handshake has just ended, the
    // empty read-ahead.
    void startReadAhead(BIO* bio);
    class InsideNote;
    // Stores what the session holds (the bytes bufferedInside counts), under
    // mSessionMutex: after every call that may have read from the session,
    // and when the session is replaced.
    void noteInside();

    std::string mExpectedName;
    std::string mTargetName;
    // The session and its context, set by the handshake, freed with the
    // transport; every use after the handshake holds mSessionMutex.
    mutable std::mutex mSessionMutex;
    SSL_CTX* mContext = nullptr;
    SSL* mSession = nullptr;
    // The session's read-ahead, made with the first session that stands;
    // emptied whenever the session is replaced.
    std::unique_ptr<TlsReadAhead> mReadAhead;
    // What bufferedInside reports: the read-ahead's bytes and those the
    // session has decrypted and not handed out, as last noted.
    std::atomic<std::uint32_t> mInside{0};
};

// The diagnostic lines of the transport (those of the TCP transport).
std::ostream& operator<<(std::ostream& os, const SSLTcpIpDirectLayer_w_Select& layer);

}  // namespace sl
