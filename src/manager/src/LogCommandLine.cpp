#include "LogCommandLine.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "ManagerState.h"
#include "io/Path.h"

namespace hx {

const char* const kRedacted = "***";

namespace {

// Parts of option names that mark their values as secret.
const char* const kSecretNameParts[] = {"pass", "pwd", "secret", "credential", "token", "key", "auth"};
// "enableLog" takes destinations, level, file, then user, password and domain.
const char kEnableLog[] = "enablelog";
constexpr std::size_t kFirstEnableLogCredential = 3;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsSecretName(const std::string& name) {
    const std::string lower = Lower(name);
    for (const char* part : kSecretNameParts)
        if (lower.find(part) != std::string::npos) return true;
    return false;
}

// Every "name=value" part of word (parts end at ; , & | or a blank) whose
// name is secret becomes "name=***"; everything else stays.
std::string RedactAssignments(const std::string& word) {
    static const char kPartEnds[] = ";,&| ";
    std::string shown;
    std::size_t start = 0;
    while (start <= word.size()) {
        std::size_t end = word.find_first_of(kPartEnds, start);
        if (end == std::string::npos) end = word.size();
        const std::string part = word.substr(start, end - start);
        const std::size_t equals = part.find('=');
        const bool secret = equals != std::string::npos && IsSecretName(part.substr(0, equals));
        shown += secret ? part.substr(0, equals + 1) + kRedacted : part;
        if (end < word.size()) shown += word[end];
        start = end + 1;
    }
    return shown;
}

// The value at valueIndex after option, as it may be shown.
std::string ShownValue(const std::string& option, std::size_t valueIndex, const std::string& value) {
    const bool secret =
        IsSecretName(option) || (Lower(option) == kEnableLog && valueIndex >= kFirstEnableLogCredential);
    return secret ? std::string(kRedacted) : RedactAssignments(value);
}

}  // namespace

std::string RedactCommandLine(const std::vector<std::string>& words) {
    std::string line;
    std::string option;            // the option the following values belong to
    std::size_t valueIndex = 0;    // values seen since that option
    for (const std::string& word : words) {
        std::string shown = word;
        if (word.size() >= 2 && word[0] == '-') {
            const std::size_t nameStart = word[1] == '-' ? 2 : 1;
            // "-abc" names a, b and c: the values belong to c.
            option = nameStart == 2 ? word.substr(2) : word.substr(word.size() - 1);
            option = option.substr(0, option.find('='));
            valueIndex = 0;
            shown = RedactAssignments(word);
        } else {
            shown = ShownValue(option, valueIndex++, word);
        }
        line += shown + " ";
    }
    return line;
}

std::vector<std::string> RedactOptionValues(const std::string& option, const std::vector<std::string>& values) {
    std::vector<std::string> shown;
    shown.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) shown.push_back(ShownValue(option, i, values[i]));
    return shown;
}

std::string LogHeadCommandLine() {
    std::vector<std::string> words;
    char** argv = GetArgv();
    const int argc = GetArgc();
    if (argv) {
        for (int i = 0; i < argc; ++i)
            if (argv[i]) words.emplace_back(argv[i]);
    } else {
        std::istringstream split(io::Path::mCommandLine);
        for (std::string word; split >> word;) words.push_back(word);
    }
    return RedactCommandLine(words);
}

}  // namespace hx
