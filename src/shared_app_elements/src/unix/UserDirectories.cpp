/*
 * Finds a folder of the user by reading the desktop's folder list, with a fixed name below the
 * home folder as the fallback. SpecialDirectory works out the home and configuration folders,
 * reads the list and hands its text to ParseSpecialDirectory, which tries each line in turn. An
 * empty string means "not found" at each of these stages, so a bad line, an oversized file and a
 * missing file end in the same fallback. Nothing is cached: each call looks at the environment and
 * the file again.
 */
#include "UserDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace user_dirs {

namespace {

// Larger files are not a desktop's folder list.
const std::streamsize kMaxFileBytes = 65536;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder one line names for key, or empty.
std::string ValueOfLine(const std::string& line, const std::string& key, const std::string& home) {
    std::string::size_type at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    // Only a prefix is compared here; the check for "=" below turns away longer names, so the key
    // XDG_VIDEOS_DIR does not match a line starting with XDG_VIDEOS_DIRS.
    if (line.compare(at, key.size(), key) != 0) return std::string();
    at += key.size();
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at >= line.size() || line[at] != '=') return std::string();
    ++at;
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at >= line.size() || line[at] != '"') return std::string();
    ++at;
    // The quoted text, a backslash taking the next character as it is.
    std::string value;
    bool closed = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        // So a\"b in the file reads as a"b. A backslash that ends the line is kept as text, but
        // the line then has no closing quote and is dropped.
        if (c == '\\' && at + 1 < line.size()) {
            value += line[++at];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            value += c;
        }
    }
    if (!closed || value.find('\0') != std::string::npos) return std::string();
    const std::string homeWord = "$HOME";
    // With home "/home/user", "$HOME/Videos" gives "/home/user/Videos". "$HOMEX/a" is no match,
    // and fails the test for a leading slash further down.
    if (value.compare(0, homeWord.size(), homeWord) == 0 &&
        (value.size() == homeWord.size() || value[homeWord.size()] == '/')) {
        if (home.empty()) return std::string();
        return WithoutTrailingSeparators(home + value.substr(homeWord.size()));
    }
    if (value.empty() || value[0] != '/') return std::string();
    return WithoutTrailingSeparators(value);
}

}  // namespace

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return WithoutTrailingSeparators(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system sets no limit, so a size is chosen here.
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry;
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when there is no entry, leaving found null. The entry's strings
    // lie in buffer, so the path is copied out before the function returns.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::string();
    return WithoutTrailingSeparators(found->pw_dir);
}

std::string ParseSpecialDirectory(const std::string& text, const std::string& kind, const std::string& home) {
    const std::string key = "XDG_" + kind + "_DIR";
    std::string found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string value = ValueOfLine(line, key, home);
        if (!value.empty()) found = value;
    }
    return found;
}

std::string SpecialDirectory(const std::string& kind, const std::string& fallback) {
    const std::string home = HomeDirectory();
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config = configHome && configHome[0] == '/' ? WithoutTrailingSeparators(configHome)
                               : home.empty()                      ? std::string()
                                                                   : home + "/.config";
    std::string named;
    std::ifstream file;
    if (!config.empty()) file.open(config + "/user-dirs.dirs", std::ios::binary);
    if (file) {
        // One byte more than the limit is asked for, so that a count of 65537 reveals a larger
        // file, which is then ignored whole rather than parsed cut off. A stream that was not
        // opened because config is empty reads 0 bytes and names nothing.
        std::vector<char> bytes(static_cast<std::size_t>(kMaxFileBytes) + 1);
        file.read(bytes.data(), kMaxFileBytes + 1);
        const std::streamsize n = file.gcount();
        if (n <= kMaxFileBytes)
            named = ParseSpecialDirectory(std::string(bytes.data(), static_cast<std::size_t>(n)), kind, home);
    }
    if (!named.empty()) return named;
    // Without a home folder there is no place of the user's to fall back to.
    return home.empty() ? std::string() : home + "/" + fallback;
}

}  // namespace user_dirs
