#pragma once
// The session servers the client knows: one sl::ServerListEntry per server,
// kept in a map by server id. The built-in list is an XML document embedded
// in the program (DefaultServerDefinitions), parsed once per process by
// sl::BuildServerList; every connection settings record points at that map
// unless its owner hands it another one (tests hand in maps of loopback
// servers). Servers with a next server id form rings that route detection
// walks to find alternatives.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sl {

class ServerListEntry {
public:
    // The location class of a server; the list sets 0 and nothing decides
    // on other values.
    enum ServerLocation : std::int32_t { LOCATION_DEFAULT = 0 };

    // Port -1, flag 1, no key with the length of a 1024-bit RSA key in
    // SubjectPublicKeyInfo form (162).
    ServerListEntry();
    ServerListEntry(std::int32_t nextServerId, std::string serverAddress, std::string tunnelAddress,
                    std::int32_t portNumber, std::string certName, ServerLocation location, std::int32_t serverFlag,
                    std::vector<std::uint8_t> publicKey, std::int32_t publicKeyLength,
                    std::string appServerAddress);

    // Host name or dotted address of the session server.
    std::string mServerAddress;
    // Host of the relay and tunnel gateway; may be empty.
    std::string mTunnelAddress;
    std::int32_t mPortNumber;
    // The name the server's certificate is issued to; empty: mServerAddress.
    std::string mCertName;
    ServerLocation mLocation;
    // Carried and copied; nothing decides on it.
    std::int32_t mServerFlag;
    // The server's public key in DER (SubjectPublicKeyInfo) form; when
    // present the handshake pins the server's certificate to it.
    std::vector<std::uint8_t> mPublicKey;
    std::int32_t mPublicKeyLength;
    // Host of the application server; may be empty.
    std::string mAppServerAddress;
    // The next server of a ring; 0: none.
    std::int32_t mNextServerId;
};

typedef std::map<std::int32_t, ServerListEntry> ServerMap;
// Records share their map; the built-in one lives until the process ends.
typedef std::shared_ptr<const ServerMap> ServerMapPtr;

// The embedded server list: a zero-terminated XML document with one
// "serverlistentry" per server below the root "serverdefinitions".
extern const char DefaultServerDefinitions[];

// The process's server map. The first call parses DefaultServerDefinitions,
// or, when the process option "--serverList <file>" names a file, that
// file's document of the same form instead (once, whichever threads call at
// the same time); every call returns the same map. Entries without a
// decimal server id and a port from 1 to 65535 are left out; a file that
// holds no usable list gives an empty map, after an error line in the log.
ServerMapPtr BuildServerList();

// The map of a server list document of the built-in list's form, with the
// same checks; null when text is not an XML document.
ServerMapPtr ParseServerListDocument(const std::string& text);

// The file of the process option "--serverList"; empty when not given.
std::string ServerListFile();

// How often a server list document has been parsed in this process (0 or 1).
unsigned ServerListParseCount();

// The entry of server id in map, or none (also for a null map).
const ServerListEntry* FindServerEntry(const ServerMapPtr& map, std::int32_t id);

// The ring of servers from start: start, then each next server id in turn,
// until an id repeats, names no server of map or is 0. Empty when start is
// not in map.
std::vector<std::int32_t> ServerRing(const ServerMap& map, std::int32_t start);

}  // namespace sl
