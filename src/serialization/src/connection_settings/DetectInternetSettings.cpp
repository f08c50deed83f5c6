// Route detection: the direct route probe.

#include "connection_settings/DetectInternetSettings.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <ostream>

#include "FullLog.h"
#include "LogReports.h"
#include "network/SSLTcpIpDirectLayer_w_Select.h"

namespace sl {

// Upper limit of one wait in microseconds, shared by all detectors. WaitFor reads it afresh for
// each wait, so a new value counts from the next wait on; it is atomic because detectors run on
// several request threads at once.
std::atomic<long> DetectInternetSettings::kProbeWaitUs{3200000};

namespace {

#define HX_DETECT_LOG HX_LOG(hx::LogProfile) << "[ConnectionInfoLog] "

const char kRelayProbe[] = "DETECT RELAY \r\n\r\n";
const char kWebProbe[] = "GET / HTTP/1.0 \r\n\r\n\r\n\r\n";
// Size of both the request and the answer buffer. checkForDirectConnection copies a probe in
// without a length check, so each probe text must fit: they take 17 and 23 bytes now.
constexpr std::size_t kProbeBuffer = 50;

// Waits until fd is ready for events, at most the probe's wait: 1 ready,
// 0 time-out, -1 error. poll() keeps descriptors above FD_SETSIZE safe.
int WaitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    // Rounded up to whole milliseconds, so that a tiny wait does not become a poll that returns at
    // once: 1 us gives 1 ms, 3200000 us gives 3200 ms.
    const long ms = (DetectInternetSettings::kProbeWaitUs.load() + 999) / 1000;
    int n;
    do {
        // A signal restarts the wait with its full length, so interruptions can stretch it beyond
        // the limit.
        n = ::poll(&p, 1, static_cast<int>(ms));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    // A refused connection is writable too: its error shows at the read.
    return (p.revents & (events | POLLERR | POLLHUP)) ? 1 : 0;
}

}  // namespace

DetectInternetSettings::DetectInternetSettings() {}

DetectInternetSettings::~DetectInternetSettings() {
    disconnect_all();
    freeTls();
}

// Runs at the end of each probe and again from the destructor; the pointers are reset so that the
// second call finds nothing to free.
void DetectInternetSettings::freeTls() {
    if (mSSL) SSL_free(mSSL);
    if (mSSLContext) SSL_CTX_free(mSSLContext);
    mSSL = nullptr;
    mSSLContext = nullptr;
}

// Every type but the web server gets the relay probe. AnswerAccepted makes the same split, and the
// two must stay in step.
std::string DetectInternetSettings::ProbeRequest(CONNECTION_SETTINGS::DETECTION_TYPE type) {
    return type == CONNECTION_SETTINGS::TARGET_WEB_SERVER ? kWebProbe : kRelayProbe;
}

// Looks for the marker anywhere in the text, which must be zero-terminated. A web server passes
// with any status: "HTTP/1.1 404" shows the route as well as a 200 does.
bool DetectInternetSettings::AnswerAccepted(const char* answer, CONNECTION_SETTINGS::DETECTION_TYPE type) {
    return std::strstr(answer, type == CONNECTION_SETTINGS::TARGET_WEB_SERVER ? "HTTP" : "OK") != nullptr;
}

// Connects, sends the probe that belongs to the type and returns true only when the expected
// marker comes back. The address must be dotted IPv4 text, since no name is looked up here. The
// call blocks: at 3.2 s a wait, a plain probe waits at most twice (6.4 s) and a TLS probe at most
// eight times (25.6 s), signals aside. The TLS objects are members, so one detector can run only
// one probe at a time.
bool DetectInternetSettings::checkForDirectConnection(const char* address, std::int32_t port, bool useTls,
                                                      CONNECTION_SETTINGS::DETECTION_TYPE type,
                                                      const std::string& certName) {
    HX_DETECT_LOG << "check for direct connection to " << address << " : " << port << std::endl;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        HX_DETECT_LOG << "create socket failed: " << hx::lastSockError << std::endl;
        return false;
    }
    // Every way out closes the socket and frees the TLS objects.
    struct Closer {
        DetectInternetSettings* self;
        int fd;
        ~Closer() {
            // The TLS objects go first, while the descriptor they were given is still open.
            self->freeTls();
            ::close(fd);
        }
    } closer{this, fd};

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = ::inet_addr(address);
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    int on = 1;
    // Non-blocking mode lets connect return at once with EINPROGRESS, which leaves the time limit
    // to WaitFor. The TLS calls likewise report that they need to wait instead of blocking.
    const int ioctlResult = ::ioctl(fd, FIONBIO, &on);
    if (ioctlResult != 0) HX_DETECT_LOG << "error putting socket to nonblocking mode" << std::endl;
    HX_DETECT_LOG << "output if ioctl " << ioctlResult << std::endl;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EAGAIN &&
        errno != EINPROGRESS) {
        // Saved first, because the log calls may change errno.
        const int error = errno;
        HX_DETECT_LOG << "no direct connection - error " << error << "(" << std::strerror(error) << ")" << std::endl;
        return false;
    }
    const int writable = WaitFor(fd, POLLOUT);
    if (writable < 0) {
        HX_DETECT_LOG << "error in select - probably no direct connection" << std::endl;
        return false;
    }
    if (writable == 0) {
        HX_DETECT_LOG << "writedf not set -> timeout expired" << std::endl;
        return false;
    }
    // A refusal that came during the wait ends the probe here, with its
    // reason, instead of at an answer that cannot come.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
        HX_DETECT_LOG << "no direct connection - error " << pending << "(" << std::strerror(pending) << ")"
                      << std::endl;
        return false;
    }

    char request[kProbeBuffer] = {0};
    const std::string text = ProbeRequest(type);
    std::memcpy(request, text.data(), text.size());
    if (useTls) {
        // The gateway is checked like the TLS transport checks its peer.
        mSSLContext = SSLTcpIpDirectLayer_w_Select::setupClientCtx();
        mSSL = mSSLContext ? SSL_new(mSSLContext) : nullptr;
        // The expected name is set before the handshake starts; without a certificate name the
        // address itself is expected.
        if (!mSSL || SSL_set_fd(mSSL, fd) != 1 ||
            !SSLTcpIpDirectLayer_w_Select::expectPeerName(mSSL, certName.empty() ? address : certName)) {
            HX_DETECT_LOG << "ssl connect was not successful" << std::endl;
            return false;
        }
        HX_DETECT_LOG << "start ssl connect!" << std::endl;
        // Each round tries the handshake once and, if it needs more data or buffer room, waits for
        // that direction. At most three waits are granted, so SSL_connect runs up to four times. A
        // wait that times out does not end the loop but uses up one of the three.
        for (int attempts = 0;;) {
            const int result = SSL_connect(mSSL);
            if (result > 0) break;
            HX_DETECT_LOG << "ssl connect returned : " << result << std::endl;
            const unsigned long queued = ERR_get_error();
            char reason[256] = {0};
            ERR_error_string_n(queued, reason, sizeof reason);
            HX_DETECT_LOG << "ssl connect reported error! - " << queued << " - " << reason << std::endl;
            const int error = SSL_get_error(mSSL, result);
            const char* text = ERR_reason_error_string(static_cast<unsigned long>(error));
            HX_DETECT_LOG << "ssl connect reported error ssl_get_error ! - " << error << " - " << (text ? text : "")
                          << std::endl;
            ++attempts;
            if (attempts <= 3 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
                const bool read = error == SSL_ERROR_WANT_READ;
                if (WaitFor(fd, read ? POLLIN : POLLOUT) < 0) {
                    HX_DETECT_LOG << (read ? "error in select for read - could not continue ssl connect."
                                           : "error in select for write - could not continue ssl connect.")
                                  << std::endl;
                    return false;
                }
                continue;
            }
            // OpenSSL's error queue belongs to the thread; entries left here could distort what
            // SSL_get_error reports for a later TLS call on it.
            ERR_clear_error();
            HX_DETECT_LOG << "ssl connect was not successful" << std::endl;
            return false;
        }
        // Over TLS the whole 50-byte buffer is sent, zero padding included, while the plain path
        // sends just the text.
        SSL_write(mSSL, request, static_cast<int>(sizeof request));
    } else {
        ::send(fd, request, text.size(), MSG_NOSIGNAL);
    }

    const int readable = WaitFor(fd, POLLIN);
    if (readable < 0) {
        HX_DETECT_LOG << "error in select - probably no direct connection" << std::endl;
        return false;
    }
    // A peer that accepts the connection but stays silent counts as no direct route.
    if (readable == 0) {
        HX_DETECT_LOG << "readfd not set -> timeout expired" << std::endl;
        return false;
    }
    // Zero-filled and read one byte short, so at most 49 bytes arrive and the text stays
    // terminated for the search.
    char answer[kProbeBuffer] = {0};
    int n;
    if (useTls) {
        // A TLS 1.3 server's session tickets may come first and make the
        // socket readable without any answer: read on, a few bounded times.
        n = SSL_read(mSSL, answer, static_cast<int>(sizeof answer - 1));
        for (int more = 0; n <= 0 && more < 3 && SSL_get_error(mSSL, n) == SSL_ERROR_WANT_READ; ++more) {
            // A time-out or error here leaves n at zero or below and the answer empty, which is
            // then judged as no route.
            if (WaitFor(fd, POLLIN) != 1) break;
            n = SSL_read(mSSL, answer, static_cast<int>(sizeof answer - 1));
        }
    } else {
        n = static_cast<int>(::recv(fd, answer, sizeof answer - 1, 0));
    }
    ERR_clear_error();
    const bool web = type == CONNECTION_SETTINGS::TARGET_WEB_SERVER;
    // A failed read needs no branch of its own: the buffer is still empty, so no marker is found.
    // n serves only the log.
    const bool found = AnswerAccepted(answer, type);
    if (web) {
        HX_DETECT_LOG << (found ? "writedf is set and response contains 'HTTP' -> direct connection to webserver "
                                  "found - buf ("
                                : "writedf is set but response does not contain 'HTTP' -> no direct connection to "
                                  "webserver found - buf (")
                      << n << ")" << answer << std::endl;
    } else {
        HX_DETECT_LOG << (found ? "writedf is set and response contains 'OK' -> direct connection found - buf ("
                                : "writedf is set but response does not contain 'OK' -> no direct connection "
                                  "found - buf (")
                      << n << ")" << answer << std::endl;
    }
    return found;
}

#undef HX_DETECT_LOG

}  // namespace sl
