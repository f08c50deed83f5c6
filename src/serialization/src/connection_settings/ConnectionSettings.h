#pragma once
// sl::CONNECTION_SETTINGS: what every Connect, Listen and Accept of a
// transport stack is given: the channel kind, how the target is named, the
// session and user data the security layers send, the password-request data
// the stack fills in during log-on, two callbacks through which the stack
// asks the application for keys, and the route (sl::NETWORK_SETTINGS). A
// value: every layer and every detection thread works on its own copy; the
// server map behind server_map is shared by the copies.
//
// Written form (through sl::Message), in this order:
//
//     channel_access_type  unsigned int
//     target_kind          unsigned int
//     login                string
//     passwd               string, always written empty
//     session_id_type      unsigned int
//     predef_session_id    string
//     local_version        string
//     system_info          string
//     role                 unsigned int
//     application_id       unsigned int
//     session_id           string
//     server_id            unsigned 64-bit, sign-extended (an XML message
//                          writes a signed xs:long)
//     network_settings     complex value "NETWORK_SETTINGS" holding the
//                          route's twelve values
//
// The server map, the flags, the byte strings, the callbacks and the key
// material of the handshake are neither written nor read. No password leaves
// the process through the written form or the printed one.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "connection_settings/NetworkSettings.h"
#include "connection_settings/ServerList.h"

namespace sl {

class CONNECTION_SETTINGS : public ISerializable, public RecordLock, public virtual hx::smart_ptr::Obj {
public:
    // The kind of channel.
    enum CHANNEL_ACCESS_TYPE : std::uint32_t {
        INTERNET_CONNECTION = 0,
        LOCAL_NETWORK_CONNECTION = 1,
        LOCAL_PLAYER_CONNECTION = 2,  // the animation player's same-machine channel
        LOCAL_IPC_CONNECTION = 3,
        GLOBAL_IPC_CONNECTION = 4,
        ACCESS_UNKNOWN = 5,
        NUMBER_CHANNEL_ACCESS_TYPES = 6
    };

    // How the target is named (target_kind).
    enum DETECTION_TYPE : std::uint32_t {
        TARGET_NONE = 0,
        TARGET_SESSION_ID = 2,      // the session of session_id; detection picks the server
        TARGET_NATIVE_SERVER = 3,   // a session server at the route's target address and port
        TARGET_WEB_SERVER = 4       // a web server at the route's target address and port
    };

    // Asks the application for a key: request text, the key to fill in,
    // context. True when it answered.
    typedef bool (*KeyCallback)(const std::string& request, std::string& result, void* context);

    // A key callback with its context; calling an empty one answers false.
    struct KeyCallbackPair {
        KeyCallback mFunction = nullptr;
        void* mContext = nullptr;

        KeyCallbackPair() {}
        KeyCallbackPair(KeyCallback function, void* context) : mFunction(function), mContext(context) {}
        explicit operator bool() const { return mFunction != nullptr; }
        bool operator()(const std::string& request, std::string& result) const {
            return mFunction && mFunction(request, result, mContext);
        }
    };

    // The defaults; server_map is the built-in server list.
    CONNECTION_SETTINGS();
    ~CONNECTION_SETTINGS() override;
    CONNECTION_SETTINGS(const CONNECTION_SETTINGS&) = default;
    CONNECTION_SETTINGS& operator=(const CONNECTION_SETTINGS&) = default;

    // Does nothing; true.
    bool InitializeFromCommandLine(int);

    void Serialize(Message& message) const override;
    // Reads the written values back unchecked (the low 32 bits of the server
    // id; the complex value's type name is not checked); everything that is
    // not written keeps its value.
    void Deserialize(Message& message) override;

    // Equal in the channel, the session and user data, the server id,
    // aux_flag, pwdDevKey, pwdSalt, aux_bytes_3, the login and password and
    // the route; target_kind, server_map, aux_bytes_1, aux_bytes_2,
    // passwordRequired, the callbacks and the handshake's key material do
    // not take part.
    bool operator==(const CONNECTION_SETTINGS& other) const;
    bool operator!=(const CONNECTION_SETTINGS& other) const { return !(*this == other); }

    // A CHANNEL_ACCESS_TYPE.
    std::uint32_t channel_access_type;
    // A DETECTION_TYPE.
    std::uint32_t target_kind;
    // The servers detection may choose from; copies share it.
    ServerMapPtr server_map;
    std::string login;
    // The session password.
    std::string passwd;
    std::uint32_t session_id_type;
    // The session the advisor login asks for; eight decimal digits when set.
    std::string predef_session_id;
    std::string local_version;
    std::string system_info;
    // 0 and 1 advisor (Listen), 2 participant (Connect), 3 listening without
    // connecting out, 4 and 5 server roles (accepted children).
    std::uint32_t role;
    std::uint32_t application_id;
    // The session to join; chains with the authentication layer require
    // exactly eight decimal digits.
    std::string session_id;
    // The chosen server of server_map.
    std::int32_t server_id;
    bool aux_flag;
    std::vector<std::uint8_t> aux_bytes_1;
    std::vector<std::uint8_t> aux_bytes_2;
    // Password data of a session on its server side, from the stack's
    // properties "pwdDevKey", "pwdSalt" and "passwordRequired".
    std::vector<std::uint8_t> pwdDevKey;
    std::vector<std::uint8_t> pwdSalt;
    std::vector<std::uint8_t> aux_bytes_3;
    bool passwordRequired;
    KeyCallbackPair encryption_key_callback;
    KeyCallbackPair session_key_callback;

    // The advisor login's 14-byte account field and 7-character login text:
    // what the session server expects, from the configuration; never logged.
    std::string advisorAccount;
    std::string advisorLoginText;
    // Key material a chain may be given instead of a handshake.
    bool usePresetKey;
    std::vector<std::uint8_t> presetCryptoKey;
    std::vector<std::uint8_t> presetIV;
    std::vector<std::uint8_t> sessionCryptoKey;

    NETWORK_SETTINGS network_settings;
};

// The channel type's name ("CONNECTION_SETTINGS::INTERNET_CONNECTION" ...),
// or "unknown CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE id (<n>)".
std::ostream& operator<<(std::ostream& os, CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE type);
// One line per field, then a rule, the route's lines and an empty line, each
// ended by std::endl; the password shows as "(removed)".
std::ostream& operator<<(std::ostream& os, const CONNECTION_SETTINGS& settings);

}  // namespace sl
