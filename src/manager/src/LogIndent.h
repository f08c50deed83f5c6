#pragma once
// Per-thread indentation of log text and dumps. Each thread has its own
// indentation level (a float, 0 until first changed); nested dumps raise and
// lower it, and hx::tab writes four spaces for each level:
//
//     HX_LOG(hx::LogInfo) << hx::tab << "node" << std::endl;
//     { hx::LogIdent more; dumpChildren(); }

#include <ostream>
#include <string>

namespace hx {

// Writes the calling thread's indentation: "    " for each whole k >= 0
// below the level (1 gives four spaces, 1.5 gives eight).
std::ostream& tab(std::ostream& os);
// Raise (inct) or lower (dect) the calling thread's indentation by one;
// they write nothing.
std::ostream& inct(std::ostream& os);
std::ostream& dect(std::ostream& os);

// Raises the calling thread's indentation by one for its scope.
class LogIdent {
public:
    LogIdent();
    ~LogIdent();
    LogIdent(const LogIdent&) = delete;
    LogIdent& operator=(const LogIdent&) = delete;
};

// A copy of text with prefix at its start and after every run of line
// breaks (line feed or bell) that more text follows. Empty text stays empty.
std::string addPrefix(const std::string& text, const std::string& prefix);
// addPrefix with the calling thread's indentation as hx::tab writes it.
std::string addCurrentTabs(const std::string& text);

}  // namespace hx
