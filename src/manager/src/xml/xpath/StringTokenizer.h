#pragma once
// Splits expression text at delimiter characters while keeping containers
// whole: quoted text, and bracketed or parenthesised parts. The tokens are
// slices of the text, so tokenising copies no characters.

#include "xml/xpath/Array.h"
#include "xml/xpath/BString.h"

namespace xtree {

class StringTokenizer {
public:
    enum container_type_e {
        container_literal = 1,  // nothing opens inside (quoted text)
        container_nested = 2    // other containers open inside (brackets)
    };
    // Bits of the flags of tokenize.
    enum token_flags_e {
        token_emit_delimiters = 1,  // each delimiter is a token of its own
        token_trim = 2,             // tokens are trimmed of white space
        token_skip_empty = 4        // tokens empty after trimming are dropped
    };

    // A tokenizer without containers.
    StringTokenizer() = default;
    // A copy starts without containers too.
    StringTokenizer(const StringTokenizer&) {}
    StringTokenizer& operator=(const StringTokenizer&) = delete;

    // Adds a container running from the opening text to the closing text.
    // Containers are tried in the order they were added.
    void addContainer(const BString& opening, const BString& closing, container_type_e type);

    // The tokens of text, split at every character of delimiters that stands
    // outside all containers; flags are token_flags_e bits.
    Array<BString> tokenize(const BString& text, const BString& delimiters, int flags) const;

private:
    struct Container {
        BString opening;
        BString closing;
        container_type_e type = container_nested;
    };

    Array<Container> mContainers;
};

}  // namespace xtree
