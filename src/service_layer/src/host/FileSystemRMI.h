#pragma once
// service::filesystem::FileSystemRMI: the file-system service of the sharing
// host, which keeps one file object per path and one icon object per
// picture. Nothing on this platform implements it; the host asks it for the
// file objects of programs, file objects for their parents, icons and
// listings.

#include <string>

#include "host/FileRMI.h"
#include "host/Icon.h"
#include "io/Icon.h"
#include "smart_ptr.h"

namespace service {
namespace filesystem {

class FileSystemRMI {
public:
    virtual ~FileSystemRMI() {}

    // The service's file object for path (a file), or null.
    virtual hx::smart_ptr::Ptr<FileRMI> GetFileObject(const std::string& path) = 0;
    // The service's file object for path (a directory), or null.
    virtual hx::smart_ptr::Ptr<FileRMI> GetDirectoryObject(const std::string& path) = 0;
    // The reflected icon of a platform icon, or null.
    virtual hx::smart_ptr::Ptr<Icon> GetIconObject(hx::smart_ptr::Ptr<hx::io::Icon>& icon) = 0;
    // Told of the icon an object gives up and of the one it takes.
    virtual void TrackIcon(hx::smart_ptr::Ptr<Icon>& icon) = 0;
    // Told of an object's new path before the object takes it.
    virtual void OnPathChanged(const std::string& path, FileRMI* file) = 0;
};

}  // namespace filesystem
}  // namespace service
