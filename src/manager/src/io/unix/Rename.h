#pragma once
// Renaming that never replaces an entry already under the new name.

#include <string>

namespace hx {
namespace io {

// Renames from to to unless to exists; 0, EEXIST when it does, or another
// errno value. Atomic where the file system supports it.
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace io
}  // namespace hx
