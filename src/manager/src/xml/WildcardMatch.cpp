#include "xml/WildcardMatch.h"

namespace xtree {

namespace {

// Whether c is in the set that opens at pattern ("["); after is set past
// the closing "]". -1 when the set never closes.
int MatchSet(const char* pattern, char c, const char** after) {
    const char* p = pattern + 1;
    const bool negated = *p == '!';
    if (negated) ++p;
    const char* first = p;
    bool member = false;
    char previous = 0;
    for (; *p && (p == first || *p != ']'); ++p) {
        const signed char x = static_cast<signed char>(previous);
        const signed char y = static_cast<signed char>(p[1]);
        // The first character is plain, even "]" or "-"; a later "-" between
        // a smaller and a larger character makes a range.
        if (p != first && *p == '-' && p[1] && p[1] != ']' && x < y) {
            const signed char sc = static_cast<signed char>(c);
            if (x <= sc && sc <= y) member = true;
            previous = *++p;
            continue;
        }
        if (*p == c) member = true;
        previous = *p;
    }
    if (*p != ']') return -1;
    *after = p + 1;
    return member != negated ? 1 : 0;
}

}  // namespace

int wildcard_match(const char* pattern, const char* name) {
    const char* p = pattern ? pattern : "";
    const char* n = name ? name : "";
    // Where the last "*" left off, to retry its rest one character later.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*n) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return 1;
            starPattern = p;
            starName = n;
            continue;
        }
        bool matched = false;
        const char* after = p + 1;
        if (*p == '?') {
            matched = true;
        } else if (*p == '[') {
            const int inSet = MatchSet(p, *n, &after);
            if (inSet < 0) return 0;
            matched = inSet == 1;
        } else if (*p) {
            matched = *p == *n;
        }
        if (matched) {
            p = after;
            ++n;
            continue;
        }
        if (!starPattern) return 0;
        p = starPattern;
        n = ++starName;
    }
    while (*p == '*') ++p;
    return *p ? 0 : 1;
}

}  // namespace xtree
