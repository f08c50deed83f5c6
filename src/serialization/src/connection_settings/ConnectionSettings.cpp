// The connection record: its written form, comparison and log output.

#include "connection_settings/ConnectionSettings.h"

#include <ostream>

#include "reflection/Message.h"

namespace sl {

namespace {

// Indexed by the enum value, so the order must follow the enum. The extra slot names the count
// value 6 itself, which the printing operator accepts as an index.
const char* const kChannelNames[CONNECTION_SETTINGS::NUMBER_CHANNEL_ACCESS_TYPES + 1] = {
    "CONNECTION_SETTINGS::INTERNET_CONNECTION",   "CONNECTION_SETTINGS::LOCAL_NETWORK_CONNECTION",
    "CONNECTION_SETTINGS::LOCAL_PLAYER_CONNECTION", "CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION",
    "CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION", "CONNECTION_SETTINGS::ACCESS_UNKNOWN",
    "CONNECTION_SETTINGS::NUMBER_CHANNEL_ACCESS_TYPES"};

const char kNetworkSettingsType[] = "NETWORK_SETTINGS";

}  // namespace

// Strings, byte vectors and callbacks are not listed, so they start out empty through their own
// constructors.
CONNECTION_SETTINGS::CONNECTION_SETTINGS()
    : channel_access_type(INTERNET_CONNECTION),
      target_kind(TARGET_NONE),
      server_map(BuildServerList()),
      session_id_type(0),
      role(0),
      application_id(1),
      server_id(0),
      aux_flag(false),
      passwordRequired(false),
      usePresetKey(false) {}

CONNECTION_SETTINGS::~CONNECTION_SETTINGS() {}

bool CONNECTION_SETTINGS::InitializeFromCommandLine(int) { return true; }

// The calls pass values without field names, so Deserialize must make the matching reads in
// exactly this order; a field added here needs its read at the same place there.
void CONNECTION_SETTINGS::Serialize(Message& message) const {
    message.WriteUnsignedInt(channel_access_type);
    message.WriteUnsignedInt(target_kind);
    message.WriteString(login);
    // Stored settings never hold the session password: it is asked for again.
    message.WriteString(std::string());
    message.WriteUnsignedInt(session_id_type);
    message.WriteString(predef_session_id);
    message.WriteString(local_version);
    message.WriteString(system_info);
    message.WriteUnsignedInt(role);
    message.WriteUnsignedInt(application_id);
    message.WriteString(session_id);
    // Widening through the signed type keeps the sign: -1 goes out as 0xFFFFFFFFFFFFFFFF, and the
    // low 32 bits taken by Deserialize give -1 again.
    message.WriteUnsignedLong(static_cast<std::uint64_t>(static_cast<std::int64_t>(server_id)));
    // A named local, so that it lives until the route's values have been written; an unnamed
    // temporary would end with its own statement.
    Message::WriteComplexType route(message, kNetworkSettingsType);
    network_settings.Serialize(message);
}

void CONNECTION_SETTINGS::Deserialize(Message& message) {
    message.ReadUnsignedInt(channel_access_type);
    message.ReadUnsignedInt(target_kind);
    message.ReadString(login);
    // Replaces whatever password the record held; a form written by Serialize leaves it empty.
    message.ReadString(passwd);
    message.ReadUnsignedInt(session_id_type);
    message.ReadString(predef_session_id);
    message.ReadString(local_version);
    message.ReadString(system_info);
    message.ReadUnsignedInt(role);
    message.ReadUnsignedInt(application_id);
    message.ReadString(session_id);
    std::uint64_t id = 0;
    message.ReadUnsignedLong(id);
    server_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(id));
    Message::ReadComplexType route(message);
    network_settings.Deserialize(message);
}

// The password takes part, so a record with a non-empty one does not equal a record filled from
// its written form.
bool CONNECTION_SETTINGS::operator==(const CONNECTION_SETTINGS& o) const {
    return channel_access_type == o.channel_access_type && session_id_type == o.session_id_type &&
           predef_session_id == o.predef_session_id && local_version == o.local_version &&
           system_info == o.system_info && role == o.role && application_id == o.application_id &&
           session_id == o.session_id && server_id == o.server_id && aux_flag == o.aux_flag &&
           pwdDevKey == o.pwdDevKey && pwdSalt == o.pwdSalt && aux_bytes_3 == o.aux_bytes_3 && login == o.login &&
           passwd == o.passwd && network_settings == o.network_settings;
}

std::ostream& operator<<(std::ostream& os, CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE type) {
    // The enum's underlying type is unsigned, so the upper bound is the only check needed: 6 still
    // finds a name, 7 takes the fallback.
    if (type <= CONNECTION_SETTINGS::NUMBER_CHANNEL_ACCESS_TYPES) return os << kChannelNames[type];
    // The cast prints the number; streaming the enum itself would call this operator again without
    // end.
    return os << "unknown CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE id (" << static_cast<std::uint32_t>(type) << ")";
}

std::ostream& operator<<(std::ostream& os, const CONNECTION_SETTINGS& s) {
    // The field is a plain integer; the cast selects the operator that prints a name.
    os << "  channel access type : " << static_cast<CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE>(s.channel_access_type)
       << std::endl;
    os << "  session id type     : " << s.session_id_type << std::endl;
    os << "  predef session id   : " << s.predef_session_id << std::endl;
    os << "  local version       : " << s.local_version << std::endl;
    os << "  system info         : " << s.system_info << std::endl;
    os << "  role                : " << s.role << std::endl;
    os << "  application id      : " << s.application_id << std::endl;
    os << "  session id          : " << s.session_id << std::endl;
    os << "  server id           : " << s.server_id << std::endl;
    os << "  login               : " << s.login << std::endl;
    // The text is fixed, so the output does not even show whether a password is set.
    os << "  passwd              : (removed)" << std::endl;
    os << " " << std::string(50, '_') << std::endl;
    os << "  network settings    : " << std::endl;
    os << s.network_settings;
    os << std::endl;
    return os;
}

}  // namespace sl
