#pragma once
// The connection-settings records that every Connect, Listen and Accept of a
// transport stack is given: sl::NETWORK_SETTINGS describes one route to one
// server, sl::CONNECTION_SETTINGS the target, the session and role data and
// that route. Both copy whole by assignment. The connection-settings
// subsystem completes them (persistence, the process-wide cache, stream
// output of every field); the transport keeps to the fields named here.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sl {

// One server of the server map; the encryption helper reads its DER-encoded
// public key (the certificate bytes), to which the handshake pins the
// server's certificate when it is there.
class ServerListEntry {
public:
    std::string mAddress;
    std::uint32_t mPort = 0;
    std::vector<std::uint8_t> mCertificate;
    // The name the server's certificate must carry; empty: mAddress.
    std::string mCertName;
};

class NETWORK_SETTINGS {
public:
    // The way a connection reaches its server.
    enum NETWORK_ACCESS_TYPE : std::uint32_t {
        DIRECT_CONNECTION = 0,  // plain TCP
        DIRECT_PORT_443 = 1,    // TLS relay tunnel
        DIRECT_PORT_80 = 2,     // plain relay tunnel
        PROXY_HTTP_GET = 3,
        PROXY_HTTP_POST = 4,    // HTTP polling tunnel
        PROXY_SSL = 5,          // TLS relay tunnel through the web proxy
        ACCESS_UNKNOWN = 6
    };

    std::string target_address;
    // 0: the transport's default port.
    std::uint32_t target_port = 0;
    std::string proxy_address;
    std::uint32_t proxy_port = 0;
    std::uint32_t access = DIRECT_CONNECTION;
    bool verified = false;
};

class CONNECTION_SETTINGS {
public:
    // The password-request callback: request text, password to fill, context.
    typedef bool (*KeyCallback)(const std::string& request, std::string& password, void* context);

    enum CHANNEL_ACCESS_TYPE : std::uint32_t { INTERNET_CONNECTION = 0 };

    std::uint32_t channel_access_type = INTERNET_CONNECTION;
    std::uint32_t target_kind = 0;
    // The session to join; chains with the authentication layer require
    // exactly eight decimal digits.
    std::string session_id;
    // 0 and 1 advisor (Listen), 2 participant (Connect), 3 listening without
    // connecting out, 4 and 5 server roles (accepted children).
    std::uint32_t role = 0;
    std::string password;
    std::uint32_t session_id_type = 0;
    std::string predefined_session_id;
    std::string local_version;
    std::string system_info;
    std::uint32_t application_id = 0;
    // The advisor login's 14-byte account field and 7-character login text:
    // what the session server expects, from the configuration; never logged.
    std::string advisorAccount;
    std::string advisorLoginText;
    int server_id = 0;
    std::map<int, ServerListEntry> server_map;

    KeyCallback sessionPasswordCallback = nullptr;
    void* sessionPasswordContext = nullptr;
    KeyCallback encryptionKeyCallback = nullptr;
    void* encryptionKeyContext = nullptr;

    bool usePresetKey = false;
    std::vector<std::uint8_t> presetCryptoKey;
    std::vector<std::uint8_t> presetIV;
    std::vector<std::uint8_t> sessionCryptoKey;

    // Password data of a session on its server side.
    std::vector<std::uint8_t> mPwdDevKey;
    std::vector<std::uint8_t> mPwdSalt;
    bool mPasswordRequired = false;

    NETWORK_SETTINGS network;
};

}  // namespace sl
