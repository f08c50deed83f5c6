/*
 * Matches in one pass with a single point of return, without recursion: text before the first star
 * must fit exactly, and the rest is retried from the last star.
 */
#include "Wildcard.h"

namespace hx {
namespace basic_service {

bool EqualsWildcard(const std::string& text, const std::string& pattern) {
    size_t t = 0, p = 0;
    const size_t tn = text.size(), pn = pattern.size();
    while (t < tn && (p >= pn || pattern[p] != '*')) {
        if (p >= pn || (pattern[p] != text[t] && pattern[p] != '?')) return false;
        ++t;
        ++p;
    }
    // Only the last star is backtracked: it absorbs one more character
    // whenever the rest fails.
    size_t starP = std::string::npos, starT = 0;
    while (t < tn) {
        if (p < pn && pattern[p] == '*') {
            // A star that ends the pattern takes whatever text is left.
            if (++p == pn) return true;
            starP = p;
            starT = t + 1;
        } else if (p < pn && (pattern[p] == text[t] || pattern[p] == '?')) {
            ++t;
            ++p;
        } else {
            if (starP == std::string::npos) return false;
            p = starP;
            // For "abcbd" and "a*bd" the try at index 1 fails on "c", the one at 2 fails at once,
            // and the one at 3 matches.
            t = starT++;
        }
    }
    while (p < pn && pattern[p] == '*') ++p;
    return p == pn;
}

bool EqualsWildcard(const std::string& text, const std::set<std::string>& patterns) {
    for (const std::string& pattern : patterns)
        if (EqualsWildcard(text, pattern)) return true;
    return false;
}

}  // namespace basic_service
}  // namespace hx
