#include "StringHelpers.h"

namespace hx {

std::string str_trim(std::string& text) {
    const std::size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
        text.clear();
    } else {
        text.erase(last + 1);
        text.erase(0, text.find_first_not_of(' '));
    }
    return text;
}

}  // namespace hx
