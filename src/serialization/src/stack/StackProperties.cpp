#include "stack/StackProperties.h"

#include <algorithm>

#include "layers/EncryptionLayer.h"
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

namespace {

// Whether the parser reads "\"" + value + "\"" back as value: inside quotes it
// keeps a backslash and the quote after it as they are and ends at any other
// quote, so the value holds no other quote and does not end in a backslash
// (that would pair with the closing quote).
bool QuotesExactly(const std::string& value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') {
            ++i;
        } else if (value[i] == '"') {
            return false;
        }
    }
    return value.empty() || value.back() != '\\';
}

// Whether value reads back as one bare word: not empty, no option (a leading
// '-'), and nothing that ends a word or starts a quote or a comment.
bool WordExactly(const std::string& value) {
    if (value.empty() || value[0] == '-') return false;
    if (value.find_first_of(" \n\"#,;()+|=\t") != std::string::npos) return false;
    return value.find("//") == std::string::npos && value.find("/*") == std::string::npos;
}

bool Named(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

hx::commandLineInterface::CommandList ReadOptions(const std::string& text) {
    hx::commandLineInterface parser(0, nullptr, nullptr, false);
    parser.init(text);
    hx::commandLineInterface::CommandList commands;
    parser.ExtractToCommands(commands);
    parser.clear();
    return commands;
}

bool AppendOption(std::string& out, const std::string& name, const std::vector<std::string>& values) {
    std::string option = " --" + name;
    bool exact = name.empty() || WordExactly(name);
    for (const std::string& value : values) {
        if (QuotesExactly(value)) {
            option += " \"" + value + "\"";
        } else if (WordExactly(value)) {
            option += " " + value;
        } else {
            exact = false;
        }
    }
    if (!exact) {
        HX_LOG(hx::LogWarning) << "option " << (WordExactly(name) ? name : std::string("?"))
                               << " dropped: a value of it cannot be written back as it was" << std::endl;
        return false;
    }
    out += option + " ";
    return true;
}

std::string RemoveOptions(const std::string& text, const std::vector<std::string>& names) {
    const hx::commandLineInterface::CommandList commands = ReadOptions(text);
    std::string out;
    bool removed = false;
    for (const auto& command : commands) {
        if (Named(names, command.first)) {
            removed = true;
            continue;
        }
        AppendOption(out, command.first, command.second);
    }
    return removed ? out : text;
}

std::string RewriteOptions(const std::string& text, const std::vector<std::string>& names) {
    const hx::commandLineInterface::CommandList commands = ReadOptions(text);
    std::string out;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& command = commands[i];
        // The words before the first option make a first command without a name.
        if (i == 0 && command.first.empty()) {
            HX_LOG(hx::LogWarning) << command.second.size() << " words before the first option dropped"
                                   << std::endl;
            continue;
        }
        if (!Named(names, command.first)) AppendOption(out, command.first, command.second);
    }
    return out;
}

std::string RemoveSecretProperties(const std::string& text) {
    return RemoveOptions(text, {"netLayerCryptoKey", "netLayerIV", "pwdDevKey", "pwdSalt"});
}

}  // namespace sl
