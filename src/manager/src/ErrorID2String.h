#pragma once
// The process-wide map from error id to its name (the first name given for
// a value, as hx::ErrorName reads it), built on first use and kept until
// exit. Kept apart from ErrorID.h so that the many users of the codes do not
// pull in the map.

#include <cstdint>
#include <map>
#include <string>

namespace hx {

const std::map<std::int32_t, std::string>& ErrorID2String();

}  // namespace hx
