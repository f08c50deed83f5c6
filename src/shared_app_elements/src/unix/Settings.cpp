/*
 * Converts settings between typed values and the text the backend stores. The getters share
 * fetch(), and a key the backend does not find is logged and read as an empty string or false.
 */
#include "Settings.h"

#include "FullLog.h"

bool Settings::fetch(const std::string& key, std::string& text) const {
    if (mBackend->Fetch(key, text)) return true;
    HX_LOG(hx::LogError) << "Could not find " << key << " and don't have a default value" << std::endl;
    return false;
}

template <>
std::string Settings::Get<std::string>(std::string key) const {
    std::string text;
    if (!fetch(key, text)) return std::string();
    // The whole text: a name or a command line keeps its inner blanks.
    const char* const blanks = " \t\r\n";
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    // For "  a b \n" first is 2 and the last non-blank is at 4, so 3 characters, "a b", are
    // returned.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

template <>
bool Settings::Get<bool>(std::string key) const {
    std::string text;
    if (!fetch(key, text)) return false;
    std::istringstream stream(text);
    bool value = false;
    // Without boolalpha the stream reads numbers: "1" is true, while "0", "true" and an empty text
    // give false.
    return (stream >> value) && value;
}

template <>
void Settings::Set<std::string>(const std::string& key, const std::string& value) {
    mBackend->Store(key, value);
}

template <>
void Settings::Set<bool>(const std::string& key, const bool& value) {
    mBackend->Store(key, value ? "1" : "0");
}
