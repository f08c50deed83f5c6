#include "xml/xpath/StringTokenizer.h"

#include <vector>

namespace xtree {

namespace {

// Whether the text at position i starts with what (cut off by the end of the
// text, it does not).
bool standsAt(const BString& text, int i, const BString& what) {
    return text.subString(i, what.getLength()).equals(what);
}

bool isDelimiter(const BString& delimiters, char c) {
    for (int i = 0; i < delimiters.getLength(); ++i) {
        if (delimiters[i] == c) return true;
    }
    return false;
}

// Appends the piece under the trim and drop rules of the flags.
void addPiece(Array<BString>& tokens, const BString& piece, int flags) {
    BString trimmed = piece.trim();
    if ((flags & StringTokenizer::token_skip_empty) && trimmed.getLength() == 0) return;
    tokens.append((flags & StringTokenizer::token_trim) ? trimmed : piece);
}

}  // namespace

void StringTokenizer::addContainer(const BString& opening, const BString& closing, container_type_e type) {
    mContainers.append(Container{opening, closing, type});
}

Array<BString> StringTokenizer::tokenize(const BString& text, const BString& delimiters, int flags) const {
    Array<BString> tokens;
    std::vector<const Container*> open;  // innermost last
    open.reserve(5);
    int start = 0;
    const int length = text.getLength();

    for (int i = 0; i < length; ++i) {
        bool handled = false;
        if (!open.empty()) {
            const Container& inner = *open.back();
            if (standsAt(text, i, inner.closing)) {
                open.pop_back();
                handled = true;
            } else {
                handled = inner.type == container_literal;
            }
        }
        // The position at which the outermost container closes still counts
        // as a possible delimiter.
        if (open.empty() && isDelimiter(delimiters, text[i])) {
            if (i > start) addPiece(tokens, text.subString(start, i - start), flags);
            if (flags & token_emit_delimiters) tokens.append(text.subString(i, 1));
            start = i + 1;
        }
        if (!handled) {
            for (const Container& c : mContainers) {
                // An empty opening text would open at every position: it never opens.
                if (c.opening.getLength() > 0 && standsAt(text, i, c.opening)) {
                    open.push_back(&c);
                    break;
                }
            }
        }
    }
    if (start < length) addPiece(tokens, text.subString(start, length - start), flags);
    return tokens;
}

}  // namespace xtree
