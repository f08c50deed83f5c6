/*
 * Converts text to and from its quoted XML form, and builds the number and base64 accessors on top
 * of the string accessors Get and Set. The quoting functions are static and keep no state. The
 * typed accessors evaluate no path themselves: each converts its value and leaves lookup, storage
 * and path failures to the virtual Get or Set.
 */
#include "xml/XmlDom.h"

#include <climits>
#include <cstdlib>

#include "Base64.h"

namespace hx {
namespace xml {

namespace {

struct NamedEntity {
    const char* text;  // from '&' to ';'
    std::size_t length;
    char character;
};

// No entry is a prefix of another, since each ends at its ";", so the order of the table does not
// affect the result.
const NamedEntity kNamedEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
};

const std::uint32_t kMaxCodePoint = 0x10FFFF;

int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the UTF-8 form of a code point from 1 to 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t code) {
    // The lead byte carries the top bits and each later byte six more: 0x20AC gives E2 82 AC.
    // Surrogates are not checked here; the caller rejects them.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes the character reference "&#...;" at text[at]: appends its
// character and returns its length, or returns 0 when it is malformed or
// names no character XML can hold as such.
std::size_t DecodeCharacterReference(std::string_view text, std::size_t at, std::string& out) {
    std::size_t i = at + 2;  // past "&#"
    int base = 10;
    // Only a lower-case "x" selects hexadecimal; in "&#X41;" the "X" is no digit, so the reference
    // counts as malformed.
    if (i < text.size() && text[i] == 'x') {
        base = 16;
        ++i;
    }
    const std::size_t firstDigit = i;
    std::uint32_t code = 0;
    bool tooLarge = false;
    for (int digit; i < text.size() && (digit = DigitValue(text[i], base)) >= 0; ++i) {
        // code is at most 0x110000 here, so multiplying by 16 and adding a digit fits in 32 bits.
        code = code * base + static_cast<std::uint32_t>(digit);
        if (code > kMaxCodePoint) {
            tooLarge = true;
            code = kMaxCodePoint + 1;  // stays out of range, never wraps
        }
    }
    // Nothing has been appended yet, so a return of 0 leaves out unchanged for the caller to copy
    // the "&" itself.
    if (i == firstDigit || i >= text.size() || text[i] != ';') return 0;
    if (tooLarge || code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    AppendUtf8(out, code);
    return i + 1 - at;
}

}  // namespace

std::string IVlmDomXMLParser::EncodeXMLQuoting(const char* text) {
    // A string_view must not be built from a null pointer. This overload also stops at the first
    // zero byte, while the string_view one carries such bytes through.
    return text ? EncodeXMLQuoting(std::string_view(text)) : std::string();
}

std::string IVlmDomXMLParser::EncodeXMLQuoting(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // A line feed becomes "&#x0a;", so attribute value normalization in an XML parser cannot
        // turn it into a space.
        if (byte >= 0x01 && byte <= 0x1F) {
            const char reference[] = {'&', '#', 'x', kHex[byte >> 4], kHex[byte & 0xF], ';'};
            out.append(reference, sizeof reference);
            continue;
        }
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string IVlmDomXMLParser::DecodeXMLQuoting(const char* text) {
    return text ? DecodeXMLQuoting(std::string_view(text)) : std::string();
}

std::string IVlmDomXMLParser::DecodeXMLQuoting(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        std::size_t used = 0;
        // compare shortens its range at the end of text, so a trailing "&" is simply unequal and
        // nothing is read past the end.
        if (text.compare(i, 2, "&#") == 0) {
            used = DecodeCharacterReference(text, i, out);
        } else {
            for (const NamedEntity& entity : kNamedEntities) {
                if (text.compare(i, entity.length, entity.text) == 0) {
                    out += entity.character;
                    used = entity.length;
                    break;
                }
            }
        }
        if (used == 0) {
            out += '&';
            used = 1;
        }
        // Decoded output is never scanned again, so "&amp;lt;" gives "&lt;" and not "<".
        i += used;
    }
    return out;
}

std::vector<unsigned char> IVlmDomXMLNode::GetBinary(const char* path) {
    return ConvertBase64StringToBinaryBlob(Get(path, "").c_str());
}

std::int32_t IVlmDomXMLNode::GetLong(const char* path, std::int32_t defaultValue) {
    const std::string value = Get(path, "");
    if (value.empty()) return defaultValue;
    // strtol reads whitespace, sign and leading digits, and gives 0 when no
    // digit follows; its range is clamped to what the value can hold.
    const long number = std::strtol(value.c_str(), nullptr, 10);
    // Matters where long is 64 bits: "3000000000" gives 2147483647.
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(number);
}

bool IVlmDomXMLNode::SetBinary(const char* path, const void* bytes, long length) {
    return Set(path, ConvertBinaryBlob2Base64String(bytes, length).c_str());
}

bool IVlmDomXMLNode::SetLong(const char* path, std::int32_t value) {
    return Set(path, std::to_string(value).c_str());
}

}  // namespace xml
}  // namespace hx
