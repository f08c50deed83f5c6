// The session server's option text after login, as the stack takes it: the
// options this stack makes itself are stripped (StripOwnOptions), the rest
// goes through the property path (processProperties, the encryption layer's
// key options) and leaves the stack without its secrets
// (RemoveSecretProperties). No value of the server's may ever read as an
// option: every option read back after a rewrite is one the server's text
// gave, with the same values, and none of the stack's own options appears.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "layers/AuthenticationFraming.h"
#include "connection_settings/ConnectionSettings.h"
#include "layers/EncryptionLayer.h"
#include "stack/StackProperties.h"
#include "command_line/CommandLineInterface.h"

namespace {

typedef hx::commandLineInterface::CommandList Commands;

// Whether every command of part occurs in whole, in the same order.
bool InOrderWithin(const Commands& part, const Commands& whole) {
    std::size_t at = 0;
    for (const auto& command : part) {
        while (at < whole.size() && whole[at] != command) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

bool Names(const Commands& commands, const std::vector<std::string>& names) {
    for (const auto& command : commands)
        for (const std::string& name : names)
            if (command.first == name) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string server(reinterpret_cast<const char*>(data), size);
    const Commands given = sl::ReadOptions(server);

    const std::string stripped = sl::auth::StripOwnOptions(server);
    const Commands kept = sl::ReadOptions(stripped);
    if (!InOrderWithin(kept, given)) abort();
    if (Names(kept, {"certificateFile", "netLayerCryptoKey", "netLayerIV", "pwdDevKey", "pwdSalt",
                     "passwordRequired", "SessionId", "serverName"}))
        abort();
    // Put behind the advisor's own session id, nothing adds to its values.
    for (const auto& command : sl::ReadOptions(sl::auth::OptionText({{"SessionId", "12345678"}}) + stripped))
        if (command.first == "SessionId" && command.second != std::vector<std::string>{"12345678"}) abort();

    std::vector<std::uint8_t> key, iv;
    sl::encryption::TakeKeyProperties(stripped, key, iv);
    if (!key.empty() || !iv.empty()) abort();
    sl::CONNECTION_SETTINGS settings;
    sl::processProperties(stripped, settings);
    if (settings.passwordRequired || !settings.pwdDevKey.empty() || !settings.pwdSalt.empty()) abort();

    // What leaves the stack: the server's own text with the secrets removed.
    const std::string visible = sl::RemoveSecretProperties(server);
    const Commands shown = sl::ReadOptions(visible);
    if (!InOrderWithin(shown, given)) abort();
    if (Names(shown, {"netLayerCryptoKey", "netLayerIV", "pwdDevKey", "pwdSalt"})) abort();
    return 0;
}
