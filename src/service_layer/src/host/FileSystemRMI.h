#pragma once
// service::filesystem::FileSystemRMI: the file-system service of the sharing
// host, which keeps one file object per path. Nothing on this platform
// implements it; the host asks it for the file objects of programs.

#include <string>

#include "host/FileRMI.h"
#include "smart_ptr.h"

namespace service {
namespace filesystem {

class FileSystemRMI {
public:
    virtual ~FileSystemRMI() {}

    // The service's file object for path, or null.
    virtual hx::smart_ptr::Ptr<FileRMI> GetFileObject(const std::string& path) = 0;
};

}  // namespace filesystem
}  // namespace service
