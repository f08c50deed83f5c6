#pragma once
// Renaming that never replaces an entry already under the new name, and
// replacing a file's content whole.

#include <string>

namespace hx {
namespace io {

// Renames from to to unless to exists; 0, EEXIST when it does, or another
// errno value. Atomic where the file system supports it.
int RenameNoReplace(const std::string& from, const std::string& to);

// Replaces the file at path by one holding bytes, created with mode: a new
// file is written beside it under a fresh name, flushed to disk, and renamed
// over path, so path keeps its old content whenever a step fails. False on
// any failure (errno tells which).
bool ReplaceFile(const std::string& path, const std::string& bytes, unsigned mode);

}  // namespace io
}  // namespace hx
