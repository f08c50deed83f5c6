// The route record: its written form, comparison and log output.

#include "connection_settings/NetworkSettings.h"

#include <ostream>

#include "reflection/Message.h"

namespace sl {

namespace {

// Writes, reads, compares and prints one route record. Serialize and Deserialize move the same
// values in the same order, and nothing here writes a field name or a count, so a change to one
// needs the matching change to the other. The table below gives the access type's print operator
// its texts, and the record's own print operator goes through that one.
const char* const kAccessNames[NETWORK_SETTINGS::NUMBER_NETWORK_ACCESS_TYPES + 1] = {
    "NETWORK_SETTINGS::DIRECT_CONNECTION", "NETWORK_SETTINGS::DIRECT_PORT_443",
    "NETWORK_SETTINGS::DIRECT_PORT_80",    "NETWORK_SETTINGS::PROXY_HTTP_GET",
    "NETWORK_SETTINGS::PROXY_HTTP_POST",   "NETWORK_SETTINGS::PROXY_SSL",
    "NETWORK_SETTINGS::ACCESS_UNKNOWN",    "NETWORK_SETTINGS::NUMBER_NETWORK_ACCESS_TYPES"};

}  // namespace

// Access starts as ACCESS_UNKNOWN and not as zero, because 0 is DIRECT_CONNECTION and an unfilled
// record would then read as a direct route.
NETWORK_SETTINGS::NETWORK_SETTINGS()
    : target_port(0), proxy_port(0), access(ACCESS_UNKNOWN), auth_type(AUTH_NONE), userSays(0), verified(false) {}

NETWORK_SETTINGS::~NETWORK_SETTINGS() {}

bool NETWORK_SETTINGS::InitializeFromCommandLine(int) { return true; }

void NETWORK_SETTINGS::Serialize(Message& message) const {
    message.WriteString(target_address);
    message.WriteUnsignedInt(target_port);
    message.WriteString(tunnel_gw_address);
    message.WriteString(proxy_login);
    // Stored settings never hold the proxy password: it is asked for again.
    message.WriteString(std::string());
    message.WriteString(proxy_domain);
    message.WriteString(proxy_addr);
    message.WriteUnsignedInt(proxy_port);
    message.WriteString(proxy_info);
    message.WriteUnsignedInt(access);
    // The signed type travels as unsigned and Deserialize casts it back, so even -1 survives,
    // written as 4294967295.
    message.WriteUnsignedInt(static_cast<std::uint32_t>(auth_type));
    message.WriteBool(verified);
}

// Each value overwrites its field, the password included. A record that held a password therefore
// differs from its reread copy under operator==, since the password comes back empty.
void NETWORK_SETTINGS::Deserialize(Message& message) {
    message.ReadString(target_address);
    message.ReadUnsignedInt(target_port);
    message.ReadString(tunnel_gw_address);
    message.ReadString(proxy_login);
    message.ReadString(proxy_passwd);
    message.ReadString(proxy_domain);
    message.ReadString(proxy_addr);
    message.ReadUnsignedInt(proxy_port);
    message.ReadString(proxy_info);
    message.ReadUnsignedInt(access);
    std::uint32_t type = 0;
    message.ReadUnsignedInt(type);
    auth_type = static_cast<std::int32_t>(type);
    message.ReadBool(verified);
}

// Because verified is left out, confirming a route does not make it a different route.
bool NETWORK_SETTINGS::operator==(const NETWORK_SETTINGS& o) const {
    return target_address == o.target_address && target_port == o.target_port &&
           tunnel_gw_address == o.tunnel_gw_address && access == o.access && proxy_login == o.proxy_login &&
           proxy_passwd == o.proxy_passwd && proxy_domain == o.proxy_domain && proxy_addr == o.proxy_addr &&
           proxy_port == o.proxy_port && auth_type == o.auth_type && userSays == o.userSays &&
           auth_schemes == o.auth_schemes;
}

std::ostream& operator<<(std::ostream& os, NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access) {
    // The table has eight entries, so the count value 7 still has a name; 8 is the first value
    // that takes the numeric text.
    if (access <= NETWORK_SETTINGS::NUMBER_NETWORK_ACCESS_TYPES) return os << kAccessNames[access];
    return os << "unknown NETWORK_SETTINGS::NETWORK_ACCESS_TYPE id (" << static_cast<std::uint32_t>(access) << ")";
}

std::ostream& operator<<(std::ostream& os, const NETWORK_SETTINGS& s) {
    os << "  target_address     : " << s.target_address << std::endl;
    os << "  target_port        : " << static_cast<std::int32_t>(s.target_port) << std::endl;
    os << "  tunnel_gw_address  : " << s.tunnel_gw_address << std::endl;
    // The cast picks the operator above; without it the plain integer would print as a number.
    os << "  access             : " << static_cast<NETWORK_SETTINGS::NETWORK_ACCESS_TYPE>(s.access) << std::endl;
    os << "  proxy_login        : " << s.proxy_login << std::endl;
    os << "  proxy_passwd       : (removed)" << std::endl;
    os << "  proxy_domain       : " << s.proxy_domain << std::endl;
    os << "  proxy_addr         : " << s.proxy_addr << std::endl;
    os << "  proxy_port         : " << static_cast<std::int32_t>(s.proxy_port) << std::endl;
    os << "  verified           : " << (s.verified ? 1 : 0) << std::endl;
    os << "  auth_type          : " << s.auth_type << std::endl;
    os << "  auth shemes : " << std::endl;
    for (const std::string& scheme : s.auth_schemes) os << "    " << scheme << std::endl;
    os << "  userSays         : " << s.userSays << std::endl;
    return os;
}

}  // namespace sl
