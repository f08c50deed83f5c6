#pragma once
// A fresh temporary folder for one test, removed with everything in it.

#include <string>

namespace hx_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's absolute path, without a trailing slash.
    const std::string& path() const { return mPath; }
    // path() + "/" + name.
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Whether an entry exists at path (a link counts as itself, not followed).
bool Exists(const std::string& path);
// The permission bits (07777) of the entry at path, not following a link; 0 when absent.
unsigned Mode(const std::string& path);

// Reads a whole file; throws when it cannot be opened.
std::string ReadFile(const std::string& path);
// Writes a whole file; throws when it cannot be written.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace hx_test
