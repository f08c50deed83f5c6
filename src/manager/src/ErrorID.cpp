#include "ErrorID.h"
#include "ErrorID2String.h"

#include <map>
#include <ostream>

namespace hx {

// Built on first use (also before start-up and after release); the first
// name given for a value wins.
const std::map<std::int32_t, std::string>& ErrorID2String() {
    static const std::map<std::int32_t, std::string> table = [] {
        std::map<std::int32_t, std::string> m;
#define HX_ERROR_ENTRY(name, value) m.emplace(static_cast<std::int32_t>(value), #name);
        HX_ERROR_IDS(HX_ERROR_ENTRY)
#undef HX_ERROR_ENTRY
        return m;
    }();
    return table;
}

const char* ErrorName(ErrorID code) {
    const auto& table = ErrorID2String();
    auto it = table.find(static_cast<std::int32_t>(code));
    return it == table.end() ? nullptr : it->second.c_str();
}

std::ostream& operator<<(std::ostream& os, ErrorID code) {
    if (const char* name = ErrorName(code)) return os << name;
    return os << "unknown ErrorID id (" << static_cast<std::int32_t>(code) << ")";
}

}  // namespace hx
