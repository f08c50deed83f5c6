#include "SystemError.h"

#include <cstring>

namespace hx {

std::string SystemErrorText(int errorNumber) {
    char buf[256];
    // The GNU strerror_r returns the text, which need not be in buf.
    const char* text = strerror_r(errorNumber, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

}  // namespace hx
