// The TLS transport: the TCP engine with a TLS session on its socket.

#include "network/SSLTcpIpDirectLayer_w_Select.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>

#include "layers/AuthenticationFraming.h"
#include "ClassVersion.h"
#include "command_line/CommandLineInterface.h"
#include "connection_settings/ConnectionSettings.h"
#include "FullLog.h"
#include "LogReports.h"
#include "io/Path.h"
#include "time/Clock.h"

namespace sl {

// What an established session's socket gave beyond the bytes the session
// asked for, for its next reads: bytes[begin, end). Used under the
// session's lock.
struct TlsReadAhead {
    // A whole record of the largest size, with its header and what a cipher
    // may add.
    static constexpr std::uint32_t kSize = 16384 + 2048;
    char bytes[kSize];
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

namespace {

constexpr int kTlsBufferSize = 8192;

// SSL_get_error judges a failed call by the thread's error queue, which must
// be empty before the call. The queue is emptied only when SSL_get_error
// would see something in it (the same ERR_peek_error test): emptying an
// empty queue walks all its slots, once for every record read or written.
void EmptyErrorQueue() {
    if (ERR_peek_error() != 0) ERR_clear_error();
}

// A socket BIO whose writes raise no SIGPIPE when the peer has gone: the
// library's own one writes with write().
int WriteNoSignal(BIO* bio, const char* data, int length) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int PutsNoSignal(BIO* bio, const char* text) { return WriteNoSignal(bio, text, static_cast<int>(std::strlen(text))); }

// The library's read of a socket BIO: its retry and end-of-stream flags.
int (*const SocketRead)(BIO*, char*, int) = BIO_meth_get_read(BIO_s_socket());

// Reads of a BIO with a read-ahead (its application data) are served from
// it; an empty one is filled with one read of the socket of up to its size,
// whose failure or end is the caller's as it was before. Without one the
// socket is read directly. The library reads a record with two calls, one
// for its header and one for its body: here both take one read of the
// socket, or none while the read-ahead holds the record.
int ReadAhead(BIO* bio, char* out, int length) {
    TlsReadAhead* ahead = static_cast<TlsReadAhead*>(BIO_get_app_data(bio));
    if (!ahead || !out || length <= 0) return SocketRead(bio, out, length);
    if (ahead->begin == ahead->end) {
        const int n = SocketRead(bio, ahead->bytes, static_cast<int>(TlsReadAhead::kSize));
        if (n <= 0) return n;
        ahead->begin = 0;
        ahead->end = static_cast<std::uint32_t>(n);
    } else {
        BIO_clear_retry_flags(bio);
    }
    const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(length), ahead->end - ahead->begin);
    std::memcpy(out, ahead->bytes + ahead->begin, n);
    ahead->begin += n;
    return static_cast<int>(n);
}

const BIO_METHOD* SocketWithoutSignal() {
    static const BIO_METHOD* const method = [] {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "socket without SIGPIPE");
        BIO_meth_set_write(m, &WriteNoSignal);
        BIO_meth_set_puts(m, &PutsNoSignal);
        BIO_meth_set_read(m, &ReadAhead);
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    return method;
}

void SetNonBlocking(int fd) {
    int one = 1;
    ::ioctl(fd, FIONBIO, &one);
}

// The first error of the library's queue, as the log lines give it.
void LogHandshakeError(const void* self, bool client) {
    const unsigned long code = ERR_peek_error();
    char text[256] = {0};
    ERR_error_string_n(code, text, sizeof text);
    HX_LOG_THIS(hx::LogError, self) << (client ? "ssl connect reported error! - " : "ssl accept reported error! - ")
                                     << code << " - " << text << std::endl;
}

// The value of a string option of the command line, "" when not given.
std::string StringOption(const char* name, const char* help) {
    hx::commandLineInterface* options = hx::commandLineInterface::GlobalInstance(nullptr, 0, nullptr);
    if (!options) return std::string();
    hx::threading::Lock guard(*options);
    options->addArgument(name, help, hx::CL_UNIQUE, hx::cLArgString(""));
    const hx::CL_CLUSTER* found = options->getArgumentList(name, 0, nullptr);
    if (!found || found->mValues.empty() || !found->mValues[0].get()) return std::string();
    return found->mValues[0]->mStringValue;
}

}  // namespace

const char* const SSLTcpIpDirectLayer_w_Select::kDefaultKeyPassPhrase = "TzlorbKaq";

SSLTcpIpDirectLayer_w_Select::SSLTcpIpDirectLayer_w_Select() : detail::TcpTransport(FLAVOR_OT, nullptr) {}

SSLTcpIpDirectLayer_w_Select::~SSLTcpIpDirectLayer_w_Select() {
    SSL_free(mSession);
    SSL_CTX_free(mContext);
}

int SSLTcpIpDirectLayer_w_Select::LayerInit() {
    detail::TcpTransport::LayerInit();
    return 0;
}

void SSLTcpIpDirectLayer_w_Select::Enumerate(ClassVersionList& own, ClassVersionList&) {
    own.push_back(ClassVersion(ClassVersion::TYPE_LAYER, "SSLTcpIpDirectLayer_w_Select", "$Revision: 1.78 $",
                               "$Revision: 1.62 "));
    mName = "SSLTcpIpDirectLayer_w_Select";
}

void SSLTcpIpDirectLayer_w_Select::SetExpectedName(const std::string& name) { mExpectedName = name; }

hx::ErrorID SSLTcpIpDirectLayer_w_Select::Connect(const CONNECTION_SETTINGS& settings) {
    mTargetName = settings.network_settings.target_address;
    return detail::TcpTransport::Connect(settings);
}

// ---- contexts ---------------------------------------------------------------

SSL_CTX* SSLTcpIpDirectLayer_w_Select::setupClientCtx() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) return nullptr;
    const std::string caFile = auth::ServerCAFile();
    const bool trusted = caFile.empty() ? SSL_CTX_set_default_verify_paths(context) == 1
                                        : SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) == 1;
    if (!trusted || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

bool SSLTcpIpDirectLayer_w_Select::expectPeerName(SSL* session, const std::string& name) {
    if (name.empty()) return false;
    X509_VERIFY_PARAM* param = SSL_get0_param(session);
    in_addr address{};
    if (::inet_pton(AF_INET, name.c_str(), &address) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;
    // A name goes out as the server name indication too (an address never does).
    return SSL_set_tlsext_host_name(session, name.c_str()) == 1 && SSL_set1_host(session, name.c_str()) == 1;
}

std::string SSLTcpIpDirectLayer_w_Select::KeyPassPhrase() {
    const std::string file = StringOption("serverKeyPassFile", "The file whose first line opens server.key.");
    if (file.empty()) return kDefaultKeyPassPhrase;
    struct stat info;
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        HX_LOG(hx::LogError) << "the pass phrase file " << file
                             << " is refused: it must be a file of this user closed to group and others"
                             << std::endl;
        return std::string();
    }
    std::ifstream in(file);
    std::string phrase;
    std::getline(in, phrase);
    if (!phrase.empty() && phrase.back() == '\r') phrase.pop_back();
    return phrase;
}

int SSLTcpIpDirectLayer_w_Select::pem_passwd_cb(char* buffer, int size, int, void*) {
    if (!buffer || size <= 0) return 0;
    const std::string phrase = KeyPassPhrase();
    std::strncpy(buffer, phrase.c_str(), static_cast<std::size_t>(size));
    buffer[size - 1] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

SSL_CTX* SSLTcpIpDirectLayer_w_Select::setupServerCtx() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_default_passwd_cb(context, &SSLTcpIpDirectLayer_w_Select::pem_passwd_cb);
    const std::string folder = hx::io::Path::mApplicationDirectory;
    if (SSL_CTX_use_certificate_chain_file(context, (folder + "server.crt").c_str()) != 1)
        HX_LOG(hx::LogError) << "could not set server.crt as cert file." << std::endl;
    if (SSL_CTX_use_PrivateKey_file(context, (folder + "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
        HX_LOG(hx::LogError) << "could not set server.key as key file." << std::endl;
    ERR_clear_error();
    return context;
}

// ---- the handshake ------------------------------------------------------------

hx::ErrorID SSLTcpIpDirectLayer_w_Select::handshake(bool client, bool& ok) {
    ok = false;
    const int fd = GetPeerSocket();
    if (fd < 0) return hx::sl_ConnectionRefused;
    SetNonBlocking(fd);
    const int size = kTlsBufferSize;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);

    ERR_clear_error();
    SSL_CTX* context = client ? setupClientCtx() : setupServerCtx();
    SSL* session = context ? SSL_new(context) : nullptr;
    BIO* bio = session ? BIO_new(SocketWithoutSignal()) : nullptr;
    {
        std::lock_guard<std::mutex> g(mSessionMutex);
        SSL_free(mSession);
        SSL_CTX_free(mContext);
        mContext = context;
        mSession = session;
        if (mReadAhead) mReadAhead->begin = mReadAhead->end = 0;
        mInside.store(0, std::memory_order_release);
    }
    if (!bio) {
        LogHandshakeError(this, client);
        return hx::sl_ConnectionRefused;
    }
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(session, bio, bio);
    SSL_set_mode(session, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A peer that ends the stream without a close alert ends it all the same.
    SSL_set_options(session, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (client) {
        const std::string name = mExpectedName.empty() ? mTargetName : mExpectedName;
        if (!expectPeerName(session, name)) {
            HX_LOG_THIS(hx::LogError, this) << "no name to check the certificate against: " << name << std::endl;
            return hx::sl_InvalidServerCertificate;
        }
    }

    // The session is not shared before the connection stands: no lock here.
    const std::uint64_t deadline = hx::time::time_ms() + static_cast<std::uint64_t>(std::max(1, connectTimeoutMs()));
    for (;;) {
        if (closeRequested()) return hx::NoError;
        ERR_clear_error();
        const int r = client ? SSL_connect(session) : SSL_accept(session);
        if (r == 1) {
            startReadAhead(bio);
            ok = true;
            return hx::NoError;
        }
        const int error = SSL_get_error(session, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            LogHandshakeError(this, client);
            if (client && SSL_get_verify_result(session) != X509_V_OK) return hx::sl_InvalidServerCertificate;
            return hx::sl_ConnectionRefused;
        }
        if (hx::time::time_ms() >= deadline) {
            HX_LOG_THIS(hx::LogError, this) << (client ? "ssl connect" : "ssl accept")
                                             << " timed out" << std::endl;
            return hx::sl_TimeOut;
        }
        pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, kPollSliceMs);
    }
}

// The library reads exactly the handshake's records: nothing past them has
// been read, and the read-ahead starts empty. Without the room for it the
// session reads its socket directly.
void SSLTcpIpDirectLayer_w_Select::startReadAhead(BIO* bio) {
    std::lock_guard<std::mutex> g(mSessionMutex);
    if (!mReadAhead) mReadAhead.reset(new (std::nothrow) TlsReadAhead);
    if (!mReadAhead) return noteInside();
    mReadAhead->begin = mReadAhead->end = 0;
    BIO_set_app_data(bio, mReadAhead.get());
    noteInside();
}

void SSLTcpIpDirectLayer_w_Select::startSession(bool client) {
    bool ok = false;
    const hx::ErrorID reason = handshake(client, ok);
    if (!ok || closeRequested()) return failWorker(reason);
    connected();
}

void SSLTcpIpDirectLayer_w_Select::connect_ssl() {
    if (BeginClientSession()) RunClientSession();
}

bool SSLTcpIpDirectLayer_w_Select::BeginClientSession() {
    const int fd = GetPeerSocket();
    StackLocks3 locks(readLock(), writeLock(), stateLock());
    if (state() != CLOSED || fd < 0) {
        HX_LOG_THIS(hx::LogError, this) << "connect_ssl needs a closed transport and a socket" << std::endl;
        return false;
    }
    SetPeerSocket(-1);
    reset();
    adoptPeerSocket(fd);
    setConnectTimeoutMs(std::max<std::int32_t>(1, mMaxTimeOut.load()));
    setState(CONNECTING);
    return true;
}

void SSLTcpIpDirectLayer_w_Select::RunClientSession() { startSession(true); }

// ---- the data path ----------------------------------------------------------------

// Notes what the session holds when a call that may have read from it ends
// (under the session's lock, which is taken before it); errno is kept.
class SSLTcpIpDirectLayer_w_Select::InsideNote {
public:
    explicit InsideNote(SSLTcpIpDirectLayer_w_Select& layer) : mLayer(layer) {}
    ~InsideNote() {
        const int error = errno;
        mLayer.noteInside();
        errno = error;
    }

private:
    SSLTcpIpDirectLayer_w_Select& mLayer;
};

void SSLTcpIpDirectLayer_w_Select::noteInside() {
    std::uint32_t inside = 0;
    if (mSession) {
        inside = static_cast<std::uint32_t>(std::max(0, SSL_pending(mSession)));
        if (mReadAhead) inside += mReadAhead->end - mReadAhead->begin;
    }
    mInside.store(inside, std::memory_order_release);
}

ssize_t SSLTcpIpDirectLayer_w_Select::sendSlices(int, const iovec* slices, int count) {
    if (count < 1 || slices[0].iov_len == 0) return 0;
    std::lock_guard<std::mutex> g(mSessionMutex);
    // A write may read (a handshake the peer starts).
    const InsideNote note(*this);
    if (!mSession) {
        errno = ENOTCONN;
        return -1;
    }
    const int length = static_cast<int>(std::min<std::size_t>(slices[0].iov_len, 0x7FFFFFFF));
    EmptyErrorQueue();
    const int r = SSL_write(mSession, slices[0].iov_base, length);
    if (r > 0) return r;
    const int error = SSL_get_error(mSession, r);
    errno = error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ ? EAGAIN : EPIPE;
    return -1;
}

ssize_t SSLTcpIpDirectLayer_w_Select::receiveSlices(int, const iovec* slices, int count) {
    std::lock_guard<std::mutex> g(mSessionMutex);
    const InsideNote note(*this);
    if (!mSession) {
        errno = ENOTCONN;
        return -1;
    }
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(std::min<std::size_t>(slices[i].iov_len, 0x7FFFFFFF));
        if (length == 0) continue;
        // Only the failure of a read before any bytes is judged (a later one
        // ends the call with the bytes read before it).
        if (total == 0) EmptyErrorQueue();
        const int r = SSL_read(mSession, slices[i].iov_base, length);
        if (r > 0) {
            total += r;
            if (r < length) break;
            continue;
        }
        if (total > 0) break;
        const int error = SSL_get_error(mSession, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            errno = EAGAIN;
            return -1;
        }
        // The peer's close alert, or its end of the stream.
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0))
            return 0;
        errno = ECONNRESET;
        return -1;
    }
    return total;
}

std::uint32_t SSLTcpIpDirectLayer_w_Select::bufferedInside() const { return mInside.load(std::memory_order_acquire); }

hx::ErrorID SSLTcpIpDirectLayer_w_Select::bindFailure() {
    const int error = errno;
    HX_LOG_THIS(hx::LogError, this) << "bind failed" << hx::lastSockError << std::endl;
    return static_cast<hx::ErrorID>(error);
}

std::ostream& operator<<(std::ostream& os, const SSLTcpIpDirectLayer_w_Select& layer) { return layer.Dump(os); }

}  // namespace sl
