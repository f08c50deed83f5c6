/*
 * Builds two StringTokenizer objects that differ only in whether parentheses nest, each on the
 * first call of its accessor, and hands out references to them.
 */
#include "xml/xpath/TreeXPathTokenizers.h"

namespace xtree {

namespace {

// A tokenizer with the path containers, and parentheses when asked.
struct Tokenizer {
    // The delimiters are string literals, which live as long as the program, so borrowed texts
    // cannot dangle.
    explicit Tokenizer(bool parentheses) {
        const BString::create_e borrow = BString::create_borrow;
        t.addContainer(BString("\"", borrow), BString("\"", borrow), StringTokenizer::container_literal);
        t.addContainer(BString("'", borrow), BString("'", borrow), StringTokenizer::container_literal);
        t.addContainer(BString("[", borrow), BString("]", borrow), StringTokenizer::container_nested);
        if (parentheses) t.addContainer(BString("(", borrow), BString(")", borrow), StringTokenizer::container_nested);
    }
    StringTokenizer t;
};

}  // namespace

const StringTokenizer& priv_pathTokenizer() {
    static const Tokenizer tokenizer(false);
    return tokenizer.t;
}

// A static of its own, so parentheses never become containers for paths.
const StringTokenizer& priv_predicateTokenizer() {
    static const Tokenizer tokenizer(true);
    return tokenizer.t;
}

}  // namespace xtree
