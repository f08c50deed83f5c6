/*
 * Trims blanks and decodes UTF-8 one sequence at a time, without any state between calls.
 */
#include "StringHelpers.h"

namespace hx {

std::string str_trim(std::string& text) {
    const std::size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
        text.clear();
    } else {
        // The tail is cut first, because last is an index into the text before its front is
        // removed.
        text.erase(last + 1);
        text.erase(0, text.find_first_not_of(' '));
    }
    return text;
}

bool next_utf8(const char*& at, const char* end, std::uint32_t& code) {
    if (at >= end) return false;
    const unsigned char first = static_cast<unsigned char>(*at);
    int follow;
    std::uint32_t value, least;
    if (first < 0x80) {
        code = first;
        ++at;
        return true;
    } else if ((first & 0xE0) == 0xC0) {
        // least is the smallest value that needs this length; a smaller one is an overlong form.
        // The bytes C3 A9 start with value 3 and end as 3 << 6 | 0x29 = 0xE9.
        follow = 1, value = first & 0x1Fu, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        follow = 2, value = first & 0x0Fu, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        follow = 3, value = first & 0x07u, least = 0x10000;
    } else {
        return false;
    }
    if (end - at <= follow) return false;
    for (int i = 1; i <= follow; ++i) {
        const unsigned char next = static_cast<unsigned char>(at[i]);
        if ((next & 0xC0) != 0x80) return false;
        value = value << 6 | (next & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    code = value;
    at += follow + 1;
    return true;
}

}  // namespace hx
