// Seeds for settings_dictionary: dictionaries of none, one and three
// entries as the manager writes them, with direct and proxy routes.
#include <string>

#include "../FuzzSupport.h"
#include "connection_settings/ConnectionSettingsManager.h"
#include "reflection/XmlMessage.h"

namespace {

// Returns the message part of a package that holds one array of key and record pairs. Entries
// differ by index: for i = 0, 1, 2 the access value i * 2 % 7 is 0, 2, 4, and only odd entries get
// a proxy address and login. With entries = 0 the array is written empty.
std::string SeedDictionary(int entries) {
    sl::XmlMessage message;
    {
        // The inner braces end the array's scope before the package is taken from the message
        // below.
        sl::Message::WriteArray array(message, sl::ConnectionSettingsManager::kDictionaryType);
        for (int i = 0; i < entries; ++i) {
            sl::CONNECTION_SETTINGS settings;
            settings.target_kind = static_cast<std::uint32_t>(i % 5);
            settings.session_id = "0255147" + std::to_string(i);
            settings.server_id = 2031 + i;
            sl::NETWORK_SETTINGS& route = settings.network_settings;
            route.target_address = "127.0.0." + std::to_string(i + 1);
            route.target_port = 16501;
            route.access = static_cast<std::uint32_t>(i * 2 % 7);
            route.proxy_addr = i % 2 ? "proxy.invalid" : "";
            route.proxy_port = 3128;
            route.proxy_login = i % 2 ? "user" : "";
            route.auth_type = i;
            route.proxy_info = "ProxyInfo: Via: 1.1 squid , ";
            route.verified = true;
            // The key string and then the record are written while the pair is in scope; record is
            // destroyed before pair at the end of each round. The first key is
            // "sessionid:02551470".
            sl::Message::WritePair pair(message);
            message.WriteString("sessionid:" + settings.session_id);
            sl::Message::WriteComplexType record(message, "CONNECTION_SETTINGS");
            settings.Serialize(message);
        }
    }
    return fuzz::Bytes(message.GetBinaryPackage()->mMessagePart);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The file name carries the number of entries, giving seed0, seed1 and seed3.
    for (int entries : {0, 1, 3}) fuzz::WriteSeed(argv[1], "seed" + std::to_string(entries), SeedDictionary(entries));
    return 0;
}
