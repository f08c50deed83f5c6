/*
 * Keeps a nesting level for each thread and turns it into leading blanks: inct, dect and LogIdent
 * move the level through FullLog::incTab, while tab and addCurrentTabs build the blanks afresh
 * from its current value.
 */
#include "LogIndent.h"

#include "FullLog.h"

namespace hx {

namespace {

// Indentation is per thread; a thread-local value cannot be inherited by a
// later thread that happens to get the same id.
thread_local float tTabs = 0.0f;

// A level of 0 or below gives an empty string, as the first test already compares it with 0.
std::string currentTabs() {
    std::string tabs;
    const float level = FullLog::GetTab();
    for (int k = 0; level > static_cast<float>(k); ++k) tabs += "    ";
    return tabs;
}

}  // namespace

void FullLog::incTab(float delta) { tTabs += delta; }

float FullLog::GetTab() { return tTabs; }

std::ostream& tab(std::ostream& os) { return os << currentTabs(); }

std::ostream& inct(std::ostream& os) {
    FullLog::incTab(1.0f);
    return os;
}

std::ostream& dect(std::ostream& os) {
    FullLog::incTab(-1.0f);
    return os;
}

LogIdent::LogIdent() { FullLog::incTab(1.0f); }

LogIdent::~LogIdent() { FullLog::incTab(-1.0f); }

// With prefix "> ", "a\n\nb" becomes "> a\n\n> b": a run of breaks counts as one, so blank lines
// get no prefix.
std::string addPrefix(const std::string& text, const std::string& prefix) {
    static const char kBreaks[] = "\n\a";
    std::string result = text;
    if (result.empty()) return result;
    result.insert(0, prefix);
    std::size_t p = result.find_first_of(kBreaks, 0);
    while (p != std::string::npos) {
        const std::size_t q = result.find_first_not_of(kBreaks, p);
        // Only breaks are left up to the end, so no line follows that could take a prefix.
        if (q == std::string::npos) break;
        result.insert(q, prefix);
        // The search resumes behind the inserted prefix, so breaks within the prefix itself are
        // not matched again.
        p = result.find_first_of(kBreaks, q + prefix.size());
    }
    return result;
}

std::string addCurrentTabs(const std::string& text) { return addPrefix(text, currentTabs()); }

}  // namespace hx
