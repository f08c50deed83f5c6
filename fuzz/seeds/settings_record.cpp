// Seeds for settings_record: records written by our own writer.
#include <string>

#include "../FuzzSupport.h"
#include "connection_settings/ConnectionSettings.h"
#include "reflection/XmlMessage.h"

// Writes three records, one per file, with values chosen by n. The first holds ordinary values,
// the second holds numbers at the edge of their range, and the third holds only the network part.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    for (int n = 0; n < 3; ++n) {
        sl::CONNECTION_SETTINGS s;
        s.channel_access_type = static_cast<std::uint32_t>(n);
        s.target_kind = 3;
        s.login = n == 2 ? "a<b & \"c\"" : "alice";
        s.session_id = "12345678";
        s.server_id = n == 1 ? -1 : 2031;
        s.network_settings.target_address = "s2031.ring.invalid";
        // 0x80000000 is one more than the largest signed 32-bit value; server_id is -1 in the same
        // record.
        s.network_settings.target_port = n == 1 ? 0x80000000u : 16501;
        s.network_settings.proxy_addr = "proxy.invalid";
        s.network_settings.proxy_port = 3128;
        s.network_settings.access = static_cast<std::uint32_t>(n * 2);
        s.network_settings.verified = n != 0;
        sl::XmlMessage message;
        // The network settings are written on their own here, without the connection settings
        // around them.
        if (n == 2) {
            s.network_settings.Serialize(message);
        } else {
            s.Serialize(message);
        }
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n), fuzz::Bytes(message.GetBinaryPackage()->mMessagePart));
    }
    return 0;
}
