#pragma once
// sl::NETWORK_SETTINGS: one route to one server: the server's address and
// port, the way to reach it (the access type), the tunnel gateway, and the
// web proxy with its log-on data. Route detection fills it in; the network
// layer and the transports it makes read it when they connect. It lives
// inside sl::CONNECTION_SETTINGS and is a value: copied, compared, written
// into a message, read back and printed for the log.
//
// Written form (through sl::Message), twelve values in this order:
//
//     target_address     string
//     target_port        unsigned int (an XML message writes a signed xs:int)
//     tunnel_gw_address  string
//     proxy_login        string
//     proxy_passwd       string, always written empty
//     proxy_domain       string
//     proxy_addr         string
//     proxy_port         unsigned int
//     proxy_info         string
//     access             unsigned int
//     auth_type          unsigned int
//     verified           bool
//
// auth_schemes and userSays are neither written nor read. The proxy password
// never leaves the process through the written form, and prints as
// "(removed)".

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "reflection/ISerializable.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

// The lock a settings record carries. No operation of the record takes it;
// every copy has its own, so a copy makes a fresh one and an assignment keeps
// the target's.
class RecordLock : public hx::threading::Lockable {
public:
    RecordLock() {}
    RecordLock(const RecordLock&) : hx::threading::Lockable() {}
    RecordLock& operator=(const RecordLock&) { return *this; }
};

class NETWORK_SETTINGS : public ISerializable, public RecordLock, public virtual hx::smart_ptr::Obj {
public:
    // The way a connection reaches its server.
    enum NETWORK_ACCESS_TYPE : std::uint32_t {
        DIRECT_CONNECTION = 0,  // plain TCP to target_address:target_port
        DIRECT_PORT_443 = 1,    // relay tunnel over TLS to the gateway's port 443
        DIRECT_PORT_80 = 2,     // relay tunnel over plain TCP to the gateway's port 80
        PROXY_HTTP_GET = 3,     // no transport: refused
        PROXY_HTTP_POST = 4,    // HTTP polling tunnel through the proxy
        PROXY_SSL = 5,          // TLS relay tunnel through the proxy's CONNECT
        ACCESS_UNKNOWN = 6,     // no route known yet: refused
        NUMBER_NETWORK_ACCESS_TYPES = 7
    };

    // Proxy authentication types (auth_type).
    enum PROXY_AUTH_TYPE : std::int32_t {
        AUTH_NONE = 0,
        AUTH_BASIC = 1,
        AUTH_NTLM = 2,
        AUTH_NTLM_NO_CREDENTIALS = 3,
        AUTH_DIGEST = 4,
        AUTH_NEGOTIATE = 5
    };

    NETWORK_SETTINGS();
    ~NETWORK_SETTINGS() override;
    NETWORK_SETTINGS(const NETWORK_SETTINGS&) = default;
    NETWORK_SETTINGS& operator=(const NETWORK_SETTINGS&) = default;

    // Does nothing; true.
    bool InitializeFromCommandLine(int);

    void Serialize(Message& message) const override;
    // Reads the twelve values back and assigns them unchecked; auth_schemes
    // and userSays keep their contents.
    void Deserialize(Message& message) override;

    // Equal in everything but proxy_info and verified; the schemes compare
    // in order.
    bool operator==(const NETWORK_SETTINGS& other) const;
    bool operator!=(const NETWORK_SETTINGS& other) const { return !(*this == other); }

    std::string target_address;
    std::uint32_t target_port;
    std::string tunnel_gw_address;
    std::string proxy_login;
    std::string proxy_passwd;
    std::string proxy_domain;
    std::string proxy_addr;
    std::uint32_t proxy_port;
    // Detection's notes on the proxy: "ProxyInfo: " and entries each ending
    // in " , ".
    std::string proxy_info;
    // A NETWORK_ACCESS_TYPE; a stored value may be out of range.
    std::uint32_t access;
    std::int32_t auth_type;
    // The schemes the proxy offered ("basic", "digest", "ntlm", "kerberos"),
    // in the order detection met them.
    std::vector<std::string> auth_schemes;
    // 1 when the user refused to give proxy log-on data.
    std::int32_t userSays;
    // Set once detection has confirmed the route.
    bool verified;
};

// The access type's name ("NETWORK_SETTINGS::DIRECT_CONNECTION" ...), or
// "unknown NETWORK_SETTINGS::NETWORK_ACCESS_TYPE id (<n>)".
std::ostream& operator<<(std::ostream& os, NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access);
// One line per field, each ended by std::endl; the proxy password shows as
// "(removed)" and proxy_info is left out.
std::ostream& operator<<(std::ostream& os, const NETWORK_SETTINGS& settings);

}  // namespace sl
