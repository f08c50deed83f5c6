/*
 * Checks whether a text is a well-formed XML document without building a tree from it or changing
 * it. IsWellFormedXml makes a Checker for the text and runs Document, which takes the prolog, the
 * root element and the trailing comments and instructions in that order. The steps share one
 * cursor, mPos: each expects it on the first byte of its construct and leaves it just past the
 * last one. The first failing step stores a message, and false travels straight up through the
 * callers, so message and cursor together describe where the check stopped.
 */
#include "xml/XmlWellFormed.h"

#include <cstdint>
#include <vector>

#include "StringHelpers.h"

namespace hx {
namespace xml {

namespace {

bool IsSpace(unsigned char c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }
// The name characters of XML 1.0, by code point.
bool IsNameStart(std::uint32_t c) {
    // The ranges leave gaps on purpose: 0xD7 and 0xF7, the multiplication and division signs, lie
    // between accepted letters and are not name characters.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
// Every start character is also a later character, and digits, '-' and '.' are added, so a-1 is a
// name while 1a is not.
bool IsNameChar(std::uint32_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// One pass over the text; each step returns false with mError set.
class Checker {
public:
    explicit Checker(std::string_view text) : mPos(0), mText(text) {}

    // A byte order mark is stepped over but still counts in mPos, so a reported offset is relative
    // to the whole text.
    bool Document() {
        if (startsWith("\xEF\xBB\xBF")) mPos += 3;
        // The space test tells a declaration from an instruction whose target merely begins with
        // xml, such as <?xml-stylesheet, which is left for Misc.
        if (startsWith("<?xml") && mPos + 5 < mText.size() && IsSpace(at(mPos + 5)) && !Declaration()) return false;
        bool doctype = false;
        // Misc runs before and after a DOCTYPE, so comments and instructions may stand on either
        // side of it; the flag makes the second round reject another DOCTYPE.
        for (;;) {
            if (!Misc()) return false;
            if (!startsWith("<!DOCTYPE")) break;
            if (doctype) return fail("a second DOCTYPE");
            if (!Doctype()) return false;
            doctype = true;
        }
        if (mPos >= mText.size() || at(mPos) != '<') return fail("no root element");
        if (!Content()) return false;
        if (!Misc()) return false;
        if (mPos != mText.size()) return fail("content after the root element");
        return true;
    }

    std::string mError;
    std::size_t mPos;

private:
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative
    // and fall under the c < 0x20 test in chars. There is no bounds check, so callers compare the
    // index with the size first.
    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(mText[i]); }
    // Near the end substr returns a shorter piece, which simply compares unequal. It throws if
    // mPos is beyond the size, so no step may move the cursor further than the end.
    bool startsWith(std::string_view s) const { return mText.substr(mPos, s.size()) == s; }
    bool fail(const char* what) {
        mError = what;
        return false;
    }
    void skipSpace() {
        while (mPos < mText.size() && IsSpace(at(mPos))) ++mPos;
    }
    // The character at mPos, read as UTF-8, and its length in bytes; 0 for
    // the end of the text and for a byte that starts no UTF-8 sequence.
    std::size_t character(std::uint32_t& code) const {
        const char* const begin = mText.data() + mPos;
        const char* next = begin;
        if (!hx::next_utf8(next, mText.data() + mText.size(), code)) return 0;
        return static_cast<std::size_t>(next - begin);
    }
    // A name read whole, character by character (UTF-8).
    bool name(std::string_view* out) {
        const std::size_t start = mPos;
        std::uint32_t code = 0;
        std::size_t length = character(code);
        if (length == 0 || !IsNameStart(code)) return fail("a name was expected");
        do {
            mPos += length;
            length = character(code);
        } while (length != 0 && IsNameChar(code));
        // The result is a view into the text, not a copy, so it is valid only as long as the text
        // itself.
        if (out) *out = mText.substr(start, mPos - start);
        return true;
    }
    // Raw characters from mPos up to end: no control characters.
    bool chars(std::size_t end) {
        // Works byte by byte. The bytes of a multi-byte UTF-8 character are all 0x80 or more, so
        // they pass the test, and on failure mPos rests on the offending byte.
        for (; mPos < end; ++mPos) {
            const unsigned char c = at(mPos);
            if (c < 0x20 && !IsSpace(c)) return fail("a control character");
        }
        return true;
    }
    // Moves past the next occurrence of close, checking the characters before it.
    bool through(std::string_view close, const char* unclosed) {
        const std::size_t end = mText.find(close, mPos);
        // The cursor has not moved yet, so an unclosed section is reported at the start of its
        // contents rather than at the end of the text.
        if (end == std::string_view::npos) return fail(unclosed);
        if (!chars(end)) return false;
        mPos = end + close.size();
        return true;
    }
    bool reference() {
        ++mPos;  // '&'
        std::uint32_t code = 0;
        if (mPos < mText.size() && at(mPos) == '#') {
            ++mPos;
            // Only a lower-case x selects hexadecimal; in &#X41; the X is taken as a decimal digit
            // and fails.
            const bool hex = mPos < mText.size() && at(mPos) == 'x';
            if (hex) ++mPos;
            const std::size_t digits = mPos;
            for (; mPos < mText.size() && at(mPos) != ';'; ++mPos) {
                const unsigned char c = at(mPos);
                int v;
                if (c >= '0' && c <= '9') v = c - '0';
                else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
                else return fail("a malformed character reference");
                // For &#x41; code goes 4, then 4 * 16 + 1 = 65. Testing the limit after each digit
                // also prevents wrap-around: the largest value before a step is 0x10FFFF, and 16
                // times that plus 15 still fits in 32 bits.
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                if (code > 0x10FFFF) return fail("a character reference out of range");
            }
            // The first test catches a reference without digits, such as &#; or &#x;, and the
            // second one that runs into the end of the text.
            if (mPos == digits || mPos >= mText.size()) return fail("a malformed character reference");
            ++mPos;
            if (!IsXmlChar(code)) return fail("a reference to a character XML does not allow");
            return true;
        }
        std::string_view entity;
        // Replaces the message that name has just set with one that fits a reference.
        if (!name(&entity)) return fail("a malformed entity reference");
        if (mPos >= mText.size() || at(mPos) != ';') return fail("a malformed entity reference");
        ++mPos;
        // The comparison is case-sensitive, so &lt; passes and &LT; fails.
        if (entity != "lt" && entity != "gt" && entity != "amp" && entity != "apos" && entity != "quot")
            return fail("a reference to an undeclared entity");
        return true;
    }
    bool quoted() {
        if (mPos >= mText.size() || (at(mPos) != '"' && at(mPos) != '\'')) return fail("a quoted value was expected");
        const unsigned char quote = at(mPos++);
        // The other kind of quote is ordinary data here, so "it's" is one value.
        while (mPos < mText.size() && at(mPos) != quote) {
            const unsigned char c = at(mPos);
            if (c == '<') return fail("'<' in an attribute value");
            if (c == '&') {
                if (!reference()) return false;
                continue;
            }
            if (!chars(mPos + 1)) return false;
        }
        if (mPos >= mText.size()) return fail("an unclosed attribute value");
        ++mPos;
        return true;
    }
    // "<?xml" with version, then encoding and standalone, up to "?>".
    bool Declaration() {
        mPos += 5;
        std::vector<std::string_view> names;
        for (;;) {
            const std::size_t before = mPos;
            skipSpace();
            if (startsWith("?>")) break;
            // "?>" is tested first because it may follow a value directly, whereas another name
            // needs at least one space before it.
            if (mPos == before) return fail("a space was expected in the declaration");
            std::string_view n;
            if (!name(&n)) return false;
            skipSpace();
            if (mPos >= mText.size() || at(mPos) != '=') return fail("'=' was expected");
            ++mPos;
            skipSpace();
            if (!quoted()) return false;
            names.push_back(n);
        }
        mPos += 2;
        if (names.empty() || names[0] != "version") return fail("the declaration has no version");
        return true;
    }
    bool Comment() {
        mPos += 4;
        // The first "--" has to be the one that closes the comment. In <!--a--> it is found at 5,
        // '>' is at 7 and the cursor ends at 8; in <!--a--b--> the byte after the first "--" is b,
        // which fails.
        const std::size_t end = mText.find("--", mPos);
        if (end == std::string_view::npos) return fail("an unclosed comment");
        if (end + 2 >= mText.size() || at(end + 2) != '>') return fail("'--' inside a comment");
        if (!chars(end)) return false;
        mPos = end + 3;
        return true;
    }
    bool Instruction() {
        mPos += 2;
        std::string_view target;
        if (!name(&target)) return false;
        // Setting bit 0x20 lower-cases ASCII letters, so xml is refused as a target in any mix of
        // cases.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            return fail("a declaration that is not at the start");
        if (startsWith("?>")) {
            mPos += 2;
            return true;
        }
        if (mPos >= mText.size() || !IsSpace(at(mPos))) return fail("a space was expected after the target");
        return through("?>", "an unclosed processing instruction");
    }
    bool Misc() {
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) {
                if (!Comment()) return false;
            } else if (startsWith("<?")) {
                if (!Instruction()) return false;
            } else {
                return true;
            }
        }
    }
    // "<!DOCTYPE" name, then anything up to its '>', quotes and an internal
    // subset in brackets included.
    bool Doctype() {
        mPos += 9;
        if (mPos >= mText.size() || !IsSpace(at(mPos))) return fail("a space was expected after DOCTYPE");
        skipSpace();
        if (!name(nullptr)) return false;
        bool subset = false;
        while (mPos < mText.size()) {
            const unsigned char c = at(mPos);
            // Literals are skipped whole, so a '>' or ']' between quotes ends neither the DOCTYPE
            // nor the subset.
            if (c == '"' || c == '\'') {
                const std::size_t end = mText.find(static_cast<char>(c), mPos + 1);
                if (end == std::string_view::npos) return fail("an unclosed literal in the DOCTYPE");
                ++mPos;
                if (!chars(end)) return false;
                mPos = end + 1;
            } else if (subset && startsWith("<!--")) {
                if (!Comment()) return false;
            } else if (c == '[' && !subset) {
                subset = true;
                ++mPos;
            } else if (c == ']' && subset) {
                subset = false;
                ++mPos;
            } else if (c == '>' && !subset) {
                ++mPos;
                return true;
            } else {
                if (!chars(mPos + 1)) return false;
            }
        }
        return fail("an unclosed DOCTYPE");
    }
    // A start tag at mPos; pushes it unless it is empty.
    bool StartTag(std::vector<std::string_view>& open) {
        ++mPos;  // '<'
        std::string_view element;
        if (!name(&element)) return false;
        std::vector<std::string_view> attributes;
        for (;;) {
            const std::size_t before = mPos;
            skipSpace();
            // An empty element returns without being pushed, since no end tag will follow. For a
            // root such as <a/> the stack stays empty and the loop in Content never runs.
            if (startsWith("/>")) {
                mPos += 2;
                return true;
            }
            if (mPos < mText.size() && at(mPos) == '>') {
                ++mPos;
                open.push_back(element);
                return true;
            }
            if (mPos >= mText.size()) return fail("an unclosed start tag");
            // An unmoved cursor means that nothing separated this attribute from what came before,
            // as in a="1"b="2".
            if (mPos == before) return fail("a space was expected before an attribute");
            std::string_view attribute;
            if (!name(&attribute)) return false;
            // Names are compared as written, prefix included. Each new one is checked against all
            // earlier ones, so the cost grows with the square of the attribute count.
            for (const std::string_view& seen : attributes)
                if (seen == attribute) return fail("an attribute given twice");
            attributes.push_back(attribute);
            skipSpace();
            if (mPos >= mText.size() || at(mPos) != '=') return fail("'=' was expected");
            ++mPos;
            skipSpace();
            if (!quoted()) return false;
        }
    }
    bool EndTag(std::vector<std::string_view>& open) {
        mPos += 2;
        std::string_view element;
        if (!name(&element)) return false;
        skipSpace();
        if (mPos >= mText.size() || at(mPos) != '>') return fail("an unclosed end tag");
        ++mPos;
        // The cursor is already past the '>' here, so a mismatch is reported just after the end
        // tag.
        if (open.empty() || open.back() != element) return fail("an end tag that does not match its start tag");
        open.pop_back();
        return true;
    }
    // The root element with everything inside it.
    bool Content() {
        // Holds the names of the elements still open, innermost last. Using a vector instead of
        // recursion means that deep nesting costs heap, not stack.
        std::vector<std::string_view> open;
        if (!StartTag(open)) return false;
        while (!open.empty()) {
            if (mPos >= mText.size()) return fail("an unclosed element");
            const unsigned char c = at(mPos);
            if (c == '<') {
                bool ok;
                // StartTag comes last because it takes any other '<'. A DOCTYPE inside the root
                // therefore fails there, as '!' cannot start a name.
                if (startsWith("</")) ok = EndTag(open);
                else if (startsWith("<!--")) ok = Comment();
                else if (startsWith("<![CDATA[")) {
                    mPos += 9;
                    ok = through("]]>", "an unclosed CDATA section");
                } else if (startsWith("<?")) ok = Instruction();
                else ok = StartTag(open);
                if (!ok) return false;
            } else if (c == '&') {
                if (!reference()) return false;
            } else if (startsWith("]]>")) {
                return fail("']]>' in text");
            } else if (!chars(mPos + 1)) {
                // Takes one byte at a time, so that the next round looks again for '<', '&' and
                // "]]>".
                return false;
            }
        }
        return true;
    }

    std::string_view mText;
};

}  // namespace

bool IsXmlChar(std::uint32_t c) {
    // The surrogate range 0xD800 to 0xDFFF and the values 0xFFFE and 0xFFFF are left out, as is
    // zero, so &#0; is refused by reference.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Either output pointer may be null. Both targets are written only on failure and keep their old
// values on success; the offset counts bytes, not characters.
bool IsWellFormedXml(std::string_view text, std::string* error, std::size_t* offset) {
    Checker checker(text);
    const bool ok = checker.Document();
    if (!ok) {
        if (error) *error = checker.mError;
        if (offset) *offset = checker.mPos;
    }
    return ok;
}

}  // namespace xml
}  // namespace hx
