/*
 * Reads a connection's own options out of a property string and produces copies of that string
 * without chosen options. Both directions go through the command-line parser, so what counts as an
 * option or a value follows its rules. processProperties fills the settings, with takeBytes
 * decoding the hexadecimal fields; RemoveSecretProperties is RemoveOptions with a fixed list of
 * names.
 */
#include "StackProperties.h"

#include <algorithm>

#include "EncryptionLayer.h"
#include "FullLog.h"
#include "command_line/CommandLineInterface.h"

namespace sl {

namespace {

void takeBytes(hx::commandLineInterface& parser, const char* name, std::vector<std::uint8_t>& field) {
    hx::CL_CLUSTER* found = parser.getArgumentList(name, 0, nullptr);
    if (!found || found->mValues.empty() || !found->mValues[0].get()) return;
    std::string& text = found->mValues[0]->mStringValue;
    if (!text.empty() && !encryption::DecodeHex(text, field))
        HX_LOG(hx::LogError) << "malformed value of property " << name << " ignored" << std::endl;
    // text refers to the parser's own string, so this overwrites the key characters there, whether
    // or not they could be decoded, before the parser is cleared.
    std::fill(text.begin(), text.end(), '\0');
}

}  // namespace

void processProperties(const std::string& text, CONNECTION_SETTINGS& settings) {
    hx::commandLineInterface parser(0, nullptr, nullptr, false);
    parser.addArgument("passwordRequired", "Specifies if a connection password is required.\n", hx::CL_UNIQUE,
                       hx::cLArgInteger(-1));
    parser.addArgument("pwdDevKey", "Specifies the net layer cryptokey", hx::CL_UNIQUE, hx::cLArgString(""));
    parser.addArgument("pwdSalt", "Specifies the net layer cryptokey", hx::CL_UNIQUE, hx::cLArgString(""));
    parser.init(text);
    if (hx::CL_CLUSTER* required = parser.getArgumentList("passwordRequired", 0, nullptr)) {
        if (!required->mValues.empty() && required->mValues[0].get())
            settings.passwordRequired = required->mValues[0]->mIntValue != 0;
    }
    takeBytes(parser, "pwdDevKey", settings.pwdDevKey);
    takeBytes(parser, "pwdSalt", settings.pwdSalt);
    parser.clear();
}

std::string RemoveOptions(const std::string& text, const std::vector<std::string>& names) {
    hx::commandLineInterface parser(0, nullptr, nullptr, false);
    parser.init(text);
    hx::commandLineInterface::CommandList commands;
    parser.ExtractToCommands(commands);
    parser.clear();
    std::string out;
    bool removed = false;
    for (const auto& command : commands) {
        if (std::find(names.begin(), names.end(), command.first) != names.end()) {
            removed = true;
            continue;
        }
        out += " --" + command.first;
        for (const std::string& value : command.second) out += " \"" + value + "\"";
        out += " ";
    }
    // When nothing matched, the original text goes back untouched, so its spacing and quoting
    // survive. Otherwise the rebuilt form is returned, in which an option without values becomes "
    // --name ".
    return removed ? out : text;
}

std::string RemoveSecretProperties(const std::string& text) {
    return RemoveOptions(text, {"netLayerCryptoKey", "netLayerIV", "pwdDevKey", "pwdSalt"});
}

}  // namespace sl
