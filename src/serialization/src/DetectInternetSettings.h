#pragma once
// sl::DetectInternetSettings: finds the route to a server before the stack
// connects. This part holds its direct route probe: one TCP connection,
// optionally with TLS on top, to a dotted IPv4 address and port, one probe
// request, and a check of the answer.
//
// The probe requests, ASCII, each with a space before the first CR LF:
//
//   relay probe (any detection type but 4), 17 bytes: "DETECT RELAY \r\n\r\n"
//       accepted when the answer holds "OK"
//   web probe (detection type 4), 23 bytes: "GET / HTTP/1.0 \r\n\r\n\r\n\r\n"
//       accepted when the answer holds "HTTP"
//
// Over plain TCP only the text goes out; over TLS a 50-byte buffer, the
// text and then zero bytes (33 or 27). A connection refused at once or
// during the connect wait ends the probe with its reason. The answer is
// read once, at most 49
// bytes, and searched up to its first zero byte. Every wait (connect, each
// handshake step, the answer) is bounded by kProbeWaitUs; the TLS
// handshake is tried at most four times. Over TLS the peer's certificate is
// checked like the TLS transport's (the trusted authorities, the expected
// name). Every log line is at LogProfile and begins "[ConnectionInfoLog]".

#include <atomic>
#include <cstdint>
#include <string>

#include "ConnectionSettings.h"
#include "delegate/SignalObserver.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace sl {

class DetectInternetSettings : public hx::delegate::comfort::CallBack {
public:
    // The bound of every wait of a probe, in microseconds (3.2 s); tests
    // shorten it.
    static std::atomic<long> kProbeWaitUs;

    DetectInternetSettings();
    virtual ~DetectInternetSettings();
    DetectInternetSettings(const DetectInternetSettings&) = delete;
    DetectInternetSettings& operator=(const DetectInternetSettings&) = delete;

    // Probes address:port (a dotted IPv4 address), over TLS when useTls,
    // with the relay probe or, for detection type 4, the web probe; true
    // when the answer holds the expected text. Over TLS the certificate
    // must carry certName (the address when empty). The probe's TLS session
    // and context are freed before it returns.
    bool checkForDirectConnection(const char* address, std::int32_t port, bool useTls,
                                  CONNECTION_SETTINGS::DETECTION_TYPE type, const std::string& certName = "");

    // The probe request of a detection type.
    static std::string ProbeRequest(CONNECTION_SETTINGS::DETECTION_TYPE type);
    // Whether answer (up to its first zero byte) holds the text the
    // detection type expects.
    static bool AnswerAccepted(const char* answer, CONNECTION_SETTINGS::DETECTION_TYPE type);

private:
    // Frees the TLS session and context of the last probe.
    void freeTls();

    SSL* mSSL = nullptr;
    SSL_CTX* mSSLContext = nullptr;
};

}  // namespace sl
