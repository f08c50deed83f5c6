#pragma once
// service::filesystem::FileRMI: the reflected object of one file or
// directory of the sharing host, published as "FileRMI". So far it carries
// the native path of its file; the file state, operations and events come
// with the file objects themselves.

#include <string>

#include "IExternizable.h"
#include "Reflection.h"

namespace service {
namespace filesystem {

class FileRMI : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    // Without a file: an empty native path, a generated name.
    FileRMI();
    // For the file at path (kept as the native path).
    explicit FileRMI(const std::string& path);
    ~FileRMI() override;

    // Reads the file's state again and announces it.
    virtual void RefreshFlags();

    // The canonical path of the file, without a trailing separator.
    std::string mNativePath;
};

}  // namespace filesystem
}  // namespace service
